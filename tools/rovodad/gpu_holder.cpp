/*
 * Keeps an NVIDIA device open while a watched process lives and the PC is not on battery.
 * RovOdadMain parses the id, opens the process, then alternates a Pass with a timed wait on it, so
 * that one wait serves as both poll timer and end signal. Failed attempts add up in the holder,
 * and letting go does not reset them.
 */
#include "tools/rovodad/gpu_holder.h"

#include <climits>
#include <optional>
#include <vector>

#include "platform/process_wait/process_handle.h"

namespace Pylonar::Rovodad {

bool OnMainsPower(const Sys::PowerStatus& status) {
  if (!status.readable) return true;
  if (status.lineStatus != Sys::PowerStatus::Offline) return true;
  return !status.systemBattery;
}

GpuHolder::GpuHolder(std::filesystem::path root) : root_(std::move(root)) {}

void GpuHolder::Pass() {
  if (!OnMainsPower(Sys::ReadPowerStatus(root_))) {
    Release();
    return;
  }
  // The power check comes first, so a pass on battery costs no attempt.
  if (Holding() || failedAttempts_ >= MaxFailedAttempts) return;
  if (!TakeDevice()) ++failedAttempts_;
}

void GpuHolder::Release() { device_.Close(); }

bool GpuHolder::TakeDevice() {
  std::optional<std::vector<Sys::GpuAdapter>> adapters = Sys::ListGpuAdapters(root_);
  if (!adapters) return false;
  for (const Sys::GpuAdapter& a : *adapters) {
    if (a.vendorId != NvidiaVendorId) continue;
    // The first NVIDIA adapter is the one; when it cannot be opened the attempt fails.
    device_ = Sys::GpuDevice::Open(a);
    return device_.Valid();
  }
  return false;
}

int64_t ParseProcessId(std::string_view commandLine) {
  size_t i = 0;
  while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
  int64_t v = 0;
  for (; i < commandLine.size() && commandLine[i] >= '0' && commandLine[i] <= '9'; ++i) {
    v = v * 10 + (commandLine[i] - '0');
    // Checked after each digit, so v cannot overflow: 99999999999 is given up at its tenth digit,
    // as 9999999999 is above 2147483647.
    if (v > INT_MAX) return 0;
  }
  return v;
}

std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int RovOdadMain(std::string_view commandLine, const Options& options) {
  int64_t pid = ParseProcessId(commandLine);
  if (pid == 0) return 1;
  Sys::ProcessHandle watched = Sys::ProcessHandle::Open(pid);
  if (!watched.Valid()) return 1;

  GpuHolder holder(options.root);
  for (;;) {
    holder.Pass();
    // Any result but a timeout ends the run.
    if (watched.Wait(options.pollMs) != Sys::WaitResult::TimedOut) break;
  }
  holder.Release();
  return 0;
}

}  // namespace Pylonar::Rovodad
