// Caps the frame rate of every game on this PC for the time of one stream session, through
// an outside frame limiter: the graphics driver's global limiter first, else a frame-rate
// tool's global profile. One session owns the cap at a time; a state file records what was
// changed so that the previous value comes back at the session's end or at the next start,
// and a value someone else set in the meantime is left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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

// One for the program: the stream sessions of game mode share it.
class FpsCap {
 public:
  static constexpr const char* CapStateFile = "frame-cap.json";
  static constexpr const char* SettingKey = "FrameRateCap";
  static constexpr const char* DriverMechanism = "driver";
  static constexpr const char* ToolMechanism = "tool";

  // The two limiters (either may be none).
  FpsCap(std::shared_ptr<FrameLimiter> driver, std::shared_ptr<FrameLimiter> tool);

  void Apply(const void* owner, int32_t fps);
  bool Change(const void* owner, int32_t fps);
  void Release(const void* owner, const std::string& reason);
  void RecoverAtStart(const std::string& reason);
  std::string Mode();
  int32_t Fps();

 private:
  std::shared_ptr<FrameLimiter> LimiterOf(const std::string& mechanism) const;
  bool SetLocked(int32_t fps);
  void Restore(const std::string& reason);

  std::recursive_mutex lock_;
  const void* owner_ = nullptr;
  std::string mode_;
  int32_t fps_ = 0;
  const std::shared_ptr<FrameLimiter> driver_;
  const std::shared_ptr<FrameLimiter> tool_;
};

}  // namespace Pylonar::Companion
