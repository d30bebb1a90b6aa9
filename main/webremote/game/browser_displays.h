// The virtual displays of a browser session: a display of the viewer's size while game mode
// asks for one always, and a 60 Hz display when this PC has no usable display of its own (none
// active, or a closed lid with only the built-in panel on). Released displays are parked for
// 60 s so that a session that comes back soon takes the same one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Web::Game {

class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  // Turns it off through the service.
  virtual void Dispose() = 0;
};

// The virtual display driver and what the decisions read of this PC's displays.
class DisplayMaker {
 public:
  using Keep = std::function<bool()>;
  virtual ~DisplayMaker() = default;
  // The setting, the driver and the display code allow a viewer-sized display.
  virtual bool IsWanted() = 0;
  // The service and the driver are there.
  virtual bool IsAvailable() = 0;
  virtual bool InRemoteSession() { return false; }
  virtual std::shared_ptr<VirtualDisplay> TakeParked(int32_t width, int32_t height, int32_t hz, Keep keep) = 0;
  virtual std::shared_ptr<VirtualDisplay> Open(int32_t width, int32_t height, int32_t hz, Keep keep) = 0;
  virtual void Park(std::shared_ptr<VirtualDisplay> display) = 0;
  // Active displays, negative when unknown.
  virtual int ActiveCount() = 0;
  // Only built-in panels are active.
  virtual bool InternalOnly() = 0;
  // Some display is attached to the desktop (asked when the count is unknown).
  virtual bool AnyAttached() { return true; }
};

// The laptop lid as logind last told it; none before the first word.
class LidState {
 public:
  virtual ~LidState() = default;
  virtual std::optional<bool> Closed() = 0;
};

struct DisplaySession {
  std::function<bool()> gameModeActive, secureFrames, playSession, supportSession, ended;
  std::function<int32_t()> frameRate;
  // Lets go of the game window's follower.
  std::function<void()> dropGameFollower;
};

class BrowserDisplays {
 public:
  static constexpr const char* Setting = "virtualDisplay";
  static constexpr const char* Always = "always";
  static constexpr const char* Off = "off";
  static constexpr const char* Auto = "auto";

  BrowserDisplays(DisplaySession session, std::shared_ptr<DisplayMaker> maker, std::shared_ptr<LidState> lid);
  ~BrowserDisplays();

  void EnsureViewer(int32_t& monitor, int32_t width, int32_t height);
  void EnsureHeadless(int32_t& monitor, int32_t width, int32_t height);
  bool NeedsHeadless();
  void ReleaseViewer();
  void ReleaseHeadless();
  bool HasViewer();
  bool HasHeadless();

 private:
  bool Call(const std::function<bool()>& f) { return f && f(); }
  DisplayMaker::Keep StillWanted();

  DisplaySession s_;
  std::shared_ptr<DisplayMaker> maker_;
  std::shared_ptr<LidState> lid_;
  std::mutex mu_;
  std::shared_ptr<VirtualDisplay> viewer_, headless_;
};

}  // namespace Pylonar::Web::Game
