#include "main/rdp/dib.h"

#include <cstring>
#include <limits>

namespace Pylonar::Rdp {
namespace {

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace

std::vector<uint8_t> Dib::Encode(const BgraPicture& pic) {
  size_t row = static_cast<size_t>(pic.Width) * 4;
  std::vector<uint8_t> out(40 + row * pic.Height, 0);
  Put32(out, 0, 40);
  Put32(out, 4, static_cast<uint32_t>(pic.Width));
  Put32(out, 8, static_cast<uint32_t>(pic.Height));  // positive = bottom-up
  out[12] = 1;                                        // planes
  out[14] = 32;                                       // bits a pixel
  Put32(out, 20, static_cast<uint32_t>(row * pic.Height));
  for (int32_t y = 0; y < pic.Height; ++y)
    std::memcpy(out.data() + 40 + row * (pic.Height - 1 - y), pic.Pixels.data() + row * y, row);
  return out;
}

std::optional<BgraPicture> Dib::Decode(const std::vector<uint8_t>& b) {
  if (b.size() < MinBytes || b.size() > MaxBytes) return std::nullopt;
  uint32_t header = U32(b.data());
  if (header < 40 || header > b.size()) return std::nullopt;
  int32_t w = static_cast<int32_t>(U32(b.data() + 4));
  int32_t h = static_cast<int32_t>(U32(b.data() + 8));
  uint16_t bits = static_cast<uint16_t>(b[14] | (b[15] << 8));
  uint32_t compression = U32(b.data() + 16);
  uint32_t colours = U32(b.data() + 32);
  if (w <= 0 || h == 0 || h == std::numeric_limits<int32_t>::min()) return std::nullopt;
  if (!(bits == 32 || bits == 24) || !(compression == 0 || (compression == 3 && bits == 32))) return std::nullopt;
  bool topDown = h < 0;
  int64_t hh = topDown ? -int64_t{h} : h;
  size_t offset = header + (compression == 3 && header == 40 ? 12 : 0) + size_t{colours} * 4;
  size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  if (offset > b.size() || (b.size() - offset) / stride < static_cast<size_t>(hh)) return std::nullopt;
  BgraPicture pic;
  pic.Width = w;
  pic.Height = static_cast<int32_t>(hh);
  pic.Pixels.resize(static_cast<size_t>(w) * 4 * hh);
  for (int64_t y = 0; y < hh; ++y) {
    const uint8_t* src = b.data() + offset + stride * (topDown ? y : hh - 1 - y);
    uint8_t* dst = pic.Pixels.data() + static_cast<size_t>(w) * 4 * y;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = src + x * (bits / 8);
      dst[4 * x] = s[0];
      dst[4 * x + 1] = s[1];
      dst[4 * x + 2] = s[2];
      dst[4 * x + 3] = 0xFF;  // clipboard pictures are opaque
    }
  }
  return pic;
}

}  // namespace Pylonar::Rdp
