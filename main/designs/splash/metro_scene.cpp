/*
 * Draws the `metro` splash scene in one pass for the time t, from back to front: a backdrop, a
 * line growing across it, a block round the centre, a train that slides in and stops at the block,
 * then a ring and a notice card. Later shapes cover earlier ones, so the order of the calls
 * matters. One fade, e, scales the opacities and ends the scene at 1.7; the ring and card also
 * wait for s, which starts at 0.9, when the train stands still.
 */
#include "main/base/lang.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;

namespace {
constexpr const char* BackdropLight = "#F4F6F9";
constexpr const char* BackdropDark = "#10151F";
constexpr const char* Accent = "#2DB84B";
constexpr const char* BlockLight = "#DDE3EC";
constexpr const char* Body = "#E9EEF4";
constexpr const char* Outline = "#5B6B80";
constexpr const char* Windows = "#2B3A4F";
constexpr const char* Header = "#1F4E96";
constexpr const char* Icon = "#FFC93C";
constexpr const char* Family = "DejaVu Sans";
constexpr const char* NoticeTitle = "곧 도착";
// The line's name, shown as it is.
constexpr const char* NoticeLine = "Pylonar";
}  // namespace

void DrawMetroScene(Canvas& c, const QRectF& r, double t, double cx, double cy, bool light) {
  const double e = 1 - SmoothStep(t, 1.4, 1.7);
  if (e <= 0) return;
  c.Fill(r, Brush::Solid(WithAlpha(ParseColor(light ? BackdropLight : BackdropDark), 0.92 * e)));
  const uint32_t accent = ParseColor(Accent);
  c.Fill(QRectF(r.x(), cy - 4, r.width() * EaseRamp(t, 0, 0.35), 8), Brush::Solid(WithAlpha(accent, e)));

  const double bx = cx - 49.5, by = cy - 51;
  // In the dark look the block has the backdrop's colour, so it shows mainly by hiding the line
  // behind it.
  const Brush block = Brush::Solid(WithAlpha(ParseColor(light ? BlockLight : BackdropDark), e));
  c.Path(RoundedRect(QRectF(bx, by, 108, 102), 14), &block);

  if (t >= 0.3) {
    const double m = EaseRamp(t, 0.3, 0.9);
    // The left edge of the train goes from 94 left of the scene, where the body of 76 and its nose
    // are out of sight, to the block's left edge at m = 1.
    const double u = r.x() - 94 + (bx - r.x()) * m, v = cy - 18.5472;
    const Brush body = Brush::Solid(WithAlpha(ParseColor(Body), e));
    const Pen outline = Pen::Of(WithAlpha(ParseColor(Outline), e), 1.4);
    c.Path(RoundedRect(QRectF(u, v, 76, 26.88), 8.064), &body, &outline);
    QPainterPath nose;
    nose.setFillRule(Qt::OddEvenFill);
    nose.moveTo(u + 76, v + 2);
    nose.cubicTo(u + 81.3, v + 8.8704, u + 81.3, v + 18.0096, u + 76, v + 24.88);
    nose.closeSubpath();
    c.Path(nose, &body, &outline);
    c.Fill(QRectF(u + 0.7, v + 16.6656, 76.6, 3.7632), Brush::Solid(WithAlpha(accent, e)));
    const Brush window = Brush::Solid(WithAlpha(ParseColor(Windows), e));
    // Five windows, at 6, 21.12, 36.24, 51.36 and 66.48.
    for (double k = 6; k < 68; k += 15.12) c.Fill(QRectF(u + k, v + 4.8384, 10.08, 8.6016), window);
  }

  const double s = SmoothStep(t, 0.9, 1.1);
  if (s <= 0) return;
  const double a = s * e;
  const Pen ring = Pen::Of(WithAlpha(accent, a), 6);
  c.Path(RoundedRect(QRectF(bx - 3, by - 3, 114, 108), 16), nullptr, &ring);
  double px = bx + 120;
  // Keeps the card 8 inside the right edge. With cx = 210 and an edge at 420, px would be 280.5
  // and the card would end at 448.5, so px becomes 244.
  if (px + 168 > r.right() - 8) px = r.right() - 8 - 168;
  const double py = cy - 54;
  const Brush card = Brush::Solid(WithAlpha(White, a));
  c.Path(RoundedRect(QRectF(px, py, 168, 72), 12), &card);
  const uint32_t header = WithAlpha(ParseColor(Header), a);
  const Brush headerBrush = Brush::Solid(header);
  c.Path(RoundedRect(QRectF(px, py, 168, 30), 12), &headerBrush);
  // Squares off the header's lower corners, leaving the upper two round.
  c.Fill(QRectF(px, py + 15, 168, 15), headerBrush);
  const Brush icon = Brush::Solid(WithAlpha(ParseColor(Icon), a));
  c.Ellipse(QRectF(px + 10.5, py + 4.5, 21, 21), &icon);
  c.Fill(QRectF(px, py + 64.5, 168, 7.5), Brush::Solid(WithAlpha(accent, a)));
  TextAt(c, QString::fromStdString(Base::Lang::Tr(NoticeTitle)), PixelFont(Family, 16.5, true), {px + 39, py + 4.5},
         WithAlpha(White, a));
  TextAt(c, QString::fromUtf8(NoticeLine), PixelFont(Family, 22.5, true), {px + 10.5, py + 33}, header);
}

}  // namespace Pylonar::UI::Splash
