/*
 * Checks the line helpers and the post and space artwork in two ways. Most tests draw on a
 * RecordingCanvas and compare the recorded pieces, their order, bounds, colours and pen widths,
 * with numbers worked out from the drawing formulas. Others paint into a transparent image and
 * look at its pixels, and two of them also save pictures under "shots" in the working directory.
 * The last test runs hooks from several designs on a canvas that throws, to see that transforms
 * and clips are taken back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <QImage>
#include <QPainter>

#include "main/designs/art/camp_art.h"
#include "main/designs/art/motif_art.h"
#include "main/designs/art/pattern_art.h"
#include "main/designs/art/post_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/space_art.h"
#include "main/designs/art/style_lines.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

QImage Clear(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so without the fill the pixel checks would read
  // garbage.
  img.fill(Qt::transparent);
  return img;
}
bool Empty(const QImage& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y))) return false;
  return true;
}

TEST(StyleLines, EasingShapesAndPartialLines) {
  // The last pair follows from 3x² − 2x³: for 0.25 that is 0.1875 − 0.03125 = 0.15625. Values
  // outside the range stick to 0 or 1.
  for (auto [x, want] : {std::pair{0.5, 0.5}, {-1.0, 0.0}, {2.0, 1.0}, {0.25, 0.15625}})
    EXPECT_DOUBLE_EQ(StyleLines::SmoothStep(x, 0, 1), want) << x;
  auto square = StyleLines::RoundedSquare({50, 50}, 20, 5, 6);
  ASSERT_EQ(square.size(), 30u);
  EXPECT_EQ(square.front(), QPointF(50, 30));
  EXPECT_EQ(square.back(), QPointF(50, 30));
  // 65 is the centre 50 plus the half side 20 less the corner radius 5.
  EXPECT_NEAR(square[1].x(), 65, 1e-9) << "the first arc starts on the top edge";
  auto mark = StyleLines::StemBowlMark({12, 12}, 24);
  ASSERT_EQ(mark.size(), 20u);
  EXPECT_EQ(mark.front(), QPointF(6, 4));
  EXPECT_EQ(mark.back(), QPointF(6, 4));
  EXPECT_NEAR(mark[17].x(), 12, 1e-9);
  EXPECT_NEAR(mark[17].y(), 20, 1e-9);
  std::vector<QPointF> line{{0, 0}, {10, 0}, {10, 10}};
  struct Case {
    double f;
    std::vector<QPointF> want;
  };
  // The line is 20 long, so 0.25 ends 5 along the first segment. At 0.5 the end falls exactly on
  // the corner, which must not appear twice, while a fraction of 0 or less still gives two points,
  // both at the start.
  for (const Case& c : {Case{1.5, line}, Case{0.5, {{0, 0}, {10, 0}}}, Case{0.25, {{0, 0}, {5, 0}}},
                        Case{0, {{0, 0}, {0, 0}}}, Case{-3, {{0, 0}, {0, 0}}}})
    EXPECT_EQ(StyleLines::PartialLine(line, c.f), c.want) << c.f;
  EXPECT_EQ(StyleLines::PartialLine({{3, 4}}, 0.5), (std::vector<QPointF>{{3, 4}}));
  // An empty line stays empty, so callers that take the last point, as the connecting scene does,
  // need a line with at least one.
  EXPECT_TRUE(StyleLines::PartialLine({}, 0.5).empty());
  EXPECT_TRUE(StyleLines::PathOf({}, true).isEmpty());
}

TEST(StyleLines, StrokesDrawNothingForOnePointOrNoOpacity) {
  Tests::KitApp();
  // The first case has too few points at full opacity, the second has enough points but an opacity
  // of 0.01, so each condition is tested by itself.
  for (auto [points, opacity] : {std::pair{std::vector<QPointF>{{5, 5}}, 1.0},
                                 std::pair{std::vector<QPointF>{{5, 5}, {30, 30}}, 0.01}}) {
    QImage img = Clear(40, 40);
    {
      QPainter p(&img);
      PainterCanvas c(p);
      StyleLines::StrokeLine(c, points, 0xFFFF0000u, 3, opacity);
      StyleLines::StrokeGlow(c, points, 0xFFFF0000u, 3, opacity);
    }
    EXPECT_TRUE(Empty(img));
  }
  RecordingCanvas glow;
  StyleLines::StrokeGlow(glow, {{0, 0}, {10, 0}}, 0xFF00FF00u, 2, 1);
  ASSERT_EQ(glow.drawn.size(), 4u);
  // The widest stroke comes first and the white core last, on top of the others. 0.6 × 255 = 153,
  // which is 0x99 in the alpha byte.
  EXPECT_EQ(glow.drawn[0].penWidth, 11);
  EXPECT_EQ(*glow.drawn[3].stroke, 0x99FFFFFFu) << "a white core at 0.6";
}

TEST(PostArt, PiecesFollowTheirMeasures) {
  // Halfway through the time p is 0.5, and 1 − 0.5³ = 0.875.
  EXPECT_DOUBLE_EQ(PostArt::EaseOut(0.75, 0, 1.5), 0.875);
  EXPECT_EQ(PostArt::EaseOut(-1, 0, 1.5), 0);
  EXPECT_EQ(PostArt::EaseOut(9, 0, 1.5), 1);
  auto curve = PostArt::CurveOf({0, 0}, {1, 5}, {2, 5}, {3, 0}, 48);
  ASSERT_EQ(curve.size(), 49u);
  EXPECT_EQ(curve.front(), QPointF(0, 0));
  EXPECT_EQ(curve.back(), QPointF(3, 0));
  // 0.014 × 50 = 0.7 is raised to the minimum of 1, while 0.014 × 100 = 1.4 stays.
  for (auto [width, thickness] : {std::pair{50.0, 1.0}, {100.0, 1.4}}) {
    RecordingCanvas c;
    PostArt::DrawEnvelope(c, {100, 100}, width, 0, 0, 0, 1);
    EXPECT_DOUBLE_EQ(c.drawn[0].penWidth, thickness);
  }
  RecordingCanvas closed, open;
  PostArt::DrawEnvelope(closed, {100, 100}, 100, 0, 0, 0, 1);
  PostArt::DrawEnvelope(open, {100, 100}, 100, 0, 0, 1, 1);
  double h = 64, top = 100 - h / 2;
  // With a seal of 0 the flap is the last piece drawn, so back() is the flap. Its tip is the
  // lowest point when closed, at 68 + 37.12 = 105.12, and the highest when open, at 68 − 32 = 36.
  EXPECT_NEAR(closed.drawn.back().path.boundingRect().bottom(), top + 0.58 * h, 1e-9);
  EXPECT_NEAR(open.drawn.back().path.boundingRect().top(), top - 0.5 * h, 1e-9);
  RecordingCanvas bare;
  PostArt::DrawPostmark(bare, {50, 50}, 20, PostArt::Stripe1, {}, {}, 1, 0, false);
  EXPECT_EQ(bare.drawn.size(), 2u) << "two rings, no lettering";
  Tests::KitApp();
  RecordingCanvas long_;
  PostArt::DrawPostmark(long_, {50, 50}, 20, PostArt::Stripe1, "A caption much wider than the ring", {}, 1, 0, true);
  ASSERT_EQ(long_.drawn.back().kind, Drawn::Kind::Text);
  EXPECT_TRUE(long_.drawn.back().text.endsWith(QChar(0x2026)));
  // The limit is 1.3 × the radius of 20 = 26, with a little room for rounding.
  EXPECT_LE(long_.drawn.back().bounds.width(), 26 + 0.01);
}

TEST(PostArt, EnvelopeStripesSitInTheirPixelColumns) {
  Tests::KitApp();
  QImage img = Clear(200, 120);
  {
    QPainter p(&img);
    PainterCanvas c(p);
    PostArt::DrawEnvelope(c, {100, 60}, 100, 0, 0, 0, 1);
  }
  std::filesystem::create_directories("shots");
  img.save("shots/post_envelope.png");
  // x0 = 50; the band is 57.6 + 0.9 × 64 .. + 3.84.
  int y = 28 + 58 + 2;
  std::vector<std::pair<int, int>> runs;
  for (int x = 40; x < 160; ++x) {
    QColor px = img.pixelColor(x, y);
    // Red stripes are high in red and low in green, blue ones high in blue and low in red. Paper
    // fails both tests because its red and green are high, the dark outline because it is weak in
    // red and blue.
    bool stripe = px.red() > 180 && px.green() < 120;
    stripe |= px.blue() > 150 && px.red() < 100;
    // A stripe column opens a new run unless it directly follows the previous one, so the gaps
    // separate the stripes.
    if (stripe && (runs.empty() || runs.back().second != x - 1)) runs.push_back({x, x});
    else if (stripe) runs.back().second = x;
  }
  ASSERT_EQ(runs.size(), 8u);
  EXPECT_EQ(runs.front().first, 50 + 4);
  EXPECT_EQ(runs.back().first, 50 + 88);
  // 0.06 × 100 = 6 columns per stripe, both ends included.
  for (auto [a, b] : runs) EXPECT_EQ(b - a + 1, 6);
}

int PostmarkPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      double d = std::hypot(x + 0.5 - 176, y + 0.5 - 117.5);
      QColor px = img.pixelColor(x, y);
      if (d > 26 && d < 31 && px.red() > 150 && px.green() < 110 && px.alpha() > 60) ++n;
    }
  return n;
}

TEST(PostArt, ConnectingSceneFliesTheLetterThenFranksIt) {
  Tests::KitApp();
  Tests::ScopedFakeClock clock;
  std::filesystem::create_directories("shots");
  // At 0 s the letter is still at the left end of the route, far from that point. At 1.6 s the
  // postmark is on its way down: 0.1 / 0.25 = 0.4 of the way, at a scale of 1.36.
  for (auto [s, franked] : {std::pair{0.0, false}, {1.6, true}}) {
    QImage img = Clear(220, 220);
    {
      QPainter p(&img);
      PainterCanvas c(p);
      PostArt::DrawConnectScene(c, s, false, "Office");
    }
    img.save(QString("shots/post_scene_%1.png").arg(s));
    EXPECT_EQ(PostmarkPixels(img) > 40, franked) << s;
  }
  RecordingCanvas start, fading, looped;
  PostArt::DrawConnectScene(start, 0, false, {});
  PostArt::DrawConnectScene(fading, 3.45, true, {});
  PostArt::DrawConnectScene(looped, 3.6, false, {});
  // Finds the first piece filled with the paper colour, which is the body of the envelope or
  // postcard. The alpha byte is masked off because a fading letter has the same colour with less
  // alpha.
  auto paper = [](const RecordingCanvas& c) {
    for (const auto& d : c.drawn)
      if (d.fill && (*d.fill & 0xFFFFFFu) == (PostArt::Paper & 0xFFFFFFu)) return d;
    return Drawn{};
  };
  EXPECT_NEAR(paper(start).bounds.center().x(), 14, 0.5);
  EXPECT_NEAR(paper(start).bounds.center().y(), 155.22, 0.5);
  // 3.45 s is halfway through the fade from 3.3 to 3.6, and 0.5 × 255 is cut to 127.
  EXPECT_EQ(*paper(fading).fill >> 24, 127u) << "the letter at half opacity";
  EXPECT_EQ(*fading.drawn[0].stroke >> 24, uint32_t(0.85 * 0.5 * 255)) << "the route at 0.425";
  EXPECT_EQ(start.drawn.size(), looped.drawn.size()) << "the loop restarts";
  bool stripes = false;
  // Only fills count, because the route itself is stroked in this same blue.
  for (const auto& d : fading.drawn) stripes |= d.fill && (*d.fill & 0xFFFFFFu) == (PostArt::Stripe2 & 0xFFFFFFu);
  EXPECT_FALSE(stripes) << "a terminal session sends a postcard";
}

TEST(PostArt, StepMarksPulseAndPendingOnesAreDashed) {
  RecordingCanvas now;
  PostArt::DrawStepMark(now, {20, 17}, 2, 2, 3.14159265 / 8);  // sin(4s) = 1
  // At the peak of the pulse the radius is 9 × 1.08 = 9.72; the tolerance leaves room for the
  // ring's pen width.
  EXPECT_NEAR(now.drawn[0].bounds.width(), 2 * 9.72, 0.01 + 0.055 * 9.72);
  RecordingCanvas pending;
  PostArt::DrawStepMark(pending, {20, 17}, 3, 2, 0);
  ASSERT_EQ(pending.drawn.size(), 1u);
  // 0.45 × 255 = 114.75 is cut to 114, not rounded.
  EXPECT_EQ(*pending.drawn[0].stroke >> 24, uint32_t(0.45 * 255));
}

TEST(PostArt, BackdropHasGrainOnlyInTheDark) {
  RecordingCanvas light, dark;
  PostArt::DrawBackdrop(light, {104, 300}, true);
  PostArt::DrawBackdrop(dark, {104, 300}, false);
  // A width of 104 is two periods of 52 with two stripes each.
  EXPECT_EQ(light.drawn.size(), 4u);
  EXPECT_EQ(light.drawn[0].bounds.height(), 6);
  // Grain strips start at 0, 9 and so on to 99, which makes 12, and the four border stripes follow
  // on top of them.
  EXPECT_EQ(dark.drawn.size(), 12u + 4u);
  EXPECT_EQ(dark.drawn.back().bounds.height(), 5);
  RecordingCanvas a, b;
  PostArt::DrawMini(a, {140, 66}, true);
  PostArt::DrawMini(b, {140, 66}, false);
  ASSERT_EQ(a.drawn.size(), b.drawn.size());
  for (size_t i = 0; i < a.drawn.size(); ++i) EXPECT_EQ(a.drawn[i].bounds, b.drawn[i].bounds);
}

TEST(SpaceArt, PlanetsRocketsAndStepMarkers) {
  RecordingCanvas planet;
  SpaceArt::DrawPlanet(planet, {50, 50}, 100, SpaceArt::ReachedRing, std::nullopt, 1);
  ASSERT_EQ(planet.drawn.size(), 3u);
  // The body's radius is 0.22 of the size: 22 around 50 spans 28 to 72. The same share gives 3.74
  // for the size of 17 below.
  EXPECT_EQ(planet.drawn[1].bounds, QRectF(28, 28, 44, 44));
  EXPECT_EQ(planet.drawn[1].fillKind, Brush::Kind::Linear);
  EXPECT_EQ(planet.drawn[0].penWidth, 4);
  RecordingCanvas plain;
  SpaceArt::DrawPlanet(plain, {50, 50}, 17, 0xFF112233u, 0xFF445566u, 1);
  // A colour of its own replaces the gradient with a flat fill.
  EXPECT_EQ(plain.drawn[1].fill, 0xFF445566u);
  EXPECT_NEAR(plain.drawn[1].bounds.width(), 2 * 3.74, 1e-9);
  EXPECT_NEAR(plain.drawn[0].penWidth, 0.68, 1e-9);

  RecordingCanvas upright, noFlame;
  SpaceArt::DrawRocket(upright, {100, 100}, 24, 0, 1, 1);
  SpaceArt::DrawRocket(noFlame, {100, 100}, 24, 0, 0, 1);
  // The flame is one extra piece and is drawn before the body, so it is index 0 only when there is
  // one.
  EXPECT_EQ(upright.drawn.size(), noFlame.drawn.size() + 1);
  // The 24-unit design space centred on 100 begins at 88, which puts the flame's lower end at 88 +
  // 18.6 + 2.95 = 109.55.
  EXPECT_NEAR(upright.drawn[0].path.boundingRect().bottom(), 100 - 12 + 18.6 + 5.9 / 2, 0.01) << "the flame's curve";
  EXPECT_EQ(noFlame.drawn[0].bounds.center().x(), 100) << "the design space centred on the point";
  RecordingCanvas right;
  SpaceArt::DrawRocket(right, {100, 100}, 24, 90, 0, 1);
  EXPECT_GT(right.drawn[0].bounds.right(), 100 + 9) << "the nose points right";

  const uint32_t pending = 0x55FFFFFFu;
  // With step 1 current, steps 2 and 3 must use the pending colour, and the rocket must appear at
  // step 1 alone.
  for (int i = 0; i < 4; ++i) {
    RecordingCanvas c;
    SpaceArt::DrawStepMark(c, {50, 17}, i, 1, pending, 0);
    bool translucent = !c.FilledWith(pending).empty();
    EXPECT_EQ(translucent, i >= 2) << i;
    bool rocket = !c.FilledWith(0xFFE8505Bu).empty();
    EXPECT_EQ(rocket, i == 1) << i;
    if (i == 1) {
      QRectF body = c.FilledWith(0xFFF2F4F8u).front().bounds;
      EXPECT_NEAR(body.center().x(), 60, 0.6) << "10 units right of the marker";
      EXPECT_GT(body.center().y(), 17) << "pointing down";
    }
  }
}

// A canvas that fails on its first ellipse or path, as a painter's drawing call might.
struct ThrowingCanvas final : Canvas {
  // Receives the pushes and pops as well as the calls that succeed, so the depth can still be read
  // after a failure.
  RecordingCanvas inner;
  void Rect(const QRectF& r, double radius, const Brush* f, const Pen* s) override { inner.Rect(r, radius, f, s); }
  void Ellipse(const QRectF&, const Brush*, const Pen*) override { throw std::runtime_error("drawing failed"); }
  void Line(QPointF a, QPointF b, const Pen& p) override { inner.Line(a, b, p); }
  void Path(const QPainterPath&, const Brush*, const Pen*) override { throw std::runtime_error("drawing failed"); }
  void Text(const QString& t, const QFont& f, QPointF c, uint32_t colour, double w) override { inner.Text(t, f, c, colour, w); }
  void Image(const QImage& i, const QRectF& s, const QRectF& t) override { inner.Image(i, s, t); }
  void PushTransform(const QTransform& t) override { inner.PushTransform(t); }
  void PushClip(const QPainterPath& p) override { inner.PushClip(p); }
  void PushOpacity(double o) override { inner.PushOpacity(o); }
  void Pop() override { inner.Pop(); }
};

TEST(Neighbours, LeaveTheStackAsTheyFoundItAlsoWhenDrawingFails) {
  Tests::KitApp();
  std::vector<std::function<void(Canvas&)>> hooks = {
      [](Canvas& c) { PostArt::DrawConnectScene(c, 1.7, false, "x"); },
      [](Canvas& c) { PostArt::DrawConnectScene(c, 0.4, true, "x"); },
      [](Canvas& c) { PostArt::DrawStepMark(c, {9, 9}, 1, 1, 0.3); },
      [](Canvas& c) { PostArt::DrawMini(c, {140, 66}, true); },
      [](Canvas& c) { SpaceArt::DrawStepMark(c, {9, 9}, 2, 2, 0x55FFFFFFu, 0.3); },
      [](Canvas& c) { CampArt::DrawConnectScene(c, 2.2, true, 0.2); },
      [](Canvas& c) { CampArt::DrawStepMark(c, {9, 9}, 0, 1, 0.3); },
      [](Canvas& c) { CampArt::DrawMini(c, {140, 66}, false); },
      [](Canvas& c) { MotifArt::DrawBackdrop(c, {800, 600}, "leaves", true); },
  };
  for (size_t i = 0; i < hooks.size(); ++i) {
    RecordingCanvas plain;
    hooks[i](plain);
    // Depth 0 means every push had its pop in a normal run.
    EXPECT_EQ(plain.depth, 0) << i;
    ThrowingCanvas failing;
    // The exception also proves that the hook reached an ellipse or path. For the post step marker
    // and the preview that happens inside a pushed rotation, so the depth checked next returns to
    // 0 only if unwinding pops it.
    EXPECT_THROW(hooks[i](failing), std::runtime_error) << i;
    EXPECT_EQ(failing.inner.depth, 0) << i;
  }
}

}  // namespace
}  // namespace Pylonar::Designs
