#include "main/serve/displays/display_layout.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <mutex>
#include <set>
#include <tuple>

#include "main/base/app.h"
#include "main/serve/displays/display_state_files.h"
#include "main/serve/displays/pc_displays.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "service/displaytopo/display_topology.h"
#include "service/displaytopo/randr_backend.h"

namespace Pylonar::Companion::Displays {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* Pending = "pending";
constexpr const char* SavedAt = "savedAt";
constexpr const char* Outputs = "outputs";

void Log(const std::string& line) { Base::App::Log("display layout: " + line); }

Json ToJson(const PlacedOutput& p) {
  return {{"name", p.name}, {"adapter", p.adapterPath}, {"width", p.width},  {"height", p.height},
          {"hz", p.hz},     {"x", p.x},                 {"y", p.y},          {"orientation", p.orientation},
          {"primary", p.primary}};
}

bool FromJson(const Json& j, PlacedOutput& p) {
  if (!j.is_object()) return false;
  try {
    p.name = j.at("name").get<std::string>();
    p.adapterPath = j.value("adapter", std::string());
    p.width = j.at("width").get<int32_t>();
    p.height = j.at("height").get<int32_t>();
    p.hz = j.value("hz", 0);
    p.x = j.at("x").get<int32_t>();
    p.y = j.at("y").get<int32_t>();
    p.orientation = j.value("orientation", 0);
    p.primary = j.value("primary", false);
  } catch (const std::exception&) {
    return false;
  }
  return !p.name.empty() && p.width > 0 && p.height > 0;
}

using Place = std::tuple<std::string, int32_t, int32_t, int32_t, int32_t>;
std::set<Place> Places(const std::vector<PlacedOutput>& outputs) {
  std::set<Place> out;
  for (const auto& p : outputs) out.insert({p.name, p.x, p.y, p.width, p.height});
  return out;
}

}  // namespace

std::unique_ptr<DisplaySettings> DisplayLayout::Settings() { return displays_.Env().settings(); }

std::string FindDriverId() {
  try {
    auto b = DisplayTopo::RandrBackend::Open();
    std::vector<DisplayTopo::DisplayPath> paths;
    if (!b || !b->Query(true, paths)) return {};
    for (const auto& p : paths) {
      if (!p.monitorPath || !p.adapterPath) continue;
      if (DisplayTopo::Normalise(*p.monitorPath).find(DisplayTopo::MonitorTag) == std::string::npos) continue;
      // "\\?\RANDR#<output>#<screen>" names the device "RANDR\<output>\<screen>".
      std::string id = p.adapterPath->substr(p.adapterPath->rfind('?') + 2);
      std::replace(id.begin(), id.end(), '#', '\\');
      return id;
    }
  } catch (const std::exception& e) {
    Log(std::string("the driver cannot be read: ") + e.what());
  }
  return {};
}

std::filesystem::path DisplayLayout::File() { return HostStateFolder() / FileName; }

std::string DisplayLayout::VirtualMarker() {
  try {
    return Key(displays_.Env().driverId());
  } catch (const std::exception&) {
    return {};
  }
}

std::string DisplayLayout::Key(const std::string& path) {
  std::string out = Sys::AsciiUpper(path);
  std::replace(out.begin(), out.end(), '\\', '#');
  return out;
}

bool DisplayLayout::MatchesMarker(const std::string& adapterPath, const std::string& marker) {
  return !marker.empty() && Key(adapterPath).find(marker) != std::string::npos;
}

bool DisplayLayout::Running() const { return loops_.load() != 0; }

DisplayLayout::Loop::Loop(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }

DisplayLayout::Loop::~Loop() { count_.fetch_sub(1); }

void DisplayLayout::Save() {
  try {
    std::lock_guard lock(mu_);
    auto s = Settings();
    auto lit = s ? s->Arrangement() : std::nullopt;
    if (!lit || lit->empty()) return;
    const std::string marker = VirtualMarker();
    Json outputs = Json::array();
    for (const auto& p : *lit) {
      if (MatchesMarker(p.adapterPath, marker)) {
        Log("not saved: the virtual display " + p.name + " is lit");
        if (auto doc = ReadState(File())) {
          (*doc)[Pending] = true;
          WriteState(File(), *doc);
        }
        return;
      }
      outputs.push_back(ToJson(p));
    }
    Json doc = {{Pending, true}, {SavedAt, TimeText(Sys::UnixMs())}, {Outputs, outputs}};
    if (WriteState(File(), doc)) Log("saved " + std::to_string(outputs.size()) + " displays");
  } catch (const std::exception& e) {
    Log(std::string("saving failed: ") + e.what());
  }
}

bool DisplayLayout::RestoreSaved(const std::string& reason) {
  try {
    std::lock_guard lock(mu_);
    auto doc = ReadState(File());
    if (!doc) return false;
    auto clear = [&] {
      (*doc)[Pending] = false;
      WriteState(File(), *doc);
      return false;
    };
    auto it = doc->find(Outputs);
    if (it == doc->end() || !it->is_array() || it->empty()) return clear();
    std::vector<PlacedOutput> saved;
    for (const auto& j : *it) {
      PlacedOutput p;
      if (!FromJson(j, p)) {
        Log("the layout file is damaged (" + reason + ")");
        return clear();
      }
      saved.push_back(p);
    }
    auto s = Settings();
    auto now = s ? s->Arrangement() : std::nullopt;
    if (!s || !now) {
      Log("the displays cannot be read yet (" + reason + ")");
      RestoreLater(reason);
      return false;
    }
    const auto devices = s->Devices();
    for (const auto& p : saved) {
      if (std::none_of(devices.begin(), devices.end(), [&](const DisplayDevice& d) { return d.name == p.name; })) {
        Log("the display " + p.name + " is gone; not restored (" + reason + ")");
        return clear();
      }
    }
    if (Places(saved) == Places(*now)) return clear();
    const int rc = s->Arrange(saved);
    Log("restored " + std::to_string(saved.size()) + " displays: " + std::to_string(rc) + " (" + reason + ")");
    if (rc != 0) return false;
    clear();
    return true;
  } catch (const std::exception& e) {
    Log(std::string("restore failed: ") + e.what());
    return false;
  }
}

bool DisplayLayout::IsPending() {
  try {
    auto doc = ReadState(File());
    if (!doc) return false;
    auto it = doc->find(Pending);
    return it != doc->end() && it->is_boolean() && it->get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

bool DisplayLayout::VirtualActive() {
  const std::string marker = VirtualMarker();
  if (marker.empty()) return false;
  auto s = Settings();
  auto lit = s ? s->Arrangement() : std::nullopt;
  if (!lit) return false;
  return std::any_of(lit->begin(), lit->end(), [&](const PlacedOutput& p) { return MatchesMarker(p.adapterPath, marker); });
}

std::string DisplayLayout::TopologyKey() {
  auto s = Settings();
  auto lit = s ? s->Arrangement() : std::nullopt;
  if (!lit) return {};
  const std::string marker = VirtualMarker();
  std::vector<std::string> parts;
  for (const auto& p : *lit) {
    if (MatchesMarker(p.adapterPath, marker)) continue;
    parts.push_back(std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.width) + "x" +
                    std::to_string(p.height));
  }
  std::sort(parts.begin(), parts.end());
  std::string key;
  for (const auto& p : parts) key += (key.empty() ? "" : ";") + p;
  return key;
}

void DisplayLayout::Start(const std::string& reason) {
  if (displays_.Busy.load() > 0) return;
  if (startRunning_.exchange(1) == 1) return;
  auto loop = std::make_shared<Loop>(loops_);
  displays_.Env().background([this, keep = displays_.shared_from_this(), loop, reason] {
    try {
      Sys::GetClock().SleepMs(StartDelayMs);
      auto& env = displays_.Env();
      if (displays_.Busy.load() == 0 && displays_.OpenCount.load() == 0 && !displays_.ExtendedActive() &&
          !env.remoteSession()) {
        displays_.Sound().CheckLater(reason);
        const bool active = VirtualActive(), pending = IsPending();
        if (active || pending) {
          Log(std::string(active ? "a virtual display is lit" : "a layout is pending") + " (" + reason + ")");
          RestoreNow(reason);
        }
      }
    } catch (const std::exception& e) {
      Log(std::string("start-up check failed: ") + e.what());
    }
    startRunning_.store(0);
  });
}

std::string DisplayLayout::RestoreNow(const std::string& reason) {
  if (displays_.InUse()) return "a virtual display is in use";
  auto& env = displays_.Env();
  auto& clock = Sys::GetClock();
  displays_.Busy.fetch_add(1);
  try {
    displays_.DropParked();
    if (VirtualActive()) {
      auto off = env.link([] { return true; });
      if (off->Connect()) off->Send('v', VirtualMonitor::HideConfirmMs, {});
      off->Dispose();
      for (int i = 0; i < 30 && VirtualActive(); ++i) clock.SleepMs(200);
    }
    env.restore();
    clock.SleepMs(500);
    if (!RestoreSaved(reason) && env.activeCount() < 1) {
      auto s = Settings();
      Log("nothing is lit; extending: " + std::to_string(s ? s->Extend() : ChangeFailed));
    }
    displays_.Monitors()->Restore();
  } catch (const std::exception& e) {
    Log(std::string("repair failed: ") + e.what());
  }
  displays_.Busy.fetch_sub(1);
  return {};
}

void DisplayLayout::RestoreLater(const std::string& reason) {
  if (laterRunning_.exchange(1) == 1) return;
  auto loop = std::make_shared<Loop>(loops_);
  displays_.Env().background([this, keep = displays_.shared_from_this(), loop, reason] {
    auto& clock = Sys::GetClock();
    try {
      for (int round = 1; round <= LaterRounds; ++round) {
        clock.SleepMs(LaterStepMs);
        if (displays_.Busy.load() > 0 || displays_.InUse()) break;
        auto s = Settings();
        auto lit = s ? s->Arrangement() : std::nullopt;
        if (lit) {
          if (!lit->empty() && !IsPending()) break;
          Log(reason + ": the displays answer after " + std::to_string(round * LaterStepMs / 1000) + " s");
          laterRunning_.store(0);
          if (!RestoreSaved(reason) && lit->empty()) Log("nothing is lit; extending: " + std::to_string(s->Extend()));
          displays_.Monitors()->Restore();
          return;
        }
        if (round % 5 == 0 && s) s->Extend();
        if (round == LaterRounds) Log("gave up waiting for the displays (" + reason + ")");
      }
    } catch (const std::exception& e) {
      Log(std::string("delayed restore failed: ") + e.what());
    }
    laterRunning_.store(0);
  });
}

}  // namespace Pylonar::Companion::Displays
