// The operations on a shown virtual display: verified mode changes, the nearest mode, turns,
// the primary display, its capture monitor, re-attachment under a new name, HDR and the
// viewer sizes the driver should offer.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/displays/virtual_monitor.h"
#include "platform/text.h"

namespace Pylonar::Companion::Displays {

namespace {

void Log(const std::string& line) { Base::App::Log("virtual display: " + line); }

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Reads the output every 50 ms until it shows w x h, for up to 2 s (either way the change
// counts as made); the time it took.
int64_t AwaitSize(DisplaySettings& s, const std::string& name, int32_t w, int32_t h) {
  auto& clock = Sys::GetClock();
  const int64_t start = clock.TickMs();
  for (;;) {
    auto now = s.Current(name);
    if ((now && now->width == w && now->height == h) || clock.TickMs() - start >= VirtualMonitor::ModeVerifyMs) break;
    clock.SleepMs(50);
  }
  return clock.TickMs() - start;
}

}  // namespace

std::optional<DisplayMode> VirtualMonitor::CurrentMode() {
  if (GdiName.empty()) return std::nullopt;
  auto s = Calls().settings();
  auto m = s ? s->Current(GdiName) : std::nullopt;
  if (!m || m->width <= 0) return std::nullopt;
  return m;
}

bool VirtualMonitor::HasMode() { return CurrentMode().has_value(); }

bool VirtualMonitor::ApplyMode(int32_t a, int32_t b, std::string& error, int32_t hz) {
  error.clear();
  if (GdiName.empty()) {
    error = Base::Lang::Tr("가상 디스플레이의 이름을 모릅니다.");
    return false;
  }
  auto s = Calls().settings();
  auto cur = s ? s->Current(GdiName) : std::nullopt;
  if (!cur || cur->width <= 0) {
    error = Base::Lang::Tr("가상 디스플레이의 현재 모드를 읽을 수 없습니다.");
    return false;
  }
  if (hz <= 0 || hz == cur->hz) hz = 0;
  if (a == cur->width && b == cur->height && hz == 0) return true;
  const auto modes = s->Modes(GdiName);
  auto pick = [&](auto&& fits) -> std::optional<DisplayMode> {
    for (const auto& m : modes)
      if (fits(m)) return m;
    return std::nullopt;
  };
  auto found = pick([&](const DisplayMode& m) {
    return (m.width == a && m.height == b) || (m.width == b && m.height == a);
  });
  if (!found) {
    found = pick([&](const DisplayMode& m) { return std::abs(m.width - a) <= 2 && std::abs(m.height - b) <= 2; });
    if (!found) {
      error = Base::Lang::TrFormat("{0} 모드가 없습니다.", SizeText(a, b));
      return false;
    }
    Log("asked " + SizeText(a, b) + ", using " + SizeText(found->width, found->height));
  }
  // The listed mode as the desktop shows it (the turn stays as it is).
  DisplayMode want = *found;
  if ((cur->orientation & 1) != 0) std::swap(want.width, want.height);
  int rc = -1;
  bool rateSet = false;
  if (hz > 0) {
    want.hz = hz;
    rc = s->Change(GdiName, want, FieldSize | FieldRate, 0);
    if (rc != 0) {
      Log("rate " + std::to_string(hz) + " refused: " + std::to_string(rc));
      hz = 0;
    } else {
      rateSet = true;
    }
  }
  if (rc != 0) {
    rc = s->Change(GdiName, want, FieldSize, 0);
    if (rc != 0) {
      error = Base::Lang::TrFormat("모드를 바꾸지 못했습니다 (코드 {0}).", rc);
      return false;
    }
  }
  const int64_t took = AwaitSize(*s, GdiName, want.width, want.height);
  Width = a, Height = b;
  if (rateSet) Hz = hz;
  Log("mode " + SizeText(a, b) + (rateSet ? "@" + std::to_string(hz) : std::string()) + " after " +
      std::to_string(took) + " ms");
  return true;
}

bool VirtualMonitor::ApplyNearestMode(int32_t a, int32_t b, int32_t hz) {
  if (GdiName.empty() || a <= 0 || b <= 0) return false;
  auto cur = CurrentMode();
  if (!cur) return false;
  const bool curPortrait = cur->width < cur->height;
  if ((a < b) != curPortrait) std::swap(a, b);
  const double r = static_cast<double>(std::max(a, b)) / std::min(a, b);
  double bestD = DBL_MAX;
  int32_t bestS = INT_MAX;
  std::optional<DisplayMode> best;
  auto s = Calls().settings();
  for (auto m : s ? s->Modes(GdiName) : std::vector<DisplayMode>{}) {
    if (m.width <= 0 || m.height <= 0) continue;
    // The list is in the output's own orientation; compare it as the desktop shows it.
    if ((cur->orientation & 1) != 0) std::swap(m.width, m.height);
    if ((m.width < m.height) != curPortrait) continue;
    const double d = std::fabs(static_cast<double>(std::max(m.width, m.height)) / std::min(m.width, m.height) - r);
    const int32_t sd = std::abs(std::min(m.width, m.height) - std::min(a, b));
    if (bestD - 0.01 > d || (std::fabs(bestD - d) <= 0.01 && sd < bestS)) {
      bestD = d, bestS = sd, best = m;
    }
  }
  const double own = std::fabs(static_cast<double>(std::max(cur->width, cur->height)) /
                                   std::min(cur->width, cur->height) -
                               r);
  if (!best || !(bestD < own - 0.01)) return false;
  Log("nearest to " + SizeText(a, b) + " is " + SizeText(best->width, best->height));
  std::string error;
  return ApplyMode(best->width, best->height, error, hz);
}

bool VirtualMonitor::SetOrientation(int32_t a, int32_t b, std::string& error) {
  error.clear();
  if (GdiName.empty()) {
    error = Base::Lang::Tr("가상 디스플레이의 이름을 모릅니다.");
    return false;
  }
  std::tie(a, b) = NormalizeSize(a, b);
  const bool landscape = a >= b;
  auto s = Calls().settings();
  auto cur = s ? s->Current(GdiName) : std::nullopt;
  if (!cur || cur->width <= 0) {
    error = Base::Lang::Tr("가상 디스플레이의 현재 모드를 읽을 수 없습니다.");
    return false;
  }
  if ((cur->width >= cur->height) == landscape) {
    Width = cur->width, Height = cur->height;
    return true;
  }
  int32_t nw = cur->width, nh = cur->height;
  if (cur->orientation == 1 || cur->orientation == 3) std::swap(nw, nh);
  DisplayMode m;
  m.orientation = (nw >= nh) != landscape ? 1 : 0;
  m.width = m.orientation == 1 ? nh : nw;
  m.height = m.orientation == 1 ? nw : nh;
  int rc = s->Change(GdiName, m, FieldSize | FieldOrientation, 0);
  if (rc != 0 && m.orientation == 1) {
    // An output that cannot rotate shows the other orientation as a mode of the swapped size.
    Log("no rotation (" + std::to_string(rc) + "); a mode of the swapped size instead");
    m.orientation = 0;
    rc = s->SetSize(GdiName, m.width, m.height, cur->hz);
  }
  if (rc != 0) {
    error = Base::Lang::TrFormat("화면 방향을 바꾸지 못했습니다 (코드 {0}).", rc);
    return false;
  }
  const int64_t took = AwaitSize(*s, GdiName, m.width, m.height);
  Width = m.width, Height = m.height;
  Log(SizeText(m.width, m.height) + (landscape ? " landscape" : " portrait") + " after " + std::to_string(took) +
      " ms");
  return true;
}

std::optional<std::string> VirtualMonitor::ReapplyMode() {
  if (Width <= 0 || Height <= 0) return std::nullopt;
  std::string error;
  if (ApplyMode(Width, Height, error, 0)) return std::nullopt;
  return Base::Lang::Tr("모드를 다시 적용하지 못했습니다: ") + error;
}

void VirtualMonitor::ForgetMode() { Width = Height = Hz = Density = 0, Hdr = false; }

bool VirtualMonitor::IsAt(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (GdiName.empty()) return true;
  auto cur = CurrentMode();
  if (!cur) return true;
  return cur->x == x && cur->y == y && cur->width == width && cur->height == height;
}

int32_t VirtualMonitor::CaptureIndex(bool reattach) {
  if (GdiName.empty()) return NoCapture;
  if (reattach) EnsureAttached();
  auto cur = CurrentMode();
  if (!cur) return NoCapture;
  auto& env = Calls();
  for (int32_t i = 0; i < 16; ++i) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!env.monitorRect(i, &x, &y, &w, &h)) break;
    if (x == cur->x && y == cur->y && w == cur->width && h == cur->height) return i;
  }
  return NoCapture;
}

bool VirtualMonitor::EnsureAttached() {
  if (GdiName.empty() || HasMode()) return true;
  return Reattach("no mode") && HasMode();
}

bool VirtualMonitor::Reattach(const std::string& reason) {
  auto& env = Calls();
  auto& clock = Sys::GetClock();
  const int64_t start = clock.TickMs();
  int32_t result = 0;
  std::string name;
  for (;;) {
    result = env.show(DeviceId, Width, Height, Hz, &name);
    if (result == 1 || result == -2 || clock.TickMs() - start >= ReattachMs) break;
    clock.SleepMs(250);
  }
  bool found = false;
  if (result == 1) {
    GdiName = name;
    found = true;
    clock.SleepMs(300);
  } else if (Source) {
    int32_t status = 0;
    if (auto shown = Source->Show(static_cast<uint16_t>(Width), static_cast<uint16_t>(Height),
                                  static_cast<uint16_t>(std::max(Hz, 0)), status)) {
      GdiName = *shown;
      found = true;
      clock.SleepMs(300);
    }
  }
  Log("re-attach (" + reason + "): " + (found ? GdiName : "not found, " + std::to_string(result)) + " after " +
      std::to_string(clock.TickMs() - start) + " ms");
  return found;
}

std::optional<std::string> VirtualMonitor::MakePrimary() {
  if (GdiName.empty()) return Base::Lang::Tr("가상 디스플레이의 이름을 모릅니다.");
  auto s = Calls().settings();
  auto cur = s ? s->Current(GdiName) : std::nullopt;
  if (!cur || cur->width < 1) return Base::Lang::Tr("가상 디스플레이의 현재 모드를 읽을 수 없습니다.");
  auto lit = s->Arrangement();
  const bool primary = lit && std::any_of(lit->begin(), lit->end(), [&](const PlacedOutput& p) {
                         return p.primary && Sys::AsciiIEquals(p.name, GdiName);
                       });
  if (cur->x == 0 && cur->y == 0 && primary) return std::nullopt;
  for (const auto& d : s->Devices()) {
    if (!d.attached) continue;
    auto m = s->Current(d.name);
    if (!m) continue;
    m->x -= cur->x;
    m->y -= cur->y;
    const bool self = Sys::AsciiIEquals(d.name, GdiName);
    const int rc = s->Change(d.name, *m, FieldPosition, ChangeKeep | ChangeNoReset | (self ? ChangePrimary : 0));
    if (rc != 0) return Base::Lang::TrFormat("{0} 디스플레이를 옮기지 못했습니다 (코드 {1}).", d.name, rc);
  }
  const int rc = s->Commit();
  if (rc != 0) return Base::Lang::TrFormat("디스플레이 배치를 적용하지 못했습니다 (코드 {0}).", rc);
  return std::nullopt;
}

bool VirtualMonitor::EnableHdr() {
  if (HdrOn) return true;
  if (!HdrWanted || HdrGaveUp || GdiName.empty()) return false;
  auto& env = Calls();
  auto& clock = Sys::GetClock();
  const int64_t start = clock.TickMs();
  const int32_t switched = env.hdr(GdiName, true);
  bool reattached = false;
  if (!HasMode()) reattached = Reattach("HDR on");
  HdrOn = env.hdrState(GdiName) == 1;
  Log("HDR on: " + std::to_string(switched) + ", state " + (HdrOn ? "on" : "off") +
      (reattached ? ", re-attached" : "") + " after " + std::to_string(clock.TickMs() - start) + " ms");
  if (!HdrOn && switched != 0) {
    HdrGaveUp = true;
    env.hdr(GdiName, false);
    if (!HasMode()) Reattach("HDR undone");
  }
  return HdrOn;
}

void VirtualMonitor::DisableHdr() {
  if (!HdrOn) return;
  HdrOn = false;
  Log("HDR off: " + std::to_string(Calls().hdr(GdiName, false)));
}

std::string VirtualMonitor::DumpText() {
  std::string text;
  const int32_t r = Calls().dump(DeviceId, &text);
  return "[" + std::to_string(r) + "] " + text;
}

void VirtualMonitor::SendModes() {
  if (!Source || Calls().serviceOutdated()) return;
  auto sizes = ViewerSizes();
  if (sizes.empty()) return;
  if (sizes.size() > 8) sizes.resize(8);
  if (!Source->Modes(sizes)) Log("the service refused the viewer sizes");
}

}  // namespace Pylonar::Companion::Displays
