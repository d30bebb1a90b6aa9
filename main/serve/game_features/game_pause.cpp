#include "main/serve/game_features/game_pause.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/game_features/gpu_hold.h"
#include "main/serve/game_features/game_state_files.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {
namespace {

// Besides the system programs the PC panels protect: shells, terminals, desktops and file
// managers, the frame-rate tool, and this system's own programs, none of which is ever frozen.
constexpr std::array<const char*, 16> PauseDeny = {
    "bash",          "zsh",        "fish",       "sh",           "login",      "sudo",
    "xterm",         "konsole",    "gnome-terminal-server",      "nautilus",   "dolphin",
    "openbox",       "mangohud",   "pylonar",    RovOdad::HolderFile,          RovOdad::ProfileName};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int64_t BootUtcMs() {
  std::istringstream in(ReadFile("/proc/stat"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("btime ", 0) == 0) return std::stoll(line.substr(6)) * 1000;
  return 0;
}

// The held process only counts as the same one when it runs under the same id with the same
// start time.
bool Same(const nlohmann::json& state, int64_t pid) {
  auto facts = GamePause::ReadProcess(pid);
  return facts && state.value("start", int64_t{-1}) == facts->startUtcMs;
}

// Signals `pid` through a pidfd opened and then checked against the stored start time, so a
// process that took over the id in between is never signalled.
int SignalChecked(int64_t pid, int64_t startUtcMs, int sig) {
  const Sys::UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!fd) return -1;
  auto facts = GamePause::ReadProcess(pid);
  if (!facts || facts->startUtcMs != startUtcMs) return -2;
  return syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0) == 0 ? 0 : -3;
}

}  // namespace

std::optional<ProcessFacts> GamePause::ReadProcess(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string base = "/proc/" + std::to_string(pid);
  std::string stat = ReadFile(base + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessFacts facts{};
  // Fields after the name: state is field 3, start time field 22.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) facts.startUtcMs = BootUtcMs() + std::stoll(field) * 1000 / sysconf(_SC_CLK_TCK);
  if (field.empty()) return std::nullopt;
  std::error_code ec;
  facts.path = std::filesystem::read_symlink(base + "/exe", ec).string();
  if (ec) facts.path.clear();
  std::string name = facts.path.empty() ? ReadFile(base + "/comm") : std::filesystem::path(facts.path).filename().string();
  while (!name.empty() && (name.back() == '\n')) name.pop_back();
  facts.name = std::filesystem::path(name).stem().string();
  std::istringstream status(ReadFile(base + "/status"));
  std::string line;
  facts.uid = UINT32_MAX;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) facts.uid = static_cast<uint32_t>(std::stoul(line.substr(4)));
  return facts;
}

void GamePause::Decide(bool possible) {
  if (Base::Prefs::CurrentValue(SettingKey)) return;
  // A choice that cannot be saved (a full disk, a read of the moment that failed) stays in
  // use for this run, as the settings keep it, and is written by the next save.
  try {
    Base::Prefs::SetBool(SettingKey, possible);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Game pause: kept for this run, not saved: ") + e.what());
  }
  Base::App::Log(std::string("Game pause: ") + (possible ? "on" : "off, this session names no foreground program"));
}

bool GamePause::IsDenied(const std::string& name) {
  if (PcManageRules::IsProtected(name)) return true;
  for (const char* denied : PauseDeny)
    if (Sys::AsciiIEquals(name, denied)) return true;
  return false;
}

GamePause::GamePause(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}

void GamePause::Pause(const std::string& reason, int64_t delayMs) {
  if (!Base::Prefs::GetBool(SettingKey, false)) return;
  const int64_t pid = neighbours_.foregroundPid ? neighbours_.foregroundPid() : 0;
  if (pid <= 0) {
    Base::App::Log("Game pause (" + reason + "): no foreground program");
    return;
  }
  HoldPid(pid, reason, delayMs);
}

void GamePause::HoldPid(int64_t pid, const std::string& reason, int64_t delayMs) {
  // The superseded timer is dropped by its generation and released after the lock, since
  // cancelling waits for a callback that may be waiting for the lock.
  std::unique_ptr<Sys::Timer> superseded;
  std::lock_guard lock(lock_);
  uint32_t mine = ++generation_;
  superseded = std::move(pending_);
  pending_ = Sys::GetClock().Schedule(delayMs, 0, [this, pid, reason, mine] {
    std::lock_guard inner(lock_);
    if (generation_ != mine) {
      Base::App::Log("Game pause (" + reason + "): superseded");
      return;
    }
    Suspend(pid, reason);
  });
}

void GamePause::Suspend(int64_t pid, const std::string& reason) {
  try {
    if (HostState::Exists(PauseStateFile)) {
      Base::App::Log("Game pause (" + reason + "): a process is held already");
      return;
    }
    auto facts = ReadProcess(pid);
    if (!facts) {
      Base::App::Log("Game pause (" + reason + "): process " + std::to_string(pid) + " not found");
      return;
    }
    std::string refusal;
    if (pid == getpid()) refusal = "this program";
    else if (IsDenied(facts->name)) refusal = "a protected program";
    else if (facts->uid != getuid()) refusal = "another user's program";
    else if (!facts->path.empty() && (facts->path.rfind("/usr/sbin/", 0) == 0 || facts->path.rfind("/sbin/", 0) == 0 ||
                                      facts->path.rfind("/usr/lib/systemd/", 0) == 0))
      refusal = "a system program";
    if (!refusal.empty()) {
      Base::App::Log("Game pause (" + reason + "): refused " + facts->name + ", " + refusal);
      return;
    }
    HostState::Write(PauseStateFile, {{"pid", pid},
                                      {"start", facts->startUtcMs},
                                      {"name", facts->name},
                                      {"pausedAt", HostState::LocalTimeText()}});
    int status = SignalChecked(pid, facts->startUtcMs, SIGSTOP);
    if (status != 0) {
      HostState::Remove(PauseStateFile);
      Base::App::Log("Game pause (" + reason + "): " + facts->name + " not frozen, status " + std::to_string(status));
      return;
    }
    Base::App::Log("Game pause (" + reason + "): froze " + facts->name);
    if (!unlockHooked_ && neighbours_.watchUnlock) {
      unlockHooked_ = true;
      // The watch is the record's, so it ends before this pause does.
      neighbours_.watchUnlock([this] { OnSessionUnlocked(); });
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Game pause failed: ") + e.what());
  }
}

std::optional<std::string> GamePause::Resume(const std::string& reason) {
  std::lock_guard lock(lock_);
  ++generation_;
  try {
    auto state = HostState::Read(PauseStateFile);
    if (!state) return std::nullopt;
    std::string name = state->value("name", std::string());
    int64_t pid = state->value("pid", int64_t{0});
    if (!Same(*state, pid)) {
      Base::App::Log("Game resume (" + reason + "): " + name + " is gone");
      HostState::Remove(PauseStateFile);
      return std::nullopt;
    }
    int status = SignalChecked(pid, state->value("start", int64_t{-1}), SIGCONT);
    if (status != 0) {
      // Kept: the game still runs frozen, and the next resume tries again.
      Base::App::Log("Game resume (" + reason + "): " + name + " not resumed, status " + std::to_string(status));
      return std::nullopt;
    }
    HostState::Remove(PauseStateFile);
    Base::App::Log("Game resume (" + reason + "): resumed " + name);
    return name;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Game resume failed: ") + e.what());
    return std::nullopt;
  }
}

void GamePause::OnSessionUnlocked() {
  // None while the pause is going.
  auto self = weak_from_this().lock();
  if (!self) return;
  std::thread([self] { self->Resume("session unlocked"); }).detach();
}

}  // namespace Pylonar::Companion
