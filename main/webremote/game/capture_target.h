// The capture target of a support session or of a play session: the whole screen, one monitor ("mon:<index>") or one
// window ("win:<handle>"). It picks the monitor the stream captures, follows a window target
// (pending while the window is not captured, held keys and buttons let go when it is lost) and
// tells the browser about it. Other sessions always show the whole screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/webremote/game/pointer_helpers.h"
#include "main/webremote/wire_names.h"

namespace Pylonar::Web::Game {

// The monitors and windows as the target needs them.
class TargetDesk {
 public:
  virtual ~TargetDesk() = default;
  virtual int MonitorCount() = 0;
  // Empty when there is no such monitor.
  virtual std::optional<Rect> MonitorRect(int index) = 0;
  virtual std::optional<Rect> WindowRect(uint64_t window) = 0;
  virtual std::string WindowTitle(uint64_t window) = 0;
};

// The follower of a window target: it binds the capture to the window and says when the
// window is captured or lost.
class TargetFollower : public FollowedWindow {
 public:
  struct Events {
    std::function<void(bool lost)> lost;
    // The follower's own status (StatusType messages).
    std::function<void(const Json&)> message;
  };
  // Begins following; the target calls it once the follower is its own, so that a report the
  // first look makes reaches it.
  virtual void Start() {}
  virtual void Stop() = 0;
};

struct TargetSession {
  // Whether targets apply: a support session, or a play session that shares one window or
  // monitor.
  std::function<bool()> supportSession, ended;
  std::function<void(const Json&)> queue;
  // Lets go of every held key and button.
  std::function<void()> releaseAll;
  std::function<void()> keyFrame, unbindCapture, resetPen, traceCursor;
  std::function<void(int monitor)> restartOn;
  std::function<int()> currentMonitor;
  // Makes the follower of a window (restored when minimised); the target starts it.
  std::function<std::shared_ptr<TargetFollower>(uint64_t window, TargetFollower::Events events)> follow;
  // A window target was lost (minimised, hidden or closed), after the status went out.
  std::function<void(uint64_t window)> windowLost;
  // A window target went away (true) or came back (false), after the held input was let go or
  // a key frame was asked for.
  std::function<void(bool away)> awayChanged;
};

class CaptureTarget {
 public:
  static constexpr const char* Screen = "screen";
  static constexpr const char* MonitorPrefix = "mon:";
  static constexpr const char* WindowPrefix = "win:";
  static constexpr const char* StatusType = WireNames::TargetStatus;
  static constexpr const char* KindKey = "target";
  static constexpr const char* NumberKey = "number";
  static constexpr const char* TitleKey = "title";
  static constexpr const char* PendingKey = "pending";
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* ScreenKind = "screen";
  static constexpr const char* MonitorKind = "monitor";
  static constexpr const char* WindowKind = "window";
  static constexpr size_t TitleMax = 60;

  CaptureTarget(TargetSession session, std::shared_ptr<TargetDesk> desk, std::string initial = Screen);
  ~CaptureTarget();

  std::string Target();
  uint64_t Window() const { return window_.load(); }
  bool Away() const { return away_.load(); }
  std::shared_ptr<TargetFollower> Follower();

  bool IsScreen();
  int TargetMonitor();
  int MonitorToCapture(int def);
  int MonitorOfWindow(uint64_t window);
  std::pair<Json, int> MonitorList(int current);
  Json Info();
  std::string Title(uint64_t window);
  void Set(const std::string& target);
  // The browser's first ready message: the initial target takes effect.
  void Reapply();

 private:
  void StartWindow();
  void OnLost(const std::shared_ptr<TargetFollower>& f, bool lost);
  bool Current(const TargetFollower* f);
  void SendStatus(bool pending, const std::string& titleOrReason, bool reason);

  TargetSession s_;
  std::shared_ptr<TargetDesk> desk_;
  std::mutex mu_;
  std::string target_;
  std::shared_ptr<TargetFollower> follower_;
  std::atomic<uint64_t> window_{0};
  std::atomic<bool> away_{false};
};

}  // namespace Pylonar::Web::Game
