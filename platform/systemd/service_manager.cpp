/*
 * Manages systemd units in two ways, chosen once from the root folder. Unit files are read and
 * written directly under that root, while the other changes run systemctl through the replaceable
 * runner. For the running system each command acts on the live manager; for another root, enabling
 * and disabling get a --root option, and reload, start and stop succeed without running anything.
 * A new or changed unit file is normally followed by Reload, so that the live manager sees it
 * before Start.
 */
#include "platform/systemd/service_manager.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/files.h"

namespace Pylonar::Sys {
namespace fs = std::filesystem;

namespace {

constexpr int64_t CommandTimeoutMs = 20000;

// A root that cannot be compared, such as a missing folder, gives false and is handled as a
// separate tree.
bool IsSystemRoot(const fs::path& root) {
  std::error_code ec;
  return root.empty() || fs::equivalent(root, "/", ec);
}

class SystemdManager final : public ServiceManager {
 public:
  SystemdManager(fs::path root, CommandRunner runner)
      : root_(std::move(root)), live_(IsSystemRoot(root_)), run_(std::move(runner)) {
    if (!run_) run_ = [](const std::vector<std::string>& argv, const ProcessOptions& o) { return RunProcess(argv, o); };
  }

  bool Available() override {
    if (!FindProgram("systemctl")) return false;
    // sd_booted: the running system was started by systemd.
    return !live_ || ::sd_booted() > 0;
  }

  bool Exists(const std::string& unit) override {
    std::error_code ec;
    return fs::is_regular_file(UnitPath(unit), ec);
  }

  std::optional<std::string> ReadUnit(const std::string& unit) override { return ReadWholeFile(UnitPath(unit)); }

  bool WriteUnit(const std::string& unit, const std::string& text) override {
    fs::path dir = UnitFolder(root_);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // In the same folder as the target, so the rename stays on one file system and replaces the
    // unit in one step.
    fs::path tmp = dir / ("." + unit + ".tmp");
    try {
      fs::remove(tmp, ec);
      WriteWholeFileSynced(tmp, text);
      // Set explicitly, as the mode at creation depends on the umask.
      if (::chmod(tmp.c_str(), 0644) != 0) return false;
      fs::rename(tmp, UnitPath(unit));
      // Makes the rename itself durable; syncing the file covers only its contents.
      FsyncDir(dir);
    } catch (const std::exception&) {
      fs::remove(tmp, ec);
      return false;
    }
    return true;
  }

  bool RemoveUnit(const std::string& unit) override {
    std::error_code ec;
    fs::remove(UnitPath(unit), ec);
    // Judged by absence, so removing a unit that was not there succeeds.
    return !fs::exists(UnitPath(unit), ec);
  }

  bool Reload() override { return !live_ || Ok({"systemctl", "daemon-reload"}); }

  bool Enable(const std::string& unit) override { return Ok(WithRoot({"systemctl", "enable", "--quiet", unit})); }

  bool Disable(const std::string& unit) override { return Ok(WithRoot({"systemctl", "disable", "--quiet", unit})); }

  // With --no-block, true means that the job was queued, not that the unit runs.
  bool Start(const std::string& unit) override { return !live_ || Ok({"systemctl", "start", "--no-block", unit}); }

  bool StopAndWait(const std::string& unit) override {
    if (!live_) return true;
    // The result is ignored because the polled state decides.
    Ok({"systemctl", "stop", "--no-block", unit});
    for (int i = 0; i < 20; ++i) {
      ProcessOptions o;
      o.timeoutMs = CommandTimeoutMs;
      // "deactivating" still runs: only "inactive" and "failed" are stopped.
      ProcessResult r = run_({"systemctl", "show", "--property=ActiveState", "--value", unit}, o);
      std::string state = r.out.substr(0, r.out.find('\n'));
      if (r.started && !r.timedOut && r.exitCode == 0 && (state == "inactive" || state == "failed")) return true;
      GetClock().SleepMs(200);
    }
    return false;
  }

  bool SystemStopping() override {
    if (!live_) return false;
    ProcessOptions o;
    o.timeoutMs = 2000;
    ProcessResult r = run_({"systemctl", "is-system-running"}, o);
    // The exit code is not checked: systemctl returns nonzero here for states other than
    // "running", "stopping" among them.
    return r.started && r.out.rfind("stopping", 0) == 0;
  }

 private:
  fs::path UnitPath(const std::string& unit) const { return UnitFolder(root_) / unit; }

  std::vector<std::string> WithRoot(std::vector<std::string> argv) const {
    // Goes right after the program name: "systemctl enable" becomes "systemctl --root=/mnt/a
    // enable".
    if (!live_) argv.insert(argv.begin() + 1, "--root=" + root_.string());
    return argv;
  }

  bool Ok(const std::vector<std::string>& argv) {
    ProcessOptions o;
    o.timeoutMs = CommandTimeoutMs;
    ProcessResult r = run_(argv, o);
    return r.started && !r.timedOut && r.exitCode == 0;
  }

  // Declared before live_, which is computed from it in the constructor.
  fs::path root_;
  bool live_;
  CommandRunner run_;
};

}  // namespace

fs::path UnitFolder(const fs::path& root) { return (root.empty() ? fs::path("/") : root) / "etc/systemd/system"; }

std::unique_ptr<ServiceManager> MakeSystemdManager(const fs::path& root, CommandRunner runner) {
  return std::make_unique<SystemdManager>(root, std::move(runner));
}

// The 0 keeps NOTIFY_SOCKET in the environment, so NotifyStopping can still reach the manager
// later.
void NotifyReady() { ::sd_notify(0, "READY=1"); }

void NotifyStopping() { ::sd_notify(0, "STOPPING=1"); }

bool StartedByServiceManager() {
  const char* s = std::getenv("NOTIFY_SOCKET");
  return s != nullptr && *s != '\0';
}

}  // namespace Pylonar::Sys
