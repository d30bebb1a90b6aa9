// The transfer window: this computer's files on the left, one saved SSH host's files over
// SFTP on the right, transfer tiles between them and the host's transfers at the bottom. One
// window per saved host. The window keeps the file host, the two panes and the transfers, and
// moves the selection either way; its parts do the rest: the log-in feeds the file host with
// passwords (TransferLogin), the header shows the connection (TransferHeader) and the layout
// places the panes by the window's width (TransferLayout). The folder slots, folder pairs and
// the folder comparison attach through TransferWindowFolders. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <QPointer>
#include <QWidget>

#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/transfer_group.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_actions.h"
#include "main/ssh/sftp/ui/transfer_header.h"
#include "main/ssh/sftp/ui/transfer_layout.h"
#include "main/ssh/sftp/ui/transfer_login.h"

class QKeyEvent;
class QMenu;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Sftp {

class LocalPanel;
class SftpPanel;
class TransferStrip;
class TransferWindow;

// What the folder slots, folder pairs and the folder comparison add to a transfer window;
// every member does nothing by default.
class TransferWindowFolders {
 public:
  // One stored folder pair as the pairs menu shows it.
  struct PairItem {
    std::string Name, Local, Remote;
    bool Active = false;
  };
  virtual ~TransferWindowFolders() = default;
  virtual void RenderPlaces() {}
  virtual void RenderPairs() {}
  virtual void RenderSlots() {}
  virtual void FollowLocal() {}
  virtual void FollowRemote() {}
  // A slot or pair digit (1 to 10) with its modifiers; true when it did something.
  virtual bool KeyCommand(int, Qt::KeyboardModifiers) { return false; }
  virtual void Compare(bool) {}
  virtual QMenu* SlotMenu(bool, QWidget*) { return nullptr; }
  virtual std::vector<PairItem> Pairs() { return {}; }
  virtual void UsePair(size_t) {}
  virtual void AddPair() {}
};

class TransferWindow : public QWidget {
 public:
  static constexpr int Width = 1120, Height = 720, MinWidth = 360, MinHeight = 420;
  static constexpr const char* TitleSeparator = " — ";
  static constexpr const char* LogPrefix = "Transfer window: ";
  // Whether a change of folder on one side follows on the other (the folder pairs' setting).
  static constexpr const char* LinkedBrowsingKey = "transferLinkedBrowsing";
  // The pairs menu's marker of the pairs after the tenth.
  static constexpr const char* PairMarker = "\xC2\xB7";

  using PasswordSource = FileHost::PasswordSource;

  // What a window uses of the program around it; empty members do nothing.
  struct Neighbours {
    // The folder slots, folder pairs and the folder comparison of a new window.
    std::function<std::unique_ptr<TransferWindowFolders>(TransferWindow&)> makeFolders;
    // Whether the program has begun to quit (then closing asks nothing).
    std::function<bool()> quitting;
    // Where this computer's and the host's files open.
    LocalPanel::Openers local;
    PanelActions::Openers remote;
  };

  // Shows the host's window (making it when none is open); with a folder, its remote side
  // goes there.
  static void Open(QWidget* owner, const Hosts::Host& host, PasswordSource passwords, const Neighbours& neighbours,
                   const std::string& folder = {});
  // The open windows by saved host identifier.
  static const std::map<std::string, QPointer<TransferWindow>>& Windows();

  TransferWindow(const Hosts::Host& host, PasswordSource passwords, Neighbours neighbours = {});
  ~TransferWindow() override;

  void UploadSelection();
  void DownloadSelection();
  void NavigateRemote(const std::string& folder);
  void ConnectAs(const std::string& user);
  QMenu* PairsMenu();
  // Handles a key before the focused control; true when taken.
  bool OnKeyDown(QKeyEvent* e);

  // The close question while transfers run, replaceable for tests.
  std::function<bool()> AskCancel;

  // The window's parts: the log-in it feeds the file host, the header, the layout of the panes.
  TransferLogin& Login() { return *login_; }
  TransferHeader& Header() { return *header_; }
  TransferLayout& Layout() { return *layout_; }

  std::shared_ptr<FileHost> Files() const { return files_; }
  SftpPanel* Remote() const { return remote_; }
  LocalPanel* Local() const { return local_; }
  TransferGroup& Group() { return *group_; }
  // The window's own group of batches, shared with the runs that outlive a click.
  const std::shared_ptr<TransferGroup>& SharedGroup() const { return group_; }
  const Hosts::Host& SavedHost() const { return host_; }
  PanelActions::Made& Made() { return made_; }
  TransferWindowFolders* Folders() const { return folders_.get(); }
  QString StatusText() const;
  void SetStatus(const QString& text);
  // The local pane's places bar, which the folder tools fill.
  QWidget* PlacesBar() const { return placesBar_; }
  TransferStrip* Strip() const { return strip_; }
  UI::TextBlock* StatusLine() const { return status_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void UpdateButtons();
  void OnState(std::optional<bool> state, const std::string& detail);
  void AskUser();

  Hosts::Host host_;
  std::unique_ptr<TransferLogin> login_;
  std::shared_ptr<FileHost> files_;
  PanelActions::Made made_;
  SftpPanel* remote_ = nullptr;
  LocalPanel* local_ = nullptr;
  std::shared_ptr<TransferGroup> group_ = std::make_shared<TransferGroup>();
  Neighbours neighbours_;
  std::unique_ptr<TransferWindowFolders> folders_;
  bool closeConfirmed_ = false;
  bool opened_ = false;
  boost::signals2::scoped_connection navigateConn_;
  std::vector<boost::signals2::scoped_connection> conns_;

  TransferHeader* header_ = nullptr;
  std::unique_ptr<TransferLayout> layout_;
  QWidget* placesBar_ = nullptr;
  TransferStrip* strip_ = nullptr;
  UI::TextBlock* status_ = nullptr;
};

}  // namespace Pylonar::Sftp
