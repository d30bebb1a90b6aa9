#include "main/service_link/secure_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/network/vpn_keep.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_source.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/systemd/unit_file.h"
#include "platform/text.h"

namespace Pylonar::ServiceLink {

namespace fs = std::filesystem;

namespace {

void Log(const std::string& line) { Base::Platform::Log("SecureService: " + line); }

struct State {
  std::mutex mu;
  std::unique_ptr<Sys::Timer> healthTimer;
  std::atomic<uint32_t> misses{0};
  std::atomic<bool> broken{false};
  boost::signals2::signal<void()> changed;
};

State& S() {
  static State s;
  return s;
}

fs::path Root() { return fs::path(Network::VpnKeep::ServiceRoot()); }

fs::path UnitPath() { return Root() / "etc/systemd/system" / SecureService::UnitName; }

bool IsFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One path in its plain spelling: "." components and doubled slashes removed.
std::string Plain(const fs::path& p) { return p.lexically_normal().string(); }

// The program, run elevated with `args` after its digest was compared (when one is given).
// False with a log line when it did not start or did not end well in time.
bool ElevatedRun(const std::string& prompt, const fs::path& program, std::vector<std::string> args,
                 const std::string& digest, int64_t ms, bool& ok) {
  ok = false;
  if (!digest.empty() && !Sys::AsciiIEquals(Sys::FileSha256(program.string()), digest)) {
    Log("not started: " + program.string() + " does not carry the expected digest");
    return false;
  }
  std::vector<std::string> argv = {prompt, program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Sys::ProcessOptions options;
  options.timeoutMs = ms;
  Sys::ProcessResult r = Sys::RunProcess(argv, options);
  if (!r.started) {
    Log("not started: " + r.error);
    return false;
  }
  ok = !r.timedOut && r.exitCode == 0;
  return true;
}

}  // namespace

fs::path SecureService::InstalledPath() { return Root() / "usr/local/lib/pylonar-service" / ProgramName; }

fs::path SecureService::BesidePath(const Place& place) {
  fs::path folder = place.besideFolder;
  if (folder.empty()) {
    std::error_code ec;
    folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  }
  return folder / ProgramName;
}

std::string SecureService::ExpectedDigest(const Place& place) {
  if (place.digest) return *place.digest;
#ifdef PYLONAR_SERVICE_SHA256
  return PYLONAR_SERVICE_SHA256;
#else
  return {};
#endif
}

bool SecureService::Exists() { return IsFile(UnitPath()); }

bool SecureService::IsInstalled() {
  try {
    if (!Exists()) return false;
    std::ifstream in(UnitPath());
    std::stringstream text;
    text << in.rdbuf();
    auto program = Sys::UnitExecProgram(text.str());
    if (!program || program->empty()) return false;
    return Plain(*program) == Plain(InstalledPath());
  } catch (...) {
    return false;
  }
}

bool SecureService::DigestMatches(const Place& place) { return DigestOf(place, Sys::FileSha256(BesidePath(place).string())); }

bool SecureService::DigestOf(const Place& place, const std::string& have) {
  const std::string expected = ExpectedDigest(place);
  if (expected.empty()) return true;
  if (!have.empty() && Sys::AsciiIEquals(have, expected)) return true;
  Log("the service program beside the program does not carry the expected digest");
  return false;
}

bool SecureService::IsOutdated(const Place& place) {
  try {
    if (!IsInstalled()) return false;
    const fs::path beside = BesidePath(place), installed = InstalledPath();
    if (!IsFile(beside) || !IsFile(installed)) return false;
    // The program beside is read once: for its expected digest and against the installed one.
    const std::string a = Sys::FileSha256(beside.string());
    if (!DigestOf(place, a)) return false;
    if (fs::file_size(beside) != fs::file_size(installed)) return true;
    const std::string b = Sys::FileSha256(installed.string());
    return a.empty() || b.empty() || a != b;
  } catch (...) {
    return false;
  }
}

bool SecureService::IsUsable() { return IsInstalled() && Base::Prefs::GetBool(UseSetting, true); }

bool SecureService::Install(bool install, bool force, const Place& place) {
  try {
    if (!force) {
      if (install && IsInstalled()) return true;
      if (!install && !Exists()) return true;
    }
    const fs::path beside = BesidePath(place), installed = InstalledPath();
    const bool haveBeside = IsFile(beside), haveInstalled = IsFile(installed);
    if (!haveBeside && (install || !haveInstalled)) {
      Log("no service program beside the program: " + beside.string());
      return false;
    }
    fs::path program;
    std::vector<std::string> args;
    std::string digest;
    if (!install && haveInstalled) {
      program = installed;  // the admin-only folder is trusted
      args = {"uninstall"};
    } else {
      program = beside;
      digest = ExpectedDigest(place);
      args = install ? Network::VpnKeep::WithInstallOption({"install"}) : std::vector<std::string>{"uninstall"};
    }
    bool ok = false;
    if (!ElevatedRun(place.prompt, program, args, digest, InstallTimeoutMs, ok)) return false;
    Log(args.front() + (ok ? " succeeded" : " failed"));
    if (install && ok) Network::VpnKeep::RefreshSoon();
    if (ok) Changed()();
    return ok;
  } catch (const std::exception& e) {
    Log(std::string("install failed: ") + e.what());
    return false;
  }
}

boost::signals2::signal<void()>& SecureService::Changed() { return S().changed; }

namespace {

void SetBroken(bool value) {
  if (S().broken.exchange(value) == value) return;
  Log(value ? "the service link is broken" : "the service link works again");
}

bool PipeListed() {
  struct stat st {};
  return ::lstat(SecureSource::PipePath().c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void SecureService::HealthTick(const ConsoleSession::Source& session) {
  try {
    if (IsInstalled() && !PipeListed()) {
      if (session.IsDisconnected()) return;  // a disconnected session has no helper
      if (S().misses.fetch_add(1) + 1 >= MissesForBroken) SetBroken(true);
      return;
    }
    S().misses.store(0);
    SetBroken(false);
  } catch (...) {
  }
}

void SecureService::StartHealthWatch(ConsoleSession::Source session) {
  std::lock_guard lock(S().mu);
  if (S().healthTimer) return;
  S().healthTimer = Sys::GetClock().Schedule(HealthFirstMs, HealthPeriodMs, [session] { HealthTick(session); });
}

bool SecureService::Broken() { return S().broken.load(); }
uint32_t SecureService::Misses() { return S().misses.load(); }

void SecureService::ResetHealth() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(S().mu);
    timer = std::move(S().healthTimer);
  }
  if (timer) timer->Cancel();
  S().misses.store(0);
  S().broken.store(false);
}

}  // namespace Pylonar::ServiceLink
