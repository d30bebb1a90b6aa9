/*
 * Turns raw pointer shapes into straight-alpha pictures, scales them down, and decides whether a
 * poll of the pointer is worth a report. ConvertPointerShape flags inverting pixels in a side
 * array, and Outline then gives them their final colours. PointerTracker::Update gets a picture
 * from the caller's build callback, passes it through Shrink and keeps it in shape_. A report's
 * pixels point into shape_, so they must be used before a later shape replaces it or the tracker
 * goes away.
 */
#include "stream/cursor_shape.h"

#include <algorithm>
#include <cmath>

namespace Pylonar::Stream {
namespace CursorShape {

bool Shrink(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height, int32_t& hotX, int32_t& hotY,
            int32_t target) {
  if (target < 1 || width < 1 || height < 1) return false;
  if (width <= target && height <= target) return false;
  if (pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return false;
  // One factor from the longer side keeps the proportions, and the max below keeps a thin side at
  // one pixel: 100x3 to target 10 gives f = 0.1, so width 10 and height int(0.3 + 0.5) = 0, raised
  // to 1.
  const double f = static_cast<double>(target) / std::max(width, height);
  const int32_t nw = std::max(1, static_cast<int32_t>(f * width + 0.5));
  const int32_t nh = std::max(1, static_cast<int32_t>(f * height + 0.5));
  std::vector<uint32_t> out(static_cast<size_t>(nw) * nh, 0);
  auto channel = [](double v) -> uint32_t {
    if (v > 255.0) return 255;
    if (v < 0.0) return 0;
    return static_cast<uint32_t>(v + 0.5);
  };
  for (int32_t j = 0; j < nh; ++j) {
    // Source rows behind output row j, with a 64-bit product against overflow. From 48 to 32, j =
    // 0 covers row 0 and j = 1 covers rows 1 and 2, so blocks meet without gaps.
    int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(j) * height / nh);
    int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(static_cast<int64_t>(j + 1) * height / nh));
    y1 = std::min(y1, height);
    for (int32_t i = 0; i < nw; ++i) {
      int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(i) * width / nw);
      int32_t x1 = std::max(x0 + 1, static_cast<int32_t>(static_cast<int64_t>(i + 1) * width / nw));
      x1 = std::min(x1, width);
      double sa = 0, sb = 0, sg = 0, sr = 0;
      int count = 0;
      for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
          uint32_t p = pixels[static_cast<size_t>(y) * width + x];
          double a = ((p >> 24) & 0xFF) / 255.0;
          sa += a;
          // Weighting by alpha keeps the hidden colour of transparent pixels from bleeding into
          // the edges.
          sb += a * (p & 0xFF);
          sg += a * ((p >> 8) & 0xFF);
          sr += a * ((p >> 16) & 0xFF);
          ++count;
        }
      }
      uint32_t v = 0;
      // Alpha is averaged over the whole block, colour over the alpha sum, which must not be zero.
      // Opaque white beside one transparent pixel: sa = 1, count = 2, alpha 127.5 rounds to 0x80
      // and colour stays 255.
      if (count >= 1 && sa > 0) {
        v = (channel(255.0 * (sa / count)) << 24) | (channel(sr / sa) << 16) | (channel(sg / sa) << 8) |
            channel(sb / sa);
      }
      out[static_cast<size_t>(j) * nw + i] = v;
    }
  }
  pixels.swap(out);
  hotX = static_cast<int32_t>(f * hotX);
  hotY = static_cast<int32_t>(f * hotY);
  width = nw;
  height = nh;
  return true;
}

uint32_t Unpremultiply(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 0) return 0;
  if (a == 255) return p;
  // Adding a / 2 rounds to nearest: alpha 0x80 with colour 0x40 gives (64 * 255 + 64) / 128 = 128.
  // The cap catches colour bytes larger than their alpha.
  auto ch = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (ch((p >> 16) & 0xFF) << 16) | (ch((p >> 8) & 0xFF) << 8) | ch(p & 0xFF);
}

int32_t TargetSizeFor(int32_t baseSize, int32_t dpi) {
  int32_t base = (baseSize < 16 || baseSize > 256) ? 32 : baseSize;
  if (dpi >= 48) return dpi * base / 96;
  return base;
}

namespace {
constexpr uint32_t Invert = 0x00FFFFFFu;  // marker for inverting pixels until the outline pass
constexpr uint32_t Transparent = 0;
constexpr uint32_t White = 0xFFFFFFFFu;
constexpr uint32_t Black = 0xFF000000u;

// Needs one `inverting` entry per pixel. White goes to fully transparent pixels with an inverting
// one among their eight neighbours; the picture does not grow, so a border pixel gets no outline
// on its outer side.
void Outline(CursorPicture& pic, const std::vector<uint8_t>& inverting) {
  const int32_t w = pic.width, h = pic.height;
  std::vector<uint32_t> out = pic.pixels;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      if (inverting[i] || pic.pixels[i] != Transparent) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          int32_t nx = x + dx, ny = y + dy;
          if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h && inverting[static_cast<size_t>(ny) * w + nx])
            near = true;
        }
      if (near) out[i] = White;
    }
  }
  for (size_t i = 0; i < out.size(); ++i)
    if (inverting[i]) out[i] = Black;
  pic.pixels.swap(out);
}
}  // namespace

bool ConvertPointerShape(int32_t type, const uint8_t* data, int32_t width, int32_t height, int32_t pitch,
                         CursorPicture& out) {
  if (!data || width < 1 || height < 1 || pitch < 1) return false;
  // Bad arguments above leave `out` untouched, while later failures leave it empty. The hot spot
  // stays 0 for the caller to fill in.
  out = CursorPicture{};
  if (type == 2 || type == 4) {
    if (pitch < width * 4) return false;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height);
    std::vector<uint8_t> inverting(out.pixels.size(), 0);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = data + static_cast<size_t>(y) * pitch;
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* q = row + x * 4;
        uint32_t p = q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24);
        size_t i = static_cast<size_t>(y) * width + x;
        if (type == 2) {
          out.pixels[i] = p;
        } else if ((p >> 24) == 0) {
          // In type 4 the top byte is a mask, not alpha: 0 means the colour replaces the screen,
          // so bytes 10, 20, 30, 0 become 0xFF1E140A.
          out.pixels[i] = p | 0xFF000000u;
        } else if (p & 0x00FFFFFFu) {
          out.pixels[i] = Invert;
          inverting[i] = 1;
        } else {
          out.pixels[i] = Transparent;
        }
      }
    }
    if (type == 4) Outline(out, inverting);
    return true;
  }
  if (type == 1) {
    // The height counts both masks, so a 32-row cursor arrives with height 64 and its XOR row y
    // lies at y + h.
    const int32_t h = height / 2;
    if (h < 1 || pitch * 8 < width) return false;
    out.width = width;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(width) * h);
    std::vector<uint8_t> inverting(out.pixels.size(), 0);
    // The leftmost pixel is the highest bit: x = 15 reads byte 1, shift 0.
    auto bit = [&](int32_t row, int32_t x) { return (data[static_cast<size_t>(row) * pitch + x / 8] >> (7 - x % 8)) & 1; };
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        int a = bit(y, x), xr = bit(y + h, x);
        size_t i = static_cast<size_t>(y) * width + x;
        if (a && xr) {
          out.pixels[i] = Invert;
          inverting[i] = 1;
        } else if (a) {
          out.pixels[i] = Transparent;
        } else {
          out.pixels[i] = xr ? White : Black;
        }
      }
    }
    Outline(out, inverting);
    return true;
  }
  return false;
}

}  // namespace CursorShape

bool PointerTracker::Update(int32_t x, int32_t y, bool visible, uint64_t cursorId, int32_t target,
                            const std::function<bool(CursorPicture&)>& build, PointerReport& out) {
  bool newShape = false;
  // A hidden pointer never triggers a build; a cursor that changed meanwhile is picked up once it
  // is visible again.
  if (visible && (!haveCursor_ || cursorId != lastCursor_ || target != lastTarget_)) {
    // Stored before the build, so a failed build is not retried until the cursor or target changes
    // or Reset is called.
    haveCursor_ = true;
    lastCursor_ = cursorId;
    lastTarget_ = target;
    CursorPicture pic;
    if (build && build(pic) && pic.width > 0 && pic.height > 0) {
      CursorShape::Shrink(pic.pixels, pic.width, pic.height, pic.hotX, pic.hotY, target);
      shape_ = std::move(pic);
      newShape = true;
    }
  }
  const int32_t vis = visible ? 1 : 0;
  // lastVisible_ is -1 before the first report and vis is 0 or 1, so the first call reports
  // whatever the position.
  const bool same = x == lastX_ && y == lastY_ && vis == lastVisible_;
  lastX_ = x;
  lastY_ = y;
  lastVisible_ = vis;
  if (!newShape && same) return false;
  out = PointerReport{};
  out.x = x;
  out.y = y;
  out.visible = vis;
  if (newShape) {
    // Borrowed from shape_, not copied. Position-only reports leave the pixels null.
    out.pixels = shape_.pixels.data();
    out.width = shape_.width;
    out.height = shape_.height;
    out.hotX = shape_.hotX;
    out.hotY = shape_.hotY;
  }
  return true;
}

// Leaves shape_ alone; clearing haveCursor_ is enough to make the next visible Update build again,
// even for the same cursor id.
void PointerTracker::Reset() {
  haveCursor_ = false;
  lastTarget_ = -1;
  lastX_ = lastY_ = lastVisible_ = -1;
}

}  // namespace Pylonar::Stream
