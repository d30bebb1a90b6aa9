// Framebuffer updates: Raw, CopyRect, Hextile, Tight (zlib streams and JPEG), ZRLE and the
// cursor, desktop-size and last-rectangle pseudo-encodings. Every rectangle, tile and
// subrectangle is checked against the framebuffer before a pixel is written, compressed
// data may expand only to what its rectangle can hold, and the damage reported to the owner
// always lies inside the framebuffer of the moment.
#include <turbojpeg.h>

#include <algorithm>
#include <climits>

#include "main/vnc/rfb_client.h"
#include "main/vnc/rfb_internal.h"

namespace Pylonar::Vnc {

namespace {

// Reads a framebuffer update rectangle by rectangle and writes the pixels into framebuffer_, which
// holds width_ pixels per row. ReadUpdate handles the pseudo-encodings first, checks the remaining
// rectangles against the current size and hands each to its decoder. A decoder has to consume
// exactly its own bytes, because the next rectangle header follows directly; bad data throws
// Protocol. The Tight and ZRLE inflaters live in impl_ and carry their zlib state from one
// rectangle to the next, while the scratch buffer there is shared by both. One bounding box of the
// damage goes to the listener after the last rectangle.
std::string Num(int64_t v) { return std::to_string(v); }

// Compressed ZRLE data is read and inflated in blocks of this size, so that what the client
// holds follows what has arrived rather than what the server declared.
constexpr size_t ZrleBlock = 64 * 1024;

// The size a JPEG image declares in its header, or false when the header does not parse.
bool JpegSize(const uint8_t* data, size_t size, int* width, int* height) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  int sub = 0, cs = 0;
  // Only the header is parsed here, so the caller can compare sizes before any pixel memory is
  // needed.
  bool ok = tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), width, height, &sub, &cs) == 0;
  tjDestroy(tj);
  return ok;
}

}  // namespace

void RfbClient::Resize(int width, int height) {
  // An unchanged size keeps the picture and raises no Resized event.
  if (width == width_ && height == height_) return;
  // The area is bound as well as the sides: 16384 x 4097 passes both side checks and is still
  // refused. The throw comes before any member changes, so the old size and pixels stay
  // consistent.
  if (width > MaxSide || height > MaxSide || int64_t(width) * height > MaxPixels) {
    throw Protocol("The server asked for a desktop of " + Num(width) + " x " + Num(height) + ", which is too large.");
  }
  width_ = width;
  height_ = height;
  framebuffer_.assign(size_t(width) * size_t(height), 0);
  if (listener_) listener_->Resized(width, height);
}

// Does no clipping: the caller must have checked that the rectangle lies inside the framebuffer.
void RfbClient::Fill(int x, int y, int w, int h, uint32_t colour) {
  for (int r = 0; r < h; ++r) {
    uint32_t* row = framebuffer_.data() + size_t(y + r) * size_t(width_) + size_t(x);
    std::fill(row, row + w, colour);
  }
}

bool RfbClient::ReadUpdate() {
  Skip(1);
  int count = ReadU16();
  // Kept for the return value, which compares the size before and after the whole update; a change
  // that is undone within the update returns false.
  int w0 = width_, h0 = height_;
  // The box starts out empty, with left above right, so an update without pixels fails the test at
  // the end. The same test drops damage cut away by a resize: a box from 32 to 48 cut to a width
  // of 8 has right 8 and left 32.
  int left = INT_MAX, top = INT_MAX, right = 0, bottom = 0;
  // A new size replaces the framebuffer: what was damaged so far is cut to it.
  auto resize = [&](int w, int h) {
    Resize(w, h);
    right = std::min<int>(right, width_);
    bottom = std::min<int>(bottom, height_);
  };
  for (int i = 0; i < count; ++i) {
    int x = ReadU16(), y = ReadU16(), w = ReadU16(), h = ReadU16();
    int32_t enc = ReadU32();
    // The last-rectangle marker ends the update early, whatever count announced.
    if (enc == -224) break;
    if (enc == -308) {
      canResize_ = true;
      int screens = ReadU8();
      // The screen list, 16 bytes per screen after three bytes of padding, is read past even when
      // the size is not applied, or the next header would be read from its middle.
      Skip(3 + 16ull * uint64_t(screens));
      // Here x holds the reason and y the status. With x = 1 and y not 0 the client's own resize
      // request was refused, so w and h must not be applied.
      if (!(x == 1 && y != 0)) resize(w, h);
      continue;
    }
    // For a cursor x and y are the hotspot, not a place on the desktop, so it is handled before
    // the bounds check.
    if (enc == -239) {
      DecodeCursor(x, y, w, h);
      continue;
    }
    if (enc == -223) {
      resize(w, h);
      continue;
    }
    // The four values are 16 bits wide, so the sums cannot overflow an int. The check uses the
    // size of the moment, including a resize earlier in the same update.
    if (x + w > width_ || y + h > height_) {
      throw Protocol("A rectangle of " + Num(w) + " x " + Num(h) + " at " + Num(x) + ", " + Num(y) +
                     " lies outside the desktop of " + Num(width_) + " x " + Num(height_) + ".");
    }
    switch (enc) {
      case 0:
        DecodeRaw(x, y, w, h);
        break;
      case 1:
        DecodeCopyRect(x, y, w, h);
        break;
      case 5:
        DecodeHextile(x, y, w, h);
        break;
      case 7:
        DecodeTight(x, y, w, h);
        break;
      case 16:
        DecodeZrle(x, y, w, h);
        break;
      default:
        throw Protocol("Unsupported encoding " + Num(enc) + ".");
    }
    {
      std::lock_guard<std::mutex> g(statsLock_);
      // Reached only when the decoder did not throw; pseudo-encodings are not counted.
      ++rectCounts_[enc];
    }
    // An empty rectangle would otherwise stretch the box to its position without having drawn
    // anything.
    if (w > 0 && h > 0) {
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + w);
      bottom = std::max(bottom, y + h);
    }
  }
  if (right > left && bottom > top && listener_) listener_->Damaged(left, top, right - left, bottom - top);
  return width_ != w0 || height_ != h0;
}

void RfbClient::DecodeRaw(int x, int y, int w, int h) {
  auto& row = impl_->row;
  // The row buffer is kept between calls and starts at 16384 bytes, enough for 4096 pixels, so
  // small rectangles and raw Hextile tiles do not reallocate it.
  if (row.size() < size_t(w) * 4) row.resize(std::max<size_t>(size_t(w) * 4, 16384));
  for (int r = 0; r < h; ++r) {
    ReadFully(row.data(), size_t(w) * 4);
    uint32_t* out = framebuffer_.data() + size_t(y + r) * size_t(width_) + size_t(x);
    // The wire order is blue, green, red and an unused byte, while Pixel takes red first.
    for (int c = 0; c < w; ++c) out[c] = Pixel(row[c * 4 + 2], row[c * 4 + 1], row[c * 4]);
  }
}

void RfbClient::DecodeCopyRect(int x, int y, int w, int h) {
  int sx = ReadU16(), sy = ReadU16();
  if (sx + w > width_ || sy + h > height_) {
    throw Protocol("A copied rectangle's source at " + Num(sx) + ", " + Num(sy) + " lies outside the desktop.");
  }
  if (w == 0 || h == 0) return;  // nothing to move, and an empty desktop has no pixels at all
  auto line = [&](int r) {
    uint32_t* base = framebuffer_.data();
    std::memmove(base + size_t(y + r) * size_t(width_) + size_t(x), base + size_t(sy + r) * size_t(width_) + size_t(sx),
                 size_t(w) * 4);
  };
  // When the source lies above the target, rows are copied from the bottom up. With sy = 0, y = 1
  // and h = 3, going down would overwrite row 1 before it is read as a source. Overlap within a
  // row is left to memmove.
  if (sy < y) {
    for (int r = h - 1; r >= 0; --r) line(r);
  } else {
    for (int r = 0; r < h; ++r) line(r);
  }
}

void RfbClient::DecodeHextile(int x, int y, int w, int h) {
  // Both colours live outside the tile loops, because a tile that does not set them takes over
  // those of an earlier tile in the rectangle.
  uint32_t bg = 0xFF000000u, fg = 0xFFFFFFFFu;
  auto readPixel = [&] {
    uint8_t p[4];
    ReadFully(p, 4);
    return Pixel(p[2], p[1], p[0]);
  };
  for (int ty = y; ty < y + h; ty += 16) {
    int th = std::min(16, y + h - ty);
    for (int tx = x; tx < x + w; tx += 16) {
      int tw = std::min(16, x + w - tx);
      uint8_t sub = ReadU8();
      // A raw tile ignores the remaining bits and leaves both colours as they were.
      if (sub & 0x01) {
        DecodeRaw(tx, ty, tw, th);
        continue;
      }
      if (sub & 0x02) bg = readPixel();
      Fill(tx, ty, tw, th, bg);
      if (sub & 0x04) fg = readPixel();
      if (sub & 0x08) {
        int n = ReadU8();
        for (int k = 0; k < n; ++k) {
          uint32_t colour = (sub & 0x10) ? readPixel() : fg;
          uint8_t xy = ReadU8(), wh = ReadU8();
          // Each byte packs two 4-bit values, and sizes are stored less one. xy = 0xF0 with wh =
          // 0x00 is one pixel at column 15, which fits a 16-pixel tile but is refused in one 8
          // pixels wide.
          int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
          if (sx + sw > tw || sy + sh > th) throw Protocol("A Hextile subrectangle lies outside its tile.");
          Fill(tx + sx, ty + sy, sw, sh, colour);
        }
      }
    }
  }
}

// Seven bits per byte, lowest first, with the top bit announcing another byte; 300 arrives as 0xAC
// 0x02. A third byte counts with all eight bits, so the result stays below 4 MiB.
uint32_t RfbClient::ReadCompactLength() {
  uint32_t b = ReadU8();
  uint32_t len = b & 0x7F;
  if (b & 0x80) {
    b = ReadU8();
    len |= (b & 0x7F) << 7;
    if (b & 0x80) len |= uint32_t(ReadU8()) << 14;
  }
  return len;
}

void RfbClient::ReadTightData(int stream, size_t n, std::vector<uint8_t>& out) {
  out.resize(n);
  // Fewer than 12 bytes come uncompressed, with no length in front, and do not touch the zlib
  // stream.
  if (n < 12) {
    ReadFully(out.data(), n);
    return;
  }
  uint32_t m = ReadCompactLength();
  auto& in = impl_->scratch;
  in.resize(m);
  ReadFully(in.data(), m);
  auto& inf = impl_->tight[stream];
  // Created on first use or after a reset, and otherwise kept, since later data of a stream can
  // refer back to earlier data.
  if (!inf) inf = std::make_unique<Inflater>();
  inf->Feed(in.data(), m);
  size_t got = 0;
  while (got < n) {
    size_t k = inf->Take(out.data() + got, n - got);
    // No output before n bytes are there means the input has run out; looping on would never end.
    if (k == 0) throw Protocol("Tight data ended early.");
    got += k;
  }
}

void RfbClient::DecodeTight(int x, int y, int w, int h) {
  uint8_t control = ReadU8();
  // The low four bits reset streams, and they apply to every type, so this comes before the fill
  // and JPEG branches return.
  for (int s = 0; s < 4; ++s) {
    if (control & (1 << s)) impl_->tight[s].reset();
  }
  int type = control >> 4;
  auto at = [&](int c, int r) -> uint32_t& { return framebuffer_[size_t(y + r) * size_t(width_) + size_t(x + c)]; };
  if (type == 8) {
    uint8_t p[3];
    ReadFully(p, 3);
    // Tight colours are three bytes with red first, unlike the blue-first pixels of Raw and
    // Hextile.
    Fill(x, y, w, h, Pixel(p[0], p[1], p[2]));
    return;
  }
  if (type == 9) {
    uint32_t len = ReadCompactLength();
    std::vector<uint8_t> jpeg(len);
    ReadFully(jpeg.data(), len);
    // The image must be the rectangle's size before anything is decoded or allocated for it.
    int jw = 0, jh = 0;
    if (!JpegSize(jpeg.data(), jpeg.size(), &jw, &jh)) throw Protocol("A JPEG rectangle could not be decoded.");
    if (jw != w || jh != h) {
      throw Protocol("A JPEG image of " + Num(jw) + " x " + Num(jh) + " was sent for a rectangle of " + Num(w) + " x " +
                     Num(h) + ".");
    }
    std::optional<std::vector<uint32_t>> px;
    if (listener_) px = listener_->DecodeJpeg(jpeg.data(), jpeg.size());
    // The listener's result is checked too, because the copy below reads w * h pixels from it.
    // Without a listener there is no decoder and the rectangle fails.
    if (!px || px->size() < size_t(w) * size_t(h)) throw Protocol("A JPEG rectangle could not be decoded.");
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) at(c, r) = (*px)[size_t(r) * size_t(w) + size_t(c)] | 0xFF000000u;
    }
    return;
  }
  if (type > 9) throw Protocol("Unknown Tight type " + Num(type) + ".");
  // Types 0 to 7 carry the stream in their low two bits, and bit 0x40 says that a filter byte
  // follows: control 0x50 is type 5, stream 1, with a filter byte.
  int stream = type & 3;
  int filter = (control & 0x40) ? ReadU8() : 0;
  std::vector<uint8_t> data;
  size_t pixels = size_t(w) * size_t(h);
  if (filter == 0) {
    ReadTightData(stream, pixels * 3, data);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const uint8_t* p = &data[(size_t(r) * size_t(w) + size_t(c)) * 3];
        at(c, r) = Pixel(p[0], p[1], p[2]);
      }
    }
  } else if (filter == 1) {
    // The byte holds the colour count less one, so n runs from 1 to 256 and fits both arrays.
    int n = ReadU8() + 1;
    uint8_t pal[256 * 3];
    ReadFully(pal, size_t(n) * 3);
    uint32_t palette[256];
    for (int i = 0; i < n; ++i) palette[i] = Pixel(pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]);
    if (n == 2) {
      // Two colours take one bit per pixel, highest bit first, and each row is padded to a whole
      // byte. A width of 9 uses 2 bytes, with pixel 8 in the top bit of the second.
      size_t rowBytes = (size_t(w) + 7) / 8;
      ReadTightData(stream, rowBytes * size_t(h), data);
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
          int bit = (data[size_t(r) * rowBytes + size_t(c) / 8] >> (7 - c % 8)) & 1;
          at(c, r) = palette[bit];
        }
      }
    } else {
      ReadTightData(stream, pixels, data);
      for (int r = 0; r < h; ++r) {
        // Entries from n on are never filled in, so a larger index is held to the last colour:
        // with 3 colours, 200 reads as 2.
        for (int c = 0; c < w; ++c) at(c, r) = palette[std::min<int>(data[size_t(r) * size_t(w) + size_t(c)], n - 1)];
      }
    }
  } else if (filter == 2) {
    ReadTightData(stream, pixels * 3, data);
    std::vector<uint8_t> prev(size_t(w) * 3, 0), cur(size_t(w) * 3, 0);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        for (int k = 0; k < 3; ++k) {
          int left = c > 0 ? cur[size_t(c - 1) * 3 + k] : 0;
          int up = r > 0 ? prev[size_t(c) * 3 + k] : 0;
          int upLeft = (c > 0 && r > 0) ? prev[size_t(c - 1) * 3 + k] : 0;
          // Each channel is predicted as left + up - upLeft, with neighbours outside the rectangle
          // counting as 0. The prediction is clamped, but the sum with the data wraps at 256: 250
          // plus 10 is stored as 4.
          int predicted = std::clamp(left + up - upLeft, 0, 255);
          cur[size_t(c) * 3 + k] = uint8_t(predicted + data[(size_t(r) * size_t(w) + size_t(c)) * 3 + k]);
        }
        at(c, r) = Pixel(cur[size_t(c) * 3], cur[size_t(c) * 3 + 1], cur[size_t(c) * 3 + 2]);
      }
      // The finished row becomes the one above. What is left in cur does no harm, as each entry is
      // written before it is read as a left neighbour.
      std::swap(prev, cur);
    }
  } else {
    throw Protocol("Unknown Tight filter " + Num(filter) + ".");
  }
}

// Returns how many bytes of zrleData belong to this rectangle. The buffer is usually longer and
// keeps older bytes beyond that, so readers must go by the returned count.
size_t RfbClient::InflateZrle(uint32_t length, uint64_t maxOut) {
  if (!impl_->zrle) impl_->zrle = std::make_unique<Inflater>();
  auto& in = impl_->scratch;
  auto& data = impl_->zrleData;
  size_t have = 0;
  for (uint32_t left = length; left > 0;) {
    size_t block = std::min<size_t>(left, ZrleBlock);
    in.resize(block);
    ReadFully(in.data(), block);
    left -= uint32_t(block);
    impl_->zrle->Feed(in.data(), block);
    for (;;) {
      if (data.size() - have < 65536) data.resize(have + 65536);
      size_t k = impl_->zrle->Take(data.data() + have, 65536);
      if (k == 0) break;
      have += k;
      // Checked after each step of at most 64 KiB, so the buffer never grows much past maxOut
      // before the rectangle is refused.
      if (have > maxOut) throw Protocol("A ZRLE rectangle inflates to more than its pixels can hold.");
    }
  }
  return have;
}

void RfbClient::DecodeZrle(int x, int y, int w, int h) {
  uint32_t length = uint32_t(ReadU32());
  // The most a rectangle's tiles can take: per tile a sub-encoding byte and a palette of 127
  // colours, per pixel at most four bytes (a colour and one run-length byte).
  uint64_t tiles = uint64_t((w + 63) / 64) * uint64_t((h + 63) / 64);
  uint64_t maxOut = tiles * (1 + 127 * 3) + uint64_t(w) * uint64_t(h) * 4;
  // Leaves some room for data that does not compress. For a 1 x 1 rectangle maxOut is 386 and the
  // limit 1410, so a huge declared length is refused before any of its data is read.
  if (length > maxOut + maxOut / 1000 + 1024) throw Protocol("A ZRLE rectangle is larger than its pixels can be.");
  size_t have = InflateZrle(length, maxOut);
  auto& data = impl_->zrleData;
  size_t pos = 0;
  auto need = [&](size_t k) {
    // Compared with have and not with data.size(), since the buffer can hold bytes of an earlier
    // rectangle.
    if (pos + k > have) throw Protocol("ZRLE data ended early.");
  };
  auto cpixel = [&] {
    need(3);
    uint32_t v = Pixel(data[pos + 2], data[pos + 1], data[pos]);
    pos += 3;
    return v;
  };
  auto runLength = [&] {
    // A run is one plus the sum of its bytes, and a byte of 255 means that another follows: 255, 3
    // gives 259.
    uint64_t len = 1;
    for (;;) {
      need(1);
      uint8_t b = data[pos++];
      len += b;
      if (b != 255) break;
    }
    return len;
  };
  uint32_t palette[128];
  for (int ty = y; ty < y + h; ty += 64) {
    int th = std::min(64, y + h - ty);
    for (int tx = x; tx < x + w; tx += 64) {
      int tw = std::min(64, x + w - tx);
      // Maps a pixel number counted row by row within the tile to its place in the framebuffer,
      // which lets runs continue across row ends. The number must stay below total.
      auto px = [&](int i) -> uint32_t& {
        return framebuffer_[size_t(ty + i / tw) * size_t(width_) + size_t(tx + i % tw)];
      };
      int total = tw * th;
      need(1);
      int s = data[pos++];
      if (s == 0) {
        for (int i = 0; i < total; ++i) px(i) = cpixel();
      } else if (s == 1) {
        Fill(tx, ty, tw, th, cpixel());
      } else if (s <= 16) {
        for (int i = 0; i < s; ++i) palette[i] = cpixel();
        // Packed indices use 1, 2 or 4 bits, so 3 colours take 2 bits and 5 take 4.
        int bits = s == 2 ? 1 : s <= 4 ? 2 : 4;
        size_t rowBytes = (size_t(tw) * size_t(bits) + 7) / 8;
        need(rowBytes * size_t(th));
        for (int r = 0; r < th; ++r) {
          const uint8_t* row = &data[pos + size_t(r) * rowBytes];
          for (int c = 0; c < tw; ++c) {
            int bitPos = c * bits;
            // Indices are packed from the high bits down, and rows start on a byte. With 2 bits,
            // the byte 00011000 gives 0, 1, 2, 0. Three colours leave the value 3 without an
            // entry, hence the check below.
            int idx = (row[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1 << bits) - 1);
            if (idx >= s) throw Protocol("A ZRLE palette index lies beyond its palette.");
            px(r * tw + c) = palette[idx];
          }
        }
        pos += rowBytes * size_t(th);
      } else if (s == 128) {
        int i = 0;
        while (i < total) {
          uint32_t colour = cpixel();
          uint64_t run = runLength();
          // The whole run is checked before its first pixel is written; a run of 3 in a tile of 2
          // pixels is refused.
          if (run > uint64_t(total - i)) throw Protocol("A ZRLE run goes past its tile.");
          for (uint64_t k = 0; k < run; ++k) px(i++) = colour;
        }
      } else if (s >= 130) {
        int n = s - 128;
        for (int k = 0; k < n; ++k) palette[k] = cpixel();
        int i = 0;
        while (i < total) {
          need(1);
          uint8_t b = data[pos++];
          int idx = std::min(b & 127, n - 1);
          // The top bit of the index byte says that a run length follows, and without it the index
          // stands for a single pixel. 0x81, 1 draws two pixels of the second colour.
          uint64_t run = (b & 0x80) ? runLength() : 1;
          if (run > uint64_t(total - i)) throw Protocol("A ZRLE run goes past its tile.");
          for (uint64_t k = 0; k < run; ++k) px(i++) = palette[idx];
        }
      } else {
        throw Protocol("Unknown ZRLE sub-encoding " + Num(s) + ".");
      }
    }
  }
}

void RfbClient::DecodeCursor(int hotX, int hotY, int w, int h) {
  if (w == 0 || h == 0) {
    // An empty cursor has no pixels or mask to read; the listener gets a null image.
    if (listener_) listener_->Cursor(nullptr, 0, 0, 0, 0);
    return;
  }
  // Checked before the buffers are sized from w and h.
  if (w > MaxCursorSide || h > MaxCursorSide) {
    throw Protocol("The server sent a cursor of " + Num(w) + " x " + Num(h) + ", which is too large.");
  }
  std::vector<uint8_t> raw(size_t(w) * size_t(h) * 4);
  ReadFully(raw.data(), raw.size());
  size_t rowBytes = (size_t(w) + 7) / 8;
  std::vector<uint8_t> mask(rowBytes * size_t(h));
  ReadFully(mask.data(), mask.size());
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      size_t i = size_t(r) * size_t(w) + size_t(c);
      // The mask has one bit per pixel, highest first, in rows padded to whole bytes. Pixels whose
      // bit is off become 0, which is fully transparent.
      bool on = (mask[size_t(r) * rowBytes + size_t(c) / 8] >> (7 - c % 8)) & 1;
      px[i] = on ? Pixel(raw[i * 4 + 2], raw[i * 4 + 1], raw[i * 4]) : 0;
    }
  }
  // The pixels live only until this function returns, so a listener that wants to keep them must
  // copy them.
  if (listener_) listener_->Cursor(px.data(), w, h, hotX, hotY);
}

// Returns nothing when the header or the image does not decode, a side is not positive or the area
// exceeds maxPixels. The area is checked before the pixels are allocated, and width and height,
// which may be null, are set only on success.
std::optional<std::vector<uint32_t>> DecodeJpegPixels(const uint8_t* data, size_t size, int* width, int* height,
                                                      int64_t maxPixels) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  int w = 0, h = 0, sub = 0, cs = 0;
  std::optional<std::vector<uint32_t>> out;
  if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &sub, &cs) == 0 && w > 0 && h > 0 &&
      int64_t(w) * h <= maxPixels) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // BGRA in memory is 0xAARRGGBB as a little-endian integer.
    if (tjDecompress2(tj, data, static_cast<unsigned long>(size), reinterpret_cast<unsigned char*>(px.data()), w, w * 4, h,
                      TJPF_BGRA, 0) == 0) {
      for (auto& p : px) p |= 0xFF000000u;
      out = std::move(px);
      if (width) *width = w;
      if (height) *height = h;
    }
  }
  tjDestroy(tj);
  return out;
}

}  // namespace Pylonar::Vnc
