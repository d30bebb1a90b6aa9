#include "main/serve/game_features/fps_cap.h"

#include <algorithm>
#include <mutex>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/game_features/game_state_files.h"

namespace Pylonar::Companion {
namespace {

std::recursive_mutex CapLock;
const void* Owner = nullptr;
std::string ModeText;
int32_t CurrentFps = 0;
std::shared_ptr<FrameLimiter> Driver;
std::shared_ptr<FrameLimiter> Tool;

// Outcomes after which the record stays active so that a later restore tries again.
constexpr const char* RetryPrefix = "tool unreachable";

std::shared_ptr<FrameLimiter> LimiterOf(const std::string& mechanism) {
  if (mechanism == FpsCap::DriverMechanism) return Driver;
  if (mechanism == FpsCap::ToolMechanism) return Tool;
  return nullptr;
}

bool SetLocked(int32_t fps) {
  if (fps == CurrentFps) return false;
  auto limiter = LimiterOf(ModeText);
  if (!limiter || !limiter->Set(fps)) return false;
  auto state = HostState::Read(FpsCap::CapStateFile);
  if (state) {
    (*state)["fps"] = fps;
    HostState::Write(FpsCap::CapStateFile, *state);
  }
  CurrentFps = fps;
  Base::App::Log("Frame-rate cap now " + std::to_string(fps));
  return true;
}

void Restore(const std::string& reason) {
  Owner = nullptr;
  ModeText.clear();
  CurrentFps = 0;
  auto state = HostState::Read(FpsCap::CapStateFile);
  if (!state || !state->value("active", false)) return;
  std::string mechanism = state->value("mechanism", std::string());
  bool hadPrevious = state->value("hadPrevious", false);
  int32_t previous = state->value("previous", 0);
  int32_t applied = state->value("fps", 0);
  std::string outcome;
  bool own = false;
  int32_t value = 0;
  if (mechanism == FpsCap::DriverMechanism) {
    if (!Driver || !Driver->Read(own, value)) outcome = "read failed";
    else if (!own || value != applied) outcome = "changed by someone else, left alone";
    else if (hadPrevious) outcome = Driver->Set(previous) ? "restored to " + std::to_string(previous) : "restore failed";
    else outcome = Driver->Delete() ? "removed" : "restore failed";
  } else if (mechanism == FpsCap::ToolMechanism) {
    if (!Tool || !Tool->Read(own, value)) outcome = std::string(RetryPrefix) + ", kept for later";
    else if (value != applied) outcome = "changed by someone else, left alone";
    else if (Tool->Set(previous)) outcome = previous == 0 ? "restored to off" : "restored to " + std::to_string(previous);
    else outcome = std::string(RetryPrefix) + ": restore failed, kept for later";
  } else {
    outcome = "mechanism not recognised";
  }
  if (outcome.rfind(RetryPrefix, 0) != 0) {
    (*state)["active"] = false;
    HostState::Write(FpsCap::CapStateFile, *state);
  }
  Base::App::Log("Frame-rate cap restore (" + reason + "): " + outcome);
}

}  // namespace

void FpsCap::SetLimiters(std::shared_ptr<FrameLimiter> driver, std::shared_ptr<FrameLimiter> tool) {
  std::lock_guard lock(CapLock);
  Driver = std::move(driver);
  Tool = std::move(tool);
}

void FpsCap::Apply(const void* owner, int32_t fps) {
  if (!Base::Prefs::GetBool(SettingKey, true)) return;
  std::lock_guard lock(CapLock);
  try {
    if (Owner && Owner != owner) return;
    fps = std::clamp(fps, 20, 240);
    if (Owner == owner) {
      SetLocked(fps);
      return;
    }
    Restore("leftover before a new cap");
    bool own = false;
    int32_t previous = 0;
    std::string mechanism;
    bool hadPrevious = false;
    if (Driver && Driver->Read(own, previous) && Driver->Set(fps)) {
      mechanism = DriverMechanism;
      hadPrevious = own;
    } else if (Tool && Tool->Read(own, previous) && Tool->Set(fps)) {
      mechanism = ToolMechanism;
      hadPrevious = true;
    } else {
      Base::App::Log("Frame-rate cap: no limiter could be set");
      return;
    }
    HostState::Write(CapStateFile, {{"mechanism", mechanism},
                                    {"hadPrevious", hadPrevious},
                                    {"previous", previous},
                                    {"fps", fps},
                                    {"active", true},
                                    {"appliedAt", HostState::LocalTimeText()}});
    Owner = owner;
    ModeText = mechanism;
    CurrentFps = fps;
    Base::App::Log("Frame-rate cap " + std::to_string(fps) + " through " + mechanism + ", previous " +
                   (hadPrevious ? std::to_string(previous) : std::string("none")));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap failed: ") + e.what());
  }
}

bool FpsCap::Change(const void* owner, int32_t fps) {
  std::lock_guard lock(CapLock);
  try {
    if (!owner || Owner != owner || ModeText.empty()) return false;
    return SetLocked(std::clamp(fps, 20, 240));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap change failed: ") + e.what());
    return false;
  }
}

void FpsCap::Release(const void* owner, const std::string& reason) {
  std::lock_guard lock(CapLock);
  try {
    if (owner && Owner == owner) Restore(reason);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap restore failed: ") + e.what());
  }
}

void FpsCap::RecoverAtStart(const std::string& reason) {
  std::lock_guard lock(CapLock);
  try {
    if (!Owner) Restore(reason);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap restore failed: ") + e.what());
  }
}

std::string FpsCap::Mode() {
  std::lock_guard lock(CapLock);
  return ModeText;
}

int32_t FpsCap::Fps() {
  std::lock_guard lock(CapLock);
  return CurrentFps;
}

}  // namespace Pylonar::Companion
