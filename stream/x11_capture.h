// Screen and window capture on X11: the monitor source (XShm pictures on XDamage change, with
// XGetImage as the fallback grab), window capture through XComposite, pointer reports through
// XFixes, and the screen back end that registers them.
#pragma once

#include <cstdint>

#include "stream/capture_source.h"

namespace Pylonar::Stream {

// Registers the X11 screen back end (called from RegisterBackends).
void RegisterX11Backend();

// The fitted target rectangle of a w x h picture inside a D x E destination, aspect kept,
// centred at even offsets.
Rect FitRect(int32_t w, int32_t h, int32_t D, int32_t E);
// The desktop rectangle the whole capture stands for when the picture rectangle `pic` of the
// capture (capW x capH) shows a window whose bounds are `bounds`.
Rect ViewFromPicture(const Rect& pic, const Rect& bounds, int32_t capW, int32_t capH);

}  // namespace Pylonar::Stream
