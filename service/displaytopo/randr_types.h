// Owning pointers of the RandR replies, and the error handler that keeps a refused request
// from ending the process (Xlib's default handler exits).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace Pylonar::DisplayTopo {

inline int IgnoreXError(Display*, XErrorEvent*) { return 0; }

struct ResFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using ResPtr = std::unique_ptr<XRRScreenResources, ResFree>;
using OutPtr = std::unique_ptr<XRROutputInfo, OutFree>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, CrtcFree>;

}  // namespace Pylonar::DisplayTopo
