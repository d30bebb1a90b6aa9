// Screen capture in a Wayland session: a screen cast of the desktop portal read from its
// PipeWire stream (shared-memory buffers, damage and cursor metadata where the stream has
// them), a wlroots compositor's own screen copies where its portal gives no stream, and the
// screen back end that registers them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/colour_convert.h"

namespace Pylonar::Stream {

class CaptureSource;

// Registers the screen-cast back end when this is a Wayland session (the screen-cast portal,
// GNOME's screen cast or the compositor's screen copies; a session that offers none of them
// refuses the capture with NoDesktopCapture); false (nothing registered) otherwise. The portal's restore token is kept with
// Platform::Wayland::SetTokenStore's store.
bool RegisterPipeWireBackend();

// The screen copies of the compositor's output `target` (its first for -1).
std::unique_ptr<CaptureSource> MakeScreenCopySource(int32_t target);

// A row of 32-bit pixels in one of PYLONAR_PW_*'s layouts as opaque-where-unsaid BGRA.
void CopyBgraRow(uint32_t* dst, const uint8_t* src, int32_t n, int format);
// The capture size's top-left part of a BGRA canvas `width` pixels wide.
SourcePicture CanvasPicture(const std::vector<uint32_t>& canvas, int32_t width, int32_t capW, int32_t capH);

}  // namespace Pylonar::Stream
