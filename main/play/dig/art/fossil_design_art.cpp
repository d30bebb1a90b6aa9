/*
 * Paints the fossil design: a display case, a backdrop, a small preview, a connecting scene, step
 * marks and the title's mark. The fossils in them come from DigSprites, so without its sheets they
 * are left out while the rest is still drawn. The animated painters work out each frame from the
 * time t alone and keep no state between frames; the one picture kept here is the dotted outline
 * for steps still to come.
 */
#include "main/play/dig/art/fossil_design_art.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "main/base/whole_numbers.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/fossil_art.h"
#include "main/designs/art/pattern_art.h"
#include "main/designs/art/style_lines.h"
#include "main/play/dig/art/dig_sprites.h"

namespace Pylonar::Play::Fossils::FossilDesignArt {

using Designs::Brush;
using Designs::Canvas;
using Designs::FossilArt;
using Designs::FossilStepArt;
using Designs::Pen;

namespace {

constexpr uint32_t FrameTop = 0xFF8A5A34u, FrameBottom = 0xFF5C3A20u, BackTop = 0xFF2F3A3Eu, BackBottom = 0xFF1C2427u;
constexpr uint32_t LightCentre = 0x66FFE6B0u, LightEdge = 0x00FFE6B0u;
constexpr uint32_t Pole = 0xFF7A5230u, Sign = 0xFFF2E3C2u, SignBorder = 0xFF7A5230u, SignSymbol = 0xFF4A3524u;

Brush Solid(uint32_t colour, double opacity) { return Brush::Solid(colour, std::clamp(opacity, 0.0, 1.0)); }

}  // namespace

void DrawCase(Canvas& c, const QRectF& r, const std::vector<int>& kinds, double o) {
  // g is the measure for the frame, its corners, the shadow and the plate, so the case keeps its
  // proportions at any height.
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height(), g = 0.08 * h;
  c.Fill(QRectF(x + 0.4 * g, y + 0.6 * g, w, h), Solid(0x33000000u, o), 0.5 * g);
  c.Fill(r, FossilArt::CaseGradient(FrameTop, FrameBottom, o), 0.5 * g);
  // The bottom of the frame is 2.2 g deep to hold the plate. With a height of 100, g is 8, the
  // panel runs from 8 to 82.4 and the plate from 86.4 to 93.6.
  const QRectF inner(x + g, y + g, w - 2 * g, h - 3.2 * g);
  c.Fill(inner, FossilArt::CaseGradient(BackTop, BackBottom, o));
  {
    // The light is a circle centred on the panel's top edge, so without the clip its upper half
    // would spill over the frame.
    Designs::Pushed clip(c);
    QPainterPath box;
    box.addRect(inner);
    clip.Clip(box);
    const double radius = 1.1 * inner.height();
    Brush light = Brush::Radial({{0, LightCentre}, {1, LightEdge}});
    light.opacity = std::clamp(o, 0.0, 1.0);
    c.Ellipse(QRectF(inner.center().x() - radius, inner.y() - radius, 2 * radius, 2 * radius), &light);
  }
  const double n = static_cast<double>(kinds.size());
  // At least 1, so that an empty list does not divide by zero; the case is then drawn without
  // fossils.
  const double cw = inner.width() / std::max(n, 1.0);
  const double s = 0.86 * std::min(cw, inner.height());
  const double fy = inner.y() + 0.96 * inner.height();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const double cx = inner.x() + (static_cast<double>(i) + 0.5) * cw;
    const Brush shadow = Solid(0x44000000u, o);
    c.Ellipse(QRectF(cx - 0.4 * s, fy - 0.03 * inner.height(), 0.8 * s, 0.06 * inner.height()), &shadow);
    DigSprites::Draw(c, kinds[i], QRectF(cx - s / 2, fy - s, s, s), std::nullopt, o);
  }
  c.Fill(QRectF(x + 0.38 * w, y + h - 1.7 * g, 0.24 * w, 0.9 * g), Solid(DigInk::Plate, o), 0.2 * g);
  QPainterPath glare(QPointF(inner.x() + 0.15 * inner.width(), inner.y()));
  glare.lineTo(inner.x() + 0.3 * inner.width(), inner.y());
  glare.lineTo(inner.x() + 0.12 * inner.width(), inner.bottom());
  glare.lineTo(inner.x() - 0.03 * inner.width(), inner.bottom());
  glare.closeSubpath();
  // Painted last, so that the slanted band lies over the fossils like a reflection on glass.
  const Brush white = Solid(0xFFFFFFFFu, 0.09 * o);
  c.Path(glare, &white);
}

void DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  Designs::PatternArt::DrawGrid(c, size, light);
  const Brush dot = Solid(Designs::PatternArt::GridColour(light), light ? 0.11 : 0.07);
  const auto points = Designs::PatternArt::SpiralPoints(84);
  // Offsets count from the right and lower edges, which keeps the spiral in its corner when the
  // size changes. Point steps and dots are both 2 wide, so neighbouring points touch.
  for (const QPoint& p : *points)
    c.Fill(QRectF(size.width() - 70 + 2 * p.x(), size.height() - 142.8 + 2 * p.y(), 2, 2), dot);
}

void DrawMini(Canvas& c, QSizeF size) {
  // A height of 100 gives a case of 79.8 × 38 whose top is at 58, leaving 4 below it.
  const double ch = 0.38 * size.height(), cw = 2.1 * ch;
  DrawCase(c, QRectF(0.5 * size.width() - 0.5 * cw, size.height() - ch - 4, cw, ch), {CaseKinds[0], CaseKinds[1], CaseKinds[2]}, 1);
}

std::pair<int, double> SceneStage(double t) {
  // The stage grows by one for each 0.8 of t. At t = 1 it is 2, so the mask is 0b11 and the fade
  // is 0.2 / 0.8 * 0.5 + 0.25 = 0.375. From stage 3 on the fade is 0, as no further piece follows.
  const int stage = Base::SaturatingInt32(t / 0.8) + 1;
  const int mask = (1 << std::clamp(stage, 0, 3)) - 1;
  const double fade = stage < 3 ? std::fmod(t, 0.8) / 0.8 * 0.5 + 0.25 : 0;
  return {mask, fade};
}

void DrawConnectScene(Canvas& c, double t, bool terminal) {
  // All positions below belong to a fixed 220 × 199 space; for another size the caller has to
  // transform the canvas.
  constexpr double W = 220, H = 199, Ground = 0.34 * H;
  FossilArt::DrawStrata(c, W, H, Ground, false, 1);
  const QRectF box(0.18 * W, 0.48 * H, 0.64 * W, 0.42 * H);
  const auto [mask, fade] = SceneStage(t);
  DigSprites::Draw(c, SceneKind, box, mask, 1, std::nullopt, SceneTint);
  // The mask is a run of low ones, so adding 1 leaves just the next piece's bit: 0b011 becomes
  // 0b100.
  if (fade > 0) DigSprites::Draw(c, SceneKind, box, mask + 1, fade);
  const double e = std::sin(3.2 * t);
  // The tip swings between x 70.576 and 149.424, inside the box's 39.6 to 180.4. The brush takes
  // the same sine again below, so its two movements stay in step.
  const QPointF tip(110 + 39.424 * e, 120.594);
  FossilArt::DrawDustPuffs(c, tip, t, 8, 1);
  FossilArt::DrawDustBrush(c, tip, 54, 25 + 12 * e, 1);
  c.Line({184.8, 45.66}, {184.8, 73.66}, Pen::Of(Pole, 3));
  const Brush sign = Solid(Sign, 1);
  const Pen border = Pen::Of(SignBorder, 1.4);
  c.Rect(QRectF(167.8, 32.66, 34, 22), 3, &sign, &border);
  if (terminal) {
    const auto [chevron, underscore] = Designs::StyleLines::PromptGlyph({184.8, 43.66}, 13);
    Designs::StyleLines::StrokeLine(c, chevron, SignSymbol, 1.8, 1);
    Designs::StyleLines::StrokeLine(c, underscore, SignSymbol, 1.8, 1);
  } else {
    const Pen outline = Pen::Of(SignSymbol, 1.5);
    c.Rect(QRectF(176.8, 37.66, 16, 10), 1.5, nullptr, &outline);
    c.Line({180.8, 50.16}, {188.8, 50.16}, Pen::Of(SignSymbol, 1.5, Pen::Cap::Round));
  }
}

const QImage* OutlineBitmap() {
  // Built once, by the first marker that finds the fossil pictures; tried again until then.
  static std::optional<QImage> built;
  if (built) return &*built;
  // An opaque white tint gives a plain white shape with the sprite's own alpha and no outline; the
  // base colour of 0 plays no part.
  const auto cells = DigSprites::Pixels(MarkKind, DigSprites::FullMask(MarkKind), 0, 0xFFFFFFFFu);
  if (!cells) return nullptr;
  const QSize size = DigSprites::SizeOf(MarkKind);
  const auto dots = FossilStepArt::DottedOutline(*cells, size.width(), size.height());
  QImage image(size, QImage::Format_ARGB32);
  for (int y = 0; y < size.height(); ++y)
    std::copy_n(dots.begin() + static_cast<ptrdiff_t>(y) * size.width(), size.width(),
                reinterpret_cast<uint32_t*>(image.scanLine(y)));
  // Not replaced once set, so the returned pointer stays good for later calls.
  built = std::move(image);
  return &*built;
}

void DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t) {
  const double x = centre.x(), y = centre.y();
  const QRectF q(x - 12, y - 12, 24, 24);
  if (step < current) {
    DigSprites::Draw(c, MarkKind, q);
    return;
  }
  if (step == current) {
    DigSprites::Draw(c, MarkKind, q);
    // The soil line moves between 50 % and 60 % of the mark's height, from y to y + 2.4.
    const double yd = (y - 12) + (0.55 - 0.05 * std::sin(2 * t)) * 24;
    {
      // The fossil is drawn a second time in the buried tint, clipped to what lies below the soil
      // line. A tinted picture is clear at the outline, so there the first drawing shows through.
      Designs::Pushed clip(c);
      QPainterPath below;
      below.addRect(QRectF(x - 14, yd, 28, y + 14 - yd));
      clip.Clip(below);
      DigSprites::Draw(c, MarkKind, q, std::nullopt, 1, Buried);
    }
    // One swing moves both: at its peak of 24 the dirt is shifted by 4.8 and the shovel by 3.6.
    const double u = 24 * std::sin(4 * t);
    FossilStepArt::DrawDirt(c, {x + 0.2 * u, yd}, t, 6, 6.0 / 7, 1);
    FossilStepArt::DrawShovel(c, {x + 4.32 + 0.15 * u, yd - 1.92}, 24.0 / 35, 1);
    return;
  }
  const QImage* outline = OutlineBitmap();
  if (!outline) return;
  const QSize size = DigSprites::SizeOf(MarkKind);
  // At this scale a picture 42 wide comes out 24 wide, the width of q. Just the corner is rounded
  // below, not the size.
  const double dw = size.width() * 4.0 / 7, dh = size.height() * 4.0 / 7;
  Designs::Pushed faded(c);
  faded.Opacity(0.8);
  c.Image(*outline, QRectF(QPointF(0, 0), QSizeF(size)),
          QRectF(Base::RoundHalfEvenInt32(x - dw / 2), Base::RoundHalfEvenInt32(y - dh / 2), dw, dh));
}

std::vector<QWidget*> TitleMarks() {
  static const Designs::Drawn::Paint fossil = [](Canvas& c, QRectF r) { DigSprites::Draw(c, MarkKind, r); };
  return {Designs::Drawn::Margined(new Designs::Drawn({24, 24}, fossil), {8, 0, 0, 9})};
}

}  // namespace Pylonar::Play::Fossils::FossilDesignArt
