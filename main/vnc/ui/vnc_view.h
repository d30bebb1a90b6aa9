// The VNC session view: the remote desktop drawn scaled to fit with the remote cursor, local
// keys, pointer and wheel sent as RFB events, and a status overlay while connecting or after
// the session ended. The RFB client runs on one background thread per attempt; its callbacks
// touch only the surface's bitmaps under the surface's lock and post the rest to the UI thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/kit/conn_info.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/ui/sftp_actions.h"
#include "main/kit/session_view.h"
#include "main/kit/ui_timer.h"
#include "main/vnc/rfb_client.h"

class QLabel;
class QPushButton;
class QKeyEvent;

namespace Pylonar::UI {
class ConnectCard;
}
namespace Pylonar::Sftp {
class SideColumn;
}

namespace Pylonar::Vnc {

class VncView : public QWidget, public UI::ISessionView {
 public:
  class Surface;
  class Listener;

  // Reconnect a dropped session by itself (shared with the remote-desktop view; default on).
  static constexpr const char* AutoReconnectKey = "autoReconnect";

  // How a host is reached: the address and port to connect to, the identity an SSH server
  // there is known under, a translated text naming the way, a fixed name of the way for the
  // usage counters, and what to do once a session over it worked.
  using Route = Sftp::FileHost::Route;
  // What a view uses of the program around it.
  // One use of a connection for the account's usage counters: (kind, success, milliseconds, the
  // way's name, the failure's name); called from connection threads. Empty: nothing is counted.
  using UseCounter = std::function<void(const std::string& kind, bool success, int64_t ms, const std::string& way,
                                        const std::string& failure)>;
  struct Neighbours {
    // The program's route resolution (none: every host at its own address and port); asked
    // from the view's connection threads.
    Sftp::FileHost::RouteResolver routes;
    // Where the side column's files open.
    Sftp::PanelActions::Openers files;
    // The account's usage counters.
    UseCounter countUse;
  };
  // How this view reaches a host.
  Route Resolve(const Hosts::Host& host) const;
  // The usage counter name of VNC sessions and the failure name when a failure has no kind.
  static constexpr const char* UsageKind = "VNC";
  static constexpr const char* UnknownFailure = "Unknown";
  // Setting of the side column's width (the SFTP panel).
  static constexpr const char* SftpWidthKey = "vncSftpPanelWidth";

  VncView(Hosts::Host host, std::optional<std::string> passwordOverride, Neighbours neighbours = {},
          QWidget* parent = nullptr);
  ~VncView() override;

  // ISessionView.
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return title_; }
  void SetTitle(std::optional<std::string> title) override { title_ = std::move(title); }
  int State() const override { return status_; }
  QWidget* Widget() override { return this; }
  bool Has(std::string_view feature) const override;
  void Close() override;

  // The person asked to close the tab from the connecting card.
  boost::signals2::signal<void()> CloseRequested;

  // A new attempt; `automatic` marks one started by the reconnect countdown.
  void Reconnect(bool automatic = false);
  void SendCtrlAltDel();
  // The local clipboard's text to the server (when connected and not empty).
  void SendClipboard();
  void SetQuality(int level);
  void SetResizeRemote(bool on);
  bool CanResize() const;
  void SetViewOnly(bool on) { viewOnly_ = on; }
  bool ViewOnly() const { return viewOnly_; }
  const std::string& LastError() const { return lastError_; }
  bool NeedsPassword() const { return needsPassword_; }
  bool AutoReconnecting() const { return autoReconnecting_; }
  // How the host is reached (a translated text), for the toolbar and the information panel.
  std::string RouteText() const;
  // The connection-information panel as label and value rows under section titles.
  using InfoRow = UI::InfoRow;
  using InfoSection = UI::InfoSection;
  std::vector<InfoSection> InfoSections();

  // The reconnect series: attempts made, and whether one is counting down.
  int ReconnectAttempts() const { return reconnectAttempts_; }
  bool ReconnectPending() const { return reconnectTimer_.Running(); }
  int64_t ReconnectDeadline() const { return reconnectDeadline_; }
  // Seconds before automatic attempt `n` (1 for the first): 3, then 5 x (n - 1) up to 60.
  static int ReconnectDelaySec(int attempt);
  static constexpr int64_t ReconnectSeriesMs = 1'800'000;
  // Cancels a pending automatic reconnect (the countdown's cancel button).
  void CancelReconnect();
  // The status overlay's text (tests).
  std::string StatusText() const;
  // Asks for the password (and, for a macOS host without a user name, the user name first),
  // then reconnects.
  void AskPassword();
  Surface* GetSurface() const { return surface_; }
  // The connecting card while it is shown, else none.
  UI::ConnectCard* ConnectingCard() const;

  // The SFTP panel of `sshHost` in the side column: hidden when shown; otherwise shown, made
  // anew (with a file host of its own that asks `passwords`) when the last one was of another
  // host.
  void ToggleFiles(const Hosts::Host& sshHost, Sftp::FileHost::PasswordSource passwords);
  bool FilesShown() const;
  // The side column's panel, shown or hidden, or none.
  QWidget* FilesPanel() const;
  // The client of the current attempt (UI thread only), or null.
  RfbClient* Client() const { return client_.get(); }

  // The message shown for a failed attempt.
  static std::string ErrorText(const std::exception_ptr& error, bool wasConnected, const Hosts::Host& host);
  // What a failed attempt was.
  struct Failure {
    std::string message;
    bool retryable = false;
    bool authFailed = false;
    std::string kind;
    bool wasConnected = false;
    bool ended = false;  // the server closed the session without an error
  };
  static Failure Classify(const std::exception_ptr& error, bool wasConnected, const Hosts::Host& host,
                          const std::optional<Hosts::Host>& tunnelHost, bool keyRejected);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void StartConnect();
  void Drop();
  struct Attempt;
  enum class Buttons { None, Reconnect, Countdown };
  void ShowStatus(const std::string& text, Buttons buttons, bool enterPassword = false);
  void OnConnected(int attempt);
  void OnFailed(int attempt, const Failure& failure);
  bool ScheduleReconnect(const std::string& message);
  void ConnectSequence(const std::shared_ptr<Attempt>& at, std::string user, std::string password);
  void ShowCard(const std::string& text);
  void FinishConnecting();
  // One use for the account's usage counters (from any thread).
  static void CountUse(const UseCounter& counter, const std::string& network, bool success, int64_t ms,
                       const std::string& failure);

  Hosts::Host host_;
  const Neighbours neighbours_;
  std::optional<std::string> title_;
  std::optional<std::string> passwordOverride_;
  std::optional<std::string> userOverride_;
  bool passwordTyped_ = false;
  bool needsPassword_ = false;
  bool autoReconnecting_ = false;
  int reconnectAttempts_ = 0;
  int64_t failingSince_ = 0;
  int64_t reconnectDeadline_ = 0;
  int64_t connectStarted_ = 0;
  int64_t connectedAt_ = 0;
  std::string desktopName_;
  std::string routeText_;
  std::optional<Route> directRoute_;
  struct Sample {
    int64_t received = 0, sent = 0, at = 0;
    bool set = false;
  } sample_;
  UI::UiTimer reconnectTimer_;
  std::shared_ptr<Attempt> current_;
  int status_ = Connecting;
  bool closed_ = false;
  bool viewOnly_ = false;
  std::string lastError_;
  std::shared_ptr<RfbClient> client_;
  std::vector<std::shared_ptr<int>> aliveTokens_;
  std::atomic<int> attempt_{0};
  std::vector<std::thread> threads_;
  Surface* surface_ = nullptr;
  std::unique_ptr<Sftp::SideColumn> side_;
  std::unique_ptr<Sftp::FileHost> fileHost_;
  QWidget* overlay_ = nullptr;
  QWidget* message_ = nullptr;
  UI::ConnectCard* card_ = nullptr;
  QLabel* cardText_ = nullptr;
  UI::UiTimer finishTimer_;
  QLabel* statusText_ = nullptr;
  QPushButton* reconnectButton_ = nullptr;
  QPushButton* passwordButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

// The framebuffer control.
class VncView::Surface : public QWidget {
 public:
  explicit Surface(VncView* view);
  ~Surface() override;

  // Reader thread.
  void Resize(int width, int height);
  void Update(const RfbClient& client, int x, int y, int width, int height);
  void SetCursor(const uint32_t* pixels, int width, int height, int hotX, int hotY);

  void RestartFitTimer();
  // The view is going away: no more timers, posts or calls into it.
  void Detach();
  // The scale and offsets of the picture in the control.
  struct Layout {
    double s = 1, ox = 0, oy = 0;
  };
  Layout CurrentLayout() const;
  static Layout ComputeLayout(double w, double h, int bw, int bh, double renderScale, bool resizeInEffect);
  // The wanted remote size for a control of w x h layout units, or none.
  static std::optional<std::pair<int, int>> FitSize(double w, double h, int fbw, int fbh);
  // X keysym for a Qt key event (0 when not sent).
  static uint32_t KeyToKeysym(int key, Qt::KeyboardModifiers mods, const QString& text, bool keypad);
  // Copy of the framebuffer bitmap (tests).
  QImage Picture() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  void Invalidate();
  void UpdateCursorShape();
  void Pointer(QMouseEvent* e);
  void FitRemoteSize();
  bool Sends() const;

  VncView* view_;
  mutable std::mutex lock_;
  QImage frame_;
  QImage cursor_;
  int hotX_ = 0, hotY_ = 0;
  std::map<int, uint32_t> pressed_;
  UI::UiTimer fitTimer_;
  double wheelX_ = 0, wheelY_ = 0;
  int buttons_ = 0;
  std::atomic<int> redrawPending_{0};
  int remoteX_ = 0, remoteY_ = 0;
  bool inside_ = false;
  double localX_ = 0, localY_ = 0;
  bool hidden_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::Vnc
