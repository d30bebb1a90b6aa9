/*
 * Applies, changes and undoes the frame-rate cap while keeping the fields and the state file in
 * step. Apply settles any leftover record through Restore, tries the driver and then the tool, and
 * writes a new record once one of them has taken the value. Change and Release act only for the
 * owner Apply stored, and RecoverAtStart restores only while nobody owns the cap. The public
 * methods take lock_; SetLocked and Restore expect it to be held.
 */
#include "main/serve/game_features/fps_cap.h"

#include <algorithm>
#include <mutex>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/game_features/game_state_files.h"

namespace Pylonar::Companion {
namespace {

// Outcomes after which the record stays active so that a later restore tries again.
constexpr const char* RetryPrefix = "tool unreachable";

}  // namespace

FpsCap::FpsCap(std::shared_ptr<FrameLimiter> driver, std::shared_ptr<FrameLimiter> tool)
    : driver_(std::move(driver)), tool_(std::move(tool)) {}

// An empty mode, as when no cap is in force, matches neither name and gives null.
std::shared_ptr<FrameLimiter> FpsCap::LimiterOf(const std::string& mechanism) const {
  if (mechanism == DriverMechanism) return driver_;
  if (mechanism == ToolMechanism) return tool_;
  return nullptr;
}

bool FpsCap::SetLocked(int32_t fps) {
  if (fps == fps_) return false;
  auto limiter = LimiterOf(mode_);
  if (!limiter || !limiter->Set(fps)) return false;
  auto state = HostState::Read(CapStateFile);
  // Restore compares the limiter's value with the recorded fps, so a change missing from the
  // record would look like someone else's and stay in place.
  if (state) {
    (*state)["fps"] = fps;
    HostState::Write(CapStateFile, *state);
  }
  fps_ = fps;
  Base::App::Log("Frame-rate cap now " + std::to_string(fps));
  return true;
}

void FpsCap::Restore(const std::string& reason) {
  // Ownership is dropped before anything can fail; the rest works from the file alone.
  owner_ = nullptr;
  mode_.clear();
  fps_ = 0;
  auto state = HostState::Read(CapStateFile);
  if (!state || !state->value("active", false)) return;
  std::string mechanism = state->value("mechanism", std::string());
  bool hadPrevious = state->value("hadPrevious", false);
  int32_t previous = state->value("previous", 0);
  int32_t applied = state->value("fps", 0);
  std::string outcome;
  bool own = false;
  int32_t value = 0;
  // With a recorded cap of 60 and a previous 144, a driver still at 60 goes back to 144, while one
  // now at 90 is left there and the record closes.
  if (mechanism == DriverMechanism) {
    if (!driver_ || !driver_->Read(own, value)) outcome = "read failed";
    else if (!own || value != applied) outcome = "changed by someone else, left alone";
    else if (hadPrevious) outcome = driver_->Set(previous) ? "restored to " + std::to_string(previous) : "restore failed";
    else outcome = driver_->Delete() ? "removed" : "restore failed";
  } else if (mechanism == ToolMechanism) {
    // Unlike the driver branch, a failed read or set here keeps the record active.
    if (!tool_ || !tool_->Read(own, value)) outcome = std::string(RetryPrefix) + ", kept for later";
    else if (value != applied) outcome = "changed by someone else, left alone";
    else if (tool_->Set(previous)) outcome = previous == 0 ? "restored to off" : "restored to " + std::to_string(previous);
    else outcome = std::string(RetryPrefix) + ": restore failed, kept for later";
  } else {
    outcome = "mechanism not recognised";
  }
  // Only the start of the text is compared, so the wording of the tool's failures decides whether
  // the record stays active.
  if (outcome.rfind(RetryPrefix, 0) != 0) {
    (*state)["active"] = false;
    HostState::Write(CapStateFile, *state);
  }
  Base::App::Log("Frame-rate cap restore (" + reason + "): " + outcome);
}

void FpsCap::Apply(const void* owner, int32_t fps) {
  if (!Base::Prefs::GetBool(SettingKey, true)) return;
  std::lock_guard lock(lock_);
  try {
    if (owner_ && owner_ != owner) return;
    fps = std::clamp(fps, 20, 240);
    // A null owner with no cap in force also lands here; SetLocked then finds no limiter and
    // changes nothing.
    if (owner_ == owner) {
      SetLocked(fps);
      return;
    }
    // Runs before the reads below, which could otherwise take a leftover cap for the previous
    // value.
    Restore("leftover before a new cap");
    bool own = false;
    int32_t previous = 0;
    std::string mechanism;
    bool hadPrevious = false;
    // Reading before setting captures the value to bring back. If the driver fails at either step,
    // the tool's read overwrites both results.
    if (driver_ && driver_->Read(own, previous) && driver_->Set(fps)) {
      mechanism = DriverMechanism;
      hadPrevious = own;
    } else if (tool_ && tool_->Read(own, previous) && tool_->Set(fps)) {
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
    owner_ = owner;
    mode_ = mechanism;
    fps_ = fps;
    Base::App::Log("Frame-rate cap " + std::to_string(fps) + " through " + mechanism + ", previous " +
                   (hadPrevious ? std::to_string(previous) : std::string("none")));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap failed: ") + e.what());
  }
}

bool FpsCap::Change(const void* owner, int32_t fps) {
  std::lock_guard lock(lock_);
  try {
    // owner_ is null while no cap is in force, so a null caller would match it without the first
    // test.
    if (!owner || owner_ != owner || mode_.empty()) return false;
    return SetLocked(std::clamp(fps, 20, 240));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap change failed: ") + e.what());
    return false;
  }
}

void FpsCap::Release(const void* owner, const std::string& reason) {
  std::lock_guard lock(lock_);
  try {
    if (owner && owner_ == owner) Restore(reason);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap restore failed: ") + e.what());
  }
}

void FpsCap::RecoverAtStart(const std::string& reason) {
  std::lock_guard lock(lock_);
  try {
    if (!owner_) Restore(reason);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Frame-rate cap restore failed: ") + e.what());
  }
}

std::string FpsCap::Mode() {
  std::lock_guard lock(lock_);
  return mode_;
}

int32_t FpsCap::Fps() {
  std::lock_guard lock(lock_);
  return fps_;
}

}  // namespace Pylonar::Companion
