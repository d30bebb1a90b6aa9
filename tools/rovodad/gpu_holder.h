// pylonar-rovodad: keeps a device open on the PC's NVIDIA graphics adapter while a given
// process lives and the PC runs on mains power, so that the adapter stays in use.
//
//   pylonar-rovodad <process id>
//
// Every 2 s it looks at the power source: on mains it opens the first NVIDIA adapter's render
// node (at most 3 failed attempts per run), on battery it lets go. It ends when the process
// ends. Exit code 1 when the id is missing, 0 or names no running process; else 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/gpu/gpu_device.h"
#include "platform/power/power_status.h"

namespace Pylonar::Rovodad {

inline constexpr uint32_t NvidiaVendorId = 0x10DE;
inline constexpr int64_t PollMs = 2000;
inline constexpr int MaxFailedAttempts = 3;

// Mains power unless the PC has a battery of its own and says the charger is off line; an
// unknown or unreadable state counts as mains.
bool OnMainsPower(const Sys::PowerStatus& status);

class GpuHolder {
 public:
  // `root` is where the system's sysfs and device folders are found ("/" on a real PC).
  explicit GpuHolder(std::filesystem::path root = "/");

  // One look at the power source: let go on battery, else take the device once when not
  // holding it and the attempts are not used up.
  void Pass();
  // Lets go of the device, if held.
  void Release();

  bool Holding() const { return device_.Valid(); }
  int FailedAttempts() const { return failedAttempts_; }

 private:
  bool TakeDevice();

  std::filesystem::path root_;
  Sys::GpuDevice device_;
  int failedAttempts_ = 0;
};

struct Options {
  std::filesystem::path root = "/";
  int64_t pollMs = PollMs;
};

// The process id at the start of the command line (leading blanks skipped, reading stops at
// the first character that is not a digit); 0 when there is none or it is out of range.
int64_t ParseProcessId(std::string_view commandLine);

// The program's command line after its name: the arguments joined with blanks.
std::string CommandLineOf(int argc, char** argv);

// The whole run; returns the exit code.
int RovOdadMain(std::string_view commandLine, const Options& options = {});

}  // namespace Pylonar::Rovodad
