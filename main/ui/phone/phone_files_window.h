// The window in which the person browses one linked phone's folders and files from this PC:
// storage roots and pinned folders, folders and files, a live filter and a deep search,
// downloads, opening a phone file here, uploads (picked or dropped), new folders, renames and
// deletions. Every phone operation runs on a worker thread through the phone link's file calls;
// the status line shows progress, the stages of reaching the phone and failures. One window
// per phone. The side pane beside the list (places, and the files received on this PC) is
// phone_files_side.cpp. UI thread only, except where a member says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include "main/link/peer.h"
#include "main/phone/files/phone_files_client.h"
#include "main/phone/link/phone_file_calls.h"
#include "main/kit/tone.h"
#include "main/kit/ui_timer.h"
#include "main/ui/phone/phone_files_rows.h"
#include "main/ui/phone/received_files.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Pylonar::UI {

class Segment;
class TextBlock;

class PhoneFilesWindow : public QWidget {
 public:
  using Client = Link::PhoneFilesClient;
  using Calls = Link::PhoneFileCalls;

  static constexpr int QuietLabelMs = 700;
  static constexpr int64_t SlowLinkMs = 3000;
  static constexpr int SideBreakpoint = 820;
  // The failure code of the phone's files that earns the access hint.
  static constexpr const char* AccessCode = "not-allowed";

  static constexpr const char* SortKey = "phoneFilesSort";
  static constexpr const char* ShowHiddenKey = "phoneFilesShowHidden";
  static constexpr const char* PinsKey = "phoneFilesPins";  // followed by '.' and the phone's id
  static constexpr const char* SideTabKey = "phoneFilesSideTab";
  static constexpr const char* ReceivedTab = "received";
  static constexpr const char* PlacesTab = "places";

  // What the window needs of the program. `calls` outlives every window.
  struct Services {
    Calls* calls = nullptr;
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
  // Runs `work` on a worker thread; `done` gets whether it finished without an exception.
  void Run(const QString& label, std::function<void()> work, bool quiet, std::function<void(bool)> done = {});
  // Any thread: reports a transfer's progress; false once the person asked to stop.
  bool Progress(int64_t done, int64_t total, const std::string& name);
  void OnStage(const Calls::FilesStage& stage);
  // Sends a local folder tree into the shown phone folder.
  void UploadReceivedFolder(const std::string& localFolder);

  // ---- the side pane ----
  void Layout(int width);
  void RenderSide();
  void SelectTab(bool received);

  // ---- read by the tests ----
  const Link::Peer& Phone() const { return phone_; }
  const std::optional<std::string>& CurrentPath() const { return current_; }
  const std::optional<std::string>& PinBase() const { return pinBase_; }
  const std::vector<Row>& Rows() const { return rows_; }
  std::vector<std::string> Pins() const;
  bool Busy() const { return busy_; }
  QString StatusText() const;
  QString OverlayTitle() const;
  bool OverlayShown() const;
  bool SideShown() const;
  bool ToggleShown() const;
  bool ReceivedSelected() const { return receivedTab_; }
  bool ReceivedMarked() const;
  int SideRenders() const { return sideRenders_; }
  ReceivedFiles& Received() { return *received_; }
  QListWidget* List() const { return list_; }
  QLineEdit* SearchBox() const { return search_; }
  QWidget* SideList() const { return side_; }
  std::optional<std::string> SlowNote() const { return slowNote_; }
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
  // Progress reports for a worker thread; safe to call after the window has gone.
  std::function<bool(int64_t, int64_t, const std::string&)> Reporter();
  void BuildSide(QHBoxLayout* body);
  void SetStatus(const QString& text);
  void UpdateOverlay();
  void RenderCrumbs();
  void AddRowItem(const Row& row);
  void AddHeader(const QString& text);
  void ShowRowMenu(const Row& row, const QPoint& at);
  std::vector<Row> SelectedRows() const;
  void SetActionsEnabled(bool on);
  void ShowDone(const std::string& saved, const std::string& folder);
  void SavePins(const std::vector<std::string>& pins);
  // The storage root a phone path lies in: the root whose path is the path or leads it.
  const Client::Root* RootOf(const std::string& path) const;
  std::string RootLabel(const std::string& path) const;
  std::string DisplayPath(const std::string& path) const;
  bool InFolder() const { return current_.has_value(); }
  void RenderPlaces();
  QWidget* SideRow(const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
                   std::function<void()> click, const QString& subtitle = {}, QWidget* thumbnail = nullptr);
  void AddSideHeader(const QString& text);

  Link::Peer phone_;
  const Services services_;
  std::optional<std::string> current_, pinBase_, loading_;
  std::vector<Client::Root> roots_;
  std::vector<Client::Entry> listing_;
  std::map<std::string, std::vector<Client::Entry>> cache_;
  std::optional<Client::Found> deep_;
  std::vector<Row> rows_;
  bool busy_ = false, quiet_ = false, accessHint_ = false;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  uint32_t counter_ = 0;
  std::optional<QString> lastError_;
  std::optional<std::string> slowNote_;
  UiTimer quietTimer_;
  boost::signals2::scoped_connection staged_;

  // Widgets.
  QToolButton *up_ = nullptr, *refresh_ = nullptr, *pin_ = nullptr, *toggle_ = nullptr;
  QComboBox* sort_ = nullptr;
  QCheckBox* hidden_ = nullptr;
  QWidget* crumbs_ = nullptr;
  QWidget* searchRow_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
  QWidget* card_ = nullptr;
  QWidget* overlay_ = nullptr;
  TextBlock *overlayTitle_ = nullptr, *overlaySub_ = nullptr;
  QPushButton* reload_ = nullptr;
  QProgressBar* bar_ = nullptr;
  TextBlock* status_ = nullptr;
  QWidget* done_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<QPushButton*> actions_;

  // The side pane.
  QWidget* pane_ = nullptr;
  Segment* tabs_ = nullptr;
  QWidget* side_ = nullptr;
  QVBoxLayout* sideRows_ = nullptr;
  QWidget* sideButtons_ = nullptr;
  bool receivedTab_ = false, forcedOpen_ = false;
  std::unique_ptr<ReceivedFiles> received_;
  int sideRenders_ = 0;
};

}  // namespace Pylonar::UI
