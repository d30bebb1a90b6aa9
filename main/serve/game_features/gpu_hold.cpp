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

std::mutex HoldLock;
int32_t Count = 0;
std::unique_ptr<Sys::ProcessHandle> Holder;
bool ProfileDone = false;
std::filesystem::path HolderPathValue;
std::shared_ptr<DriverProfiles> Driver;
std::function<void(std::function<void()>)> Post;

bool HolderRuns() { return Holder && Holder->Valid() && Holder->Wait(0) == Sys::WaitResult::TimedOut; }

void KillHolder() {
  if (!Holder) return;
  if (HolderRuns()) {
    kill(Holder->Pid(), SIGKILL);
  }
  Holder->ExitCode();  // collects it
  Base::App::Log("GPU hold: holder " + std::to_string(Holder->Pid()) + " ended");
  Holder.reset();
}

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

void RovOdad::SetHolderPath(std::filesystem::path path) {
  std::lock_guard lock(HoldLock);
  HolderPathValue = std::move(path);
}

void RovOdad::SetDriver(std::shared_ptr<DriverProfiles> driver) {
  std::lock_guard lock(HoldLock);
  Driver = std::move(driver);
}

void RovOdad::SetBackground(std::function<void(std::function<void()>)> post) {
  std::lock_guard lock(HoldLock);
  Post = std::move(post);
}

int64_t RovOdad::HolderPid() {
  std::lock_guard lock(HoldLock);
  return HolderRuns() ? Holder->Pid() : 0;
}

int32_t RovOdad::HoldCount() {
  std::lock_guard lock(HoldLock);
  return Count;
}

std::unique_ptr<RovOdad::User> RovOdad::Hold(const std::string& encoderName) {
  if (encoderName.rfind(EncoderPrefix, 0) != 0) return nullptr;
  if (!Base::Prefs::GetBool(SettingKey, true)) {
    Base::App::Log("GPU hold: off in the settings");
    return nullptr;
  }
  std::function<void(std::function<void()>)> post;
  {
    std::lock_guard lock(HoldLock);
    ++Count;
    post = Post;
  }
  if (post) post(Start);
  else std::thread(Start).detach();
  return std::make_unique<User>();
}

void RovOdad::Start() {
  std::lock_guard lock(HoldLock);
  try {
    if (Count == 0 || HolderRuns()) return;
    std::filesystem::path path = HolderPathValue.empty() ? Sys::ProgramDir() / HolderFile : HolderPathValue;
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
    if (Holder) KillHolder();
    Holder = std::make_unique<Sys::ProcessHandle>(std::move(started));
    Base::App::Log("GPU hold: holder " + std::to_string(Holder->Pid()) + " started, profile " + outcome);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("GPU hold: holder start failed: ") + e.what());
  }
}

void RovOdad::Release() {
  std::lock_guard lock(HoldLock);
  int32_t before = Count;
  if (Count > 0) --Count;
  if (before <= 1) KillHolder();
}

void RovOdad::User::Dispose() {
  if (disposed_.exchange(true)) return;
  RovOdad::Release();
}

bool RovOdad::AdapterPresent(const std::filesystem::path& root) {
  static constexpr uint32_t NvidiaVendor = 0x10DE;
  const auto adapters = Sys::ListGpuAdapters(root);
  if (!adapters) return false;
  return std::any_of(adapters->begin(), adapters->end(), [](const Sys::GpuAdapter& a) { return a.vendorId == NvidiaVendor; });
}

std::string RovOdad::EnsureProfile() {
  // Called under HoldLock from Start, or on its own from tests and status pages.
  try {
    if (ProfileDone) return "already done";
    if (!Driver) return "no driver";
    if (!Driver->Initialize()) return "initialise failed";
    std::string outcome = EnsureIn(*Driver);
    if (outcome == "save failed") {
      std::string deleted = DeleteOwnIn(*Driver);
      if (deleted == "deleted") {
        outcome = EnsureIn(*Driver) == "saved" ? "saved after reset" : "save failed after reset";
      } else {
        outcome = "save failed, " + deleted;
      }
    }
    ProfileDone = outcome == "already done" || outcome == "saved" || outcome == "saved after reset";
    return outcome;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace Pylonar::Companion
