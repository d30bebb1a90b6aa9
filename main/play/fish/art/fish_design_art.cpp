/*
 * Draws the fish design's float, waves and reeds as vector shapes and combines them into the
 * backdrop, the miniature and the title's bobbing float. The drawing functions keep no state: the
 * same arguments give the same picture, with waves scattered from a fixed seed and motion coming
 * from the time passed in. TitleMarks builds the widgets for the title row, where TitleFloat
 * supplies that time from its own clock and ProgressTexts supplies the lines beside it.
 */
#include "main/play/fish/art/fish_design_art.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/seeded_random.h"
#include "main/play/fish/fish_kinds.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Play::Fish::FishDesignArt {

namespace {
using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
constexpr uint32_t White = 0xFFFFFFFFu;

void Ring(Canvas& c, QPointF at, double rx, double ry, const Pen& pen) {
  c.Ellipse({at.x() - rx, at.y() - ry, 2 * rx, 2 * ry}, nullptr, &pen);
}

// The float that bobs in the title row: repainted 20 times a second while it shows.
class TitleFloat final : public QWidget {
 public:
  TitleFloat(bool light, uint32_t colour) : light_(light), colour_(colour) {
    setFixedSize(60, 44);
    setAttribute(Qt::WA_TranslucentBackground);
    // The clock runs on while the widget is hidden and just the timer stops, so on return the
    // float takes up the motion at the current time.
    clock_.start();
    timer_.setInterval(50);
    // With this as the context object, Qt drops the connection when the widget is destroyed.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
  }
  bool Running() const { return timer_.isActive(); }

 protected:
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    DrawTitleFloat(c, double(clock_.elapsed()) / 1000, light_, colour_);
  }

 private:
  bool light_;
  uint32_t colour_;
  QElapsedTimer clock_;
  QTimer timer_;
};
}  // namespace

uint32_t WaterOf(bool light) { return light ? WaterLight : WaterDark; }

void DrawBobber(Canvas& c, QPointF centre, double s, double degrees, bool tinted, double r,
                std::optional<uint32_t> rippleColour, double o, std::optional<uint32_t> dome, uint32_t floatColour) {
  // The float is designed on a grid of 24 units, so s = 48 makes a unit 2.
  const double u = s / 24;
  const uint32_t ripple = rippleColour.value_or(WaterLight);
  // The rings come before the tilt is pushed, so they stay level while the float leans. r sets
  // their strength, and 0 leaves them out.
  if (r > 0) {
    Ring(c, centre, 9 * u, 2.2 * u, Pen::Of(ripple, u, Pen::Cap::Flat, 0.6 * r * o));
    Ring(c, centre, 5.5 * u, 1.3 * u, Pen::Of(ripple, u, Pen::Cap::Flat, 0.8 * r * o));
  }
  if (o <= 0.01) return;
  // The dome argument counts just for a tinted float, where floatColour stands in if it is absent;
  // an untinted one uses the fixed colours.
  const uint32_t domeColour = tinted ? dome.value_or(floatColour) : Dome, bodyColour = tinted ? White : Body;
  // Maps grid units to the canvas with grid point (12, 15) on centre, so at s = 48 the dome's top,
  // P(12, 5), lies 20 above it.
  auto P = [&](double x, double y) { return QPointF(centre.x() + (x - 12) * u, centre.y() + (y - 15) * u); };
  Designs::Pushed turned(c);
  turned.Rotation(P(12, 14), degrees);
  c.Line(P(12, 2), P(12, 6), Pen::Of(Antenna, u, Pen::Cap::Flat, o));
  QPainterPath top(P(12, 5));
  top.cubicTo(P(15, 5), P(16, 9), P(16, 11));
  top.lineTo(P(8, 11));
  top.cubicTo(P(8, 9), P(9, 5), P(12, 5));
  top.closeSubpath();
  const Brush domeBrush = Brush::Solid(domeColour, o);
  c.Path(top, &domeBrush);
  // Starts on the dome's lower edge, from 8 to 16 at height 11; being drawn second, its outline
  // covers the seam.
  QPainterPath body(P(8, 11));
  body.lineTo(P(16, 11));
  body.cubicTo(P(16, 13.5), P(14, 15.5), P(12, 15.5));
  body.cubicTo(P(10, 15.5), P(8, 13.5), P(8, 11));
  body.closeSubpath();
  const Brush bodyBrush = Brush::Solid(bodyColour, o);
  const Pen edge = Pen::Of(Outline, 0.5 * u, Pen::Cap::Flat, o);
  c.Path(body, &bodyBrush, &edge);
}

int WaveCount(const QRectF& r, double area) {
  const double n = r.width() * r.height() / area;
  // Written as a negation so that NaN, as from an empty rectangle with area 0, also gives 3 waves.
  if (!(n >= 3)) return 3;
  // Converting a double beyond int's range is undefined, so it is capped first. 400 by 300 with
  // area 2600 gives 46.
  return n >= 2147483648.0 ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

void DrawWaves(Canvas& c, const QRectF& r, bool light, int seed, double opacity, double area) {
  const uint32_t colour = WaterOf(light);
  Designs::SeededRandom rnd(seed);
  const double x = r.x(), y = r.y(), W = r.width(), H = r.height();
  for (int i = 0, n = WaveCount(r, area); i < n; ++i) {
    // Each wave takes three numbers in this order, so a resize that changes the count leaves the
    // earlier waves' numbers alone, and changing the order would rearrange the picture.
    const double t = rnd.NextDouble(), v = rnd.NextDouble(), m = rnd.NextDouble();
    // A wave is 24 wide, so starting up to 24 left of the rectangle lets some enter cut off by the
    // edge instead of leaving a bare strip.
    const double wx = x - 24 + t * (W + 24), wy = y + 10 + v * (H - 10);
    QPainterPath wave({wx, wy});
    wave.quadTo({wx + 6, wy - 3}, {wx + 12, wy});
    wave.quadTo({wx + 18, wy + 3}, {wx + 24, wy});
    const Pen pen = Pen::Of(colour, 1.2, Pen::Cap::Round, std::clamp((0.12 + 0.18 * m) * opacity, 0.0, 1.0));
    c.Path(wave, nullptr, &pen);
  }
}

void DrawReeds(Canvas& c, QPointF origin, bool light, double s, double opacity) {
  const uint32_t stalk = light ? StalkLight : StalkDark, head = light ? HeadLight : HeadDark;
  auto M = [&](double u, double v) { return QPointF(origin.x() + u * s, origin.y() + v * s); };
  struct Reed {
    double x, lean, top;
  };
  // The stalks rise from v = 120 and end 2 * lean to the side: the first goes from (8, 120) to
  // (14, 30).
  for (const Reed& r : {Reed{8, 3, 30}, Reed{20, -2, 14}, Reed{32, 4, 40}, Reed{44, 1, 24}}) {
    QPainterPath path(M(r.x, 120));
    path.quadTo(M(r.x + r.lean, 60), M(r.x + 2 * r.lean, r.top));
    const Pen pen = Pen::Of(stalk, 2 * s, Pen::Cap::Flat, opacity);
    c.Path(path, nullptr, &pen);
    // The head is 16 long and centred 6 below the tip, so it reaches from 2 above the tip to 14
    // below and hides the stalk's end.
    const QPointF h = M(r.x + 2 * r.lean, r.top + 6);
    const Brush b = Brush::Solid(head, opacity);
    c.Ellipse({h.x() - 2.6 * s, h.y() - 8 * s, 5.2 * s, 16 * s}, &b);
  }
}

void DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  DrawWaves(c, {0, 0, size.width(), size.height()}, light, 1, 1, 2600);
  // With the stalks' feet at 120, the offset of 130 puts them 10 above the lower edge, the first
  // at x = 2.
  DrawReeds(c, {-6, size.height() - 130}, light, 1, 0.7);
}

void DrawMini(Canvas& c, QSizeF size, bool light, uint32_t floatColour) {
  // A smaller area than the backdrop's 2600 packs the waves about five times as densely, so that a
  // small picture still shows several.
  DrawWaves(c, {0, 0, size.width(), size.height()}, light, 3, 1, 500);
  DrawBobber(c, {size.width() / 2, size.height() - 14}, 22, 0, true, 1, WaterOf(light), 1, std::nullopt, floatColour);
}

void DrawTitleFloat(Canvas& c, double t, bool light, uint32_t floatColour) {
  const double b = std::sin(2.4 * t);
  const QPointF f(28, 34 + 1.5 * b);
  QPainterPath line({62, -2});
  // The fishing line follows the float's bob and ends 9 above its centre. The dome reaches about
  // 11.7 above at size 28, so the float, drawn afterwards, covers the end.
  line.quadTo({46, 16}, {28, f.y() - 9});
  const Pen pen = Pen::Of(light ? LineLight : LineDark, 1);
  c.Path(line, nullptr, &pen);
  // The float rocks at twice the pace of its bob, and its ripples go from 0.6 at the top of the
  // bob to 1 at the bottom.
  DrawBobber(c, f, 28, 4 * std::sin(4.8 * t), true, 0.8 + 0.2 * b, WaterOf(light), 1, std::nullopt, floatColour);
}

std::vector<QString> ProgressTexts(const FishLog& log) {
  std::vector<QString> out{QString::fromStdString(
      Base::Lang::TrFormat("물고기 {0}/{1}종", log.Caught(), FishKinds::Count))};
  const FishKind* best = nullptr;
  double size = 0;
  for (const auto& [id, entry] : log.Entries)
    if (const FishKind* kind = FishKinds::Find(id); kind && (!best || entry.Best > size)) best = kind, size = entry.Best;
  if (best)
    out.push_back(QString::fromStdString(
        Base::Lang::TrFormat("최고 기록 {0} {1}", best->Name(), FishRules::FormatNumber(size))));
  return out;
}

std::vector<QWidget*> TitleMarks(const FishLog& log, uint32_t floatColour) {
  // The look is read once and stored in the float, so after a change of look the marks have to be
  // built again.
  const bool light = UI::Look::Current()->IsLight();
  auto* bobber = Designs::Drawn::Margined(new TitleFloat(light, floatColour), {14, 0, 0, 2});
  // Created without a parent, so whoever receives the list has to place it in a layout or delete
  // it.
  auto* texts = new QWidget;
  texts->setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(4, 0, 0, 4);
  column->setSpacing(0);
  // The stretch pushes the text to the bottom of the row, whether there are one or two lines.
  column->addStretch(1);
  const std::vector<QString> lines = ProgressTexts(log);
  for (size_t i = 0; i < lines.size(); ++i)
    column->addWidget(new UI::TextBlock(lines[i], 11, i == 0 ? UI::Ui::SubTone : UI::Ui::Brush(UI::Ui::SubTone, 216), 700, false));
  return {bobber, texts};
}

}  // namespace Pylonar::Play::Fish::FishDesignArt
