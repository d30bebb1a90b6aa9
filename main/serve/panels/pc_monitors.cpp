#include "main/serve/panels/pc_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <map>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/serve/desk/screen.h"
#include "main/link/link.h"
#include "platform/text.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;

namespace {

constexpr const char* LogPrefix = "PC monitors: ";

}  // namespace

// The neighbours a request brought, kept for the restore.
void PcMonitors::Keep(const PcNeighboursPtr& neighbours) {
  std::lock_guard lock(mu_);
  neighbours_ = neighbours;
}

PcNeighboursPtr PcMonitors::Kept() {
  std::lock_guard lock(mu_);
  return neighbours_ ? neighbours_ : std::make_shared<PcNeighbours>();
}

void PcMonitors::ShowCover(PcNeighbours& n, const Mon& m) {
  {
    std::lock_guard lock(mu_);
    if (!covered_.insert(m.id).second) return;
  }
  n.ShowCover(m.id, m.bounds);
}

void PcMonitors::HideCover(PcNeighbours& n, const std::string& id) {
  bool had;
  {
    std::lock_guard lock(mu_);
    had = covered_.erase(id) > 0;
  }
  if (had) n.HideCover(id);
}

std::vector<PcMonitors::Mon> PcMonitors::All() {
  std::vector<Mon> list;
  const std::string& name = display_;
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) return list;
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
    for (int i = 0; i < count; ++i) {
      char* atom = XGetAtomName(d, monitors[i].name);
      std::string id = atom ? atom : "";
      if (atom) XFree(atom);
      std::string label(Sys::TrimAscii(id));
      while (!label.empty() && (label.front() == '\\' || label.front() == '.')) label.erase(0, 1);
      while (!label.empty() && (label.back() == '\\' || label.back() == '.')) label.pop_back();
      list.push_back(Mon{id, label.empty() ? id : label, monitors[i].primary != 0,
                         {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}});
    }
    XRRFreeMonitors(monitors);
  }
  XCloseDisplay(d);
  std::stable_sort(list.begin(), list.end(), [](const Mon& a, const Mon& b) {
    if (a.primary != b.primary) return a.primary;
    return a.bounds.x < b.bounds.x;
  });
  return list;
}

bool PcMonitors::IsVirtual(const Mon& m) {
  const std::string marker = VirtualMarker;
  return Sys::AsciiLower(m.name).find(marker) != std::string::npos || Sys::AsciiLower(m.id).rfind(marker, 0) == 0;
}

std::set<std::string> PcMonitors::Covered() {
  std::lock_guard lock(mu_);
  return covered_;
}

void PcMonitors::CoverClosed(const std::string& id) {
  std::lock_guard lock(mu_);
  covered_.erase(id);
}

Json PcMonitors::List(const PcNeighboursPtr& neighbours) {
  Keep(neighbours);
  const auto covered = Covered();
  Json list = Json::array();
  int number = 1;
  for (const auto& m : All()) {
    list.push_back(Json{{"id", m.id},
                        {"number", number++},
                        {"name", m.name},
                        {"primary", m.primary},
                        {"ddc", neighbours->MonitorPower(m.id, std::nullopt)},
                        {"covered", covered.count(m.id) > 0},
                        {"width", m.bounds.width},
                        {"height", m.bounds.height},
                        {"virtual", IsVirtual(m)}});
  }
  Json answer = PcManage::Ok();
  answer[PcKey::List] = list;
  return answer;
}

bool PcMonitors::Bounds(const std::string& id, PcMonitorRect& out) {
  for (const auto& m : All())
    if (m.id == id) {
      out = m.bounds;
      return true;
    }
  return false;
}

Json PcMonitors::Act(const PcNeighboursPtr& neighbours, const Json& request, const std::string& requester) {
  Keep(neighbours);
  const std::string id = request.value("id", std::string());
  const std::string action = request.value("action", std::string());
  std::optional<Mon> found;
  for (const auto& m : All())
    if (m.id == id) {
      found = m;
      break;
    }
  if (!found) return PcManage::Error(PcError::NotFound);
  Base::App::Log(std::string(LogPrefix) + action);
  if (action == "off" || action == "on") {
    if (!neighbours->MonitorPower(found->id, action == "off" ? PowerOff : PowerOn)) return PcManage::Error(DdcFailure);
  } else if (action == "cover") {
    Mon m = *found;
    Base::Platform::RunOnUi(
        [self = shared_from_this(), neighbours, m] { self->ShowCover(*neighbours, m); });
  } else if (action == "uncover") {
    Base::Platform::RunOnUi(
        [self = shared_from_this(), neighbours, id] { self->HideCover(*neighbours, id); });
  } else {
    return PcManage::Error(PcError::UnknownAction);
  }
  if (action == "off" || action == "cover")
    PcManage::Notify(neighbours, requester, Base::Lang::TrFormat("모니터를 껐습니다: {0}",
                                                     IsVirtual(*found) ? Base::Lang::Tr("가상 모니터") : found->name));
  return PcManage::Ok();
}

void PcMonitors::Restore() {
  const PcNeighboursPtr n = Kept();
  for (const auto& id : Covered())
    Base::Platform::RunOnUi([self = shared_from_this(), n, id] { self->HideCover(*n, id); });
  for (const auto& m : All())
    if (n->MonitorPower(m.id, std::nullopt)) n->MonitorPower(m.id, PowerOn);
}

std::pair<int, int> PcShot::TargetSize(int width, int height, int largest) {
  const double scale = std::min(1.0, static_cast<double>(largest) / std::max(width, height));
  return {std::max(1, static_cast<int>(width * scale)), std::max(1, static_cast<int>(height * scale))};
}

void PcShot::SendJpeg(const PcChannel& channel, const std::vector<uint8_t>& jpeg) {
  Json answer = PcManage::Ok();
  answer["size"] = static_cast<int64_t>(jpeg.size());
  Link::PylonarLink::SendJson(*channel, answer);
  for (size_t at = 0; at < jpeg.size(); at += FrameBytes)
    Link::PylonarLink::Send(*channel, Link::PylonarLink::KindRaw, jpeg.data() + at, std::min(FrameBytes, jpeg.size() - at));
}

void PcShot::Capture(PcMonitors& monitors, const PcChannel& channel, const Json& request) {
  try {
    PcMonitorRect r;
    if (!monitors.Bounds(request.value("id", std::string()), r) || r.width <= 0 || r.height <= 0) {
      Link::PylonarLink::SendJson(*channel, PcManage::Error(PcError::NotFound));
      return;
    }
    int largest = DefaultSide;
    if (Base::JsonFields::Number(request, "side")) largest = std::clamp(Base::JsonFields::Int(request, "side", 0), MinSide, MaxSide);
    auto [w, h] = TargetSize(r.width, r.height, largest);
    DeskScreen screen(monitors.DisplayName());
    auto jpeg = screen.CaptureJpeg(MonitorRect{r.x, r.y, r.width, r.height, false}, w, h, Quality);
    if (!jpeg || jpeg->empty()) throw std::runtime_error("the screen could not be read");
    SendJpeg(channel, *jpeg);
    Base::App::Log(std::string(LogPrefix) + "screenshot " + std::to_string(jpeg->size() >> 10) + " KiB");
  } catch (const std::exception& e) {
    Base::App::Log(std::string(LogPrefix) + "screenshot failed" + Base::App::LogSeparator + e.what());
    try {
      Link::PylonarLink::SendJson(*channel, PcManage::Error(Failure));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace Pylonar::Companion
