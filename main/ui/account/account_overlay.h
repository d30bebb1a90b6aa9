// The account overlay of the main window: while the account is not usable, a full page below
// the title bar covers the window with a card that asks the person to sign in, to approve this
// device or to free a device slot, explains a failure, or announces a required update. The
// page is rebuilt only when its state number or page key changes; otherwise only its
// visibility and status lines follow the account. The overlay covers the sessions but never
// ends them: the tabs stay open behind it and show again when it goes. Entering it leaves full
// screen. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "main/cloud/cloud_account.h"
#include "main/releases/release_check.h"
#include "main/kit/ui_timer.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::UI {

class MainWindow;
class TextBlock;

class AccountOverlay : public QWidget {
 public:
  // Overlay state numbers.
  static constexpr int NoneState = 0, SignInState = 1, DeviceState = 3, UpdateState = 4;
  // Page keys.
  static constexpr const char* ApprovalKey = "approval";
  static constexpr const char* FailedPrefix = "failed:";
  static constexpr const char* TooManyKey = "too-many-devices";
  static constexpr const char* DeviceKey = "device";
  static constexpr const char* UpdateRequiredKey = "update-required";
  static constexpr const char* UpdateInstallingKey = "update-installing";

  static constexpr int64_t DevicePageMs = 20000;
  static constexpr int64_t RecentCheckMs = 30000;
  static constexpr int64_t CheckPollMs = 300;
  static constexpr int64_t CheckWaitMs = 20000;
  static constexpr int64_t UpdateRecheckMs = 30000;
  static constexpr int WidePageFrom = 560;

  // What the release checker says (the program's is Releases::Updater::Program()).
  struct Updates {
    std::function<std::optional<Releases::Updater::Release>()> latest;
    std::function<bool()> required;
    std::function<bool()> busy;
    std::function<void(const Releases::Updater::Release&)> install;
  };

  struct Neighbours {
    Cloud::CloudAccount* account = nullptr;  // null: the program has no account
    Updates updates;
    std::function<void()> signIn;     // the browser sign-in
    std::function<void()> cancelSignIn;  // ends the browser sign-in that waits
    std::function<void()> qrSignIn;   // the QR sign-in window
    // The sync dialog's sign-out; true when the account changed.
    std::function<bool()> signOut;
    // The sync dialog's waiting page for the approval key (none: a text stands in).
    std::function<QWidget*()> waitingPage;
    // The application-wide switch that keeps the overlay away.
    std::function<bool()> suppressed;
    std::function<bool()> fullScreen;
    std::function<void()> leaveFullScreen;
    std::function<void(const QString& url)> openUrl;  // default: the desktop's browser
  };

  // What the account says, reduced to the overlay's inputs.
  struct Inputs {
    bool hasAccount = false;
    bool hasSession = false, signedIn = false, approved = true, setupPending = false;
    Cloud::CloudAccount::State state = Cloud::CloudAccount::State::SignedOut;
    std::string failure;
    bool updateBusy = false;  // an update is under way
  };
  struct Decision {
    int state = NoneState;
    std::string key;
    bool show = false;
  };
  // The state and key for the inputs; `updateDue` is asked only when no account page applies.
  static Decision Decide(const Inputs& in, const std::function<bool()>& updateDue, bool suppressed);

  AccountOverlay(MainWindow* window, Neighbours neighbours);
  ~AccountOverlay() override;
  // Built over the window (below its title bar, under the shade and the lock) and kept by it.
  static AccountOverlay* Attach(MainWindow* window, Neighbours neighbours);

  void OnSyncState();
  bool UpdatePromptDue();
  void ShowUpdatePage();
  // The home page's card that names the running version.
  static QWidget* VersionCard();

  int OverlayState = NoneState;  // -1 forces a rebuild
  std::string OverlayKey;
  int64_t LastDeviceCheck = 0;
  QPointer<TextBlock> OverlayStatus;
  QPointer<QPushButton> OverlaySignInButton;
  QPointer<QWidget> OverlayPoints;  // the sign-in page's three points
  // Shown while the browser sign-in waits: ends it.
  QPointer<QPushButton> OverlayCancelButton;

  // The parts a test reads.
  int Rebuilds() const { return rebuilds_; }
  QScrollArea* Frame() const { return frame_; }
  QWidget* Card() const { return card_; }
  QPushButton* MainButton() const { return mainButton_; }
  QPushButton* SignOutButton() const { return signOut_; }
  TextBlock* CheckStatus() const { return checkStatus_; }
  TextBlock* PageText() const { return pageText_; }
  bool RecheckRunning() const { return recheck_.Running(); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  Inputs Read() const;
  void Clear();
  QWidget* NewFrame(int maxWidth);
  // The card's column of at most `pageWidth` inside a new frame.
  QVBoxLayout* NewPage(int cardWidth, int pageWidth);
  void BuildSignInPage();
  void BuildDevicePage(const std::string& key);
  void FitSignInPage();
  void CheckAgain();
  void CheckTick();
  void ShowCheckedAt();
  void Place();
  void UpdateStatusLine();

  QPointer<MainWindow> w_;
  QPointer<QWidget> title_;
  Neighbours neighbours_;
  QScrollArea* frame_ = nullptr;
  QWidget* card_ = nullptr;
  QPushButton* mainButton_ = nullptr;
  QPushButton* signOut_ = nullptr;
  TextBlock* checkStatus_ = nullptr;
  TextBlock* pageText_ = nullptr;
  bool signInPage_ = false;
  int rebuilds_ = 0;
  uint64_t checkSerial_ = 0;
  int64_t checkStarted_ = 0;
  UiTimer recheck_, pageTimer_, checkTimer_;
};

}  // namespace Pylonar::UI
