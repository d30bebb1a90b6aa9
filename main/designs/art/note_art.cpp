/*
 * Draws a paper notebook look from lines, polygons and strokes: ruled pages, pencil checks, a
 * folded glider and a sketched device. The small drawings take a centre or a tip and a size and
 * derive all their measurements from it, and the backdrop, the miniature, the connecting scene,
 * the step marks and the title widgets combine them at fixed places. Hand-drawn unevenness comes
 * from bowed lines and slightly shifted corners, not from random numbers, so a drawing keeps its
 * shape from frame to frame. Animation depends only on the time passed in.
 */
#include "main/designs/art/note_art.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPainterPath>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/style_lines.h"

namespace Pylonar::Designs {

namespace {
constexpr double Pi = 3.141592653589793;
constexpr uint32_t White = 0xFFFFFFFFu, Black = 0xFF000000u;

Pen PenOf(uint32_t colour, double opacity, double width, Pen::Cap cap = Pen::Cap::Flat,
          Pen::Join join = Pen::Join::Miter) {
  Pen p = Pen::Of(colour, width, cap, opacity);
  p.join = join;
  return p;
}

void Outline(Canvas& c, const std::vector<QPointF>& points, bool closed, const Pen& pen) {
  // Pen widths are scaled from the drawing's size, so a size of zero gives a width of zero and
  // draws nothing.
  if (pen.width > 0) c.Path(StyleLines::PathOf(points, closed), nullptr, &pen);
}
void Line(Canvas& c, QPointF a, QPointF b, const Pen& pen) {
  if (pen.width > 0) c.Line(a, b, pen);
}

// The glider's flight: 49 samples of one cubic curve.
std::vector<QPointF> FlightPath() {
  const QPointF p0(-12, 150), p1(40, 40), p2(100, 165), p3(132, 96);
  std::vector<QPointF> out;
  for (int i = 0; i <= 48; ++i) {
    double m = i / 48.0, n = 1 - m;
    // A cubic Bezier: the curve starts at p0, left of the scene, and ends at p3, pulled towards p1
    // and p2 without touching them. Halfway, at i = 24, it is at (67.5, 107.625).
    out.push_back(n * n * n * p0 + 3 * n * n * m * p1 + 3 * n * m * m * p2 + m * m * m * p3);
  }
  return out;
}
}  // namespace

void NoteArt::DrawRules(Canvas& c, QSizeF size, bool light, double d, double o) {
  if (o <= 0.01) return;
  const double W = size.width(), H = size.height();
  // Without this check a spacing of 0 would keep i * d below H and the loop would not end. With
  // spacing 28 and height 100 the rules fall at 28, 56 and 84; the margin line is drawn in either
  // case.
  if (d > 0) {
    const Brush rule = Brush::Solid(light ? RuleLight : RuleDark, (light ? 0.16 : 0.07) * o);
    for (int i = 1; i * d < H; ++i) c.Fill({0, i * d, W, 1}, rule);
  }
  c.Fill({30, 0, 1.5, H}, Brush::Solid(light ? MarginLight : MarginDark, (light ? 0.35 : 0.14) * o));
}

QPointF NoteArt::BowPoint(QPointF a, QPointF b, double t, double k) {
  const QPointF d = b - a;
  // Moves the point on the straight line sideways by a sine that is zero at both ends, so
  // neighbouring strokes still meet. The offset grows with the line's length, and the sign of k
  // picks the side: from (0, 0) to (20, 0) with k = 2, the middle moves to (10, 2).
  return a + t * d + std::sin(Pi * t) * k * QPointF(-d.y(), d.x()) / 20;
}

void NoteArt::DrawCheck(Canvas& c, QPointF centre, double size, uint32_t colour, double progress, double o) {
  const double u = size / 24;
  // Maps a 24-unit box centred on (12, 12) to the given centre and size.
  auto at = [&](double x, double y) { return QPointF(centre.x() + (x - 12) * u, centre.y() + (y - 12) * u); };
  const QPointF P = at(3.5, 12.8), Q = at(8.8, 18.6), R = at(21, 3.6);
  std::vector<QPointF> points;
  for (int i = 0; i <= 6; ++i) points.push_back(BowPoint(P, Q, i / 6.0, -1.2 * u));
  // Starts at 1 because Q is already the last point of the first stroke. Both strokes form one
  // list, so `progress` runs through the corner without a break.
  for (int i = 1; i <= 8; ++i) points.push_back(BowPoint(Q, R, i / 8.0, 1.6 * u));
  StyleLines::StrokeLine(c, StyleLines::PartialLine(points, progress), colour, 3.2 * u, o);
}

// T is the tip: the pencil is laid out pointing right with its tip there, then turned about it, so
// the tip stays put at any angle.
void NoteArt::DrawPencil(Canvas& c, QPointF T, double L, double degrees, double o) {
  if (o <= 0.01) return;
  // `g` is the pencil's thickness. With L = 65 it is 10, the tip cone is 13 long and the barrel
  // spans from 56 to 13 behind the tip, meeting the cone exactly. The pieces at the far end
  // overlap by 0.5, leaving no gaps between them.
  const double g = L / 6.5, y0 = T.y() - 0.5 * g, x = T.x();
  Pushed turned(c);
  turned.Rotation(T, degrees);
  c.Polygon({T, {x - 1.3 * g, T.y() - 0.5 * g}, {x - 1.3 * g, T.y() + 0.5 * g}}, Brush::Solid(Pencil[0], o));
  c.Polygon({T, {x - 0.45 * g, T.y() - 0.17 * g}, {x - 0.45 * g, T.y() + 0.17 * g}}, Brush::Solid(Pencil[1], o));
  c.Fill({x - L + 0.9 * g, y0, L - 2.2 * g, g}, Brush::Solid(Pencil[2], o));
  c.Fill({x - L + 0.9 * g, y0, L - 2.2 * g, 0.32 * g}, Brush::Solid(Pencil[3], o));
  c.Fill({x - L + 0.6 * g, y0, 0.35 * g, g}, Brush::Solid(Pencil[4], o));
  c.Fill({x - L, y0, 0.65 * g, g}, Brush::Solid(Pencil[5], o), 0.2 * g);
}

// N is the nose, and at 0 degrees the glider points right, which matches the heading worked out in
// DrawConnectScene. `fold` is both the notch between the wings and the end of the crease.
void NoteArt::DrawGlider(Canvas& c, QPointF N, double s, double degrees, uint32_t outline, double o) {
  if (o <= 0.01) return;
  const double u = s / 36;
  Pushed turned(c);
  turned.Rotation(N, degrees);
  const QPointF fold(N.x() - 26 * u, N.y() + u);
  const Brush paper = Brush::Solid(White, o);
  const Pen edge = PenOf(outline, o, 1.6 * u, Pen::Cap::Flat, Pen::Join::Round);
  c.Path(StyleLines::PathOf({N, {N.x() - 36 * u, N.y() - 13 * u}, fold, {N.x() - 32 * u, N.y() + 13 * u}}, true),
         &paper, edge.width > 0 ? &edge : nullptr);
  Line(c, N, fold, PenOf(outline, o, 1.3 * u));
}

void NoteArt::DrawDevice(Canvas& c, QPointF centre, double s, uint32_t colour, bool terminal) {
  const double cx = centre.x(), cy = centre.y();
  const double w = s / 34, f = 0.5 * s, h = 0.66 * s, top = cy - h / 2, bottom = cy + h / 2;
  // Each corner is shifted by one pen width along one side, so the frame looks sketched instead of
  // square.
  Outline(c, {{cx - f, top + w}, {cx + f - w, top}, {cx + f, bottom - w}, {cx - f + w, bottom}}, true,
          PenOf(colour, 0.85, w, Pen::Cap::Flat, Pen::Join::Round));
  if (terminal) {
    Line(c, {cx - f + w, top + 0.2 * h}, {cx + f - w, top + 0.18 * h}, PenOf(colour, 0.8, 0.8 * w));
    for (int i = 0; i < 3; ++i) c.Disc({cx - f + (0.1 + 0.08 * i) * s, top + 0.1 * h}, 0.8 * w, Brush::Solid(colour, 0.8));
    auto [chevron, underscore] = StyleLines::PromptGlyph({cx - 0.12 * s, cy + 0.08 * h}, 0.42 * h);
    StyleLines::StrokeLine(c, chevron, colour, 1.3 * w, 0.9);
    StyleLines::StrokeLine(c, underscore, colour, 1.3 * w, 0.9);
    // The terminal window has no stand, so the monitor's parts below are skipped.
    return;
  }
  Outline(c, {{cx - 0.06 * s, bottom}, {cx - 0.1 * s, bottom + 0.26 * h}, {cx + 0.1 * s, bottom + 0.25 * h},
              {cx + 0.06 * s, bottom}},
          false, PenOf(colour, 0.85, w, Pen::Cap::Flat, Pen::Join::Round));
  Line(c, {cx - 0.24 * s, bottom + 0.27 * h}, {cx + 0.24 * s, bottom + 0.26 * h}, PenOf(colour, 0.85, w, Pen::Cap::Round));
  Line(c, {cx - 0.3 * s, cy - 0.2 * h}, {cx - 0.05 * s, cy - 0.22 * h}, PenOf(colour, 0.5, 0.7 * w, Pen::Cap::Round));
}

void NoteArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  DrawRules(c, size, light, 28, 1);
  std::vector<QPointF> star;
  const QPointF at(52, size.height() - 120);
  // Eleven points for ten corners: i = 10 is a full turn from i = 0, which closes the star, since
  // the points are stroked as a list.
  for (int i = 0; i <= 10; ++i) {
    double a = (36 * i - 90) * Pi / 180, r = i % 2 == 0 ? 10 : 4.2;
    star.emplace_back(at.x() + r * std::cos(a), at.y() + r * std::sin(a));
  }
  StyleLines::StrokeLine(c, star, light ? InkLight : InkDark, 1.3, 0.3);
}

void NoteArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  DrawRules(c, size, light, 11, 1);
  DrawCheck(c, {0.72 * size.width(), size.height() - 14}, 14, light ? InkLight : InkDark, 1, 1);
}

void NoteArt::DrawConnectScene(Canvas& c, double t, bool terminal) {
  const Brush rule = Brush::Solid(RuleDark, 0.12);
  for (double y = 50; y < 189; y += 18) c.Fill({0, y, 220, 1}, rule);
  c.Fill({22, 34, 1.5, 155}, Brush::Solid(MarginDark, 0.2));
  {
    Pushed turned(c);
    turned.Rotation({110, 34}, -3);
    const Brush tape = Brush::Solid(White, 0.16);
    const Pen edge = PenOf(Black, 0.06, 1);
    c.Rect({80, 26, 60, 16}, 0, &tape, &edge);
  }
  const Pen circle = PenOf(InkDark, 0.45, 1.6);
  c.Ellipse({33, 143, 14, 14}, nullptr, &circle);
  DrawDevice(c, {170, 92}, 64, InkDark, terminal);
  double cycle = std::fmod(t, 3.0);
  // The negated test also catches NaN, for which every comparison is false; both NaN and a
  // negative time start the cycle at 0.
  if (!(cycle >= 0)) cycle = 0;
  const double p = cycle / 2.5;
  // The flight takes 2.5 s of the 3 s cycle. For the last half second only the page, tape, circle
  // and device remain, so anything that must stay visible has to be drawn before this line.
  if (p > 1) return;
  const std::vector<QPointF> path = FlightPath();
  // The lower limit keeps a short piece of trail at the very start, as the glider's nose is read
  // from its last point.
  const auto trail = StyleLines::PartialLine(path, std::max(0.001, p));
  StyleLines::StrokeLine(c, trail, InkDark, 1.5, 0.6, {2, 2.7});
  // The heading comes from a second point 2% further along the curve, limited to the end of the
  // path.
  const QPointF nose = trail.back(), ahead = StyleLines::PartialLine(path, std::min(1.0, p + 0.02)).back();
  const double heading = std::atan2(ahead.y() - nose.y(), ahead.x() - nose.x()) * 180 / Pi;
  // The glider fades over p from 0.88 to 1, which is from 2.2 s to 2.5 s.
  DrawGlider(c, nose, 40, heading, InkLight, 1 - StyleLines::SmoothStep(p, 0.88, 1));
}

double NoteArt::CheckProgress(double t) {
  double cycle = std::fmod(t, 1.2);
  if (!(cycle >= 0)) cycle = 0;
  // The check is drawn in over 0.9 s of a 1.2 s cycle. After that the result goes past 1, for
  // example 1.08 / 0.9 = 1.2 at t = 1.08, so callers must accept values above 1.
  return cycle / 0.9;
}

void NoteArt::DrawStepMark(Canvas& c, QPointF p, int step, int current, uint32_t pending, double t) {
  const double x = p.x(), y = p.y();
  Outline(c, {{x - 6, y - 5.52}, {x + 5.76, y - 6}, {x + 6, y + 5.88}, {x - 5.64, y + 6}}, true,
          PenOf(step > current ? pending : StepBox, 1, 1, Pen::Cap::Flat, Pen::Join::Round));
  // A finished step gets a whole check and the current one redraws its check in a loop; a later
  // step keeps an empty box in the `pending` colour.
  if (step < current) DrawCheck(c, {x + 1.5, y - 1.5}, 12.6, InkDark, 1, 1);
  else if (step == current) DrawCheck(c, {x + 1.5, y - 1.5}, 12.6, CurrentInk, CheckProgress(t), 1);
}

std::vector<QWidget*> NoteArt::TitleMarks() {
  // Drawn at fixed coordinates that belong to this widget's 28 by 16 size, so the two have to
  // change together.
  auto* pencil = new Drawn({28, 16}, [](Canvas& c, QRectF) { DrawPencil(c, {28, 5}, 29, 18, 1); });
  pencil->setObjectName("notePencil");
  auto* note = new Drawn({50, 46}, [](Canvas& c, QRectF) {
    Pushed turned(c);
    turned.Rotation({25, 23}, 5);
    // The shadow goes down first, then the paper one unit left and two up, then the tape, so each
    // covers the one before.
    c.Fill({5, 7, 42, 36}, Brush::Solid(Black, 0.1));
    c.Fill({4, 5, 42, 36}, Brush::Solid(NoteColour, 1));
    c.Fill({16, 1, 18, 7}, Brush::Solid(White, 0.55));
    const Pen line = PenOf(TextLine, 0.7, 1.6, Pen::Cap::Round);
    // The lines end at 38, 33 and 28, at heights 17, 25 and 33; the check and the ring below sit
    // at x = 11 beside the first two.
    for (int i = 0; i < 3; ++i) Line(c, {16, 17.0 + 8 * i}, {38.0 - 5 * i, 17.0 + 8 * i}, line);
    DrawCheck(c, {11, 17}, 8, InkLight, 1, 1);
    const Pen ring = PenOf(TextLine, 0.7, 1.2);
    c.Ellipse(QRectF(11 - 2.6, 25 - 2.6, 5.2, 5.2), nullptr, &ring);
  });
  note->setObjectName("noteSticky");
  // The pencil comes first, then the note. Both are made with new and returned as plain pointers,
  // so whoever takes the list has to see to their ownership.
  return {Drawn::Margined(pencil, {6, 0, 0, 10}), Drawn::Margined(note, {16, 0, 0, 2})};
}

}  // namespace Pylonar::Designs
