/*
 * Paints a case from back to front: frame, backing, pins, glass, then corner pieces, an order that
 * decides what covers what. CaseGeo places the cells and finds the cell under a point from the
 * same rectangles, so hits and drawing agree. Draw turns the requested width into one scale factor
 * and passes it, or boxes already sized by it, to the helpers for silhouettes, shine, plates and
 * corners. Clips last as long as the Pushed object in their block, so each pass must close its
 * block before the next draws.
 */
#include "main/play/bugs/art/bug_case.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include "main/designs/art/seeded_random.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/kit/app_fonts.h"

namespace Pylonar::Play::Bugs {

using Designs::Canvas;
using Designs::Pen;

namespace {

constexpr uint32_t SilhouetteShade = BugCase::Palette::SilhouetteShade, SilhouetteFill = BugCase::Palette::SilhouetteFill,
                   UncaughtMark = 0xFF8A7A66u,
                   ShineTint = 0xFFFFFFF0u, OutlineUncaught = 0xFFB8A888u, OutlineCommon = 0xFFC8B890u,
                   OutlineTier2 = 0xFF6A8FB0u, DividerDefault = 0xFFD8C8A8u, UncaughtName = 0xFF8A7A66u,
                   CaptionCaught = 0xFF6A5A46u, CaptionUncaught = 0xFFA89880u, CornerStop1 = 0xFFF8E08Au,
                   CornerStop2 = 0xFFD0A040u, CornerStop3 = 0xFF9A7020u, CornerOutline = 0xFF6A4A18u,
                   Rivet = 0xFFFFF4D0u;

Designs::Brush Solid(uint32_t colour, double opacity = 1) { return BugSprites::Brush(colour, opacity); }

void Strip(Canvas& c, double x, double y, double w, double h, const Designs::Brush& b) { c.Fill(QRectF(x, y, w, h), b); }

QPainterPath Quad(QPointF a, QPointF b, QPointF d, QPointF e) {
  QPainterPath p(a);
  p.lineTo(b);
  p.lineTo(d);
  p.lineTo(e);
  p.closeSubpath();
  return p;
}

QPainterPath RectPath(const QRectF& r) {
  QPainterPath p;
  p.addRect(r);
  return p;
}

}  // namespace

// Cells run row by row from the top left, so Columns must not be zero. The 2 and 3 units beyond
// the pad are half of the extra 4 and 6 in Width and Height, which centres the grid. In a large 4
// × 3 case drawn 268 wide the scale is 1, and index 5 is column 1, row 1: it starts at 8 + 2 + 62
// = 72 and 8 + 3 + 72 = 83.
QRectF CaseGeo::CellRect(int index, double drawnWidth) const {
  const double s = drawnWidth / Width();
  const int col = index % Columns, row = index / Columns;
  return QRectF((Pad() + 2 + col * CellWidth()) * s, (Pad() + 3 + row * CellHeight()) * s, CellWidth() * s,
                CellHeight() * s);
}

// The point is relative to the case's corner, so a caller that draws at another origin must
// subtract it first. As both edges count and the scan goes upwards, a point on a shared edge
// belongs to the lower index.
int CaseGeo::HitTest(QPointF p, double drawnWidth) const {
  for (int i = 0; i < Columns * Rows; ++i) {
    const QRectF r = CellRect(i, drawnWidth);
    if (p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom()) return i;
  }
  return -1;
}

Designs::Brush BugCase::Gradient(QPointF from, QPointF to, std::vector<std::pair<double, uint32_t>> stops) {
  return Designs::Brush::LinearAt(from, to, std::move(stops));
}

// The outer stop keeps the colour's red, green and blue and drops just its opacity, so the light
// fades without drifting to another hue.
void BugCase::Glow(Canvas& c, QPointF centre, double radius, uint32_t colour) {
  c.Disc(centre, radius, Designs::Brush::Radial({{0, colour}, {1, colour & 0x00FFFFFFu}}));
}

void BugCase::Draw(Canvas& c, const CaseGeo& geo, const std::vector<int>& kinds, const BugLog& log, QPointF origin,
                   double width, const std::vector<CaseLabel>* labels, bool lit, double shine, int seed) {
  const double u = width / geo.Width(), H = u * geo.Height(), P = u * geo.Pad();
  const double x = origin.x(), y = origin.y();
  const QRectF O(x, y, width, H), I = O.adjusted(P, P, -P, -P);
  const double ix = I.x(), iy = I.y(), iw = I.width(), ih = I.height();

  int caught = 0;
  for (int k : kinds) caught += log.EntryOf(k) != nullptr;

  // Shadow and frame.
  c.Fill(QRectF(x + 2.5 * u, y + 4 * u, width, H), Solid(0x55000000u), u);
  c.Fill(O, Solid(BugColors::Shades[0]));
  // The generator starts afresh from the seed, and each streak takes five numbers in a fixed
  // order. Adding, dropping or reordering a draw changes the grain of existing seeds.
  Designs::SeededRandom random(seed);
  const int streaks = int((geo.Width() + geo.Height()) * 0.9);
  const double k = 0.7 * u;
  for (int i = 0; i < streaks; ++i) {
    const int side = int(random.NextDouble() * 4);
    const double L = u * (int(random.NextDouble() * 7) + 3);
    // The offset d stays below P − u and a streak is 0.7 u thick, so the grain keeps within the
    // frame's width.
    const double q = random.NextDouble(), a = random.NextDouble(), d = random.NextDouble() * (P - u);
    const Designs::Brush b = q < 0.6 ? Solid(Palette::Grain) : Solid(BugColors::Shades[1], 0.55);
    switch (side) {
      case 0: Strip(c, x + a * (width - L), y + d, L, k, b); break;
      case 1: Strip(c, x + a * (width - L), y + H - P + d, L, k, b); break;
      case 2: Strip(c, x + d, y + a * (H - L), k, L, b); break;
      default: Strip(c, x + width - P + d, y + a * (H - L), k, L, b); break;
    }
  }
  Strip(c, x, y, width, u, Solid(BugColors::Shades[1]));
  Strip(c, x, y, u, H, Solid(BugColors::Shades[1]));
  Strip(c, x, y + H - u, width, u, Solid(Palette::Shade));
  Strip(c, x + width - u, y, u, H, Solid(Palette::Shade));
  const Pen seam = Pen::Of(Palette::Seam, 0.8 * u);
  c.Line({x, y}, {x + P, y + P}, seam);
  c.Line({x + width, y}, {x + width - P, y + P}, seam);
  c.Line({x, y + H}, {x + P, y + H - P}, seam);
  c.Line({x + width, y + H}, {x + width - P, y + H - P}, seam);
  // The inner edge swaps the two colours of the outer one, so the frame looks raised and the
  // backing sunk behind it.
  Strip(c, ix - u, iy - u, iw + 2 * u, u, Solid(Palette::Shade));
  Strip(c, ix - u, iy - u, u, ih + 2 * u, Solid(Palette::Shade));
  Strip(c, ix - u, iy + ih, iw + 2 * u, u, Solid(BugColors::Shades[1]));
  Strip(c, ix + iw, iy - u, u, ih + 2 * u, Solid(BugColors::Shades[1]));

  // The backing, its weave and the lamp.
  c.Fill(I, Solid(BugColors::Shades[2]));
  {
    // The lamp's disc is centred on the backing's top edge; without this clip its upper half would
    // spill over the frame.
    Designs::Pushed clip(c);
    clip.Clip(RectPath(I));
    const Pen across = Pen::Of(BugColors::Shades[3], 0.4 * u, Pen::Cap::Flat, 0.35);
    for (double ty = iy; ty < iy + ih; ty += 3 * u) c.Line({ix, ty}, {ix + iw, ty}, across);
    const Pen down = Pen::Of(BugColors::Shades[3], 0.4 * u, Pen::Cap::Flat, 0.22);
    for (double tx = ix; tx < ix + iw; tx += 4.2 * u) c.Line({tx, iy}, {tx, iy + ih}, down);
    if (lit) Glow(c, {ix + iw / 2, iy}, 0.75 * ih, 0x33FFDCA0u);
  }
  const QRectF top(ix, iy, iw, 3.5 * u), left(ix, iy, 3 * u, ih);
  c.Fill(top, Gradient({ix, iy}, {ix, iy + 3.5 * u}, {{0, 0x30000000u}, {1, 0x00FFFFFFu}}));
  c.Fill(left, Gradient({ix, iy}, {ix + 3 * u, iy}, {{0, 0x26000000u}, {1, 0x00FFFFFFu}}));

  // The pins.
  const int pins = std::min<int>(int(kinds.size()), geo.Columns * geo.Rows);
  for (int i = 0; i < pins; ++i) {
    const int kind = kinds[size_t(i)];
    const QRectF cell = geo.CellRect(i, width).translated(x, y);
    const double cx = cell.x() + cell.width() / 2;
    const BugEntry* entry = log.EntryOf(kind);
    const BugKind* info = BugKinds::Find(kind);
    const int tier = info ? info->Tier : 0;
    const QRectF box = geo.Large ? QRectF(cx - 25 * u, cell.y() + u, 50 * u, 50 * u)
                                 : QRectF(cx - 22 * u, cell.y() + 2 * u, 44 * u, 46 * u);
    if (entry) {
      BugSprites::DrawSpecimen(c, kind, box, tier, entry->Golden > 0, 1);
      if (geo.Large && tier == 4 && shine >= 0 && shine <= 1) DrawShine(c, kind, box, shine);
    } else {
      DrawUncaught(c, kind, box, u);
    }
    // Labels pair with pins by index, and a pin past the end of the list gets no plate. The plate
    // spans units 52 to 71 of the 72-unit cell, just below the specimen's box, which ends at 51.
    if (geo.Large && labels && int(labels->size()) > i)
      DrawPlate(c, QRectF(cx - 28 * u, cell.y() + 52 * u, 56 * u, 19 * u), (*labels)[size_t(i)], tier, !entry, u);
  }

  // The glass.
  {
    Designs::Pushed clip(c);
    clip.Clip(RectPath(I));
    // Each glare band leans at 45°, because its lower end is shifted left by the full inner
    // height. In a large 4 × 3 case at u = 1, D is 252 + 222 = 474: the first band starts about 85
    // units in at the top and 137 units left of the backing at the bottom, where the clip cuts it.
    const double D = iw + ih;
    for (auto [x0, w0, o] : {std::tuple{ix + 0.18 * D, 0.09 * D, 0.075}, std::tuple{ix + 0.31 * D, 0.025 * D, 0.05}}) {
      const Designs::Brush glare = Solid(0xFFFFFFFFu, o);
      c.Path(Quad({x0, iy}, {x0 + w0, iy}, {x0 + w0 - ih, iy + ih}, {x0 - ih, iy + ih}), &glare);
    }
  }
  c.Line({ix, iy}, {ix + iw, iy}, Pen::Of(0xFFFFFFFFu, 0.6 * u, Pen::Cap::Flat, 0.22));
  if (caught > 0) DrawCorners(c, O, 1.25 * P, u);
}

// The darker offset copy goes first so that the faint fill lies over it. The mark is placed from
// the rectangle DrawBug returns, not from the box, so it follows the figure as drawn.
void BugCase::DrawUncaught(Canvas& c, int kind, const QRectF& box, double u) {
  BugSprites::DrawBug(c, kind, box.translated(0.8 * u, 0.8 * u), 0.6, Tint::Of(SilhouetteShade));
  const QRectF r = BugSprites::DrawBug(c, kind, box, 0.16, Tint::Of(SilhouetteFill));
  const QPointF m(r.x() + 0.5 * r.width(), r.y() + 0.36 * r.height());
  c.Disc(m, 0.9 * u, Solid(UncaughtMark, 0.7));
  c.Disc({m.x() + 0.6 * u, m.y() + 0.6 * u}, 0.5 * u, Solid(0xFFFFFFFFu, 0.5));
}

// Draws the bug again in a pale tint through a slanted band, so the light falls on the figure and
// not on the backing around it. The band's top left corner travels 1.8 box widths: for a box 50
// wide at x = 100 it goes from 80 at p = 0 to 170 at p = 1.
void BugCase::DrawShine(Canvas& c, int kind, const QRectF& box, double p) {
  const double xs = box.x() - 0.4 * box.width() + 1.8 * box.width() * p;
  const double bw = 0.16 * box.width(), slant = 0.6 * box.height();
  Designs::Pushed clip(c);
  clip.Clip(Quad({xs, box.y()}, {xs + bw, box.y()}, {xs + bw - slant, box.bottom()}, {xs - slant, box.bottom()}));
  BugSprites::DrawBug(c, kind, box, 0.55, Tint::Of(ShineTint));
}

// Longer names get smaller type to fit the plate. The length is in QString's UTF-16 units, so a
// Hangul syllable counts as one although it takes three bytes in the input.
double BugCase::NameSize(const std::string& name) {
  const qsizetype n = QString::fromStdString(name).size();
  return n <= 5 ? 6.6 : n <= 7 ? 5.8 : 5;
}

// The uncaught look is tested before the tier, so it is the same for every rarity. Tier 1 has no
// branch of its own: it takes the fill of the higher tiers and the outline of tier 0.
void BugCase::DrawPlate(Canvas& c, const QRectF& plate, const CaseLabel& label, int tier, bool uncaught, double u) {
  const double px = plate.x(), py = plate.y(), pw = plate.width(), ph = plate.height();
  const Designs::Brush fill = uncaught    ? Solid(BugColors::Shades[3], 0.55)
                              : tier == 0 ? Solid(BugColors::Panel)
                                          : Solid(Palette::PlateFill);
  Strip(c, px + u, py + u, pw, ph, Solid(0x33604020u));
  c.Fill(plate, fill);
  uint32_t divider = DividerDefault;
  if (uncaught) {
    const Pen p = Pen::Of(OutlineUncaught, 0.7 * u);
    c.Rect(plate, 0, nullptr, &p);
  } else if (tier == 2) {
    const Pen p = Pen::Of(OutlineTier2, 0.7 * u);
    c.Rect(plate, 0, nullptr, &p);
    Strip(c, px + 0.7 * u, py + 0.7 * u, pw - 1.4 * u, 1.6 * u, Solid(Palette::PlateBand));
    divider = (Palette::PlateBand & 0x00FFFFFFu) | 230u << 24;
  } else if (tier >= 3) {
    const Pen rim = Pen::Of(Palette::PlateRim, 1.1 * u), inner = Pen::Of(Palette::PlateInnerRim, 0.6 * u);
    c.Rect(plate, 0, nullptr, &rim);
    c.Rect(QRectF(px + 1.2 * u, py + 1.2 * u, pw - 2.4 * u, ph - 2.4 * u), 0, nullptr, &inner);
    divider = Palette::PlateInnerRim;
  } else {
    const Pen p = Pen::Of(OutlineCommon, 0.7 * u);
    c.Rect(plate, 0, nullptr, &p);
  }
  c.Line({px + 6 * u, py + 10 * u}, {px + pw - 6 * u, py + 10 * u}, Pen::Of(divider, 0.6 * u));
  DrawCentredText(c, label.Name, NameSize(label.Name) * u, uncaught ? UncaughtName : BugColors::Ink, 700, plate,
                  py + 1.2 * u, u);
  DrawCentredText(c, label.Caption, 3.9 * u, uncaught ? CaptionUncaught : CaptionCaught, 400, plate, py + 11.2 * u, u);
}

void BugCase::DrawCentredText(Canvas& c, const std::string& text, double size, uint32_t colour, int weight,
                              const QRectF& box, double y, double u) {
  QFont font(UI::AppFonts::Family(false));
  // QFont needs a whole pixel size above zero, so the size is rounded and held at 1 or more. At u
  // = 1 a caption of 3.9 units becomes 4 pixels; text therefore grows in steps while the plate
  // scales smoothly.
  font.setPixelSize(std::max(1, int(std::lround(std::max(1.0, size)))));
  font.setWeight(QFont::Weight(weight));
  // The canvas is given the middle of the line, so half the font's height is added to the wanted
  // top.
  const double line = QFontMetricsF(font).height();
  c.Text(QString::fromStdString(text), font, {box.x() + box.width() / 2, y + line / 2}, colour,
         std::max(1.0, box.width() - 3 * u));
}

void BugCase::DrawCorners(Canvas& c, const QRectF& O, double s, double u) {
  // Each direction points from its corner into the case, so the same sums serve all four pieces.
  const std::pair<QPointF, QPointF> corners[4] = {{O.topLeft(), {1, 1}},
                                                  {O.topRight(), {-1, 1}},
                                                  {O.bottomLeft(), {1, -1}},
                                                  {O.bottomRight(), {-1, -1}}};
  for (const auto& [pt, dir] : corners) {
    const QPointF across(pt.x() + dir.x() * s, pt.y()), down(pt.x(), pt.y() + dir.y() * s);
    QPainterPath tri(pt);
    tri.lineTo(across);
    tri.lineTo(down);
    tri.closeSubpath();
    const Designs::Brush fill = Gradient(pt, {pt.x() + dir.x() * s, pt.y() + dir.y() * s},
                                         {{0, CornerStop1}, {0.5, CornerStop2}, {1, CornerStop3}});
    const Pen edge = Pen::Of(CornerOutline, 0.6 * u);
    c.Path(tri, &fill, &edge);
    c.Disc({pt.x() + 0.3 * dir.x() * s, pt.y() + 0.3 * dir.y() * s}, 0.9 * u, Solid(Rivet));
  }
}

}  // namespace Pylonar::Play::Bugs
