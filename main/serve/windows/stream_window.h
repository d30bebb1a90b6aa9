// The stream window follower: while a viewer streams one application (a game given by its
// install folder, or a window picked by hand), it decides about once a second which top-level
// window the picture shows, asks the stream session's capture to take that window, watches how
// the window capture fares, falls back to the display when the window is gone, cannot be
// captured or covers its monitor without delivering window frames, and tells the viewer each
// change in one small status message (only when its text changes). A hand-picked window is
// maximized on the captured display and gets its placement back afterwards.
//
// Beside it, the questions about this PC's top-level windows that the stream asks: which
// windows may be listed or streamed, which one of a program to stream, which covers its
// monitor. Windows are the EWMH manager's client windows (x_windows.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "main/serve/windows/x_windows.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class StreamWindow {
 public:
  using Handle = uint64_t;
  using Session = void*;
  using Json = nlohmann::json;

  // The fixed texts of the status message and the window list.
  static constexpr const char* StatusType = "window";
  static constexpr const char* BoundKey = "bound";
  static constexpr const char* TitleKey = "title";
  static constexpr const char* WindowKey = "window";
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* StatusPrefix = "bound: ";
  static constexpr const char* TargetGone = "target gone";
  static constexpr const char* FollowingOff = "following off";
  static constexpr const char* WindowLost = "window lost";
  static constexpr const char* SecureDesktop = "secure desktop";
  static constexpr const char* NotCapturable = "not capturable";
  static constexpr const char* FullScreen = "full screen";
  static constexpr const char* UnknownProgram = "(unknown)";

  static constexpr int64_t PassMs = 1000;
  static constexpr int64_t GraceMs = 3000;
  static constexpr int32_t NoFramesMs = 2000;
  static constexpr int32_t MinWidth = 160, MinHeight = 120;
  static constexpr size_t MaxListed = 40;

  // The capture calls on one session: the stream library's, or a stand-in of a test.
  struct CaptureCalls {
    std::function<int32_t(Session, Handle)> window;            // 1 taken, 0 refused; 0 = the display
    std::function<int32_t(Session, int32_t* ageMs)> windowState;  // 0 none, 1 capturing, 2 ended
  };
  static CaptureCalls NativeCalls();

  // Runs a callback on the owner's capture session under its lock: the callback's result,
  // or -1 without a session.
  using WithSessionFn = std::function<int32_t(const std::function<int32_t(Session)>&)>;
  using SendFn = std::function<void(const Json&)>;

  struct CaptureRectResult {
    bool running = false;
    int32_t left = 0, top = 0, width = 0, height = 0;
  };

  StreamWindow(const std::string& programFolder, std::string programName, bool follow, WithSessionFn withSession,
               SendFn send, CaptureCalls calls = NativeCalls());

  // Neighbours set by the owner.
  std::function<void(bool released)> Released;
  std::function<CaptureRectResult()> CaptureRect;
  std::function<void(int32_t width, int32_t height)> OnSize;
  // False while the session's desktop does not take this program's input (locked).
  std::function<bool()> CanOpenInputDesktop;

  // The follow loop on the calling thread until `stopped` says so; then the placement of a
  // maximized window is restored.
  void Run(const std::function<bool()>& stopped);
  // One pass of the loop (the loop calls it after each wait).
  void Tick();
  void Wake();
  void SetMode(bool on);
  // Follows the program whose processes run this executable file name (any case) instead of
  // a program folder; before Run.
  void FollowProcess(const std::string& fileName);
  void Target(Handle window);

  bool IsBound() const { return bound_.load(); }
  bool IsTargetBound() const;
  Handle BoundTarget() const { return IsTargetBound() ? target_.load() : 0; }
  std::pair<int32_t, int32_t> ClampToWindow(int32_t x, int32_t y) const;
  void FocusAt(int32_t x, int32_t y);
  // The desktop rectangle the picture of a capture session shows now.
  static std::tuple<int32_t, int32_t, int32_t, int32_t> ViewOf(Session s);

  // ---- window queries ----
  static Json ListWindows();
  static bool IsCandidate(Handle w, int64_t* area);
  static bool CoversMonitor(Handle w);
  static std::string WindowText(Handle w);
  static std::string ImagePath(uint32_t pid);
  static std::string ProcessFileName(uint32_t pid);
  // The four window classes the list skips (of the desktop shell).
  static bool SkippedClass(const std::string& name);
  Handle PickWindow();
  // A process belongs to the program: its image path starts with the program folder.
  bool BelongsToProgram(uint32_t pid) const;

 private:
  void Bind(Handle w);
  void Unbind(const char* reason);
  void Release(const char* reason);
  void SetStatus(bool bound, const std::string& text);
  void MaximizeOnCapture(Handle w);
  void RestorePlacement();
  void RedrawSoon(Handle w);
  void ReportSize(Handle w);

  std::string folder_, process_;
  std::string name_;
  bool hasProgram_ = false;
  std::atomic<bool> follow_;
  WithSessionFn withSession_;
  SendFn send_;
  CaptureCalls calls_;

  std::mutex setLock_;
  std::set<Handle> excluded_;
  std::string lastStatus_;
  std::counting_semaphore<1> wake_{0};
  std::atomic<Handle> followed_{0}, boundWindow_{0}, target_{0}, placed_{0}, fitted_{0};
  std::atomic<Session> boundSession_{nullptr}, refusing_{nullptr};
  int64_t noWindowSince_ = 0;
  int64_t lastFocus_ = -100000;
  std::atomic<bool> bound_{false};
  // The placed window's saved placement, changed by the loop and by Target.
  std::recursive_mutex placeLock_;
  XWindows::Placement saved_;
  std::unique_ptr<Sys::Timer> redraw_;
  Handle reportedWindow_ = 0;
  int32_t reportedW_ = 0, reportedH_ = 0;
};

}  // namespace Pylonar::Companion
