/*
 * Paints the growing plant, its watering can and drops, and packs them as hooks for other views.
 * DrawPlant is the core: the small picture, the connect scene and the title mark all call it with
 * a stage from 0 to 4, while the functions taking an int growth receive the raw total and convert
 * it through StageOf. Animation comes from the time passed in, so the drawing code keeps no state
 * between frames. Positions in the connect scene are worked out from the can's and the plant's own
 * geometry and have to move together with them.
 */
#include "main/play/plant/art/plant_art.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidget>

#include "main/base/lang.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/session_glyph.h"
#include "main/play/plant/plant.h"
#include "main/kit/ui.h"

namespace Pylonar::Play {

using namespace Designs;

namespace {

using Play::Plant;

constexpr const char* TotalPattern = "{0}점";

uint32_t ParseColour(std::string_view text) {
  // Text that does not parse as a colour becomes opaque white.
  return UI::Ui::ParseColour(std::string(text)).value_or(0xFFFFFFFFu);
}

// A point of a figure's own box, scaled by `unit` and placed so that `anchor` of the box
// lands on `at`.
struct BoxMap {
  QPointF at, anchor;
  double unit;
  // With the drop's anchor (11, 15) and a unit of 0.5, the tip at (11, 2) lands 6.5 above `at`.
  QPointF operator()(double p, double q) const { return at + QPointF((p - anchor.x()) * unit, (q - anchor.y()) * unit); }
};

QPainterPath LeafPath(double x, double y, double s) {
  QPainterPath p(QPointF(x, y));
  p.cubicTo(x + 0.4 * s, y - 0.5 * s, x + s, y - 0.4 * s, x + 1.1 * s, y);
  p.cubicTo(x + s, y + 0.35 * s, x + 0.4 * s, y + 0.4 * s, x, y);
  p.closeSubpath();
  return p;
}

QPainterPath DropPath(const BoxMap& m) {
  QPainterPath p(m(11, 2));
  p.cubicTo(m(7, 9), m(4, 13), m(4, 17));
  p.cubicTo(m(4, 21), m(7, 24), m(11, 24));
  p.cubicTo(m(15, 24), m(18, 21), m(18, 17));
  p.cubicTo(m(18, 13), m(15, 9), m(11, 2));
  p.closeSubpath();
  return p;
}

QPainterPath CanBodyPath(const BoxMap& m) {
  QPainterPath p(m(14, 18));
  p.lineTo(m(40, 18));
  p.lineTo(m(40, 42));
  p.quadTo(m(40, 45), m(38, 47));
  p.lineTo(m(19, 47));
  p.quadTo(m(14, 47), m(14, 42));
  p.closeSubpath();
  return p;
}

QRectF Oval(QPointF centre, double rx, double ry) { return QRectF(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry); }

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Never below 2, so even a new plant appears with its stem and both pairs of leaves, though
// without a bud.
int ShownStage(int growth) { return std::max(2, Plant::StageOf(growth)); }

}  // namespace

// `growth` is a stage with fractions, not the raw total. At 2.5 both leaf pairs are full (t1 = t2
// = 1), the bud is half grown (t3 = 0.5) and there is no flower yet (t4 = 0). The drawing fills a
// box `size` wide and 1.3 times as high from `origin`.
void PlantArt::DrawPlant(Canvas& c, QPointF origin, double size, double growth, double sway, double opacity,
                         int month) {
  const double x = origin.x(), y = origin.y(), w = size, h = 1.3 * w;
  const double cx = x + 0.5 * w, gy = y + 0.67 * h, L = 0.16 * w;
  c.Polygon({{cx - 0.3 * w, y + 0.7 * h}, {cx + 0.3 * w, y + 0.7 * h}, {cx + 0.24 * w, y + h}, {cx - 0.24 * w, y + h}},
            Brush::Solid(PotColor, opacity));
  c.Fill(QRectF(cx - 0.34 * w, y + 0.66 * h, 0.68 * w, 0.08 * h), Brush::Solid(RimColor, opacity), 2);
  const Brush soil = Brush::Solid(SoilColor, opacity);
  c.Ellipse(Oval({cx, gy}, 0.28 * w, 0.02 * h), &soil);
  // NaN and negative growth leave a pot without a seed. From 0 the seed shows and fades out by
  // 0.35, while the stem already rises.
  const double g = std::isnan(growth) ? -1 : growth;
  const double G = std::clamp(g, 0.0, 4.0);
  if (g >= 0 && G < 0.35) {
    const Brush seed = Brush::Solid(SeedColor, (1 - G / 0.35) * opacity);
    c.Ellipse(Oval({cx, gy - 2}, 0.05 * w, 0.035 * w), &seed);
  }
  if (G <= 0) return;

  // Capping i at 3 keeps growth 4 inside the table: i = 3 and f = 1 give exactly the last stem
  // height.
  const int i = std::min(static_cast<int>(std::floor(G)), 3), j = std::min(i + 1, 4);
  const double f = G - i;
  const double top = gy - (StemHeights[i] + (StemHeights[j] - StemHeights[i]) * f) * h;
  // The turn is set after the pot, rim and soil are drawn, so these stand still while the plant
  // sways about the stem's foot.
  Pushed pushed(c);
  pushed.Rotation({cx, gy}, sway);

  const double m = (gy + top) / 2;
  QPainterPath stem(QPointF(cx, gy));
  stem.cubicTo(cx - 3, m, cx + 3, m, cx, top);
  const Pen stemPen = Pen::Of(StemColor, std::max(1.5, 0.035 * w), Pen::Cap::Round, opacity);
  c.Path(stem, nullptr, &stemPen);

  const double t1 = Clamp01(G);
  DrawLeaf(c, {cx, top + 2}, t1 * L, -30, opacity);
  DrawLeaf(c, {cx, top + 2}, t1 * L, 210, opacity);
  if (const double t2 = Clamp01(G - 1); t2 > 0) {
    DrawLeaf(c, {cx, m}, 1.2 * L * t2, -15, opacity);
    DrawLeaf(c, {cx, m + 6}, 1.1 * L * t2, 195, opacity);
  }

  const double t3 = Clamp01(G - 2), t4 = Clamp01(G - 3);
  // The bud fades as the flower opens: at growth 3.25 it has 75 % of its opacity and the petals
  // are a quarter of their size.
  if (t3 > 0 && t4 < 1) {
    const Brush bud = Brush::Solid(BudColor, (1 - t4) * opacity);
    c.Ellipse(Oval({cx, top - 0.3 * L}, 0.35 * L * t3, 0.5 * L * t3), &bud);
  }
  if (t4 > 0) {
    const Plant::Flower flower = Plant::FlowerColours(month);
    const bool outlined = flower.petal == Plant::WinterPetal;
    const Brush petal = Brush::Solid(ParseColour(flower.petal), opacity);
    const Pen edge = Pen::Of(PetalEdge, 0.6, Pen::Cap::Flat, opacity);
    const double fy = top - 0.4 * L;
    for (int k = 0; k < 6; ++k) {
      Pushed turned(c);
      turned.Rotation({cx, fy}, 60.0 * k);
      // The offset equals the petal's half length, so its inner end stays on the flower's middle
      // at any t4. The disc drawn afterwards covers where the petals meet.
      c.Ellipse(Oval({cx, fy - 0.45 * L * t4}, 0.28 * L * t4, 0.45 * L * t4), &petal, outlined ? &edge : nullptr);
    }
    c.Disc({cx, fy}, 0.25 * L * t4, Brush::Solid(ParseColour(flower.centre), opacity));
  }
}

void PlantArt::DrawLeaf(Canvas& c, QPointF base, double length, double angle, double opacity) {
  // Written as a negated test so that a NaN length is skipped too.
  if (!(length > 0.5)) return;
  Pushed pushed(c);
  pushed.Rotation(base, angle);
  const Brush leaf = Brush::Solid(LeafColor, opacity);
  c.Path(LeafPath(base.x(), base.y(), length), &leaf);
}

// `fill` picks one of three looks and is not a water level: 1 or more is solid, anything between 0
// and 1 is an outline with the same dot, and 0 or less is a fainter outline.
void PlantArt::DrawDrop(Canvas& c, QPointF centre, double size, double fill, double opacity) {
  const double u = size / 26;
  const BoxMap m{centre, {11, 15}, u};
  const QPainterPath drop = DropPath(m);
  if (fill >= 1) {
    const Brush water = Brush::Solid(WaterColor, opacity);
    c.Path(drop, &water);
    return;
  }
  const Pen outline = Pen::Of(WaterColor, 1.8 * u, Pen::Cap::Flat, fill > 0 ? opacity : 0.45 * opacity);
  c.Path(drop, nullptr, &outline);
  if (fill > 0) {
    const Brush dot = Brush::Solid(WaterColor, 0.7 * opacity);
    c.Ellipse(Oval(m(11, 17.75), 4 * u, 4.75 * u), &dot);
  }
}

void PlantArt::DrawCan(Canvas& c, QPointF origin, double size, double tilt) {
  const double u = size / 60;
  const BoxMap m{origin, {0, 0}, u};
  Pushed pushed(c);
  pushed.Rotation(m(27, 30), tilt);
  const Brush body = Brush::Solid(WaterColor);
  c.Path(CanBodyPath(m), &body);
  c.Line(m(40, 24), m(56, 12), Pen::Of(WaterColor, 5 * u, Pen::Cap::Round));
  QPainterPath handle(m(20, 18));
  handle.cubicTo(m(20, 8), m(34, 8), m(34, 18));
  const Pen handlePen = Pen::Of(CanColor, 3.5 * u);
  c.Path(handle, nullptr, &handlePen);
  c.Disc(m(58, 11), 3 * u, Brush::Solid(CanColor));
}

void PlantArt::DrawMini(Canvas& c, QSizeF size, int growth) {
  const double W = size.width(), H = size.height(), k = 0.42 * H;
  DrawPlant(c, {0.5 * W - 0.5 * k, H - 1.3 * k - 2}, k, ShownStage(growth), 0, 1);
}

void PlantArt::DrawConnectScene(Canvas& c, double t, bool terminal, int growth) {
  const double b = 14 + 10 * (0.5 + 0.5 * std::sin(2.2 * t));
  DrawCan(c, {12, 55.4}, 84, b);
  const double r = b * std::numbers::pi / 180;
  // Follows the can's rose through the tilt. With origin (12, 55.4) and unit 84 / 60 = 1.4, the
  // pivot (27, 30) lies at (49.8, 97.4) and the rose (58, 11) is 43.4 right of it and 26.6 above.
  // Changing the can's place, size or pivot means changing these numbers; the final 4 starts the
  // drops just below the rose.
  const double x0 = 49.8 + 43.4 * std::cos(r) + 26.6 * std::sin(r);
  const double y0 = 97.4 + 43.4 * std::sin(r) - 26.6 * std::cos(r) + 4;
  for (int i = 0; i < 5; ++i) {
    double p = std::fmod(i / 5.0 + 1.6 * t, 1.0);
    // fmod keeps the sign of its input, so a negative t needs the shift: -0.3 becomes 0.7.
    if (p < 0) p += 1;
    // Sideways the drop moves evenly, but p squared makes it fall faster and faster. It ends at x
    // = 124, the plant's middle (88 + 72 / 2), slightly above the pot's rim.
    DrawDrop(c, {x0 + (124 - x0) * p, y0 + (153.432 - y0) * p * p}, 8, 1, (1 - 0.5 * p) * 0.85);
  }
  DrawPlant(c, {88, 95.4}, 72, ShownStage(growth), 4 * std::sin(1.8 * t), 1);
  // Centred on the pot, which does not sway, so the glyph needs no rotation of its own.
  SessionGlyph{{124, 175.896}, 11, QRectF(117, 169.896, 14, 9), 1.5, {120, 181.396}, {128, 181.396}, 1.8, 1.4}.Draw(
      c, terminal, GlyphColor);
}

void PlantArt::DrawStepMark(Canvas& c, QPointF centre, int index, int current, double t) {
  if (index < current) DrawDrop(c, centre, 16, 1, 1);
  else if (index == current) DrawDrop(c, centre, 16 * (1 + 0.08 * std::sin(4 * t)), 0.5, 1);
  else DrawDrop(c, centre, 16, 0, 0.8);
}

std::vector<QWidget*> PlantArt::TitleMarks(int growth) {
  const int stage = Plant::StageOf(growth);
  // The stage is captured by value, so the picture keeps the growth it was built with. The height
  // 47 is 1.3 × 36 = 46.8 rounded up.
  auto* plant = new Drawn({36, 47}, [stage](Canvas& c, QRectF) { DrawPlant(c, {0, 0}, 36, stage, 0, 1); });
  auto* texts = new QWidget;
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(UI::Ui::Text(QString::fromStdString(Base::Lang::TrFormat(TotalPattern, growth)), 11,
                                 UI::Ui::Brush(UI::Ui::SubTone), 700));
  column->addWidget(UI::Ui::Text(QString::fromStdString(Plant::Label(growth)), 11, UI::Ui::Brush(UI::Ui::SubTone, 204), 600));
  return {Drawn::Margined(plant, {14, 0, 0, 2}), Drawn::Margined(texts, {6, 0, 0, 4})};
}

DesignHooks PlantArt::Neighbours(std::function<int()> growth) {
  // Three of the hooks hold a copy of `growth` and call it on each use, so they follow the current
  // total. The function must be set, and whatever it refers to must outlive the hooks.
  return {.mini = [growth](Canvas& c, QSizeF size, bool) { DrawMini(c, size, growth()); },
          .scene = [growth](Canvas& c, const UI::SceneArgs& a) { DrawConnectScene(c, a.t, a.terminal, growth()); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .titleMarks = [growth] { return TitleMarks(growth()); }};
}

}  // namespace Pylonar::Play
