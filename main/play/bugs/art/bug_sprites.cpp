/*
 * Draws the game's sprites from one sheet image and its small pictures from vector shapes. A kind
 * number becomes a cell, the cell is fitted into the caller's box, and DrawSpecimen stacks
 * shadows, sprite and bead on top of that. The sheet and its tinted copies live in one
 * process-wide state that is filled on demand and has no lock. Drawing code that changes the
 * canvas's transform or opacity does so inside a Pushed scope, so the caller gets its canvas back
 * as it was.
 */
#include "main/play/bugs/art/bug_sprites.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include <QFile>

#include "main/base/app.h"
#include "main/base/whole_numbers.h"
#include "main/play/bugs/bug_kinds.h"

namespace Pylonar::Play::Bugs {

using Designs::Canvas;
using Designs::Pen;

namespace {

// Sprite sizes by cell index, row after row of 12. No entry may exceed the pitch of 47 × 50, or a
// sprite would take in pixels of its neighbour.
constexpr int Widths[72] = {47, 47, 43, 47, 47, 43, 47, 47, 47, 47, 47, 47, 47, 47, 43, 43, 47, 47, 47, 47,
                            47, 47, 47, 47, 41, 41, 43, 43, 47, 47, 47, 43, 47, 47, 47, 47, 47, 47, 47, 47,
                            47, 47, 47, 43, 47, 47, 47, 43, 47, 43, 43, 47, 47, 47, 47, 47, 43, 47, 47, 47,
                            43, 43, 43, 43, 43, 43, 43, 47, 47, 43, 47, 47};
constexpr int Heights[72] = {43, 43, 39, 43, 43, 39, 43, 43, 43, 43, 43, 43, 42, 42, 38, 38, 42, 42, 42, 42,
                             42, 42, 48, 42, 40, 40, 45, 45, 50, 50, 50, 45, 50, 50, 50, 50, 47, 47, 47, 47,
                             48, 47, 47, 45, 47, 50, 47, 42, 50, 45, 41, 45, 50, 50, 48, 45, 45, 45, 50, 50,
                             45, 45, 42, 42, 42, 42, 38, 46, 46, 42, 50, 46};

// The tried flag tells a sheet not yet asked for from one that failed to load. The tints sit in a
// std::map because its nodes stay put, so a pointer from Tinted survives the adding of further
// colours.
struct SheetState {
  bool tried = false;
  std::optional<QImage> sheet;
  std::map<uint32_t, QImage> tints;
};
SheetState& State() {
  static SheetState s;
  return s;
}

// A sheet too small for its cells would be read past its edge: it counts as missing.
std::optional<QImage> Usable(QImage image, const char* what) {
  // This comes to 12 · 47 = 564 by 6 · 50 = 300 pixels.
  const int needW = (BugSprites::Columns - 1) * BugSprites::PitchX + BugSprites::PitchX;
  const int needH = (BugSprites::Rows - 1) * BugSprites::PitchY + BugSprites::PitchY;
  if (image.isNull()) {
    Base::App::Log(std::string("Bug sprites: ") + what);
    return std::nullopt;
  }
  if (image.width() < needW || image.height() < needH) {
    Base::App::Log("Bug sprites: the sheet is " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
             ", smaller than its cells");
    return std::nullopt;
  }
  // Tinted reads and writes raw 32-bit pixels with alpha in the top byte and colour already
  // multiplied by it, so every accepted sheet must be in this format.
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int Nearest(double v) { return Base::RoundHalfEvenInt32(v); }

}  // namespace

const QImage* BugSprites::Sheet() {
  auto& s = State();
  if (!s.tried) {
    // Set before the file is opened, so a failure is logged once and not repeated at each draw.
    s.tried = true;
    QFile file(SheetAsset);
    if (!file.open(QIODevice::ReadOnly)) Base::App::Log("Bug sprites: the sheet cannot be opened: " + file.errorString().toStdString());
    else s.sheet = Usable(QImage::fromData(file.readAll(), "PNG"), "the sheet cannot be decoded");
  }
  // Points into the shared state: ReplaceSheet and Forget make it invalid, so callers should fetch
  // it anew for each use.
  return s.sheet ? &*s.sheet : nullptr;
}

void BugSprites::ReplaceSheet(const QImage& sheet) {
  auto& s = State();
  // Marking the load as tried keeps a null replacement missing, since Sheet would otherwise load
  // the asset instead. The tints go too because they were made from the old sheet.
  s.tried = true;
  s.tints.clear();
  s.sheet = sheet.isNull() ? std::nullopt : Usable(sheet, "no sheet");
}

void BugSprites::Forget() { State() = SheetState{}; }

int BugSprites::CellIndex(int kind) { return std::clamp(kind - 1, 0, Columns * Rows - 1); }

QRect BugSprites::Cell(int kind) {
  const int c = CellIndex(kind);
  // Kind 29 has index 28, so column 4 and row 2: the cell starts at (188, 100) and measures 47 ×
  // 50.
  return QRect(c % Columns * PitchX, c / Columns * PitchY, Widths[c], Heights[c]);
}

const QImage* BugSprites::Tinted(uint32_t colour) {
  auto& s = State();
  if (auto it = s.tints.find(colour); it != s.tints.end()) return &it->second;
  const QImage* sheet = Sheet();
  if (!sheet) return nullptr;
  // A deep copy, so that the recolouring leaves the shared sheet untouched.
  QImage out = sheet->copy();
  const uint32_t r = colour >> 16 & 0xFF, g = colour >> 8 & 0xFF, b = colour & 0xFF;
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const uint32_t a = row[x] >> 24;
      // Each channel is scaled by the pixel's alpha to stay premultiplied: a tint red of 255 at
      // alpha 128 is stored as 128. Clear pixels come out as 0.
      row[x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
  }
  return &(s.tints[colour] = std::move(out));
}

QRectF BugSprites::DrawBug(Canvas& c, int kind, const QRectF& box, double opacity, Tint tint) {
  const QImage* image = tint.on ? Tinted(tint.colour) : Sheet();
  // The comparison is negated so that a NaN opacity also counts as nothing to draw.
  if (!image || !(opacity > 0.003)) return box;
  const QRect cell = Cell(kind);
  double s = std::min(box.width() / cell.width(), box.height() / cell.height());
  const double f = std::floor(s);
  // Whole-number scales keep the pixel art even, but are taken only if the sprite loses at most 15
  // % of its size. 2.128 becomes 2 (ratio 0.94), 1.5 stays (ratio 0.67), and scales below 1 are
  // left alone.
  if (f >= 1 && f / s >= 0.85) s = f;
  const double w = cell.width() * s, h = cell.height() * s;
  // Corner and size are rounded separately to whole units, and the size is at least 1 so that a
  // tiny box still shows something.
  const QRectF target(Nearest(box.x() + box.width() / 2 - w / 2), Nearest(box.y() + box.height() / 2 - h / 2),
                      std::max(1, Nearest(w)), std::max(1, Nearest(h)));
  Designs::Pushed pushed(c);
  pushed.Opacity(std::clamp(opacity, 0.0, 1.0));
  c.Image(*image, QRectF(cell), target);
  return target;
}

void BugSprites::DrawSpecimen(Canvas& c, int kind, const QRectF& box, int tier, bool golden, double opacity) {
  const double u = box.height() / 48;
  // Offsets are for a box 48 high and grow with it: at 96 the shadows lie 7.2 and 5.2 down and
  // right. The farther, fainter one goes first.
  for (auto [offset, factor] : {std::pair{3.6, 0.10}, std::pair{2.6, 0.12}})
    DrawBug(c, kind, box.translated(offset * u, offset * u), opacity * factor, Tint::Of(BugColors::ShadowTint));
  const QRectF r = DrawBug(c, kind, box, opacity);
  // The pin is placed on the rectangle really drawn, or on the box if there was no sprite. Its
  // radius never falls below 0.8 · 1.9 = 1.52, so it stays visible on small markers.
  DrawBead(c, {r.x() + r.width() * 0.5, r.y() + r.height() * 0.36}, std::max(0.8, u) * 1.9, BeadColor(tier, golden),
           opacity);
}

uint32_t BugSprites::BeadColor(int tier, bool golden) {
  // Golden wins over any tier. Otherwise tiers below 2 share the common bead and the rest the rare
  // one.
  return golden ? BugColors::BeadGolden : tier < 2 ? BugColors::BeadCommon : BugColors::BeadRare;
}

void BugSprites::DrawBead(Canvas& c, QPointF centre, double r, uint32_t colour, double opacity) {
  // Shadow, disc and highlight must be drawn in this order, as each covers part of the one before.
  c.Disc({centre.x() + 0.35 * r, centre.y() + 0.45 * r}, r, Brush(0x55000000u, opacity));
  c.Disc(centre, r, Brush(colour, opacity));
  c.Disc({centre.x() - 0.32 * r, centre.y() - 0.32 * r}, 0.38 * r, Brush(0xFFFFFFFFu, 0.85 * opacity));
}

void BugSprites::DrawNet(Canvas& c, QPointF p, double a, double degrees, double o) {
  constexpr uint32_t BagEdge = 0xFFB8B0A0u, Mesh = 0xFFD8D0C0u;
  // The point p is the rim's centre and the pivot of the turn. With a = 100 and no turn, the
  // handle runs from 20 to 100 below it and the bag rises to at most 48 above.
  const double r = 0.2 * a, x = p.x(), y = p.y();
  Designs::Pushed pushed(c);
  pushed.Rotation(p, degrees);
  c.Line({x, y + r}, {x, y + a}, Pen::Of(BugColors::NetFrame, 0.045 * a, Pen::Cap::Round, o));
  QPainterPath bag = Polygon([&](QPainterPath& path) {
    path.moveTo(x - r, y);
    path.quadTo({x - 0.9 * r, y - 2.1 * r}, {x + 0.15 * r, y - 2.4 * r});
    path.quadTo({x + 0.7 * r, y - 1.6 * r}, {x + r, y});
  });
  const Designs::Brush fill = Brush(BugColors::NetBag, 0.82 * o);
  const Pen edge = Pen::Of(BagEdge, 0.012 * a, Pen::Cap::Flat, 0.7 * o);
  c.Path(bag, &fill, &edge);
  const Pen mesh = Pen::Of(Mesh, 0.01 * a, Pen::Cap::Flat, o);
  c.Line({x - 0.4 * r, y}, {x, y - 2.2 * r}, mesh);
  c.Line({x + 0.45 * r, y}, {x + 0.1 * r, y - 2.2 * r}, mesh);
  const Pen rim = Pen::Of(BugColors::NetFrame, 0.035 * a, Pen::Cap::Flat, o);
  c.Ellipse(QRectF(x - r, y - 0.22 * r, 2 * r, 0.44 * r), nullptr, &rim);
}

void BugSprites::DrawCritter(Canvas& c, QPointF centre, double s, bool lit, double t, double o) {
  const double x = centre.x(), y = centre.y();
  if (lit) {
    // Ranges over 0.1 to 1, so the glow dims but never goes out.
    const double pulse = 0.55 + 0.45 * std::sin(5 * t);
    c.Disc(centre, 1.4 * s, Brush(0xFFFFF3A0u, 0.25 * pulse * o));
    c.Disc(centre, 0.55 * s, Brush(0xFFF8F070u, (0.6 + 0.4 * pulse) * o));
    c.Disc({x, y - 0.55 * s}, 0.4 * s, Brush(0xFF3A3020u, o));
    return;
  }
  // The wings' width factor runs from 0.35 to 1. The inner scope ends before the body is drawn, so
  // the body isn't squeezed with them.
  const double k = std::abs(std::sin(9 * t)) * 0.65 + 0.35;
  {
    QTransform flap;
    flap.translate(x, y);
    flap.scale(k, 1);
    flap.translate(-x, -y);
    Designs::Pushed pushed(c);
    pushed.Transform(flap);
    const Designs::Brush fore = Brush(0xFFC9B89Au, o), hind = Brush(0xFFA8957Au, o);
    for (double side : {-1.0, 1.0}) {
      c.Ellipse(QRectF(x + side * 0.5 * s - 0.5 * s, y - 0.425 * s - 0.475 * s, s, 0.95 * s), &fore);
      c.Ellipse(QRectF(x + side * 0.4 * s - 0.4 * s, y + 0.3 * s - 0.35 * s, 0.8 * s, 0.7 * s), &hind);
    }
  }
  c.Line({x, y - 0.7 * s}, {x, y + 0.6 * s}, Pen::Of(BugColors::Ink, 0.18 * s, Pen::Cap::Round, o));
}

void BugSprites::DrawJunk(Canvas& c, int junk, const QRectF& box) {
  // The junk is laid out on a 40 × 40 grid with its origin at the box's centre, scaled by the
  // shorter side: an 80 × 80 box gives g = 2. The oval helper takes a top-left corner, not a
  // centre.
  const double g = std::min(box.width(), box.height()) / 40;
  const QPointF m = box.center();
  auto at = [&](double x, double y) { return QPointF(m.x() + x * g, m.y() + y * g); };
  auto oval = [&](double x, double y, double w, double h, uint32_t colour, double o) {
    const Designs::Brush b = Brush(colour, o);
    c.Ellipse(QRectF(at(x, y), QSizeF(w * g, h * g)), &b);
  };
  auto stroke = [&](double t, uint32_t colour) { return Pen::Of(colour, t * g, Pen::Cap::Round); };
  switch (junk) {
    case 0: {  // a nut with its cap and stem
      constexpr uint32_t Nut = 0xFFB07A44u, Cap = 0xFF6E4A2Au;
      oval(-8, -4, 16, 18, Nut, 1);
      const Designs::Brush cap = Brush(Cap, 1);
      c.Rect(QRectF(at(-10, -9), QSizeF(20 * g, 9 * g)), 4 * g, &cap);
      c.Line(at(0, -9), at(2, -14), stroke(2.4, Cap));
      break;
    }
    case 1: {  // an oval shell with a seam and six legs
      constexpr uint32_t Shell = 0xFF8C8C84u, Legs = 0xFF4A4A44u;
      oval(-8, -12, 16, 24, Shell, 0.9);
      c.Line(at(0, -9), at(0, 9), Pen::Of(Legs, 1.6 * g));
      for (int d : {-1, 1})
        for (int j = 0; j < 3; ++j) c.Line(at(6 * d, 5 * j - 4), at(12 * d, 6 * j - 1), stroke(1.6, Legs));
      break;
    }
    case 2: {  // a tilted leaf
      constexpr uint32_t Leaf = 0xFF7FAE4Au, Edge = 0xFF4E7A2Eu, Vein = 0xFF3E6424u;
      Designs::Pushed pushed(c);
      pushed.Rotation(m, -35);
      const Designs::Brush leaf = Brush(Leaf, 1);
      const Pen edge = Pen::Of(Edge, 1.2 * g);
      c.Ellipse(QRectF(at(-6, -16), QSizeF(12 * g, 30 * g)), &leaf, &edge);
      c.Line(at(0, -14), at(0, 18), stroke(1.6, Vein));
      break;
    }
    case 3: {  // a dotted cone
      constexpr uint32_t Cone = 0xFF9A6A3Cu, Dots = 0xFF6A4524u;
      oval(-9, -13, 18, 26, Cone, 1);
      // Odd rows shift by 2.5, half the column spacing, which staggers the dots.
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) c.Disc(at(5 * j - 5 + (i % 2) * 2.5 - 1.2, 5 * i - 9), 2.6 * g, Brush(Dots, 1));
      break;
    }
    case 4: {  // a four-petal flower
      constexpr uint32_t Petal = 0xFFF2A2C0u, Stem = 0xFF4F8A3Au;
      for (int j = 0; j < 4; ++j) {
        // A fresh scope per petal keeps the turns from adding up: each starts from the unrotated
        // canvas.
        Designs::Pushed pushed(c);
        pushed.Rotation(m, 45 + 90 * j);
        oval(-5, -14, 10, 13, Petal, 1);
      }
      c.Line(m, at(7, 13), stroke(2, Stem));
      break;
    }
    default: {  // a pebble with a highlight
      oval(-13, -8, 26, 17, 0xFF9AA0A6u, 1);
      oval(-7, -6, 9, 4, 0xFFFFFFFFu, 0.45);
      break;
    }
  }
}

uint32_t BugSprites::TierColor(int tier) {
  // Tier 4 and any number outside 0..3, negatives included, take the default colour.
  switch (tier) {
    case 0: return 0xFF9AA4AEu;
    case 1: return 0xFF5FA85Au;
    case 2: return 0xFF4A86D0u;
    case 3: return 0xFFA05ACFu;
    default: return 0xFFE0A526u;
  }
}

std::string BugSprites::TierName(int tier) { return BugKinds::TierName(tier); }

Designs::Brush BugSprites::Brush(uint32_t colour, double opacity) {
  // NaN is caught first because std::clamp would pass it through.
  return Designs::Brush::Solid(colour, std::isnan(opacity) ? 0 : std::clamp(opacity, 0.0, 1.0));
}

QPainterPath BugSprites::Polygon(const std::function<void(QPainterPath&)>& build) {
  QPainterPath path;
  build(path);
  path.closeSubpath();
  return path;
}

}  // namespace Pylonar::Play::Bugs
