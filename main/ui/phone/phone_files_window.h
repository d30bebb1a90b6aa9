// The window in which the person browses one linked phone's folders and files from this PC:
// storage roots and pinned folders, folders and files, a live filter and a deep search,
// downloads, opening a phone file here, uploads (picked or dropped), new folders, renames and
// deletions. Every phone operation runs on a worker thread through the phone link's file calls;
// the status line shows progress, the stages of reaching the phone and failures
// (PhoneFilesJobs). Where the window is and what it read of the phone is PhoneFilesPlaces; the
// side pane beside the list (places, and the files received on this PC) is PhoneFilesSide. One
// window per phone. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "main/link/peer.h"
#include "main/phone/files/phone_files_client.h"
#include "main/phone/link/phone_file_calls.h"
#include "main/ui/phone/phone_files_jobs.h"
#include "main/ui/phone/phone_files_places.h"
#include "main/ui/phone/phone_files_rows.h"
#include "main/ui/phone/phone_files_side.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QToolButton;

namespace Pylonar::UI {

class PhoneFilesWindow : public QWidget {
 public:
  using Client = Link::PhoneFilesClient;
  using Calls = Link::PhoneFileCalls;

  static constexpr const char* SortKey = "phoneFilesSort";
  static constexpr const char* ShowHiddenKey = "phoneFilesShowHidden";

  // What the window needs of the program. Each worker holds `calls` while it runs.
  struct Services {
    std::shared_ptr<Calls> calls;
    std::function<std::string(const Link::Peer&)> displayName;
    // Starts a local file with its default program; false when it could not be started.
    std::function<bool(const std::string& path)> openFile;
    // Shows a local file selected in the file browser; opens a folder in it.
    std::function<void(const std::string& path)> showInFolder;
    std::function<void(const std::string& folder)> openFolder;
    // Pickers: the chosen local paths (empty when cancelled); the folder, none when cancelled.
    std::function<std::vector<std::string>(QWidget* owner, const QString& title)> pickFiles;
    std::function<std::optional<std::string>(QWidget* owner, const QString& title, const std::string& start)> pickFolder;
    // Moves a local item to the desktop's trash: none on success, else the reason.
    std::function<std::optional<std::string>(const std::string& path)> recycle;
    // The folder a phone file is saved into before it is opened here.
    std::function<std::string()> openFolderForPhoneFiles;
  };

  // Brings the phone's window to the front, or makes and shows it with `services`.
  static PhoneFilesWindow* Show(const Link::Peer& phone, const Services& services);
  static PhoneFilesWindow* Find(const std::string& phoneId);
  // A test seam: how many windows are open, read by the tests.
  static size_t OpenCount();

  using Row = PhoneFilesRows::Row;
  using Kind = PhoneFilesRows::Kind;
  using Sort = PhoneFilesRows::Sort;

  PhoneFilesWindow(Link::Peer phone, Services services, QWidget* parent = nullptr);
  ~PhoneFilesWindow() override;

  // ---- operations ----
  // Lists the shown place again; `then` runs after a load that succeeded.
  void Load(std::function<void()> then = {});
  void Navigate(const std::string& path);
  void GoUp();
  void Render();
  void SearchDeep();
  void Download();
  void OpenFile(const Row& row);
  void PickUpload();
  void Upload(const std::vector<std::string>& localPaths);
  void NewFolder();
  void Rename();
  void Delete();
  void TogglePin(const std::string& path);
  void OpenRow(const Row& row);
  // Sends a local folder tree into the shown phone folder.
  void UploadReceivedFolder(const std::string& localFolder);

  // ---- its pieces, and what the tests read ----
  const Link::Peer& Phone() const { return phone_; }
  PhoneFilesPlaces& Places() { return places_; }
  PhoneFilesJobs& Jobs() { return *jobs_; }
  PhoneFilesSide& Side() { return *side_; }
  const std::vector<Row>& Rows() const { return rows_; }
  QListWidget* List() const { return list_; }
  QLineEdit* SearchBox() const { return search_; }
  void SelectRows(const std::vector<std::string>& paths);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  struct Job;
  void BuildLayout();
  void RenderCrumbs();
  void AddRowItem(const Row& row);
  void AddHeader(const QString& text);
  void ShowRowMenu(const Row& row, const QPoint& at);
  std::vector<Row> SelectedRows() const;

  const Link::Peer phone_;
  const Services services_;
  PhoneFilesPlaces places_;
  std::unique_ptr<PhoneFilesJobs> jobs_;
  std::unique_ptr<PhoneFilesSide> side_;
  std::vector<Row> rows_;

  // Widgets.
  QToolButton *up_ = nullptr, *refresh_ = nullptr, *pin_ = nullptr;
  QComboBox* sort_ = nullptr;
  QCheckBox* hidden_ = nullptr;
  QWidget* crumbs_ = nullptr;
  QWidget* searchRow_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
  QWidget* card_ = nullptr;
};

}  // namespace Pylonar::UI
