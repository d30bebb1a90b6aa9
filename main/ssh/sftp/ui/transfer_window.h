// The transfer window: this computer's files on the left, one saved SSH host's files over
// SFTP on the right, transfer tiles between them and the host's transfers at the bottom. One
// window per saved host. The window feeds its own file host with passwords (asking again
// after a refused log-in, at most five times in a row), shows the connection in a badge in
// its header and lays itself out in three ways by its width. The folder slots, folder pairs
// and the folder comparison attach through TransferWindowFolders. UI thread only, but for the
// password source, which the file host calls on its connecting thread.
#pragma once

#include <atomic>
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

class QFrame;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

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
  static constexpr int WideFrom = 1000, MediumFrom = 520;
  static constexpr int LoginRetries = 5;
  enum Layout { Unset = -1, Wide = 0, Medium = 1, Narrow = 2 };
  static constexpr const char* TitleSeparator = " — ";
  static constexpr const char* UserSeparator = "@";
  static constexpr const char* PortColon = ":";
  static constexpr const char* LabelSeparator = " · ";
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

  void UpdateButtons();
  void UploadSelection();
  void DownloadSelection();
  void NavigateRemote(const std::string& folder);
  void OnState(std::optional<bool> state, const std::string& detail);
  void SetState(std::optional<bool> state, const std::string& detail);
  void ConnectAs(const std::string& user);
  void AskUser();
  void ApplyWidth(int width);
  void ShowSide(bool remote);
  QMenu* PairsMenu();
  // Handles a key before the focused control; true when taken.
  bool OnKeyDown(QKeyEvent* e);

  // The password prompt, replaceable for tests: the entered text or nothing.
  std::function<std::optional<QString>(const QString& title, const QString& label)> Prompt;
  // The close question while transfers run, replaceable for tests.
  std::function<bool()> AskCancel;

  std::shared_ptr<FileHost> Files() const { return files_; }
  SftpPanel* Remote() const { return remote_; }
  LocalPanel* Local() const { return local_; }
  TransferGroup& Group() { return *group_; }
  // The window's own group of batches, shared with the runs that outlive a click.
  const std::shared_ptr<TransferGroup>& SharedGroup() const { return group_; }
  const Hosts::Host& SavedHost() const { return host_; }
  PanelActions::Made& Made() { return made_; }
  TransferWindowFolders* Folders() const { return folders_.get(); }
  int LayoutMode() const { return layout_; }
  bool RemoteShown() const { return remoteShown_; }
  int FailedLogins() const { return login_->failed.load(); }
  QString BadgeText() const;
  QString AddressText() const;
  QString StatusText() const;
  void SetStatus(const QString& text);
  // The controls of the window (tests, and the folder slots and pairs).
  QPushButton* UploadTile() const { return upload_; }
  QPushButton* DownloadTile() const { return download_; }
  QPushButton* CompareButton() const { return compare_; }
  QPushButton* NarrowTransfer() const { return narrowTransfer_; }
  QPushButton* PairsButton() const { return pairsButton_; }
  QPushButton* SwitchLocal() const { return switchLocal_; }
  QPushButton* SwitchRemote() const { return switchRemote_; }
  QWidget* Middle() const { return middle_; }
  QWidget* PairsLabel() const { return pairsLabel_; }
  QVBoxLayout* PairsBar() const { return pairsBar_; }
  QWidget* PlacesBar() const { return placesBar_; }
  QVBoxLayout* LeftRail() const { return leftRail_; }
  QVBoxLayout* RightRail() const { return rightRail_; }
  QWidget* LeftRailBox() const { return leftRailBox_; }
  QWidget* RightRailBox() const { return rightRailBox_; }
  QPushButton* LocalSlotButton() const { return localSlot_; }
  QPushButton* RemoteSlotButton() const { return remoteSlot_; }
  QWidget* LocalCard() const { return localCard_; }
  QWidget* RemoteCard() const { return remoteCard_; }
  QWidget* SwitchBar() const { return switchBar_; }
  QWidget* BottomBar() const { return bottomBar_; }
  QWidget* Badge() const { return badge_; }
  TransferStrip* Strip() const { return strip_; }
  UI::TextBlock* StatusLine() const { return status_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  // What the connecting thread shares with the window; outlives it while a thread asks.
  struct Login {
    std::atomic<int> failed{0};
    std::atomic<bool> closed{false};
  };
  static std::optional<std::string> PasswordStep(const std::shared_ptr<Login>& login, const PasswordSource& passwords,
                                                 const QPointer<TransferWindow>& self, const Hosts::Host& host);
  static std::optional<std::string> AskStep(const std::shared_ptr<Login>& login, const QPointer<TransferWindow>& window,
                                            const Hosts::Host& host);
  QWidget* PaneCard(QWidget* content);
  QPushButton* Tile(const QString& glyph, const QString& caption, QLabel** captionLabel);
  QString AddressFor(const Hosts::Host& host) const;
  void PaintSwitch();

  Hosts::Host host_;
  PasswordSource passwords_;
  std::shared_ptr<Login> login_;
  std::shared_ptr<FileHost> files_;
  PanelActions::Made made_;
  SftpPanel* remote_ = nullptr;
  LocalPanel* local_ = nullptr;
  std::shared_ptr<TransferGroup> group_ = std::make_shared<TransferGroup>();
  Neighbours neighbours_;
  std::unique_ptr<TransferWindowFolders> folders_;
  int layout_ = Unset;
  bool remoteShown_ = false;
  bool closeConfirmed_ = false;
  bool opened_ = false;
  std::optional<bool> state_;
  boost::signals2::scoped_connection navigateConn_;
  std::vector<boost::signals2::scoped_connection> conns_;

  UI::TextBlock* heading_ = nullptr;
  UI::TextBlock* address_ = nullptr;
  UI::TextBlock* status_ = nullptr;
  QWidget* badge_ = nullptr;
  QPushButton* upload_ = nullptr;
  QPushButton* download_ = nullptr;
  QLabel* uploadCaption_ = nullptr;
  QLabel* downloadCaption_ = nullptr;
  QPushButton* compare_ = nullptr;
  QPushButton* narrowTransfer_ = nullptr;
  QPushButton* pairsButton_ = nullptr;
  QPushButton* switchLocal_ = nullptr;
  QPushButton* switchRemote_ = nullptr;
  QPushButton* localSlot_ = nullptr;
  QPushButton* remoteSlot_ = nullptr;
  QWidget* placesBar_ = nullptr;
  QWidget* middle_ = nullptr;
  QWidget* pairsLabel_ = nullptr;
  QVBoxLayout* pairsBar_ = nullptr;
  QVBoxLayout* leftRail_ = nullptr;
  QVBoxLayout* rightRail_ = nullptr;
  QWidget* leftRailBox_ = nullptr;
  QWidget* rightRailBox_ = nullptr;
  QWidget* localCard_ = nullptr;
  QWidget* remoteCard_ = nullptr;
  QGridLayout* body_ = nullptr;
  QWidget* switchBar_ = nullptr;
  QWidget* bottomBar_ = nullptr;
  TransferStrip* strip_ = nullptr;
};

}  // namespace Pylonar::Sftp
