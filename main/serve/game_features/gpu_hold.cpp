#include "main/serve/game_features/gpu_hold.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "platform/gpu/gpu_device.h"
#include "platform/paths.h"
#include "platform/process_wait/process_handle.h"

namespace Pylonar::Companion {
namespace {

std::string EnsureIn(DriverProfiles& d) {
  if (!d.OpenSession()) return "session failed";
  struct Close {
    DriverProfiles& d;
    ~Close() { d.CloseSession(); }
  } close{d};
  uint64_t profile = d.FindApplication(RovOdad::HolderFile);
  if (profile) {
    bool inProfile = false;
    uint32_t value = 0;
    if (d.GetPowerMode(profile, inProfile, value) && inProfile && value == 1) return "already done";
  } else {
    profile = d.FindProfile(RovOdad::ProfileName);
    if (!profile) profile = d.CreateProfile(RovOdad::ProfileName);
    if (!profile) return "create profile failed";
    if (!d.CreateApplication(profile, RovOdad::HolderFile)) return "create application failed";
  }
  if (!d.SetPowerMode(profile, 1)) return "set failed";
  return d.Save() ? "saved" : "save failed";
}

std::string DeleteOwnIn(DriverProfiles& d) {
  if (!d.OpenSession()) return "delete failed";
  uint64_t profile = d.FindProfile(RovOdad::ProfileName);
  bool ok = profile && d.DeleteProfile(profile) && d.Save();
  d.CloseSession();
  return ok ? "deleted" : "delete failed";
}

}  // namespace

RovOdad::RovOdad(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}

RovOdad::~RovOdad() = default;

bool RovOdad::HolderRuns() const {
  return holder_ && holder_->Valid() && holder_->Wait(0) == Sys::WaitResult::TimedOut;
}

void RovOdad::KillHolder() {
  if (!holder_) return;
  if (HolderRuns()) {
    kill(holder_->Pid(), SIGKILL);
  }
  holder_->ExitCode();  // collects it
  Base::App::Log("GPU hold: holder " + std::to_string(holder_->Pid()) + " ended");
  holder_.reset();
}

int64_t RovOdad::HolderPid() {
  std::lock_guard lock(lock_);
  return HolderRuns() ? holder_->Pid() : 0;
}

int32_t RovOdad::HoldCount() {
  std::lock_guard lock(lock_);
  return count_;
}

std::unique_ptr<RovOdad::User> RovOdad::Hold(const std::string& encoderName) {
  if (encoderName.rfind(EncoderPrefix, 0) != 0) return nullptr;
  if (!Base::Prefs::GetBool(SettingKey, true)) {
    Base::App::Log("GPU hold: off in the settings");
    return nullptr;
  }
  {
    std::lock_guard lock(lock_);
    ++count_;
  }
  auto start = [self = shared_from_this()] { self->Start(); };
  if (neighbours_.post) neighbours_.post(std::move(start));
  else std::thread(std::move(start)).detach();
  return std::make_unique<User>(shared_from_this());
}

void RovOdad::Start() {
  std::lock_guard lock(lock_);
  try {
    if (count_ == 0 || HolderRuns()) return;
    std::filesystem::path path = neighbours_.holderPath.empty() ? Sys::ProgramDir() / HolderFile : neighbours_.holderPath;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::string outcome;
    {
      // The profile work uses the driver alone; the lock keeps starts one at a time.
      outcome = EnsureProfile();
    }
    int error = 0;
    auto started = Sys::ProcessHandle::Start(path.string(), {path.string(), std::to_string(getpid())}, "", &error);
    if (!started.Valid()) {
      Base::App::Log("GPU hold: holder did not start, error " + std::to_string(error));
      return;
    }
    if (holder_) KillHolder();
    holder_ = std::make_unique<Sys::ProcessHandle>(std::move(started));
    Base::App::Log("GPU hold: holder " + std::to_string(holder_->Pid()) + " started, profile " + outcome);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("GPU hold: holder start failed: ") + e.what());
  }
}

void RovOdad::Release() {
  std::lock_guard lock(lock_);
  int32_t before = count_;
  if (count_ > 0) --count_;
  if (before <= 1) KillHolder();
}

void RovOdad::User::Dispose() {
  if (disposed_.exchange(true)) return;
  hold_->Release();
}

bool RovOdad::AdapterPresent(const std::filesystem::path& root) {
  static constexpr uint32_t NvidiaVendor = 0x10DE;
  const auto adapters = Sys::ListGpuAdapters(root);
  if (!adapters) return false;
  return std::any_of(adapters->begin(), adapters->end(), [](const Sys::GpuAdapter& a) { return a.vendorId == NvidiaVendor; });
}

std::string RovOdad::EnsureProfile() {
  // Called under the hold's lock from Start, or on its own from tests and status pages.
  const auto& driver = neighbours_.driver;
  try {
    if (profileDone_) return "already done";
    if (!driver) return "no driver";
    if (!driver->Initialize()) return "initialise failed";
    std::string outcome = EnsureIn(*driver);
    if (outcome == "save failed") {
      std::string deleted = DeleteOwnIn(*driver);
      if (deleted == "deleted") {
        outcome = EnsureIn(*driver) == "saved" ? "saved after reset" : "save failed after reset";
      } else {
        outcome = "save failed, " + deleted;
      }
    }
    profileDone_ = outcome == "already done" || outcome == "saved" || outcome == "saved after reset";
    return outcome;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace Pylonar::Companion
