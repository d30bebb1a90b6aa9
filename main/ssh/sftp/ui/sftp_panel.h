// The SFTP panel: one folder of a remote host at a time, beside an SSH terminal, a VNC view or
// in the transfer window. It owns one SFTP client under its lock; listings, connecting and the
// owner-name command run on worker threads and post their one result back to the UI thread,
// where every control and field but the client and the load counter lives. Loads are numbered
// and a listing that a newer load has overtaken is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <QPointer>
#include <QWidget>

#include "main/hosts/host.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/sftp/ui/pane_choice.h"
#include "main/ssh/sftp/ui/panel_list_area.h"
#include "main/ssh/sftp/ui/remote_owners.h"
#include "main/kit/tone.h"

class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Sftp {

class FolderPlaces;
class ShellFollow;
class SshViewSide;

class SftpPanel : public QWidget {
  // The panel's transfer runs and properties work on its client from their own workers.
  friend class PanelRuns;

 public:
  // One remote entry as upload clash decisions compare it.
  struct There {
    bool IsDirectory = false;
    int64_t Size = 0;
    int64_t Modified = 0;  // Unix milliseconds
    bool operator==(const There&) const = default;
    std::string ToString() const;
  };

  // The file operations of the row menu and the tool row that the panel's other parts give
  // it; an entry whose operation is not given is left out.
  struct Operations {
    std::function<void(const Entry&)> OpenInEditor, TailView, OpenWithSystem, Download, Rename, ShowProperties;
    std::function<void(const std::vector<Entry>&)> DownloadToLocal, Delete;
    std::function<void()> NewFolder, PickUpload;
    std::function<void(const std::string& folder, const std::vector<std::string>& paths)> UploadPaths;
    // The path quoted for the remote shell, or nothing when it cannot be quoted safely.
    std::function<std::optional<std::string>(const std::string& path)> QuotePath;
    // Types a command line into the terminal.
    std::function<void(const std::string& line)> SendLine;
    // Run first by Close: stops the panel's transfers and watched copies.
    std::function<void()> Closing;
  };

  // Settings of the panel.
  static constexpr const char* ShowHiddenKey = "sftpShowHidden";
  // The home marker of the shell marks and bookmark paths.
  static constexpr const char* HomeMarker = "~";
  static constexpr int64_t ReconnectSpacingMs = 15000;

  SftpPanel(IFileHost* host, const std::optional<QString>& title = std::nullopt, Operations ops = {});
  ~SftpPanel() override;

  // Opens a remote folder (empty: the SFTP home); the returned future ends with the load.
  std::shared_future<void> Navigate(const std::string& folder);
  // Reloads, or follows the shell first when nothing is shown yet.
  void Current();
  bool Connected() const { return connected_; }
  // The connected client; connects when needed. Blocks: never call it on the UI thread.
  std::shared_ptr<SftpClient> Client();
  void Reconnect();
  // Called when the view or window that holds the panel closes: stops its transfers and
  // watched copies, disconnects and forgets the client and the server's home folder.
  void Close();
  void ShowStatus(const QString& text);
  void ShowError(const QString& text);
  void ShowFailure(const QString& prefix, const std::exception& e);
  void NoteFailure(const std::exception& e);
  static bool IsConnectionLoss(const std::exception& e);

  const std::string& Folder() const { return folder_; }
  const std::string& Home() const { return home_; }
  const std::vector<Entry>& Listing() const { return listing_; }
  std::vector<std::string> ShownPaths() const;
  std::vector<Entry> SelectedFiles() const;
  Picker& Selection() { return list_.Selection(); }
  void RefreshMarks();
  void UpdateCounts();
  // Runs a key command as a key press would (for tests).
  void RunCommand(int command, Qt::KeyboardModifiers modifiers);
  void ClickRow(const Entry& entry, Qt::KeyboardModifiers modifiers);
  std::function<bool(const std::string&)> NameFilter() const;
  void ToggleFilter();
  void Render();

  std::string OwnerText(const Entry& entry) const;

  // The bookmarks and recent folders of the host.
  FolderPlaces& Places() { return *places_; }
  QMenu* RowMenu(const Entry& entry);
  // The host as saved (the vault's entry, when it has one, holds its bookmarks).
  Hosts::Host SavedHost() const;

  // Following the shell: SSH hosts only, else null.
  ShellFollow* Follow() const { return follow_.get(); }
  // Asks the shell beside the panel for its folder on a worker; `answer` runs on the UI thread
  // with the folder (none when the shell says none) and whether the question failed.
  void AskShellFolder(std::function<void(std::optional<std::string> folder, bool failed)> answer);
  std::string ExpandHome(const std::string& path) const;
  bool IsSshHost() const { return side_ != nullptr; }

  // Set by the transfer window: the local folder downloads land in.
  std::function<std::string()> LocalFolder;
  bool InTransferWindow = false;

  boost::signals2::signal<void()> ConnectionChanged;
  // true: connected; nothing: a reconnect starts; false: lost or failed, with a message.
  boost::signals2::signal<void(std::optional<bool>, const std::string&)> StateChanged;
  boost::signals2::signal<void()> SelectionChanged;
  boost::signals2::signal<void(const std::string&)> FolderChanged;

  // For tests and the owners' layout.
  QLineEdit* PathInput() const { return path_; }
  QLineEdit* FilterBox() const { return filter_; }
  QWidget* ToolRow() const { return toolRow_; }
  ListBar* HiddenBar() const { return listBar_; }
  UI::TextBlock* MessageText() const { return message_; }
  UI::TextBlock* CountLabel() const { return count_; }
  QWidget* WarningGlyph() const { return warn_; }
  // What the list area shows now: rows, a line or a card.
  using View = PanelListArea::View;
  const PanelListArea& Area() const { return *area_; }
  const std::vector<std::pair<FileRow*, Entry>>& Rows() const { return list_.Rows(); }

 protected:
  // Lists one folder on a worker thread (a hook for tests that hold a listing back).
  virtual std::vector<Entry> ListFolder(SftpClient& client, const std::string& folder);
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  // What workers share with the panel; outlives it while a worker runs.
  struct Core {
    IFileHost* host = nullptr;
    std::mutex lock;  // the client and home
    std::shared_ptr<SftpClient> client;
    std::string home;
    std::atomic<int> loads{0};
  };

  static std::shared_ptr<SftpClient> EnsureClient(Core& core);
  std::shared_future<void> Spawn(std::function<void()> work);
  void Post(std::function<void(SftpPanel&)> fn);
  void SetConnected(bool flag);
  // Disconnects and forgets the client (errors ignored).
  void DropClient();
  void ShowConnectingCard();
  void OnLoss(SftpClient* client, const std::string& text);
  void ShowListing(int generation, const std::string& folder, const std::string& home, std::vector<Entry> entries);
  void ListingFailed(int generation, const std::string& folder, std::exception_ptr error);
  void ProbeOwners();
  void OpenEntry(const Entry& entry);
  // The choice's glue to the filter box, the keys and the count line.
  void AttachChoice();

  std::shared_ptr<Core> core_;
  IFileHost* host_;
  SshViewSide* side_;
  Operations ops_;
  std::unique_ptr<FolderPlaces> places_;
  std::unique_ptr<ShellFollow> follow_;
  std::string folder_;
  std::string home_;
  bool connected_ = false;
  std::vector<Entry> listing_;
  // Remote names are told apart by case, as the server's file system does.
  PaneChoice<Entry> list_{true, [](const Entry& e) { return e.FullName; },
                          [](const Entry& e) { return e.Attrs.IsRegular() ? int64_t(e.Attrs.Size.value_or(0)) : int64_t(0); }};
  std::vector<QWidget*> bound_;
  RemoteOwners owners_;
  bool ownersRequested_ = false;
  int64_t lastAutoReconnect_ = -60000;
  std::mutex workersMu_;
  std::vector<std::shared_future<void>> workers_;

  QWidget* toolRow_ = nullptr;
  QLineEdit* path_ = nullptr;
  QLineEdit* filter_ = nullptr;
  ListBar* listBar_ = nullptr;
  UI::TextBlock* message_ = nullptr;
  UI::TextBlock* count_ = nullptr;
  QWidget* warn_ = nullptr;
  std::unique_ptr<PanelListArea> area_;
};

}  // namespace Pylonar::Sftp
