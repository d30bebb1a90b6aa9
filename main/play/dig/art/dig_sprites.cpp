/*
 * Cuts fossil pictures out of two sheets that share one cell layout, colouring each pixel by the
 * piece the map gives it. Draw settles the mask and the scale and asks Bitmap, which looks in the
 * cache and on a miss has Pixels compute the picture. The sheets and the cache sit in one state
 * behind one lock, filled by the first request unless ReplaceSheets came before it.
 */
#include "main/play/dig/art/dig_sprites.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <QFile>

#include "main/base/app.h"
#include "main/base/whole_numbers.h"
#include "main/play/dig/dig_kinds.h"

namespace Pylonar::Play::Fossils {

namespace {

// Width and height of each kind's picture, by id − 1, measured from the top left corner of its
// cell. No entry may exceed the 118 × 82 cell, or Pixels would read into a neighbour.
constexpr int Sizes[60][2] = {
    {41, 43}, {35, 37}, {41, 36}, {52, 20}, {42, 46}, {48, 36}, {32, 42}, {42, 42}, {42, 42}, {41, 46},
    {47, 52}, {42, 42}, {62, 32}, {47, 52}, {106, 58}, {32, 48}, {48, 42}, {50, 36}, {32, 36}, {46, 36},
    {42, 34}, {54, 36}, {66, 42}, {74, 50}, {74, 42}, {86, 54}, {86, 54}, {94, 58}, {86, 74}, {114, 78},
    {16, 48}, {41, 38}, {52, 40}, {38, 40}, {47, 52}, {42, 42}, {56, 36}, {66, 54}, {56, 42}, {78, 42},
    {82, 46}, {74, 58}, {98, 54}, {86, 74}, {118, 52}, {42, 36}, {48, 42}, {38, 42}, {46, 38}, {36, 40},
    {42, 34}, {46, 34}, {58, 42}, {66, 62}, {54, 42}, {54, 38}, {78, 72}, {114, 36}, {78, 52}, {106, 82},
};

using Key = std::tuple<int, int, uint32_t, uint32_t>;

struct Sheets {
  std::mutex lock;
  bool tried = false;
  std::optional<std::vector<uint32_t>> sprite, pieces;
  // Pixels in a row of either sheet. It may be more than SheetW, so offsets into the sheets use it
  // and not the constant.
  int width = 0;
  // A std::map leaves its entries in place when others are added, so a pointer from Bitmap lasts
  // until ReplaceSheets clears the cache.
  std::map<Key, QImage> cache;
};
Sheets& State() {
  static Sheets s;
  return s;
}

// The pixels of a decoded sheet as ARGB; none when it is too small for its cells (a smaller
// asset would be read past its edge).
std::optional<std::vector<uint32_t>> Unpack(const QImage& image) {
  if (image.isNull() || image.width() < DigSprites::SheetW || image.height() < DigSprites::SheetH) return std::nullopt;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  std::vector<uint32_t> out(static_cast<size_t>(argb.width()) * static_cast<size_t>(argb.height()));
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(argb.constScanLine(y));
    std::copy(row, row + argb.width(), out.begin() + static_cast<ptrdiff_t>(y) * argb.width());
  }
  return out;
}

void Load(Sheets& s, const QImage& sheet, const QImage& map) {
  s.sprite = Unpack(sheet);
  s.pieces = Unpack(map);
  s.width = s.sprite ? sheet.width() : 0;
  // Both sheets or neither: Pixels reads the two at the same offset, which a map of another width
  // would put out of step.
  if (!s.sprite || !s.pieces || map.width() != sheet.width()) {
    s.sprite.reset();
    s.pieces.reset();
  }
}

QImage Decode(const char* asset) {
  QFile file(asset);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QImage::fromData(file.readAll(), "PNG");
}

// Loads at the first request, once: a failed load is not tried again. Under the lock.
bool EnsureSheets(Sheets& s) {
  if (!s.tried) {
    s.tried = true;
    try {
      Load(s, Decode(DigSprites::SheetAsset), Decode(DigSprites::PieceAsset));
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Fossil pictures: the sheets did not load: ") + e.what());
      s.sprite.reset();
      s.pieces.reset();
    }
  }
  return s.sprite && s.pieces;
}

int Nearest(double v) { return Base::RoundHalfEvenInt32(v); }

}  // namespace

int DigSprites::Index(int id) { return std::clamp(id - 1, 0, Fossils::DigKinds::Count - 1); }

QSize DigSprites::SizeOf(int id) {
  const int i = Index(id);
  return {Sizes[i][0], Sizes[i][1]};
}

int DigSprites::FullMask(int id) {
  const DigKind* k = DigKinds::Find(id);
  // One low bit for each piece: six pieces give (1 << 6) − 1 = 63.
  return k ? (1 << k->Pieces) - 1 : 1;
}

void DigSprites::ReplaceSheets(const QImage& sheet, const QImage& pieces) {
  Sheets& s = State();
  std::lock_guard g(s.lock);
  // Counts as tried, or the next request would load the program's own sheets over these. The cache
  // goes too, since its pictures came from the old sheets.
  s.tried = true;
  s.cache.clear();
  Load(s, sheet, pieces);
}

std::optional<std::vector<uint32_t>> DigSprites::Pixels(int id, int mask, uint32_t base, uint32_t tint) {
  Sheets& s = State();
  std::lock_guard g(s.lock);
  if (!EnsureSheets(s)) return std::nullopt;
  const int i = Index(id);
  const int w = Sizes[i][0], h = Sizes[i][1];
  std::vector<uint32_t> out(static_cast<size_t>(w * h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Kind 17 has index 16, so row 1 and column 1: its cell starts at x 118, y 82 of the sheet.
      const size_t at = static_cast<size_t>((i / Columns * CellH + y) * s.width + i % Columns * CellW + x);
      const uint32_t p = (*s.sprite)[at];
      // Clear sprite pixels stay 0 and do not take the base colour, which keeps the fossil's shape
      // when no piece is found.
      if ((p >> 24) == 0) continue;
      const uint32_t m = (*s.pieces)[at] & 0xFF;
      uint32_t& o = out[static_cast<size_t>(y * w + x)];
      if (tint == 0) {
        if (m == 255) o = mask != 0 ? p : base;
        // A piece number beyond the mask's bits belongs to no piece that can be found.
        else o = m != 0 && m <= 31 && (mask & (1 << (m - 1))) ? p : base;
      } else if (m != 255) {
        // The tint's alpha is scaled by the sprite's, so soft edges stay soft: 0x80 over 0x80
        // gives 128 * 128 / 255 = 64. Outline pixels keep the 0 they started with.
        o = ((tint >> 24) * (p >> 24) / 255) << 24 | (tint & 0x00FFFFFFu);
      }
    }
  return out;
}

const QImage* DigSprites::Bitmap(int id, int mask, uint32_t base, uint32_t tint) {
  Sheets& s = State();
  const Key key{id, mask, base, tint};
  {
    std::lock_guard g(s.lock);
    if (auto it = s.cache.find(key); it != s.cache.end()) return &it->second;
  }
  // Called with the lock released, because Pixels takes the same mutex and a std::mutex cannot be
  // locked twice by one thread.
  const auto pixels = Pixels(id, mask, base, tint);
  if (!pixels) return nullptr;
  const QSize size = SizeOf(id);
  QImage image(size, QImage::Format_ARGB32);
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  for (int y = 0; y < size.height(); ++y)
    std::copy_n(pixels->begin() + static_cast<ptrdiff_t>(y) * size.width(), size.width(),
                reinterpret_cast<uint32_t*>(image.scanLine(y)));
  std::lock_guard g(s.lock);
  return &(s.cache[key] = std::move(image));
}

QRectF DigSprites::Draw(Designs::Canvas& c, int id, const QRectF& box, std::optional<int> mask, double opacity,
                        std::optional<uint32_t> tint, std::optional<uint32_t> base) {
  // Written as a negation so that a NaN opacity returns here as well.
  if (!(opacity > 0.003)) return box;
  const uint32_t t = tint.value_or(0);
  int shown = FullMask(id);
  // Cuts off bits beyond the kind's pieces, so masks that look alike share one cache entry: with
  // three pieces 0b1001 becomes 0b0001.
  if (t == 0 && mask) shown &= *mask;
  const QImage* bitmap = Bitmap(id, shown, base.value_or(DigInk::Silhouette), t);
  if (!bitmap) return box;
  const QSize size = SizeOf(id);
  double s = std::min(box.width() / size.width(), box.height() / size.height());
  const double f = std::floor(s);
  // 2.2 drops to 2, as 2 / 2.2 is 0.91; 2.4 stays, as 2 / 2.4 is 0.83. Below 1 the floor is 0 and
  // the scale is left alone.
  if (f >= 1 && f / s >= 0.85) s = f;
  const double w = size.width() * s, h = size.height() * s;
  // Corner and size are rounded each by itself, and the size is at least 1, so a tiny box still
  // gets a visible picture.
  const QRectF target(Nearest(box.x() + box.width() / 2 - w / 2), Nearest(box.y() + box.height() / 2 - h / 2),
                      std::max(1, Nearest(w)), std::max(1, Nearest(h)));
  Designs::Pushed pushed(c);
  pushed.Opacity(std::clamp(opacity, 0.0, 1.0));
  c.Image(*bitmap, QRectF(QPointF(0, 0), QSizeF(size)), target);
  return target;
}

}  // namespace Pylonar::Play::Fossils
