/*
 * Holds the set of painters in use for the connecting visuals and draws the fallback figures from
 * ellipses and short paths. Callers go through ConnectArt::Current, which gives the installed
 * object or a built-in default, so a subclass replaces just the figures it overrides. The figures
 * keep nothing between frames: position, size and motion come in as arguments, worked out from the
 * caller's clock. Saves and restores are paired within a figure, and RotateAbout often supplies
 * the opening save.
 */
#include "main/designs/connecting/connect_art.h"

#include <QPainter>
#include <QPainterPath>

#include "main/designs/connecting/paint_util.h"

namespace Pylonar::UI {

using namespace Paint;

namespace {
std::shared_ptr<ConnectArt>& Installed() {
  static std::shared_ptr<ConnectArt> art;
  return art;
}
}  // namespace

// Returns a plain reference, not a share of ownership. A later Install can destroy the object
// behind it, so fetch it again instead of storing it. An empty slot, also after Install(nullptr),
// gives the defaults.
ConnectArt& ConnectArt::Current() {
  static ConnectArt defaults;
  auto& a = Installed();
  return a ? *a : defaults;
}

void ConnectArt::Install(std::shared_ptr<ConnectArt> art) { Installed() = std::move(art); }

// Leaves a save open, so the caller owes one p.restore() per call. Moving the origin to c, turning
// and moving back lets the caller go on drawing in its old coordinates with c as the fixed point.
void Paint::RotateAbout(QPainter& p, QPointF c, double degrees) {
  p.save();
  p.translate(c);
  p.rotate(degrees);
  p.translate(-c);
}

void Paint::Stars(QPainter& p, double x, double y, double w, double h, double t) {
  p.save();
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 8; ++i) {
    // Place and radius depend on the index, not on t, so a star stays put between frames while its
    // opacity factor swings between 0.25 and 0.75.
    double fx = Frac(0.37 * i + 0.11), fy = Frac(0.53 * i + 0.17);
    double r = 0.8 + 0.35 * (i % 3);
    p.setBrush(Faded(Qt::white, 0.25 + 0.5 * std::abs(std::sin(2.2 * t + i))));
    p.drawEllipse(QPointF(x + fx * w, y + 34 + fy * h), r, r);
  }
  p.restore();
}

void ConnectArt::DrawRoute(QPainter& p, const std::vector<QPointF>& centres, const QColor& colour) {
  if (centres.size() < 2) return;
  p.save();
  p.setPen(QPen(colour, 2.2, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path(centres.front());
  for (size_t i = 1; i < centres.size(); ++i) {
    QPointF a = centres[i - 1], b = centres[i];
    // The control point lies 7 below the start marker, so a segment between two level markers sags
    // by half of that, 3.5, at its middle.
    path.quadTo(QPointF((a.x() + b.x()) / 2, a.y() + 7), b);
  }
  p.drawPath(path);
  p.restore();
}

// The default figures: plain shapes in the shared fur colours, enough to show where and how
// a design's figure moves.
void ConnectArt::DrawPeeking(QPainter& p, QPointF c, double size, double tilt, double earSwing) {
  double r = size * 0.32;
  RotateAbout(p, c, tilt);
  p.setPen(Qt::NoPen);
  p.setBrush(Argb(0xFFF2B36Bu));
  for (int s : {-1, 1}) {
    // A second save inside the tilted one, closed at the end of the loop body: the ear turns about
    // its own root and keeps the head's tilt. The factor s mirrors the swing between the two ears.
    RotateAbout(p, c + QPointF(s * r * 0.7, -r * 0.7), s * earSwing);
    QPainterPath ear;
    ear.moveTo(c + QPointF(s * r * 0.35, -r * 0.6));
    ear.lineTo(c + QPointF(s * r * 0.95, -r * 1.35));
    ear.lineTo(c + QPointF(s * r * 1.05, -r * 0.35));
    ear.closeSubpath();
    p.drawPath(ear);
    p.restore();
  }
  p.drawEllipse(c, r * 1.1, r);
  p.setBrush(Argb(0xFF2A2233u));
  p.drawEllipse(c + QPointF(-r * 0.38, -r * 0.1), r * 0.11, r * 0.13);
  p.drawEllipse(c + QPointF(r * 0.38, -r * 0.1), r * 0.11, r * 0.13);
  p.drawEllipse(c + QPointF(0, r * 0.22), r * 0.09, r * 0.06);
  p.restore();
}

void ConnectArt::DrawSeated(QPainter& p, QPointF feet, double size, QColor main, QColor second, double wag,
                            double opacity, bool tail) {
  p.save();
  p.setOpacity(p.opacity() * Clamp01(opacity));
  // Size 46 gives s = 0.75: a body 18 wide and 19.5 tall, with ear tips 35.25 above feet, the
  // point the figure rests on.
  double s = size / 46 * 0.75;  // compact enough to sit on the monitor inside the panel
  if (tail) {
    p.setPen(QPen(main, 4.5 * s, Qt::SolidLine, Qt::RoundCap));
    QPainterPath t(feet + QPointF(9 * s, -4 * s));
    t.quadTo(feet + QPointF(22 * s, -6 * s), feet + QPointF(20 * s + 5 * s * wag, -20 * s));
    p.drawPath(t);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(main);
  p.drawEllipse(QRectF(feet.x() - 12 * s, feet.y() - 26 * s, 24 * s, 26 * s));
  p.drawEllipse(QPointF(feet.x(), feet.y() - 32 * s), 11 * s, 10 * s);
  for (int d : {-1, 1}) {
    QPainterPath ear;
    ear.moveTo(feet + QPointF(d * 4 * s, -40 * s));
    ear.lineTo(feet + QPointF(d * 10 * s, -47 * s));
    ear.lineTo(feet + QPointF(d * 11 * s, -35 * s));
    ear.closeSubpath();
    p.drawPath(ear);
  }
  p.setBrush(second);
  p.drawEllipse(QRectF(feet.x() - 7 * s, feet.y() - 20 * s, 14 * s, 18 * s));
  p.setBrush(Argb(0xFF2A2233u));
  p.drawEllipse(feet + QPointF(-4 * s, -33 * s), 1.3 * s, 1.6 * s);
  p.drawEllipse(feet + QPointF(4 * s, -33 * s), 1.3 * s, 1.6 * s);
  p.restore();
}

void ConnectArt::DrawFace(QPainter& p, QPointF c, double size, double blink, double tilt) {
  double r = size * 0.4;
  RotateAbout(p, c, tilt);
  p.setPen(Qt::NoPen);
  p.setBrush(Argb(0xFFF2B36Bu));
  for (int s : {-1, 1}) {
    QPainterPath ear;
    ear.moveTo(c + QPointF(s * r * 0.3, -r * 0.75));
    ear.lineTo(c + QPointF(s * r * 0.9, -r * 1.3));
    ear.lineTo(c + QPointF(s * r * 1.0, -r * 0.3));
    ear.closeSubpath();
    p.drawPath(ear);
  }
  p.drawEllipse(c, r * 1.08, r);
  p.setBrush(Argb(0xFF2A2233u));
  // A closed eye keeps a sliver so that it shows as a line. At size 64, r is 25.6 and the
  // half-height goes from 3.84 open to 0.512 closed.
  double eye = r * 0.13 * (1 - Clamp01(blink)) + r * 0.02;
  p.drawEllipse(c + QPointF(-r * 0.4, -r * 0.12), r * 0.12, eye);
  p.drawEllipse(c + QPointF(r * 0.4, -r * 0.12), r * 0.12, eye);
  p.drawEllipse(c + QPointF(0, r * 0.2), r * 0.09, r * 0.06);
  p.restore();
}

void ConnectArt::DrawWinged(QPainter& p, QPointF c, double size, int palette, double flap, double tilt,
                            double opacity) {
  flap = std::clamp(flap, 0.08, 1.0);
  RotateAbout(p, c, tilt);
  p.setOpacity(p.opacity() * Clamp01(opacity));
  p.setPen(Qt::NoPen);
  QColor wing = palette == 0 ? Argb(0xFF8FD3FFu) : Argb(0xFFFFC46Bu);
  double s = size / 34;
  for (int side : {-1, 1}) {
    p.setBrush(Faded(wing, 0.9));
    // The inner edge stays 2 * s from the centre and flap changes the width alone, so the wings
    // fold towards the body. At size 34 a wing is 15 wide at flap 1 and 1.2 at the lower bound of
    // 0.08.
    p.drawEllipse(QRectF(c.x() + (side < 0 ? -15 * s * flap - 2 * s : 2 * s), c.y() - 12 * s, 15 * s * flap, 14 * s));
  }
  p.setBrush(Argb(0xFFF4F1EAu));
  p.drawEllipse(c, 8 * s, 9 * s);
  p.setBrush(Argb(0xFFFFB347u));
  QPainterPath beak(c + QPointF(7 * s, -1 * s));
  beak.lineTo(c + QPointF(12 * s, 1 * s));
  beak.lineTo(c + QPointF(7 * s, 3 * s));
  p.drawPath(beak);
  p.setBrush(Argb(0xFF2A2233u));
  p.drawEllipse(c + QPointF(3 * s, -3 * s), 1.2 * s, 1.2 * s);
  p.restore();
}

void ConnectArt::DrawWeather(QPainter& p, QPointF c, double size, QColor colour, double offset, double opacity) {
  p.save();
  p.setOpacity(p.opacity() * Clamp01(opacity));
  p.setPen(Qt::NoPen);
  double r = size * 0.16;
  p.setBrush(colour);
  p.drawEllipse(c + QPointF(offset, 0), r, r);
  p.setBrush(Faded(Qt::white, 0.5));
  p.drawEllipse(c + QPointF(offset - r * 0.35, -r * 0.35), r * 0.3, r * 0.3);
  p.restore();
}

void ConnectArt::DrawRocket(QPainter& p, QPointF c, double size, double angle, double flame, double opacity) {
  // Leaves before RotateAbout opens its save, so the painter's stack stays balanced.
  if (opacity <= 0) return;
  RotateAbout(p, c, angle);
  p.setOpacity(p.opacity() * Clamp01(opacity));
  double s = size / 26;
  p.setPen(Qt::NoPen);
  // flame below, body, window, fins
  QPainterPath fl(c + QPointF(-3.5 * s, 8 * s));
  // The curve reaches halfway to its control point: at size 26 and flame 1 the tip lies 14 below
  // c, 5 beyond the body's lower edge.
  fl.quadTo(c + QPointF(0, (8 + 12 * flame) * s), c + QPointF(3.5 * s, 8 * s));
  p.setBrush(Argb(0xFFFFB03Au));
  p.drawPath(fl);
  QPainterPath body(c + QPointF(0, -13 * s));
  body.cubicTo(c + QPointF(7 * s, -6 * s), c + QPointF(6 * s, 4 * s), c + QPointF(4.5 * s, 9 * s));
  body.lineTo(c + QPointF(-4.5 * s, 9 * s));
  body.cubicTo(c + QPointF(-6 * s, 4 * s), c + QPointF(-7 * s, -6 * s), c + QPointF(0, -13 * s));
  p.setBrush(Argb(0xFFEDEFF5u));
  p.drawPath(body);
  p.setBrush(Argb(0xFFFF6B6Bu));
  for (int d : {-1, 1}) {
    QPainterPath fin(c + QPointF(d * 4.5 * s, 2 * s));
    fin.lineTo(c + QPointF(d * 9 * s, 10 * s));
    fin.lineTo(c + QPointF(d * 4 * s, 8.5 * s));
    p.drawPath(fin);
  }
  p.setBrush(Argb(0xFF4FA3FFu));
  p.drawEllipse(c + QPointF(0, -3 * s), 2.4 * s, 2.4 * s);
  p.restore();
}

void ConnectArt::DrawYarnBall(QPainter& p, QPointF c, double radius, double turn) {
  QColor yarn = YarnColor();
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(yarn);
  p.drawEllipse(c, radius, radius);
  // Opens a second save, hence the two restores at the end. The disc is painted before the turn
  // because it looks the same at any angle.
  RotateAbout(p, c, turn);
  p.setPen(QPen(yarn.darker(135), 1.2));
  p.setBrush(Qt::NoBrush);
  for (int k = -1; k <= 1; ++k) {
    QPainterPath arc(c + QPointF(-radius * 0.85, k * radius * 0.45));
    arc.quadTo(c + QPointF(0, k * radius * 0.45 - radius * 0.35), c + QPointF(radius * 0.85, k * radius * 0.45));
    p.drawPath(arc);
  }
  p.restore();
  p.restore();
}

}  // namespace Pylonar::UI
