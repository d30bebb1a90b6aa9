// Caps the frame rate of every game on this PC for the time of one stream session, through
// an outside frame limiter: the graphics driver's global limiter first, else a frame-rate
// tool's global profile. One session owns the cap at a time; a state file records what was
// changed so that the previous value comes back at the session's end or at the next start,
// and a value someone else set in the meantime is left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Pylonar::Companion {

// One outside frame limiter. Each call answers false when the limiter cannot be reached.
class FrameLimiter {
 public:
  virtual ~FrameLimiter() = default;
  // The limit now in force; `own` tells whether the global profile holds a value of its own.
  virtual bool Read(bool& own, int32_t& value) = 0;
  virtual bool Set(int32_t fps) = 0;
  // Removes the global profile's own value (the driver limiter; the tool has none to remove).
  virtual bool Delete() = 0;
};

class FpsCap {
 public:
  static constexpr const char* CapStateFile = "frame-cap.json";
  static constexpr const char* SettingKey = "FrameRateCap";
  static constexpr const char* DriverMechanism = "driver";
  static constexpr const char* ToolMechanism = "tool";

  // The two limiters, set by the application (either may be none).
  static void SetLimiters(std::shared_ptr<FrameLimiter> driver, std::shared_ptr<FrameLimiter> tool);

  static void Apply(const void* owner, int32_t fps);
  static bool Change(const void* owner, int32_t fps);
  static void Release(const void* owner, const std::string& reason);
  static void RecoverAtStart(const std::string& reason);
  static std::string Mode();
  static int32_t Fps();
};

}  // namespace Pylonar::Companion
