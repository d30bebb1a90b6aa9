#include "main/serve/displays/extended_monitor.h"

#include <algorithm>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/serve/displays/display_state_files.h"
#include "main/serve/displays/pc_displays.h"

namespace Pylonar::Companion::Displays {

namespace {

using Json = nlohmann::ordered_json;
namespace L = Base;

std::mutex gPlaceMu;

void Log(const std::string& line) { Base::App::Log("extended monitor: " + line); }

std::string PlaceKey(const std::string& owner, const std::string& arrangement, int32_t w, int32_t h) {
  return owner + "|" + arrangement + "|" + std::to_string(w) + "|" + std::to_string(h);
}

std::filesystem::path PlaceFile() { return HostStateFolder() / ExtendedMonitorPlace::FileName; }

}  // namespace

std::string ExtendedMonitor::NotAvailableText() { return L::Lang::Tr("가상 디스플레이 드라이버를 사용할 수 없습니다."); }
std::string ExtendedMonitor::RemoteSessionText() { return L::Lang::Tr("원격 세션에서는 확장 모니터를 열 수 없습니다."); }
std::string ExtendedMonitor::BusyText() { return L::Lang::Tr("다른 가상 디스플레이가 사용 중입니다."); }
std::string ExtendedMonitor::UnreachableText() { return L::Lang::Tr("서비스에 연결할 수 없습니다."); }
std::string ExtendedMonitor::NotSwitchedOnText() { return L::Lang::Tr("가상 디스플레이를 켜지 못했습니다."); }
std::string ExtendedMonitor::DidNotAppearText() { return L::Lang::Tr("가상 디스플레이가 나타나지 않았습니다."); }
std::string ExtendedMonitor::NoCaptureText() { return L::Lang::Tr("확장 모니터의 화면을 찾지 못했습니다."); }
std::string ExtendedMonitor::FailedText() { return L::Lang::Tr("확장 모니터를 열지 못했습니다."); }

std::shared_ptr<ExtendedMonitor> ExtendedMonitor::Open(const std::shared_ptr<PcDisplays>& displays, int32_t width,
                                                       int32_t height, int32_t scale, const std::string& owner,
                                                       std::string& error) {
  error.clear();
  auto& env = displays->Env();
  auto& clock = Sys::GetClock();
  const int32_t w = std::clamp(width, 640, 3840) & ~1, h = std::clamp(height, 480, 3840) & ~1;
  if (!displays->IsAvailable()) {
    error = NotAvailableText();
    return nullptr;
  }
  if (env.remoteSession()) {
    error = RemoteSessionText();
    return nullptr;
  }
  std::shared_ptr<ExtendedMonitor> em(new ExtendedMonitor(displays));
  em->Owner = owner;
  em->Width = w, em->Height = h;
  em->ArrangementKey = displays->Layout().TopologyKey();
  if (auto s = env.settings()) {
    if (auto lit = s->Arrangement())
      for (const auto& p : *lit) em->before_.insert(p.name);
  }
  if (!displays->ClaimExtended(em.get())) {
    error = BusyText();
    return nullptr;
  }
  const int64_t start = clock.TickMs();
  try {
    std::weak_ptr<ExtendedMonitor> weak = em;
    em->Source = env.link([weak] {
      auto e = weak.lock();
      return e && !e->Disposed;
    });
    if (!em->Source->Connect()) {
      error = UnreachableText();
      Log("the service is not reachable");
      em->Dispose();
      return nullptr;
    }
    std::string deviceId;
    const char reply = em->Source->On(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 60, deviceId);
    if (reply != 'Y') {
      error = reply == 'x' ? NotAvailableText() : NotSwitchedOnText();
      Log(std::string("the service answered ") + reply);
      em->Dispose();
      return nullptr;
    }
    em->Shown = true;
    int result = 0, errors = 0;
    std::string name;
    while (clock.TickMs() - start < AppearMs) {
      result = em->ActivatePath(deviceId, name);
      if (result == 1) break;
      if (result == -1 && ++errors >= AppearErrorsMax) break;
      clock.SleepMs(250);
    }
    if (result != 1) {
      error = DidNotAppearText();
      Log("did not appear: " + std::to_string(result) + ", " + std::to_string(errors) + " refusals");
      em->Dispose();
      return nullptr;
    }
    em->GdiName = name;
    em->key_ = DisplayLayout::Key(deviceId);
    em->DropNewOthers(em->key_);
    auto place = ExtendedMonitorPlace::Lookup(owner, em->ArrangementKey, w, h);
    if (!(place && em->SetModeAt(name, std::make_pair(place->x, place->y))) && !em->SetModeAt(name, std::nullopt)) {
      Log("not placed as asked");
      em->DropNewOthers(em->key_);
    }
    int32_t useScale = place && place->scale >= 100 ? place->scale : scale;
    if (useScale >= 100) {
      try {
        displays->Scale().SetScale(name, useScale);
      } catch (const std::exception& e) {
        Log(std::string("scale not set: ") + e.what());
      }
    }
    clock.SleepMs(500);
    bool found = false;
    for (int i = 0; i < IndexTries && !(found = em->FindIndex()); ++i) clock.SleepMs(250);
    if (!found) {
      error = NoCaptureText();
      Log("no capture monitor for " + name);
      em->Dispose();
      return nullptr;
    }
    Log("open " + std::to_string(w) + "x" + std::to_string(h) + " as " + name + " at " + std::to_string(em->X) + "," +
        std::to_string(em->Y) + ", monitor " + std::to_string(em->CaptureIndex) + " after " +
        std::to_string(clock.TickMs() - start) + " ms");
    return em;
  } catch (const std::exception& e) {
    error = FailedText();
    Log(std::string("open failed: ") + e.what());
    em->Dispose();
    return nullptr;
  }
}

int ExtendedMonitor::ActivatePath(const std::string& deviceId, std::string& name) {
  const std::string key = DisplayLayout::Key(deviceId);
  if (key.empty()) return -2;
  auto s = displays_->Env().settings();
  auto lit = s ? s->Arrangement() : std::nullopt;
  if (!lit) return -2;
  for (const auto& p : *lit) {
    if (DisplayLayout::MatchesMarker(p.adapterPath, key)) {
      name = p.name;
      return 1;
    }
  }
  for (const auto& d : s->Devices()) {
    if (!DisplayLayout::MatchesMarker(d.adapterPath, key)) continue;
    auto modes = s->Modes(d.name);
    if (modes.empty()) return 0;
    int32_t right = 0, top = 0;
    for (const auto& p : *lit)
      if (p.x + p.width > right) right = p.x + p.width, top = p.y;
    DisplayMode m = modes.front();
    m.x = right, m.y = top;
    if (s->Change(d.name, m, FieldSize | FieldRate | FieldPosition, 0) != 0) {
      Log("the display could not be lit; extending");
      if (s->Extend() != 0) return -1;
    }
    if (s->Current(d.name)) {
      name = d.name;
      return 1;
    }
    return 0;
  }
  return 0;
}

bool ExtendedMonitor::SetModeAt(const std::string& name, std::optional<std::pair<int32_t, int32_t>> at) {
  auto s = displays_->Env().settings();
  auto lit = s ? s->Arrangement() : std::nullopt;
  if (!lit) return false;
  int32_t x = 0, y = 0, right = -1;
  for (const auto& p : *lit) {
    if (p.name == name) continue;
    if (p.x + p.width > right) right = p.x + p.width, x = p.x + p.width, y = p.y;
  }
  if (at) std::tie(x, y) = *at;
  bool ok = s->SetSize(name, Width, Height, 60) == 0;
  DisplayMode m;
  m.x = x, m.y = y;
  ok = ok && s->Change(name, m, FieldPosition, 0) == 0;
  auto now = s->Current(name);
  Log("placing " + name + " at " + std::to_string(x) + "," + std::to_string(y) + ": " + (ok ? "done" : "refused"));
  return ok && now && now->width == Width && now->height == Height && (!at || (now->x == x && now->y == y));
}

void ExtendedMonitor::DropNewOthers(const std::string& key) {
  auto s = displays_->Env().settings();
  auto lit = s ? s->Arrangement() : std::nullopt;
  if (!lit) return;
  std::vector<PlacedOutput> keep;
  size_t dropped = 0;
  for (const auto& p : *lit) {
    if (!before_.count(p.name) && !DisplayLayout::MatchesMarker(p.adapterPath, key)) ++dropped;
    else keep.push_back(p);
  }
  if (dropped == 0 || keep.empty()) return;
  Log("switching off " + std::to_string(dropped) + " displays lit with it: " + std::to_string(s->Arrange(keep)));
}

bool ExtendedMonitor::FindIndex() {
  auto& env = displays_->Env();
  auto s = env.settings();
  auto now = s ? s->Current(GdiName) : std::nullopt;
  if (!now) return false;
  X = now->x, Y = now->y, ActualWidth = now->width, ActualHeight = now->height;
  for (int32_t i = 0; i < 16; ++i) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!env.monitorRect(i, &x, &y, &w, &h)) break;
    if (x == X && y == Y && w == ActualWidth && h == ActualHeight) {
      CaptureIndex = i;
      return true;
    }
  }
  return false;
}

void ExtendedMonitor::Dispose() {
  if (Disposed) return;
  Disposed = true;
  auto& env = displays_->Env();
  auto& clock = Sys::GetClock();
  auto link = std::move(Source);
  Source.reset();
  const int64_t start = clock.TickMs();
  try {
    if (link && Shown) {
      auto s = env.settings();
      if (auto now = s && !GdiName.empty() ? s->Current(GdiName) : std::nullopt)
        ExtendedMonitorPlace::Remember(Owner, ArrangementKey, now->x, now->y, Width, Height,
                                       displays_->Scale().GetScale(GdiName));
      const bool open = link->IsOpen();
      if (open) link->Send('v', VirtualMonitor::HideConfirmMs, {});
      link->Dispose();
      if (!open) {
        auto off = env.link([] { return true; });
        if (off->Connect()) off->Send('v', VirtualMonitor::HideConfirmMs, {});
        off->Dispose();
      }
      // The service turns the device off; on this X server the output is also taken out here.
      if (auto lit = s ? s->Arrangement() : std::nullopt) {
        std::vector<PlacedOutput> keep;
        for (const auto& p : *lit)
          if (!DisplayLayout::MatchesMarker(p.adapterPath, key_)) keep.push_back(p);
        if (!keep.empty() && keep.size() != lit->size()) s->Arrange(keep);
      }
      while (clock.TickMs() - start < VirtualMonitor::GoneWaitMs && s && !GdiName.empty() && s->Current(GdiName))
        clock.SleepMs(200);
      // X keeps no display database: the topology's restore would light every connected
      // output side by side. The arrangement was kept as it is, so it is asked for only when
      // the display did not go.
      if (s && !GdiName.empty() && s->Current(GdiName))
        for (int i = 0; i < 8 && env.restore() != 1; ++i) clock.SleepMs(250);
      Log("closed after " + std::to_string(clock.TickMs() - start) + " ms, " + std::to_string(env.activeCount()) +
          " active");
    } else if (link) {
      link->Dispose();
    }
  } catch (const std::exception& e) {
    Log(std::string("close failed: ") + e.what());
  }
  displays_->ReleaseExtended(this);
}

ExtendedMonitor::~ExtendedMonitor() { displays_->ReleaseExtended(this); }

std::optional<ExtendedMonitorPlace::Found> ExtendedMonitorPlace::Lookup(const std::string& owner,
                                                                        const std::string& arrangement, int32_t width,
                                                                        int32_t height) {
  if (owner.empty()) return std::nullopt;
  std::lock_guard lock(gPlaceMu);
  auto doc = ReadState(PlaceFile());
  if (!doc) return std::nullopt;
  auto it = doc->find(PlaceKey(owner, arrangement, width, height));
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  Found f;
  f.x = it->value("x", 0);
  f.y = it->value("y", 0);
  f.scale = it->value("scale", 0);
  return f;
}

void ExtendedMonitorPlace::Remember(const std::string& owner, const std::string& arrangement, int32_t x, int32_t y,
                                    int32_t width, int32_t height, int32_t scale) {
  if (owner.empty()) return;
  std::lock_guard lock(gPlaceMu);
  Json doc = ReadState(PlaceFile()).value_or(Json::object());
  const std::string key = PlaceKey(owner, arrangement, width, height);
  doc.erase(key);
  doc[key] = {{"x", x}, {"y", y}, {"scale", scale}, {"storedAt", TimeText(Sys::UnixMs())}};
  while (doc.size() > Kept) {
    auto oldest = doc.begin();
    auto stamp = [](const Json& v) { return Base::JsonFields::Text(v, "storedAt"); };
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (stamp(it.value()) < stamp(oldest.value())) oldest = it;
    doc.erase(oldest);
  }
  WriteState(PlaceFile(), doc);
  Log("remembered " + key + " at " + std::to_string(x) + "," + std::to_string(y) + ", " + std::to_string(scale) + " %");
}

}  // namespace Pylonar::Companion::Displays
