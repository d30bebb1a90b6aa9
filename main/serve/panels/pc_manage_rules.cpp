#include "main/serve/panels/pc_manage_rules.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "main/base/lang.h"
#include "platform/text.h"

namespace Pylonar::Companion::PcManageRules {

namespace {

double Round1(double v) { return std::round(v * 10.0) / 10.0; }

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  return Sys::AsciiLower(text).find(Sys::AsciiLower(part)) != std::string::npos;
}

}  // namespace

const std::vector<Rule>& Table() {
  static const std::vector<Rule> table = {
      {OpInfo, false, false},         {OpStats, false, false},       {OpAudio, false, false},
      {OpMonitors, false, false},     {OpPower, true, false},        {OpPin, true, false},
      {OpUnpin, true, false},         {OpAudioDefault, true, false}, {OpDisplayReset, true, false},
      {OpProcs, true, false},         {OpShot, false, true},         {OpAudioSet, false, true},
      {OpApps, false, true},          {OpPrograms, false, true},     {OpEnd, true, true},
      {OpLaunch, true, true},         {OpMonitor, true, true},
  };
  return table;
}

const std::vector<std::string>& Features() {
  static const std::vector<std::string> features = {OpInfo,    OpStats, OpPower, OpDisplayReset, OpShot, OpAudio,
                                                    OpMonitors, OpApps, OpProcs, OpEnd,          OpLaunch,
                                                    FeatureStream};
  return features;
}

const std::vector<std::string>& PowerActions() {
  static const std::vector<std::string> actions = {Lock, SignOut, Sleep, Hibernate, Restart, ShutDown};
  return actions;
}

const std::vector<std::string>& ProtectedNames() {
  static const std::vector<std::string> names = {
      "systemd",        "init",           "kthreadd",         "Xorg",           "Xvfb",
      "Xwayland",       "dbus-daemon",    "dbus-broker",      "gnome-shell",    "kwin_x11",
      "kwin_wayland",   "plasmashell",    "pipewire",         "pipewire-pulse", "wireplumber",
      "pulseaudio",     "gdm",            "gdm-session-worker", "lightdm",      "sddm",
      "sshd",           "polkitd",        "NetworkManager",   "systemd-logind", "systemd-journald",
      "systemd-udevd",  "udisksd",        "upowerd",          "gnome-session-binary", "pylonar-service",
  };
  return names;
}

std::optional<std::string> Check(std::string_view operation, bool management, bool extra, bool locked) {
  if (operation == OpDescribe || operation == OpPing) return std::nullopt;
  const auto& table = Table();
  auto it = std::find_if(table.begin(), table.end(), [&](const Rule& r) { return operation == r.name; });
  if (it == table.end()) return std::string(UnknownOperation);
  if (!management) return std::string(ManagementOff);
  if (it->extra && !extra) return std::string(NeedsExtraPermission);
  if (it->unlocked && locked) return std::string(NeedsUnlocked);
  return std::nullopt;
}

std::string TrimExe(std::string_view name) {
  if (name.size() > 4 && Sys::AsciiIEquals(name.substr(name.size() - 4), ".exe"))
    return std::string(name.substr(0, name.size() - 4));
  return std::string(name);
}

std::string PowerLabel(const std::string& action) {
  if (action == Lock) return Base::Lang::Tr("잠금");
  if (action == SignOut) return Base::Lang::Tr("로그아웃");
  if (action == Sleep) return Base::Lang::Tr("절전");
  if (action == Hibernate) return Base::Lang::Tr("최대 절전");
  if (action == Restart) return Base::Lang::Tr("다시 시작");
  if (action == ShutDown) return Base::Lang::Tr("시스템 종료");
  return action;
}

bool IsProtected(std::string_view name) {
  const std::string bare = TrimExe(name);
  for (const auto& p : ProtectedNames())
    if (Sys::AsciiIEquals(p, bare)) return true;
  return false;
}

bool IsSystemName(std::string_view action) { return action == Restart || action == ShutDown; }

bool IsFixedName(std::string_view name) { return Sys::AsciiIEquals(TrimExe(name), "Pylonar"); }

int64_t ClampDelay(int64_t seconds) { return std::clamp<int64_t>(seconds, 0, MaxDelaySeconds); }

double CpuPercent(int64_t previous, int64_t current, int64_t elapsedMs, int processors) {
  if (elapsedMs <= 0 || processors <= 0 || current < previous) return 0;
  double v = static_cast<double>(current - previous) / 10000.0 / (static_cast<double>(elapsedMs) * processors) * 100.0;
  return std::clamp(v, 0.0, 100.0);
}

QueryResult Query(const std::vector<Proc>& snapshot, std::string_view sort, std::string_view filter,
                  bool includeSystem, int limit) {
  std::vector<Group> groups;
  std::map<std::string, size_t> byName;
  for (const auto& p : snapshot) {
    if (p.pid <= 4) continue;
    if (p.system && !includeSystem) continue;
    if (!ContainsIgnoringCase(p.name, filter)) continue;
    const std::string key = Sys::AsciiLower(p.name);
    auto [it, added] = byName.emplace(key, groups.size());
    if (added) {
      groups.push_back(Group{p.name, {}, 0, 0, 0, IsProtected(p.name), false});
    }
    Group& g = groups[it->second];
    g.pids.push_back(p.pid);
    g.cpu += p.cpu;
    g.memory += p.memory;
    g.gpu += p.gpu;
    g.system = g.system || p.system;
  }
  for (auto& g : groups) {
    g.cpu = Round1(g.cpu);
    g.gpu = Round1(g.gpu);
  }
  auto byCpu = [](const Group& a, const Group& b) {
    return a.cpu != b.cpu ? a.cpu > b.cpu : a.memory > b.memory;
  };
  if (sort == SortMemory) {
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.memory > b.memory; });
  } else if (sort == SortGpu) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.gpu != b.gpu ? a.gpu > b.gpu : a.cpu > b.cpu; });
  } else if (sort == SortName) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return Sys::AsciiLower(a.name) < Sys::AsciiLower(b.name); });
  } else {
    std::stable_sort(groups.begin(), groups.end(), byCpu);
  }
  QueryResult result;
  result.count = static_cast<int>(groups.size());
  const size_t keep = static_cast<size_t>(std::clamp(limit, 1, 200));
  if (groups.size() > keep) groups.resize(keep);
  result.groups = std::move(groups);
  return result;
}

}  // namespace Pylonar::Companion::PcManageRules
