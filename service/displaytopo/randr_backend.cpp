#include "service/displaytopo/randr_backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <libxcvt/libxcvt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/clock.h"
#include "service/displaytopo/randr_types.h"

namespace Pylonar::DisplayTopo {

namespace {

int32_t TechnologyOf(const std::string& name) {
  auto starts = [&](const char* p) { return strncasecmp(name.c_str(), p, std::strlen(p)) == 0; };
  if (starts("eDP")) return TechDisplayPortEmbedded;
  if (starts("LVDS") || starts("DSI")) return TechInternal;
  if (starts("HDMI")) return TechHdmi;
  if (starts("DP") || starts("DisplayPort")) return TechDisplayPort;
  if (starts("DVI")) return TechDvi;
  if (starts("VGA")) return TechHd15;
  return TechOther;  // DUMMY, VIRTUAL, Virtual, XWAYLAND and the rest: no physical connector
}

double RefreshOf(const XRRModeInfo& m) {
  double total = static_cast<double>(m.hTotal) * m.vTotal;
  return total > 0 ? static_cast<double>(m.dotClock) / total : 0;
}

// One output as the record of the stored topology keeps it.
struct Placed {
  std::string output;
  RRMode mode = 0;
  unsigned width = 0, height = 0;
  int x = 0, y = 0;
  Rotation rotation = RR_Rotate_0;
  bool primary = false;
};

}  // namespace

struct RandrBackend::Impl {
  Display* dpy;
  Window root;
  int screen;

  ResPtr Resources() { return ResPtr(XRRGetScreenResourcesCurrent(dpy, root)); }
  // With the outputs probed for monitors again: the connection states are current.
  ResPtr ProbedResources() { return ResPtr(XRRGetScreenResources(dpy, root)); }
  OutPtr Output(XRRScreenResources* r, RROutput o) { return OutPtr(XRRGetOutputInfo(dpy, r, o)); }
  CrtcPtr Crtc(XRRScreenResources* r, RRCrtc c) { return CrtcPtr(XRRGetCrtcInfo(dpy, r, c)); }

  const XRRModeInfo* Mode(XRRScreenResources* r, RRMode id) {
    for (int i = 0; i < r->nmode; ++i) {
      if (r->modes[i].id == id) return &r->modes[i];
    }
    return nullptr;
  }

  bool Disable(XRRScreenResources* r, RRCrtc c) {
    return XRRSetCrtcConfig(dpy, r, c, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0) == RRSetConfigSuccess;
  }

  bool Enable(XRRScreenResources* r, RRCrtc c, int x, int y, RRMode mode, Rotation rot, RROutput o) {
    return XRRSetCrtcConfig(dpy, r, c, CurrentTime, x, y, mode, rot, &o, 1) == RRSetConfigSuccess;
  }

  void SetScreenSize(unsigned w, unsigned h) {
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(dpy, root, &minW, &minH, &maxW, &maxH);
    w = std::clamp<unsigned>(w, static_cast<unsigned>(std::max(minW, 1)), static_cast<unsigned>(std::max(maxW, 1)));
    h = std::clamp<unsigned>(h, static_cast<unsigned>(std::max(minH, 1)), static_cast<unsigned>(std::max(maxH, 1)));
    // Millimetres at 96 dots per inch, so a size change keeps the server's DPI.
    XRRSetScreenSize(dpy, root, static_cast<int>(w), static_cast<int>(h), static_cast<int>(std::lround(w * 25.4 / 96)),
                     static_cast<int>(std::lround(h * 25.4 / 96)));
  }

  // The screen as large as the CRTCs that drive something.
  void FitScreen() {
    ResPtr r = Resources();
    if (!r) return;
    unsigned w = 0, h = 0;
    for (int i = 0; i < r->ncrtc; ++i) {
      CrtcPtr c = Crtc(r.get(), r->crtcs[i]);
      if (!c || c->mode == None) continue;
      w = std::max(w, static_cast<unsigned>(c->x + static_cast<int>(c->width)));
      h = std::max(h, static_cast<unsigned>(c->y + static_cast<int>(c->height)));
    }
    if (w > 0 && h > 0) SetScreenSize(w, h);
  }

  RRCrtc CrtcFor(XRRScreenResources* r, XRROutputInfo* o) {
    if (o->crtc != None) return o->crtc;
    for (int i = 0; i < o->ncrtc; ++i) {
      CrtcPtr c = Crtc(r, o->crtcs[i]);
      if (c && c->noutput == 0) return o->crtcs[i];
    }
    return None;
  }

  std::vector<Placed> Current() {
    std::vector<Placed> out;
    ResPtr r = Resources();
    if (!r) return out;
    RROutput primary = XRRGetOutputPrimary(dpy, root);
    for (int i = 0; i < r->noutput; ++i) {
      OutPtr o = Output(r.get(), r->outputs[i]);
      if (!o || o->crtc == None) continue;
      CrtcPtr c = Crtc(r.get(), o->crtc);
      if (!c || c->mode == None) continue;
      out.push_back({o->name, c->mode, c->width, c->height, c->x, c->y, c->rotation, r->outputs[i] == primary});
    }
    return out;
  }

  Atom StoreAtom() { return XInternAtom(dpy, StoredTopologyProperty, False); }

  std::optional<std::vector<Placed>> ReadStored() {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, StoreAtom(), 0, 65536, False, XA_STRING, &type, &format, &n, &after, &data) !=
            Success ||
        type != XA_STRING || format != 8) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(data), n);
    XFree(data);
    std::vector<Placed> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      Placed p;
      unsigned long mode = 0;
      unsigned rot = 0, primary = 0;
      if (f >> p.output >> mode >> p.width >> p.height >> p.x >> p.y >> rot >> primary) {
        p.mode = mode;
        p.rotation = static_cast<Rotation>(rot);
        p.primary = primary != 0;
        out.push_back(p);
      }
    }
    return out;
  }

  void StoreIfNone() {
    if (ReadStored()) return;
    std::string text;
    for (const auto& p : Current()) {
      char line[256];
      std::snprintf(line, sizeof line, "%s %lu %u %u %d %d %u %d\n", p.output.c_str(), static_cast<unsigned long>(p.mode),
                    p.width, p.height, p.x, p.y, static_cast<unsigned>(p.rotation), p.primary ? 1 : 0);
      text += line;
    }
    XChangeProperty(dpy, root, StoreAtom(), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  }

  // Turns every CRTC off, then lights the given outputs; 0 when all of them are lit.
  int ApplyPlaced(const std::vector<Placed>& wanted) {
    ResPtr r = Resources();
    if (!r) return EIO;
    XGrabServer(dpy);
    for (int i = 0; i < r->ncrtc; ++i) {
      CrtcPtr c = Crtc(r.get(), r->crtcs[i]);
      if (c && c->mode != None) Disable(r.get(), r->crtcs[i]);
    }
    unsigned w = 0, h = 0;
    for (const auto& p : wanted) {
      bool swap = (p.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
      w = std::max(w, static_cast<unsigned>(p.x) + (swap ? p.height : p.width));
      h = std::max(h, static_cast<unsigned>(p.y) + (swap ? p.width : p.height));
    }
    if (w > 0 && h > 0) SetScreenSize(w, h);
    r = Resources();
    int lit = 0;
    RROutput primary = None;
    for (const auto& p : wanted) {
      for (int i = 0; r && i < r->noutput; ++i) {
        OutPtr o = Output(r.get(), r->outputs[i]);
        if (!o || p.output != o->name) continue;
        RRMode mode = None;
        for (int m = 0; m < o->nmode && mode == None; ++m) {
          if (o->modes[m] == p.mode) mode = p.mode;
        }
        for (int m = 0; m < o->nmode && mode == None; ++m) {
          const XRRModeInfo* info = Mode(r.get(), o->modes[m]);
          if (info && info->width == p.width && info->height == p.height) mode = o->modes[m];
        }
        RRCrtc crtc = CrtcFor(r.get(), o.get());
        if (mode != None && crtc != None && Enable(r.get(), crtc, p.x, p.y, mode, p.rotation, r->outputs[i])) {
          ++lit;
          if (p.primary) primary = r->outputs[i];
        }
        r = Resources();
        break;
      }
    }
    if (primary != None) XRRSetOutputPrimary(dpy, root, primary);
    XUngrabServer(dpy);
    XSync(dpy, False);
    return lit == static_cast<int>(wanted.size()) && lit > 0 ? 0 : EIO;
  }
};

std::unique_ptr<RandrBackend> RandrBackend::Open(const std::string& display) {
  static std::once_flag once;
  // A refused request must not end the process (Xlib's default handler exits). Each call
  // has a connection of its own, used by one thread.
  std::call_once(once, [] { XSetErrorHandler(IgnoreXError); });
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (dpy == nullptr) return nullptr;
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &ev, &err) || !XRRQueryVersion(dpy, &major, &minor) ||
      (major == 1 && minor < 3)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::unique_ptr<RandrBackend>(new RandrBackend(dpy));
}

RandrBackend::RandrBackend(Display* dpy) : dpy_(dpy), impl_(new Impl{dpy, DefaultRootWindow(dpy), DefaultScreen(dpy)}) {}

RandrBackend::~RandrBackend() { XCloseDisplay(dpy_); }

bool RandrBackend::Query(bool allPaths, std::vector<DisplayPath>& out) {
  out.clear();
  // Which targets are connected matters only where every path is asked for, and probing is
  // slow on real monitors, so the active paths come from the server's current state.
  ResPtr r = allPaths ? impl_->ProbedResources() : impl_->Resources();
  if (!r) return false;
  Atom edidAtom = XInternAtom(dpy_, RR_PROPERTY_RANDR_EDID, True);
  for (int i = 0; i < r->noutput; ++i) {
    OutPtr o = impl_->Output(r.get(), r->outputs[i]);
    if (!o) return false;
    DisplayPath p;
    p.active = o->crtc != None;
    if (!allPaths && !p.active) continue;
    std::string name(o->name, static_cast<size_t>(o->nameLen));
    p.targetAvailable = o->connection == RR_Connected;
    p.adapterPath = "\\\\?\\RANDR#" + name + "#" + std::to_string(impl_->screen);
    p.monitorPath = std::string();
    if (edidAtom != None) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* e = nullptr;
      if (XRRGetOutputProperty(dpy_, r->outputs[i], edidAtom, 0, 64, False, False, AnyPropertyType, &type, &format, &n,
                               &after, &e) == Success &&
          format == 8 && n >= 12) {
        unsigned maker = (e[8] << 8) | e[9];
        char id[16];
        std::snprintf(id, sizeof id, "%c%c%c%04X", '@' + ((maker >> 10) & 31), '@' + ((maker >> 5) & 31),
                      '@' + (maker & 31), e[10] | (e[11] << 8));
        p.monitorPath = std::string("\\\\?\\DISPLAY#") + id + "#" + name;
      }
      if (e != nullptr) XFree(e);
    }
    p.technology = TechnologyOf(name);
    if (p.active) {
      CrtcPtr c = impl_->Crtc(r.get(), o->crtc);
      if (c) {
        p.sourceName = name;
        p.hasSourceMode = c->mode != None;
        p.width = c->width;
        p.height = c->height;
        p.x = c->x;
        p.y = c->y;
      }
    }
    p.targetId = static_cast<uint32_t>(r->outputs[i]);
    out.push_back(std::move(p));
  }
  return true;
}

int RandrBackend::ApplyAlone(const DisplayPath& path) {
  ResPtr r = impl_->Resources();
  if (!r) return EIO;
  auto output = static_cast<RROutput>(path.targetId);
  OutPtr o = impl_->Output(r.get(), output);
  if (!o) return ENODEV;
  RRMode mode = None;
  if (o->crtc != None) {
    CrtcPtr c = impl_->Crtc(r.get(), o->crtc);
    if (c) mode = c->mode;
  }
  if (mode == None && o->nmode > 0) mode = o->modes[0];  // the preferred modes come first
  if (mode == None) return EINVAL;
  const XRRModeInfo* info = impl_->Mode(r.get(), mode);
  if (info == nullptr) return EINVAL;
  impl_->StoreIfNone();
  Placed p;
  p.output.assign(o->name, static_cast<size_t>(o->nameLen));
  p.mode = mode;
  p.width = info->width;
  p.height = info->height;
  p.primary = true;
  return impl_->ApplyPlaced({p});
}

int RandrBackend::ApplyActive(const std::vector<DisplayPath>& keep) {
  ResPtr r = impl_->Resources();
  if (!r) return EIO;
  XGrabServer(dpy_);
  bool ok = true;
  for (int i = 0; i < r->noutput; ++i) {
    bool kept = std::any_of(keep.begin(), keep.end(), [&](const DisplayPath& p) { return p.targetId == r->outputs[i]; });
    if (kept) continue;
    OutPtr o = impl_->Output(r.get(), r->outputs[i]);
    if (o && o->crtc != None) ok = impl_->Disable(r.get(), o->crtc) && ok;
  }
  impl_->FitScreen();
  XUngrabServer(dpy_);
  XSync(dpy_, False);
  return ok ? 0 : EIO;
}

bool RandrBackend::ChangeMode(const std::string& name, uint32_t width, uint32_t height, uint32_t rate) {
  ResPtr r = impl_->Resources();
  if (!r || width == 0 || height == 0) return false;
  for (int i = 0; i < r->noutput; ++i) {
    OutPtr o = impl_->Output(r.get(), r->outputs[i]);
    if (!o || name != std::string(o->name, static_cast<size_t>(o->nameLen)) || o->crtc == None) continue;
    RROutput output = r->outputs[i];
    RRMode mode = None;
    for (int m = 0; m < o->nmode && mode == None; ++m) {
      const XRRModeInfo* info = impl_->Mode(r.get(), o->modes[m]);
      if (info && info->width == width && info->height == height &&
          (rate == 0 || std::fabs(RefreshOf(*info) - rate) < 1.0)) {
        mode = o->modes[m];
      }
    }
    if (mode == None) {
      if (rate == 0) return false;
      // A mode this output does not list yet: CVT timings, added to the output.
      struct libxcvt_mode_info* cvt = libxcvt_gen_mode_info(static_cast<int>(width), static_cast<int>(height),
                                                            static_cast<float>(rate), false, false);
      if (cvt == nullptr) return false;
      char modeName[64];
      std::snprintf(modeName, sizeof modeName, "%ux%u_%u", width, height, rate);
      XRRModeInfo info{};
      info.width = cvt->hdisplay;
      info.height = cvt->vdisplay;
      info.dotClock = cvt->dot_clock * 1000;
      info.hSyncStart = cvt->hsync_start;
      info.hSyncEnd = cvt->hsync_end;
      info.hTotal = cvt->htotal;
      info.vSyncStart = cvt->vsync_start;
      info.vSyncEnd = cvt->vsync_end;
      info.vTotal = cvt->vtotal;
      info.name = modeName;
      info.nameLength = static_cast<unsigned>(std::strlen(modeName));
      if (cvt->mode_flags & LIBXCVT_MODE_FLAG_HSYNC_POSITIVE) info.modeFlags |= RR_HSyncPositive;
      if (cvt->mode_flags & LIBXCVT_MODE_FLAG_HSYNC_NEGATIVE) info.modeFlags |= RR_HSyncNegative;
      if (cvt->mode_flags & LIBXCVT_MODE_FLAG_VSYNC_POSITIVE) info.modeFlags |= RR_VSyncPositive;
      if (cvt->mode_flags & LIBXCVT_MODE_FLAG_VSYNC_NEGATIVE) info.modeFlags |= RR_VSyncNegative;
      std::free(cvt);
      mode = XRRCreateMode(dpy_, impl_->root, &info);
      if (mode == None) return false;
      XRRAddOutputMode(dpy_, output, mode);
      XSync(dpy_, False);
      r = impl_->Resources();
      if (!r) return false;
    }
    CrtcPtr c = impl_->Crtc(r.get(), o->crtc);
    if (!c) return false;
    XGrabServer(dpy_);
    int sw = DisplayWidth(dpy_, impl_->screen), sh = DisplayHeight(dpy_, impl_->screen);
    unsigned needW = static_cast<unsigned>(c->x) + width, needH = static_cast<unsigned>(c->y) + height;
    if (needW > static_cast<unsigned>(sw) || needH > static_cast<unsigned>(sh)) {
      impl_->SetScreenSize(std::max<unsigned>(needW, static_cast<unsigned>(sw)),
                           std::max<unsigned>(needH, static_cast<unsigned>(sh)));
      r = impl_->Resources();
    }
    bool ok = r && impl_->Enable(r.get(), o->crtc, c->x, c->y, mode, c->rotation, output);
    if (ok) impl_->FitScreen();
    XUngrabServer(dpy_);
    XSync(dpy_, False);
    return ok;
  }
  return false;
}

int RandrBackend::ApplyDatabase() {
  auto stored = impl_->ReadStored();
  if (!stored || stored->empty()) {
    if (stored) XDeleteProperty(dpy_, impl_->root, impl_->StoreAtom());
    return ApplyExtend();
  }
  int rc = impl_->ApplyPlaced(*stored);
  if (rc == 0) {
    XDeleteProperty(dpy_, impl_->root, impl_->StoreAtom());
    XSync(dpy_, False);
  }
  return rc;
}

int RandrBackend::ApplyExtend() {
  ResPtr r = impl_->Resources();
  if (!r) return EIO;
  std::vector<Placed> wanted;
  int x = 0;
  for (int i = 0; i < r->noutput; ++i) {
    OutPtr o = impl_->Output(r.get(), r->outputs[i]);
    if (!o || o->connection != RR_Connected || o->nmode == 0) continue;
    const XRRModeInfo* info = impl_->Mode(r.get(), o->modes[0]);
    if (info == nullptr) continue;
    Placed p;
    p.output.assign(o->name, static_cast<size_t>(o->nameLen));
    p.mode = o->modes[0];
    p.width = info->width;
    p.height = info->height;
    p.x = x;
    p.primary = wanted.empty();
    x += static_cast<int>(info->width);
    wanted.push_back(p);
  }
  if (wanted.empty()) return ENODEV;
  return impl_->ApplyPlaced(wanted);
}

std::optional<AdvancedColor> RandrBackend::ReadAdvancedColor(const DisplayPath&) { return AdvancedColor{}; }

bool RandrBackend::SetAdvancedColor(const DisplayPath&, bool) { return false; }

void RandrBackend::SleepMs(int64_t ms) { Sys::GetClock().SleepMs(ms); }

}  // namespace Pylonar::DisplayTopo
