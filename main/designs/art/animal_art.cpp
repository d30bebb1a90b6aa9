/*
 * Paints small animal figures, a ringed globe and a ball of yarn as vector shapes on a Canvas.
 * Most figures are written in fixed design coordinates that BoxTransform maps to the caller's
 * position, size and turn, while a Pushed object limits that transform to one scope. DrawMark
 * picks a figure by design name and Mark puts it in a widget sized by MarkOf, so the names and
 * sizes in those functions must stay in step. PawStep and ButterflyStep reuse the figure painters
 * and derive all motion from the time passed in. Shapes are painted back to front, so the order of
 * the calls matters.
 */
#include "main/designs/art/animal_art.h"

#include <algorithm>
#include <cmath>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {

namespace {
// Colours are 0xAARRGGBB. The ones in this block are opaque; translucency comes from a separate
// opacity argument.
constexpr uint32_t White = 0xFFFFFFFFu;
// Colours read per call.
constexpr uint32_t ButterflyBody = 0xFF3A2A40u, DogPatch = 0xFFA86B3Cu, DogTongue = 0xFFFF7F9Eu,
                   DogCheek = 0xFFFF9FB5u, DogToes = 0xFFA86B3Cu;
constexpr uint32_t FaceHead = 0xFFF2B36Bu, FaceInnerEar = 0xFFFFB3C1u, FaceEye = 0xFF9BE07Au, FacePupil = 0xFF2B2B2Bu,
                   FaceNose = 0xFFFF8FA3u, FaceMouth = 0xFF7A4A2Au, FaceWhiskers = 0xFFFFFFFFu;
constexpr uint32_t CaterpillarBody = 0xFF8BD45Eu, CaterpillarHead = 0xFF5FAF3Bu, CaterpillarEye = 0xFF1E2A18u,
                   Thread = 0xFFB8B0A0u;
// The marks: cat body and eyes, globe ring and disc, light look then the others.
constexpr uint32_t MarkCatLight = 0xFF8A5A3Cu, MarkCatDark = 0xFFF2B36Bu, MarkEyeLight = 0xFFFFE066u,
                   MarkEyeDark = 0xFF5BE08Au, RingLight = 0xFF7C6CF0u, RingDark = 0xFFFFC46Bu, Globe = 0xFF5C8DFFu;

// The figure's box mapped onto the canvas: reference to the origin, scale, turn, position.
QTransform BoxTransform(QPointF ref, double scale, double angle, QPointF at) {
  // QTransform applies the last call to a point first, so this reads from right to left. With ref
  // (27, 80), scale 0.5 and no turn, the point (27, 0) becomes (0, -80), then (0, -40), and lands
  // 40 above `at`.
  return QTransform().translate(at.x(), at.y()).rotate(angle).scale(scale, scale).translate(-ref.x(), -ref.y());
}

// Takes a centre and radii, while the canvas wants the bounding box: centre (50, 56) with radii 33
// and 29 gives a box from (17, 27), 66 wide and 58 high.
void Ellipse(Canvas& c, double x, double y, double rx, double ry, uint32_t colour, double opacity = 1) {
  const Brush b = Brush::Solid(colour, opacity);
  c.Ellipse(QRectF(x - rx, y - ry, 2 * rx, 2 * ry), &b);
}

QPainterPath Poly(std::initializer_list<QPointF> points) {
  QPainterPath p;
  bool first = true;
  for (QPointF pt : points) {
    // A new QPainterPath stands at (0, 0), so the first point must be a move; a line there would
    // add an edge from the origin.
    if (first) p.moveTo(pt);
    else p.lineTo(pt);
    first = false;
  }
  p.closeSubpath();
  return p;
}

Pen Round(uint32_t colour, double width, double opacity = 1) { return Pen::Of(colour, width, Pen::Cap::Round, opacity); }

// A ringed globe: the back of the ring, the disc, the front of the ring, turned by −18°.
void DrawGlobe(Canvas& c, QPointF centre, double size, uint32_t ring) {
  Pushed pushed(c);
  pushed.Rotation(centre, -18);
  const QRectF orbit(centre.x() - 0.47 * size, centre.y() - 0.11 * size, 0.94 * size, 0.22 * size);
  QPainterPath back, front;
  // Both arcs start at the left end of the orbit. Qt counts positive angles counterclockwise, so
  // the sweep of -180 runs over the top (the far half) and the sweep of 180 under the bottom (the
  // near half).
  back.arcMoveTo(orbit, 180);
  back.arcTo(orbit, 180, -180);
  front.arcMoveTo(orbit, 180);
  front.arcTo(orbit, 180, 180);
  const Pen far = Pen::Of(ring, 0.04 * size, Pen::Cap::Flat, 0.8);
  c.Path(back, nullptr, &far);
  const double r = 0.22 * size;
  const Brush disc = Brush::Radial({{0, 0xFFB4CCFFu}, {1, Globe}});
  // Painted between the two halves, so the disc hides the middle of the far half and the near half
  // crosses in front of it.
  c.Ellipse(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), &disc);
  const Pen near = Pen::Of(ring, 0.04 * size, Pen::Cap::Flat, 1);
  c.Path(front, nullptr, &near);
}
}  // namespace

const std::vector<uint32_t>& AnimalArt::WingsA() {
  static const std::vector<uint32_t> v = {0xFFFFB3D9u, 0xFFC58BFFu, 0xFF7EC8FFu};
  return v;
}
const std::vector<uint32_t>& AnimalArt::WingsB() {
  static const std::vector<uint32_t> v = {0xFFFFD27Au, 0xFFFF8A5Cu};
  return v;
}
const std::vector<uint32_t>& AnimalArt::ChrysalisShades() {
  static const std::vector<uint32_t> v = {0xFF9ED36Au, 0xFF4E9A3Au};
  return v;
}

// The figure is centred on x = 27 and stands on y = 80, the point DrawCat places at the foot.
// Moving the outline means changing that reference point too.
const QPainterPath& AnimalArt::CatBodyPath() {
  static const QPainterPath p = [] {
    QPainterPath b(QPointF(14, 22));
    b.lineTo(15, 10);
    b.lineTo(21, 16);
    b.quadTo(27, 14, 33, 16);
    b.lineTo(39, 10);
    b.lineTo(40, 22);
    b.quadTo(42, 32, 34, 38);
    b.quadTo(46, 50, 46, 66);
    b.quadTo(46, 80, 38, 80);
    b.lineTo(14, 80);
    b.quadTo(8, 80, 8, 66);
    b.quadTo(8, 50, 20, 38);
    b.quadTo(12, 32, 14, 22);
    b.closeSubpath();
    return b;
  }();
  return p;
}

// An open curve, meant to be stroked and not filled. It starts at (44, 76), the same point DrawCat
// turns it about.
const QPainterPath& AnimalArt::CatTailPath() {
  static const QPainterPath p = [] {
    QPainterPath t(QPointF(44, 76));
    t.quadTo(62, 74, 60, 58);
    t.quadTo(58, 46, 66, 42);
    return t;
  }();
  return p;
}

// Both wing paths describe the left side only; DrawButterfly mirrors them about x = 50 for the
// right side.
const QPainterPath& AnimalArt::WingFrontPath() {
  static const QPainterPath p = [] {
    QPainterPath w(QPointF(48, 36));
    w.cubicTo(40, 8, 14, -2, 6, 8);
    w.cubicTo(-1, 18, 10, 36, 48, 42);
    w.closeSubpath();
    return w;
  }();
  return p;
}

const QPainterPath& AnimalArt::WingBackPath() {
  static const QPainterPath p = [] {
    QPainterPath w(QPointF(48, 42));
    w.cubicTo(30, 42, 12, 52, 16, 67);
    w.cubicTo(20, 80, 38, 74, 48, 50);
    w.closeSubpath();
    return w;
  }();
  return p;
}

const QPainterPath& AnimalArt::PawPath() {
  static const QPainterPath p = [] {
    QPainterPath paw;
    paw.addEllipse(QPointF(12, 15.5), 5.5, 4.5);
    paw.addEllipse(QPointF(5.5, 9), 2.2, 2.6);
    paw.addEllipse(QPointF(9.5, 5), 2.3, 2.7);
    paw.addEllipse(QPointF(14.5, 5), 2.3, 2.7);
    paw.addEllipse(QPointF(18.5, 9), 2.2, 2.6);
    // With the winding rule, ovals moved until they overlap still fill solidly; the default
    // odd-even rule would leave holes there.
    paw.setFillRule(Qt::WindingFill);
    return paw;
  }();
  return p;
}

Brush AnimalArt::Gradient(const std::vector<uint32_t>& colours, double opacity) {
  std::vector<std::pair<double, uint32_t>> stops;
  const size_t n = colours.size();
  for (size_t i = 0; i < n; ++i) {
    // A single colour is placed at 0, which also avoids dividing by n - 1 = 0. Two colours land at
    // 0 and 1, three at 0, 0.55 and 1, four at 0, 1/3, 2/3 and 1.
    const double at = n == 1 ? 0 : (n == 3 && i == 1) ? 0.55 : static_cast<double>(i) / static_cast<double>(n - 1);
    stops.emplace_back(at, colours[i]);
  }
  Brush b = Brush::LinearAt({0, 0}, {100, 80}, std::move(stops));
  b.opacity = opacity;
  return b;
}

void AnimalArt::Oval(Canvas& c, double cx, double cy, double rx, double ry, uint32_t colour, double angle,
                     double opacity) {
  Pushed pushed(c);
  // Turning about the oval's own centre tilts it without moving it.
  pushed.Rotation({cx, cy}, angle);
  Ellipse(c, cx, cy, rx, ry, colour, opacity);
}

void AnimalArt::DrawCat(Canvas& c, QPointF foot, double height, uint32_t body, uint32_t eye, double tailSwing,
                        double opacity, bool withTail) {
  Pushed pushed(c);
  pushed.Transform(BoxTransform({27, 80}, height / 80, 0, foot)).Opacity(opacity);
  if (withTail) {
    Pushed tail(c);
    // A tailSwing of 1 turns the tail 14 degrees clockwise and -1 as far the other way. The pivot
    // is the tail's root, so it stays attached, and the inner scope ends the turn before the body
    // is painted.
    tail.Rotation({44, 76}, tailSwing * 14);
    const Pen pen = Round(body, 5);
    c.Path(CatTailPath(), nullptr, &pen);
  }
  const Brush fill = Brush::Solid(body);
  c.Path(CatBodyPath(), &fill);
  for (double x : {22.6, 31.4}) {
    Ellipse(c, x, 26.5, 2.1, 2.5, eye);
    // The pupils take the body colour, so they look like slits cut through the eyes.
    Ellipse(c, x, 26.5, 0.6, 2, body);
  }
}

void AnimalArt::DrawCatFace(Canvas& c, QPointF centre, double size, double blink, double tilt) {
  // The eyes keep a tenth of their height even when shut: blink 0 gives 1, blink 0.5 gives 0.55
  // and blink 1 gives 0.1. Values outside 0..1 are clamped.
  const double h = 1 - 0.9 * std::clamp(blink, 0.0, 1.0);
  Pushed pushed(c);
  pushed.Transform(BoxTransform({50, 56}, size / 100, tilt, centre));
  const Brush head = Brush::Solid(FaceHead), inner = Brush::Solid(FaceInnerEar);
  // Adding two QPainterPaths gives their union, so one fill paints both ears. They are painted
  // before the head, which covers their bases.
  QPainterPath ears = Poly({{22, 42}, {26, 12}, {46, 30}}) + Poly({{78, 42}, {74, 12}, {54, 30}});
  QPainterPath innerEars = Poly({{28, 35}, {30, 20}, {41, 30}}) + Poly({{72, 35}, {70, 20}, {59, 30}});
  c.Path(ears, &head);
  c.Path(innerEars, &inner);
  Ellipse(c, 50, 56, 33, 29, FaceHead);
  for (double x : {38.0, 62.0}) {
    Ellipse(c, x, 52, 7, 6 * h, FaceEye);
    Ellipse(c, x, 52, 1.8, 5 * h, FacePupil);
    // The glint does not shrink with the eye, so it is left out once blink reaches about 0.56,
    // where it would overhang the narrowed eye.
    if (h > 0.5) Ellipse(c, x + 2, 49.5, 1.3, 1.3, White);
  }
  const Brush nose = Brush::Solid(FaceNose);
  c.Path(Poly({{46, 60}, {54, 60}, {50, 65}}), &nose);
  QPainterPath mouth(QPointF(50, 65));
  mouth.quadTo(46, 71, 42, 68);
  // Starts a second curve from the same point under the nose, so the halves of the mouth meet
  // there.
  mouth.moveTo(50, 65);
  mouth.quadTo(54, 71, 58, 68);
  const Pen mouthPen = Round(FaceMouth, 1.8);
  c.Path(mouth, nullptr, &mouthPen);
  const Pen whisker = Round(FaceWhiskers, 1.3, 0.8);
  c.Line({30, 64}, {12, 61}, whisker);
  c.Line({30, 68}, {13, 70}, whisker);
  c.Line({70, 64}, {88, 61}, whisker);
  c.Line({70, 68}, {87, 70}, whisker);
}

void AnimalArt::DrawDogFace(Canvas& c, QPointF centre, double size, double tilt, double earSwing) {
  Pushed pushed(c);
  pushed.Transform(BoxTransform({50, 52}, size / 100, tilt, centre));
  // The ears turn in opposite directions to stay mirrored: an earSwing of 5 gives 27 and -27
  // degrees. A larger value spreads their lower ends outwards.
  Oval(c, 20, 44, 13, 25, DogEar, earSwing + 22, 1);
  Oval(c, 80, 44, 13, 25, DogEar, -22 - earSwing, 1);
  Ellipse(c, 50, 52, 31, 29, DogFur);
  // Painted over the fur but before the eyes, because the eye at x = 62 lies on this patch.
  Ellipse(c, 62, 45, 9, 8, DogPatch, 0.55);
  Ellipse(c, 50, 67, 16, 12, DogMuzzle);
  for (double x : {38.0, 62.0}) {
    Ellipse(c, x, 48, 4.6, 4.6, DogDark);
    Ellipse(c, x + 1.6, 46.4, 1.5, 1.5, White);
  }
  Ellipse(c, 50, 60, 6, 4.4, DogDark);
  QPainterPath tongue(QPointF(46, 70));
  tongue.quadTo(50, 82, 54, 70);
  tongue.closeSubpath();
  const Brush tongueFill = Brush::Solid(DogTongue);
  c.Path(tongue, &tongueFill);
  QPainterPath mouth(QPointF(50, 64));
  mouth.quadTo(45, 71, 40, 67);
  mouth.moveTo(50, 64);
  mouth.quadTo(55, 71, 60, 67);
  const Pen pen = Round(DogDark, 2);
  c.Path(mouth, nullptr, &pen);
  Ellipse(c, 30, 62, 5, 3, DogCheek, 0.45);
  Ellipse(c, 70, 62, 5, 3, DogCheek, 0.45);
}

void AnimalArt::DrawDogPeek(Canvas& c, QPointF foot, double width) {
  Pushed pushed(c);
  // The reference point y = 74 is the lower edge of the paws (centre 68 plus radius 6), so the
  // paws rest on `foot`.
  pushed.Transform(BoxTransform({50, 74}, width / 100, 0, foot));
  Oval(c, 22, 34, 11, 21, DogEar, 28, 1);
  Oval(c, 78, 34, 11, 21, DogEar, -28, 1);
  Ellipse(c, 50, 40, 28, 26, DogFur);
  Ellipse(c, 50, 54, 14, 10, DogMuzzle);
  for (double x : {39.0, 61.0}) {
    Ellipse(c, x, 37, 4, 4, DogDark);
    Ellipse(c, x + 1.4, 35.6, 1.3, 1.3, White);
  }
  Ellipse(c, 50, 48, 5.2, 3.8, DogDark);
  const Pen toe = Round(DogToes, 1.4);
  for (double x : {30.0, 70.0}) {
    Ellipse(c, x, 68, 10, 6, DogFur);
    for (double dx : {-5.0, 0.0, 5.0}) c.Line({x + dx, 66}, {x + dx, 70}, toe);
  }
}

void AnimalArt::DrawButterfly(Canvas& c, QPointF centre, double size, const std::vector<uint32_t>& colours,
                              double flap, double angle, double opacity) {
  // Must come before colours.back(), which is undefined on an empty vector.
  if (colours.empty()) return;
  // std::clamp would pass a NaN through and spoil the transform, so NaN counts as fully open
  // wings. The lower bound keeps closed wings from collapsing to zero width.
  const double f = std::clamp(std::isnan(flap) ? 1.0 : flap, 0.08, 1.0);
  Pushed pushed(c);
  pushed.Transform(BoxTransform({50, 42}, size / 100, angle, centre)).Opacity(opacity);
  const uint32_t last = colours.back();
  // Keeps the low byte and scales it by 0.65, rounding down; the caller shifts the wanted channel
  // into place. A last colour of 0xFF7EC8FF gives the outline 0xFF5182A5.
  auto dark = [](uint32_t v) { return static_cast<uint32_t>(static_cast<double>(v & 0xFFu) * 0.65); };
  const uint32_t outline = 0xFF000000u | (dark(last >> 16) << 16) | (dark(last >> 8) << 8) | dark(last);
  const Pen pen = Pen::Of(outline, 2.5, Pen::Cap::Flat, 0.6);
  const Brush back = Gradient(colours, 0.9), front = Gradient(colours, 1);
  for (int s : {-1, 1}) {
    Pushed side(c);
    // For s = -1 the x scale is f, the left wing as drawn; for s = 1 it is -f, its mirror image.
    // Both narrow towards x = 50: at f = 0.5, x = 6 moves to 28 on the left and 72 on the right.
    side.Transform(QTransform().translate(50, 40).scale(-s * f, 1).translate(-50, -40));
    c.Path(WingBackPath(), &back, &pen);
    c.Path(WingFrontPath(), &front, &pen);
    Ellipse(c, 15, 15, 2.6, 2.6, White, 0.85);
    Ellipse(c, 22, 9.5, 1.6, 1.6, White, 0.85);
    Ellipse(c, 30, 62, 1.8, 1.8, White, 0.85);
  }
  // Painted outside the loop, so the flap does not squeeze the body, and after it, so the body
  // lies over the wing roots.
  Ellipse(c, 50, 44.5, 1.7, 13.5, ButterflyBody);
  const Pen antenna = Round(ButterflyBody, 1.2);
  c.Line({49.3, 32}, {42, 16}, antenna);
  c.Line({50.7, 32}, {58, 16}, antenna);
  Ellipse(c, 42, 16, 1.6, 1.6, ButterflyBody);
  Ellipse(c, 58, 16, 1.6, 1.6, ButterflyBody);
}

void AnimalArt::DrawPaw(Canvas& c, QPointF centre, double size, uint32_t colour, double angle, double opacity) {
  Pushed pushed(c);
  // The paw is drawn in a 24 by 24 box, so it turns about the middle of that box, (12, 12).
  pushed.Transform(BoxTransform({12, 12}, size / 24, angle, centre));
  const Brush fill = Brush::Solid(colour, opacity);
  c.Path(PawPath(), &fill);
}

AnimalArt::MarkLook AnimalArt::MarkOf(const std::string& design) {
  if (design == Cat) return {20, 27, 5, 4};
  if (design == Dog) return {38, 30, 5, 3};
  if (design == Space) return {30, 21, 5, 7};
  // Any other name gets the butterfly's size, matching the final branch of DrawMark.
  return {34, 26, 3, 8};
}

void AnimalArt::DrawMark(Canvas& c, const std::string& design, QRectF box, bool light) {
  const double w = box.width(), h = box.height();
  if (design == Cat) {
    DrawCat(c, {w / 2, h}, h, light ? MarkCatLight : MarkCatDark, light ? MarkEyeLight : MarkEyeDark, 0, 1, true);
  } else if (design == Dog) {
    DrawDogPeek(c, {w / 2, h}, w);
  } else if (design == Space) {
    DrawGlobe(c, {box.x() + w / 2, box.y() + h / 2}, w, light ? RingLight : RingDark);
  } else {
    // Two butterflies share the mark, the smaller one painted second and slightly translucent.
    DrawButterfly(c, {12, 9}, 20, WingsA(), 1, -18, 1);
    DrawButterfly(c, {27, 19}, 13, WingsB(), 1, 14, 0.85);
  }
}

QWidget* AnimalArt::Mark(const std::string& design) {
  const MarkLook look = MarkOf(design);
  // The name is captured by value because painting happens later, when the caller's string may be
  // gone. The light or dark look is asked for on each paint, so a repaint follows a change of
  // look.
  auto* drawn = new Drawn(QSize(look.width, look.height), [design](Canvas& c, QRectF r) {
    DrawMark(c, design, r, UI::Look::Current()->IsLight());
  });
  drawn->setObjectName("animalMark");
  return Drawn::Margined(drawn, QMargins(look.left, 0, 0, look.bottom), Qt::AlignBottom);
}

void AnimalArt::PawStep(Canvas& c, QPointF centre, int index, int current, uint32_t reached, uint32_t pending,
                        double t) {
  // Only the current step moves: b runs between 0 and 1, and at 1 the paw sits 3 higher and
  // measures 16 instead of 14.
  const double b = index == current ? std::abs(std::sin(6 * t)) : 0;
  const bool waiting = index > current;
  DrawPaw(c, {centre.x(), centre.y() - 3 * b}, 14 + 2 * b, waiting ? pending : reached, 18, waiting ? 0.8 : 1);
}

void AnimalArt::ButterflyStep(Canvas& c, QPointF centre, int index, int current, uint32_t pending, double t) {
  const bool waiting = index > current, now = index == current;
  const double x = centre.x(), y = centre.y();
  // A step still waiting is painted entirely in the pending colour.
  auto tone = [&](uint32_t colour) { return waiting ? pending : colour; };
  if (index == 0) {
    // The current caterpillar shortens to between 0.82 and 1 of its length. Scaling about x + 6,
    // the centre of the head, keeps the head in place while the tail is drawn in.
    const double k = now ? std::abs(std::sin(5 * t)) * 0.18 + 0.82 : 1;
    Pushed pushed(c);
    pushed.Transform(QTransform().translate(x + 6, y).scale(k, 1).translate(-(x + 6), -y));
    for (int i = 0; i < 4; ++i) {
      // Only the two middle segments arch, by up to 2; y grows downwards, so the lift is negative.
      const double lift = now && (i == 1 || i == 2) ? -2 * std::abs(std::sin(5 * t)) : 0;
      const double r = 2 + 0.2 * i;
      Ellipse(c, x - 5.5 + 3 * i, y + 2.2 + lift, r, r, tone(CaterpillarBody));
    }
    Ellipse(c, x + 6, y + 0.4, 2.6, 2.6, tone(CaterpillarHead));
    if (!waiting) Ellipse(c, x + 6.8, y - 0.6, 0.6, 0.6, CaterpillarEye);
  } else if (index == 1) {
    Pushed pushed(c);
    // The pivot lies on the thread above the shell, so shell and thread swing together by up to 12
    // degrees either way.
    pushed.Rotation({x, y - 7.5}, now ? std::sin(7 * t) * 12 : 0);
    QPainterPath shell(QPointF(x, y - 6));
    shell.cubicTo(x + 4.6, y - 5, x + 4.6, y + 2, x, y + 7.5);
    shell.cubicTo(x - 4.6, y + 2, x - 4.6, y - 5, x, y - 6);
    shell.closeSubpath();
    const Brush fill = waiting ? Brush::Solid(pending)
                               : Brush::Linear({0, 0}, {1, 1}, {{0, ChrysalisShades()[0]}, {1, ChrysalisShades()[1]}});
    c.Path(shell, &fill);
    c.Line({x, y - 8}, {x, y - 6}, Pen::Of(tone(Thread), 1));
  } else {
    // Two equal colours make the wing gradient flat, and DrawButterfly darkens the same colour for
    // the outline.
    const std::vector<uint32_t> colours = waiting ? std::vector<uint32_t>{pending, pending} : WingsA();
    DrawButterfly(c, centre, 16, colours, now ? std::abs(std::sin(8 * t)) * 0.7 + 0.3 : 1, 0, waiting ? 0.8 : 1);
  }
}

void AnimalArt::DrawYarn(Canvas& c, QPointF centre, double radius, double angle) {
  const double x = centre.x(), y = centre.y(), r = radius;
  Ellipse(c, x, y, r, r, YarnBall);
  const Pen strand = Pen::Of(YarnStrand, 0.13 * r);
  for (int i = 0; i < 3; ++i) {
    Pushed pushed(c);
    // The three strands are 60 degrees apart: at angle 0 they lie at -30, 30 and 90 degrees.
    pushed.Rotation(centre, 60 * i + angle - 30);
    QPainterPath s(QPointF(x - 0.8 * r, y + 0.1 * r));
    // The control point is not on the curve: the strand peaks at 0.4 r above the centre. Its ends
    // lie about 0.81 r out, so the stroke stays inside the ball.
    s.quadTo(x, y - 0.9 * r, x + 0.8 * r, y + 0.1 * r);
    c.Path(s, nullptr, &strand);
  }
}

}  // namespace Pylonar::Designs
