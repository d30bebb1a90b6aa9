#include "service/displaytopo/display_topology.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/text.h"

namespace Pylonar::DisplayTopo {

namespace {

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

char TechLetter(int32_t t) {
  switch (t) {
    case TechInternal: return 'i';
    case TechDisplayPortEmbedded: return 'e';
    case TechIndirectWired:
    case TechIndirectVirtual:
    case TechOther: return 'v';
    default: return 'x';
  }
}

bool IsInternal(int32_t t) { return t == TechInternal || t == TechDisplayPortEmbedded || t == TechUdiEmbedded; }

// The monitor's id inside its normalised path: after "display#" up to the next '#'.
std::string MonitorId(const std::string& normalisedPath) {
  if (normalisedPath.size() < 8) return "-";
  size_t at = normalisedPath.find("display#");
  if (at == std::string::npos) return "-";
  at += 8;
  size_t end = normalisedPath.find('#', at);
  std::string id = normalisedPath.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (id.size() > 22) id.resize(22);  // 23 bytes with the terminator
  return id;
}

// The first active path whose source name equals `name` without regard to case.
std::optional<DisplayPath> ActiveByName(DisplayBackend& b, const std::string& name) {
  std::vector<DisplayPath> paths;
  if (!b.Query(false, paths)) return std::nullopt;
  for (const auto& p : paths) {
    if (p.sourceName && Sys::AsciiIEquals(*p.sourceName, name)) return p;
  }
  return std::nullopt;
}

}  // namespace

std::string Normalise(const std::string& s) {
  std::string out = Sys::AsciiLower(s);
  for (char& c : out) {
    if (c == '\\') c = '#';
  }
  return out;
}

VirtualMatch MatchVirtual(const DisplayPath& p, const std::string& key) {
  VirtualMatch m;
  if (!key.empty() && p.adapterPath && Contains(Normalise(*p.adapterPath), key)) {
    m.adapter = true;
    return m;
  }
  m.monitor = p.monitorPath && Contains(Normalise(*p.monitorPath), MonitorTag);
  return m;
}

int ActiveCount(DisplayBackend& b) {
  std::vector<DisplayPath> paths;
  if (!b.Query(false, paths)) return -1;
  return static_cast<int>(paths.size());
}

int Dump(DisplayBackend& b, const std::string& rawKey, std::string& text) {
  std::string key = Normalise(rawKey);
  std::vector<DisplayPath> paths;
  if (!b.Query(true, paths)) {
    text = "unreadable";
    return -2;
  }
  int active = 0;
  std::string out;
  for (const auto& p : paths) {
    if (p.active) ++active;
    bool adapterMatch = false, adapterUnreadable = false, monitorMatch = false;
    if (!key.empty()) {
      if (p.adapterPath) adapterMatch = Contains(Normalise(*p.adapterPath), key);
      else adapterUnreadable = true;
    }
    std::string monitor = p.monitorPath ? Normalise(*p.monitorPath) : std::string();
    if (!adapterMatch && monitor.size() >= 7) monitorMatch = Contains(monitor, MonitorTag);
    if (!p.active && !((adapterMatch || monitorMatch) && p.targetAvailable)) continue;

    const char* tag = adapterMatch ? "(vdd)" : monitorMatch ? "(vdd-mon)" : adapterUnreadable ? "?" : "";
    std::string source = "-";
    if (p.sourceName) {
      source = *p.sourceName;
      if (source.rfind("\\\\.\\", 0) == 0) source.erase(0, 4);
      if (source.size() > 38) source.resize(38);  // 39 bytes with the terminator
    }
    char mode[96] = "";
    if (p.active && p.hasSourceMode) {
      std::snprintf(mode, sizeof mode, " %ux%u@%ld,%ld", p.width, p.height, static_cast<long>(p.x),
                    static_cast<long>(p.y));
    }
    char entry[256];
    std::snprintf(entry, sizeof entry, "%s%c%s %c %s%s [%s t%u]", out.empty() ? "" : "; ", p.active ? 'A' : 'a', tag,
                  TechLetter(p.technology), source.c_str(), mode, MonitorId(monitor).c_str(), p.targetId);
    out += entry;
  }
  text = out.empty() ? "none" : out;
  return active;
}

int Hdr(DisplayBackend& b, const std::string& name, bool on) {
  if (name.empty()) return -1;
  auto path = ActiveByName(b, name);
  if (!path) return -1;
  auto info = b.ReadAdvancedColor(*path);
  if (!info) return -2;
  if (!info->supported) return on ? 0 : 1;
  if (info->enabled == on) return 1;
  if (!b.SetAdvancedColor(*path, on)) return -2;
  bool reached = false;
  for (int i = 0; i < 30; ++i) {
    info = b.ReadAdvancedColor(*path);
    if (!info) {
      b.SleepMs(500);
      return -4;
    }
    if (info->enabled == on) {
      reached = true;
      break;
    }
    b.SleepMs(100);
  }
  b.SleepMs(500);
  return reached ? 1 : -3;
}

int HdrState(DisplayBackend& b, const std::string& name) {
  if (name.empty()) return -1;
  auto path = ActiveByName(b, name);
  if (!path) return -1;
  auto info = b.ReadAdvancedColor(*path);
  if (!info) return 0;
  return info->enabled ? 1 : 0;
}

int Hide(DisplayBackend& b, const std::string& rawKey) {
  std::string key = Normalise(rawKey);
  if (key.empty()) return -2;
  std::vector<DisplayPath> active;
  if (!b.Query(false, active)) return -2;
  if (active.empty()) return 0;
  std::vector<DisplayPath> others;
  bool any = false;
  for (const auto& p : active) {
    if (MatchVirtual(p, key).Any()) any = true;
    else others.push_back(p);
  }
  if (!any) return 0;
  int err = 0;
  if (!others.empty()) {
    err = b.ApplyActive(others);
  } else {
    std::vector<DisplayPath> all;
    if (!b.Query(true, all)) return -2;
    if (all.empty()) return -3;
    const DisplayPath* fallback = nullptr;
    for (const auto& p : all) {
      if (p.targetAvailable && !MatchVirtual(p, key).Any()) {
        fallback = &p;
        break;
      }
    }
    if (fallback == nullptr) return -3;
    err = b.ApplyAlone(*fallback);
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  for (int poll = 0; poll < 20; ++poll) {
    std::vector<DisplayPath> now;
    if (!b.Query(false, now)) return -4;
    bool still = false;
    for (const auto& p : now) still = still || MatchVirtual(p, key).Any();
    if (!still) {
      b.SleepMs(300);
      return 1;
    }
    if (poll < 19) b.SleepMs(100);
  }
  return -4;
}

int InternalOnly(DisplayBackend& b) {
  std::vector<DisplayPath> active;
  if (!b.Query(false, active)) return -1;
  for (const auto& p : active) {
    if (!IsInternal(p.technology)) return 0;
  }
  return active.empty() ? -1 : 1;
}

int Restore(DisplayBackend& b) { return b.ApplyDatabase() == 0 ? 1 : 0; }

int Show(DisplayBackend& b, const std::string& rawKey, int width, int height, int rate, std::string* name) {
  std::string key = Normalise(rawKey);
  if (key.empty()) return -2;
  std::vector<DisplayPath> all;
  if (!b.Query(true, all)) return -2;
  if (all.empty()) return 0;
  const DisplayPath* target = nullptr;
  for (const auto& p : all) {
    if (p.targetAvailable && MatchVirtual(p, key).Any()) {
      target = &p;
      break;
    }
  }
  if (target == nullptr) return 0;
  if (int err = b.ApplyAlone(*target); err != 0) {
    errno = err;
    return -1;
  }
  std::vector<DisplayPath> active;
  if (!b.Query(false, active)) return -2;
  std::optional<std::string> shown;
  for (const auto& p : active) {
    if (p.sourceName && MatchVirtual(p, key).Any()) {
      shown = p.sourceName;
      break;
    }
  }
  if (!shown) return 0;
  // The outcome of the mode change does not change the result: the display is shown.
  auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  if (!b.ChangeMode(*shown, w, h, static_cast<uint32_t>(rate))) b.ChangeMode(*shown, w, h, 0);
  if (name != nullptr) *name = *shown;
  return 1;
}

int VddShown(DisplayBackend& b, const std::string& rawKey) {
  std::string key = Normalise(rawKey);
  if (key.empty()) return -2;
  std::vector<DisplayPath> active;
  if (!b.Query(false, active)) return -2;
  for (const auto& p : active) {
    if (MatchVirtual(p, key).Any()) return 1;
  }
  return 0;
}

}  // namespace Pylonar::DisplayTopo
