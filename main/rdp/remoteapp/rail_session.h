// A RemoteApp session: the remote program's windows shown as local windows. It takes every
// RemoteApp message of the native session on the UI thread, keeps the table of remote windows,
// decides which are shown and gives each one a RailWindow, mirrors notification icons through
// RailTray, launches the program, follows activation, the keyboard language and the work area,
// and logs the remote session off once the program's last window has closed.
#pragma once

#include <QImage>
#include <QLocale>
#include <QMetaObject>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/rdp/remoteapp/rail_link.h"
#include "main/rdp/remoteapp/rail_msg.h"
#include "main/kit/ui_timer.h"

class QScreen;

namespace Pylonar::Rdp {

class RailWindow;
class RailTray;

struct RailIconPicture {
  std::vector<uint8_t> Pixels;  // B, G, R, A
  int32_t Width = 0, Height = 0;
  bool operator==(const RailIconPicture&) const = default;
};

// The countdown from the program's last window closing to the log-off: a deadline with a tick
// each second on the UI thread.
class RailCountdown {
 public:
  static constexpr int64_t LengthMs = 20000;
  static constexpr int64_t TickMs = 1000;

  bool Active() const { return active_; }
  // The whole seconds left, rounded up; 0 when not counting.
  int32_t SecondsLeft() const;
  // Starts counting: `tick` each second before the deadline, `end` each second from it on
  // (the owner stops the countdown there).
  void Start(std::function<void()> tick, std::function<void()> end);
  // Stops counting; true when it was.
  bool Stop();

 private:
  UI::UiTimer timer_;
  int64_t deadline_ = 0;
  bool active_ = false;
};

class RailSession {
 public:
  // Texts of the session's own (never shown as such).
  static constexpr const char* DefaultTitle = "RemoteApp";
  static constexpr const char* MarkerTitle = "PylonarRemoteAppMarker";
  static constexpr const char* DefaultAppName = "app";
  static constexpr const char* AliasPrefix = "||";
  static constexpr const char* LogOffCommand = "logoff";
  static constexpr const char* KindNotAllowed = "RemoteAppNotAllowed";
  static constexpr const char* KindFailed = "RemoteAppFailed";

  struct Win {
    std::string Title = DefaultTitle;
    QImage Picture;
    RailWindow* Window = nullptr;
    std::string LoggedGeometry;
    int32_t X = 0, Y = 0, W = 0, H = 0;
    bool HasPos = false;
    int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
    uint32_t Owner = 0, Style = 0, ExStyle = 0;
    int32_t ShowState = 5;
    bool Shown = true, Cloaked = false, AppIdAsked = false, Hidden = false, AppIdKnown = false,
         AppIdMatches = false;
    bool IconBig = false, IconApplied = false, HasIcon = false;
    RailIconPicture Icon;

    bool IsPopup() const;
    bool IsAppWindow() const;
    bool IsCandidate() const;
    bool IsShownNow() const;
    bool CountsAsOpen() const;
    bool InTaskbar() const;
    bool IsForeign() const { return AppIdAsked && !AppIdMatches; }
  };

  struct Program {
    std::string Title;
    uint32_t Id = 0;
    bool Active = false, Minimized = false, HasIcon = false;
    RailIconPicture Icon;
    bool operator==(const Program&) const = default;
  };

  // The screen that hosts the remote desktop, in device pixels, and its scale in percent.
  RailSession(RailSender& sender, Hosts::Host host, QRect screen, int32_t scale);
  ~RailSession();

  // The local screen of a widget (device pixels) and its scale; 0, 0, 1920, 1080 and 100 without.
  static std::pair<QRect, int32_t> ScreenOf(const class QWidget* widget);
  static std::string MakeAppName(const std::string& program);
  static std::string MakeAppUserModelId(const std::string& hostId, const std::string& appName);
  // The RemoteApp option of the connection's command line.
  static std::vector<std::string> RemoteAppArguments(const std::string& program, const std::string& arguments);

  // Registers the handlers (through `startRail`) and adds the RemoteApp option to `args`.
  bool Start(const std::function<bool(std::function<void(const RailMsg&)>,
                                      std::function<void(const std::vector<RailWindowUpdate>&)>)>& startRail,
             std::vector<std::string>& args);
  void ArmStartWatchdog();
  void LaunchProgram();
  void EndIfNoWindows();
  void ActivateProgram(uint32_t windowId);
  bool FinishIfLoggedOff();
  int32_t SecondsLeft() const;
  void Stop();

  void Handle(const RailMsg& msg);
  void OnFrames(const std::vector<RailWindowUpdate>& updates);
  // The screens changed (added, removed, resized, or the view's window moved to another): the
  // session follows the screen of the view (ScreenNow) with the remote desktop's size, the work
  // area and the local windows' places.
  void OnScreensChanged();

  // Used by the windows and the tray.
  void Activate(uint32_t windowId);
  void SysCommand(uint32_t windowId, int32_t state);  // 1 minimize, 2 maximize, else restore
  void SendPointer(int32_t flags, QPoint screenPoint, bool extended);
  void SendLanguage(uint32_t keyboardLayout);
  void ParkPointerSoon();
  void SendKey(class QKeyEvent* event) { sender_.Key(event); }
  RailSender& Sender() { return sender_; }

  const std::string AppName() const { return appName_; }
  const std::string& AppUserModelId() const { return appUserModelId_; }
  const std::vector<Program>& Programs() const { return programs_; }
  const std::map<uint32_t, Win>& Windows() const { return windows_; }
  bool CountdownActive() const { return countdown_.Active(); }
  bool LoggedOff() const { return loggedOff_; }
  bool Started() const { return started_; }
  int32_t Scale() const { return scale_; }
  QRect Screen() const { return screen_; }
  const Hosts::Host& Host() const { return host_; }
  RailTray& Tray() { return *tray_; }

  // The screen of the view's window and its scale (ScreenOf); none: screen changes are not followed.
  std::function<std::pair<QRect, int32_t>()> ScreenNow;
  // The local keyboard layout as a layout handle (language id in the low 16 bits, layout in the
  // high ones); InputLayout unless replaced.
  std::function<uint32_t()> KeyboardLayout = [] { return InputLayout(); };
  // The layout handle of the input method's current language; LayoutHandleOf for a locale (0
  // for a language without a known layout).
  static uint32_t InputLayout();
  static uint32_t LayoutHandleOf(const QLocale& locale);

  std::function<void()> Changed;
  std::function<void(const std::string& message, const std::string& kind)> Failed;
  std::function<void()> Ended;
  // A short message of the main window (text, milliseconds).
  std::function<void(const std::string&, int32_t)> Toast;

 private:
  Win& GetOrCreate(uint32_t id);
  void OnWindowInfo(const RailMsg& m);
  void OnDesktop(const RailMsg& m);
  void OnExecResult(uint32_t code, uint32_t raw);
  void OnAppId(uint32_t id, const std::string& appId, const std::string& image);
  void SetIcon(uint32_t id, bool big, const RailIconPicture& icon);
  void RecomputeHidden();
  void ScheduleFallback();
  void SyncWindow(uint32_t id);
  void SyncAll();
  void UpdatePrograms();
  bool NoAppWindows() const;
  void CheckLastClosed();
  void StartCountdown();
  void StopCountdown();
  void LogOff();
  void Finish();
  void Exec(const std::string& program, const std::string& arguments);
  void LaunchOrActivate();
  void CheckLaunch(int32_t generation, int64_t deadline);
  void SendWorkArea();
  void RemoveOrphans();
  void WatchScreen(QScreen* screen);
  void PostScreensChanged();
  void Later(int64_t ms, std::function<void()> fn);

  RailSender& sender_;
  std::unique_ptr<RailTray> tray_;
  Hosts::Host host_;
  std::map<uint32_t, Win> windows_;
  std::vector<uint32_t> programOrder_;
  std::map<uint32_t, RailIconPicture> iconCache_;
  std::deque<std::string> pendingLaunches_;
  std::string appName_, appUserModelId_;
  std::vector<Program> programs_;
  RailCountdown countdown_;
  std::vector<std::unique_ptr<UI::UiTimer>> timers_;
  int64_t lastLocalActivation_ = -1000000, lastPointer_ = 0;
  uint32_t activeId_ = 0;
  int32_t scale_ = 100, generation_ = 0;
  bool hadWindows_ = false, loggedOff_ = false, unmonitored_ = false, matchedAny_ = false, showAll_ = false,
       failureShown_ = false, fallbackScheduled_ = false, finished_ = false, started_ = false;
  QRect screen_;
  int32_t lastLanguage_ = 0, lastLayout_ = 0;
  std::vector<QMetaObject::Connection> watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::Rdp
