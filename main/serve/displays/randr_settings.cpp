// The display settings over RandR 1.3: one CRTC per lit output, modes matched by size and
// rounded rate, turns as CRTC rotations.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>

#include "main/serve/displays/display_settings.h"
#include "service/displaytopo/randr_backend.h"
#include "service/displaytopo/randr_types.h"

namespace Pylonar::Companion::Displays {

namespace {

using DisplayTopo::CrtcPtr;
using DisplayTopo::IgnoreXError;
using DisplayTopo::OutPtr;
using DisplayTopo::ResPtr;

int32_t HzOf(const XRRModeInfo& m) {
  const double total = static_cast<double>(m.hTotal) * m.vTotal;
  return total > 0 ? static_cast<int32_t>(std::lround(static_cast<double>(m.dotClock) / total)) : 0;
}

int32_t OrientationOf(Rotation r) {
  if (r & RR_Rotate_90) return 1;
  if (r & RR_Rotate_180) return 2;
  if (r & RR_Rotate_270) return 3;
  return 0;
}

Rotation RotationOf(int32_t o) {
  switch (o & 3) {
    case 1: return RR_Rotate_90;
    case 2: return RR_Rotate_180;
    case 3: return RR_Rotate_270;
    default: return RR_Rotate_0;
  }
}

bool Turned(int32_t orientation) { return (orientation & 1) != 0; }

// One lit output as a commit sets it.
struct Lit {
  RRCrtc crtc = None;
  RRMode mode = None;
  int32_t orientation = 0;
  int32_t x = 0, y = 0;
  uint32_t modeW = 0, modeH = 0;  // the mode's own size
  int32_t Width() const { return static_cast<int32_t>(Turned(orientation) ? modeH : modeW); }
  int32_t Height() const { return static_cast<int32_t>(Turned(orientation) ? modeW : modeH); }
  bool operator==(const Lit&) const = default;
};

class RandrSettings final : public DisplaySettings {
 public:
  RandrSettings(Display* d, std::string name)
      : dpy_(d), root_(DefaultRootWindow(d)), screen_(DefaultScreen(d)), name_(std::move(name)) {}
  ~RandrSettings() override { XCloseDisplay(dpy_); }

  std::optional<DisplayMode> Current(const std::string& name) override {
    ResPtr r = Res();
    if (!r) return std::nullopt;
    RROutput id = None;
    OutPtr o = FindOutput(r.get(), name, &id);
    if (!o || o->crtc == None) return std::nullopt;
    CrtcPtr c(XRRGetCrtcInfo(dpy_, r.get(), o->crtc));
    if (!c || c->mode == None) return std::nullopt;
    DisplayMode m;
    m.width = static_cast<int32_t>(c->width);
    m.height = static_cast<int32_t>(c->height);
    m.x = c->x;
    m.y = c->y;
    m.orientation = OrientationOf(c->rotation);
    if (const XRRModeInfo* info = ModeInfo(r.get(), c->mode)) m.hz = HzOf(*info);
    return m;
  }

  std::vector<DisplayMode> Modes(const std::string& name) override {
    std::vector<DisplayMode> out;
    ResPtr r = Res();
    if (!r) return out;
    OutPtr o = FindOutput(r.get(), name, nullptr);
    if (!o) return out;
    for (int i = 0; i < o->nmode; ++i) {
      const XRRModeInfo* info = ModeInfo(r.get(), o->modes[i]);
      if (!info) continue;
      DisplayMode m;
      m.width = static_cast<int32_t>(info->width);
      m.height = static_cast<int32_t>(info->height);
      m.hz = HzOf(*info);
      out.push_back(m);
    }
    return out;
  }

  int Change(const std::string& name, const DisplayMode& mode, uint32_t fields, uint32_t flags) override {
    ResPtr r = Res();
    if (!r) return ChangeFailed;
    RROutput id = None;
    OutPtr o = FindOutput(r.get(), name, &id);
    if (!o) return ChangeNoOutput;
    Lit now;
    auto pending = pending_.find(id);
    if (pending != pending_.end()) {
      now = pending->second;
    } else if (o->crtc != None) {
      CrtcPtr c(XRRGetCrtcInfo(dpy_, r.get(), o->crtc));
      if (c && c->mode != None) now = FromCrtc(r.get(), o->crtc, *c);
    }
    Lit next = now;
    if (fields & FieldOrientation) next.orientation = mode.orientation & 3;
    if (fields & FieldSize) {
      const uint32_t w = static_cast<uint32_t>(Turned(next.orientation) ? mode.height : mode.width);
      const uint32_t h = static_cast<uint32_t>(Turned(next.orientation) ? mode.width : mode.height);
      RRMode found = None;
      const XRRModeInfo* current = now.mode != None ? ModeInfo(r.get(), now.mode) : nullptr;
      for (int i = 0; i < o->nmode && found == None; ++i) {
        const XRRModeInfo* info = ModeInfo(r.get(), o->modes[i]);
        if (!info || info->width != w || info->height != h) continue;
        if (fields & FieldRate) {
          if (HzOf(*info) == mode.hz) found = o->modes[i];
        } else if (!current || HzOf(*info) == HzOf(*current) || found == None) {
          found = o->modes[i];
        }
      }
      // Without a rate, a mode of the current rate is preferred over the first of that size.
      if (!(fields & FieldRate) && current) {
        for (int i = 0; i < o->nmode; ++i) {
          const XRRModeInfo* info = ModeInfo(r.get(), o->modes[i]);
          if (info && info->width == w && info->height == h && HzOf(*info) == HzOf(*current)) {
            found = o->modes[i];
            break;
          }
        }
      }
      if (found == None) return ChangeBadMode;
      next.mode = found;
      next.modeW = w;
      next.modeH = h;
    }
    if (next.mode == None) return ChangeBadMode;
    if (fields & FieldPosition) {
      next.x = mode.x;
      next.y = mode.y;
    }
    if (next.crtc == None) next.crtc = FreeCrtc(r.get(), o.get());
    if (next.crtc == None) return ChangeFailed;
    if (next.orientation != 0) {
      CrtcPtr c(XRRGetCrtcInfo(dpy_, r.get(), next.crtc));
      if (!c || (c->rotations & RotationOf(next.orientation)) == 0) return ChangeBadMode;
    }
    pending_[id] = next;
    if (flags & ChangePrimary) primary_ = id;
    if (flags & ChangeNoReset) return 0;
    return Commit();
  }

  int SetSize(const std::string& name, int32_t width, int32_t height, int32_t hz) override {
    if (width <= 0 || height <= 0) return ChangeBadMode;
    // The topology's mode change adds CVT timings for a size the output does not list.
    auto b = DisplayTopo::RandrBackend::Open(name_);
    return b && b->ChangeMode(name, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                              static_cast<uint32_t>(hz > 0 ? hz : 60))
               ? 0
               : ChangeFailed;
  }

  int Commit() override {
    auto pending = std::move(pending_);
    pending_.clear();
    RROutput primary = primary_;
    primary_ = None;
    if (pending.empty() && primary == None) return 0;
    ResPtr r = Res();
    if (!r) return ChangeFailed;
    std::map<RROutput, Lit> before;
    for (int i = 0; i < r->noutput; ++i) {
      OutPtr o(XRRGetOutputInfo(dpy_, r.get(), r->outputs[i]));
      if (!o || o->crtc == None) continue;
      CrtcPtr c(XRRGetCrtcInfo(dpy_, r.get(), o->crtc));
      if (c && c->mode != None) before[r->outputs[i]] = FromCrtc(r.get(), o->crtc, *c);
    }
    std::map<RROutput, Lit> after = before;
    for (const auto& [id, lit] : pending) after[id] = lit;
    int32_t minX = INT_MAX, minY = INT_MAX;
    for (const auto& [id, l] : after) {
      minX = std::min(minX, l.x);
      minY = std::min(minY, l.y);
    }
    int32_t w = 0, h = 0;
    for (auto& [id, l] : after) {
      l.x -= minX;
      l.y -= minY;
      w = std::max(w, l.x + l.Width());
      h = std::max(h, l.y + l.Height());
    }
    int rc = 0;
    XGrabServer(dpy_);
    for (const auto& [id, l] : before) {
      if (!(after[id] == l) && XRRSetCrtcConfig(dpy_, r.get(), l.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                                                0) != RRSetConfigSuccess)
        rc = ChangeFailed;
    }
    if (w > 0 && h > 0) SetScreenSize(w, h);
    r = Res();
    for (const auto& [key, l] : after) {
      auto old = before.find(key);
      if (old != before.end() && old->second == l) continue;
      RROutput id = key;
      if (!r || XRRSetCrtcConfig(dpy_, r.get(), l.crtc, CurrentTime, l.x, l.y, l.mode, RotationOf(l.orientation), &id,
                                 1) != RRSetConfigSuccess)
        rc = ChangeFailed;
    }
    if (primary != None) XRRSetOutputPrimary(dpy_, root_, primary);
    XUngrabServer(dpy_);
    XSync(dpy_, False);
    return rc;
  }

  std::vector<DisplayDevice> Devices() override {
    std::vector<DisplayDevice> out;
    ResPtr r = Res();
    for (int i = 0; r && i < r->noutput; ++i) {
      OutPtr o(XRRGetOutputInfo(dpy_, r.get(), r->outputs[i]));
      if (!o) continue;
      std::string name(o->name, static_cast<size_t>(o->nameLen));
      out.push_back({name, AdapterPath(name), o->crtc != None});
    }
    return out;
  }

  std::optional<std::vector<PlacedOutput>> Arrangement() override {
    ResPtr r = Res();
    if (!r) return std::nullopt;
    std::vector<PlacedOutput> out;
    const RROutput primary = XRRGetOutputPrimary(dpy_, root_);
    for (int i = 0; i < r->noutput; ++i) {
      OutPtr o(XRRGetOutputInfo(dpy_, r.get(), r->outputs[i]));
      if (!o) return std::nullopt;
      if (o->crtc == None) continue;
      CrtcPtr c(XRRGetCrtcInfo(dpy_, r.get(), o->crtc));
      if (!c || c->mode == None) continue;
      PlacedOutput p;
      p.name.assign(o->name, static_cast<size_t>(o->nameLen));
      p.adapterPath = AdapterPath(p.name);
      p.width = static_cast<int32_t>(c->width);
      p.height = static_cast<int32_t>(c->height);
      if (const XRRModeInfo* info = ModeInfo(r.get(), c->mode)) p.hz = HzOf(*info);
      p.x = c->x;
      p.y = c->y;
      p.orientation = OrientationOf(c->rotation);
      p.primary = r->outputs[i] == primary;
      out.push_back(p);
    }
    return out;
  }

  int Arrange(const std::vector<PlacedOutput>& outputs) override {
    ResPtr r = Res();
    if (!r || outputs.empty()) return ChangeFailed;
    pending_.clear();
    for (const auto& p : outputs) {
      RROutput id = None;
      OutPtr o = FindOutput(r.get(), p.name, &id);
      if (!o) return ChangeNoOutput;
      DisplayMode m{p.width, p.height, p.hz, p.x, p.y, p.orientation};
      // Every output is set afresh: ones lit now but not listed go dark below.
      int rc = Change(p.name, m, FieldSize | FieldRate | FieldOrientation | FieldPosition,
                      ChangeNoReset | (p.primary ? ChangePrimary : 0));
      if (rc == ChangeBadMode) rc = Change(p.name, m, FieldSize | FieldOrientation | FieldPosition, ChangeNoReset);
      if (rc != 0) {
        pending_.clear();
        primary_ = None;
        return rc;
      }
    }
    // Outputs not in the list are switched off first, so their CRTCs are free.
    std::vector<RROutput> listed;
    for (const auto& [id, l] : pending_) listed.push_back(id);
    XGrabServer(dpy_);
    for (int i = 0; i < r->noutput; ++i) {
      if (std::find(listed.begin(), listed.end(), r->outputs[i]) != listed.end()) continue;
      OutPtr o(XRRGetOutputInfo(dpy_, r.get(), r->outputs[i]));
      if (o && o->crtc != None)
        XRRSetCrtcConfig(dpy_, r.get(), o->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    XUngrabServer(dpy_);
    XSync(dpy_, False);
    return Commit();
  }

  int Extend() override {
    ResPtr r(XRRGetScreenResources(dpy_, root_));  // probed: connection states are current
    if (!r) return ChangeFailed;
    std::vector<PlacedOutput> all;
    int32_t x = 0;
    for (int i = 0; i < r->noutput; ++i) {
      OutPtr o(XRRGetOutputInfo(dpy_, r.get(), r->outputs[i]));
      if (!o || o->connection != RR_Connected || o->nmode < 1) continue;
      const XRRModeInfo* info = ModeInfo(r.get(), o->modes[0]);
      if (!info) continue;
      PlacedOutput p;
      p.name.assign(o->name, static_cast<size_t>(o->nameLen));
      p.width = static_cast<int32_t>(info->width);
      p.height = static_cast<int32_t>(info->height);
      p.hz = HzOf(*info);
      p.x = x;
      p.primary = all.empty();
      x += p.width;
      all.push_back(p);
    }
    return all.empty() ? ChangeFailed : Arrange(all);
  }

 private:
  ResPtr Res() { return ResPtr(XRRGetScreenResourcesCurrent(dpy_, root_)); }

  std::string AdapterPath(const std::string& name) const {
    return "\\\\?\\RANDR#" + name + "#" + std::to_string(screen_);
  }

  OutPtr FindOutput(XRRScreenResources* r, const std::string& name, RROutput* id) {
    for (int i = 0; i < r->noutput; ++i) {
      OutPtr o(XRRGetOutputInfo(dpy_, r, r->outputs[i]));
      if (o && std::string(o->name, static_cast<size_t>(o->nameLen)) == name) {
        if (id) *id = r->outputs[i];
        return o;
      }
    }
    return nullptr;
  }

  const XRRModeInfo* ModeInfo(XRRScreenResources* r, RRMode id) {
    for (int i = 0; i < r->nmode; ++i)
      if (r->modes[i].id == id) return &r->modes[i];
    return nullptr;
  }

  Lit FromCrtc(XRRScreenResources* r, RRCrtc crtc, const XRRCrtcInfo& c) {
    Lit l;
    l.crtc = crtc;
    l.mode = c.mode;
    l.orientation = OrientationOf(c.rotation);
    l.x = c.x;
    l.y = c.y;
    if (const XRRModeInfo* info = ModeInfo(r, c.mode)) {
      l.modeW = info->width;
      l.modeH = info->height;
    }
    return l;
  }

  RRCrtc FreeCrtc(XRRScreenResources* r, XRROutputInfo* o) {
    for (int i = 0; i < o->ncrtc; ++i) {
      bool taken = false;
      for (const auto& [id, l] : pending_) taken = taken || l.crtc == o->crtcs[i];
      CrtcPtr c(XRRGetCrtcInfo(dpy_, r, o->crtcs[i]));
      if (c && c->noutput == 0 && !taken) return o->crtcs[i];
    }
    return None;
  }

  void SetScreenSize(int32_t w, int32_t h) {
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(dpy_, root_, &minW, &minH, &maxW, &maxH);
    w = std::clamp(w, std::max(minW, 1), std::max(maxW, 1));
    h = std::clamp(h, std::max(minH, 1), std::max(maxH, 1));
    // Millimetres at 96 dots per inch, so a size change keeps the server's DPI.
    XRRSetScreenSize(dpy_, root_, w, h, static_cast<int>(std::lround(w * 25.4 / 96)),
                     static_cast<int>(std::lround(h * 25.4 / 96)));
  }

  Display* dpy_;
  Window root_;
  int screen_;
  std::string name_;
  std::map<RROutput, Lit> pending_;
  RROutput primary_ = None;
};

}  // namespace

std::unique_ptr<DisplaySettings> OpenRandrSettings(const std::string& display) {
  static std::once_flag once;
  // A refused request must not end the process (Xlib's default handler exits).
  std::call_once(once, [] { XSetErrorHandler(IgnoreXError); });
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (d == nullptr) return nullptr;
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &ev, &err) || !XRRQueryVersion(d, &major, &minor) || (major == 1 && minor < 3)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return std::make_unique<RandrSettings>(d, display);
}

}  // namespace Pylonar::Companion::Displays
