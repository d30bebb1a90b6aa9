// Cursor pictures for pointer reports: straight-alpha BGRA pixels (0xAARRGGBB) with a hot spot,
// the size the cursor should have on screen, shrinking by area averaging, and the last-report
// bookkeeping of a capture source.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stream/capture_source.h"

namespace Pylonar::Stream {

struct CursorPicture {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0, hotX = 0, hotY = 0;
};

namespace CursorShape {

// Area-average reduction to at most `target` pixels a side; true when the picture was shrunk.
bool Shrink(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height, int32_t& hotX, int32_t& hotY,
            int32_t target);
// Premultiplied ARGB (as the X server hands cursor images out) to straight alpha.
uint32_t Unpremultiply(uint32_t argb);
// The cursor size for a base size and a DPI: DPI x base / 96 from 48 DPI on, else the base.
// A base outside 16..256 counts as 32.
int32_t TargetSizeFor(int32_t baseSize, int32_t dpi);

// Pointer shapes in the duplication layouts: 1 monochrome (AND mask over XOR mask, 1 bit per
// pixel, twice the height), 2 colour (BGRA as is), 4 masked colour. Types 1 and 4 get a white
// outline around their inverting pixels, which are then drawn black.
bool ConvertPointerShape(int32_t type, const uint8_t* data, int32_t width, int32_t height, int32_t pitch,
                         CursorPicture& out);

}  // namespace CursorShape

// The from-the-cursor pointer reports of a source: a new shape when the cursor or its target
// size changed, a position report when position or visibility changed, nothing otherwise.
class PointerTracker {
 public:
  // `build` makes the shape of the current cursor (false: no shape).
  bool Update(int32_t x, int32_t y, bool visible, uint64_t cursorId, int32_t target,
              const std::function<bool(CursorPicture&)>& build, PointerReport& out);
  // Forget the cursor and the last report (after a source change).
  void Reset();

 private:
  uint64_t lastCursor_ = 0;
  bool haveCursor_ = false;
  int32_t lastTarget_ = -1;
  int32_t lastX_ = -1, lastY_ = -1, lastVisible_ = -1;
  CursorPicture shape_;
};

}  // namespace Pylonar::Stream
