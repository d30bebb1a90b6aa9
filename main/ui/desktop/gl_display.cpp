/*
 * Asks the X server for three direct-rendering extensions and reports software only when it has
 * none, over a connection opened and closed within the call.
 */
#include "main/ui/desktop/gl_display.h"

#include <X11/Xlib.h>

namespace Pylonar::UI {

bool SoftwareOnlyGlDisplay(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool direct = false;
  for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(d, extension, &opcode, &event, &error)) direct = true;
  }
  XCloseDisplay(d);
  return !direct;
}

}  // namespace Pylonar::UI
