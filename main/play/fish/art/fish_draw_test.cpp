// The vector fish replayed into the recording canvas: eyes, silhouettes, mirroring and the
// parts that reach beyond the box, for fish of several body forms.
#include "main/play/fish/art/fish_draw.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/fish/art/fish_picture.h"

namespace Pylonar::Play::Fish {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// These colours differ from one another and from the pupil, so a part can be picked out of the
// recording by its fill alone.
constexpr uint32_t Body = 0xFF336699u, Belly = 0xFFCC9933u, White = 0xFFFFFFFFu;
const QPointF Origin(10, 20);
constexpr double W = 200;

// Also checks that the canvas is back at depth 0, so a transform left in place fails here whatever
// the calling test looks at.
RecordingCanvas Drawing(FishShape shape, bool mono, bool flip, double opacity = 1) {
  RecordingCanvas c;
  FishDraw::Draw(c, shape, Origin, W, Body, Belly, opacity, mono, flip);
  EXPECT_EQ(c.depth, 0);
  return c;
}

std::vector<Drawn> Eyes(const RecordingCanvas& c) { return c.FilledWith(White); }
std::vector<Drawn> Pupils(const RecordingCanvas& c) { return c.FilledWith(FishDraw::Pupil); }

TEST(FishDraw, EyesFollowTheHead) {
  const double H = FishDraw::Aspect(FishShape::Std) * W;
  auto plain = Drawing(FishShape::Std, false, false);
  ASSERT_EQ(Eyes(plain).size(), 1u);
  // With a box of 200 by 92 the eye's centre is at 40, 56.8 and its diameter is 14.
  EXPECT_NEAR(Eyes(plain)[0].bounds.center().x(), Origin.x() + 0.15 * W, 1e-9);
  EXPECT_NEAR(Eyes(plain)[0].bounds.center().y(), Origin.y() + 0.4 * H, 1e-9);
  EXPECT_NEAR(Eyes(plain)[0].bounds.width(), 2 * 0.035 * W, 1e-9);
  EXPECT_LT(Pupils(plain)[0].bounds.center().x(), Eyes(plain)[0].bounds.center().x());

  auto flipped = Drawing(FishShape::Std, false, true);
  ASSERT_EQ(Eyes(flipped).size(), 1u);
  EXPECT_NEAR(Eyes(flipped)[0].bounds.center().x(), Origin.x() + W - 0.15 * W, 1e-9);
  EXPECT_GT(Pupils(flipped)[0].bounds.center().x(), Eyes(flipped)[0].bounds.center().x()) << "towards the head";
  // Mirroring maps x to 2 * 10 + 200 - x, so the old right edge at 210 becomes the new left edge
  // at 10.
  EXPECT_NEAR(flipped.Extent().left(), Origin.x() + W - plain.Extent().right() + Origin.x(), 1e-6);

  // A flatfish has a second eye above and behind the first, its pupil centred.
  const double FH = FishDraw::Aspect(FishShape::Flat) * W;
  auto flat = Drawing(FishShape::Flat, false, false);
  auto eyes = Eyes(flat), pupils = Pupils(flat);
  ASSERT_EQ(eyes.size(), 2u);
  ASSERT_EQ(pupils.size(), 2u);
  // The box is 120 high, so the second eye lies 12 to the right and 14.4 up.
  EXPECT_NEAR(eyes[1].bounds.center().x() - eyes[0].bounds.center().x(), 0.06 * W, 1e-9);
  EXPECT_NEAR(eyes[1].bounds.center().y() - eyes[0].bounds.center().y(), -0.12 * FH, 1e-9);
  EXPECT_EQ(pupils[1].bounds.center(), eyes[1].bounds.center());
  EXPECT_LT(pupils[0].bounds.center().x(), eyes[0].bounds.center().x());
}

TEST(FishDraw, MonoIsASilhouette) {
  for (FishShape shape : {FishShape::Std, FishShape::Cat, FishShape::Flat, FishShape::Sail, FishShape::Ray}) {
    auto full = Drawing(shape, false, false);
    auto mono = Drawing(shape, true, false);
    EXPECT_TRUE(Eyes(mono).empty());
    EXPECT_TRUE(Pupils(mono).empty());
    for (const Drawn& d : mono.drawn) {
      // Alpha is masked out because the sailfish's sail is painted at 0.85. A shape without a fill
      // or without a stroke falls back to Body and passes that half of the check.
      EXPECT_EQ(d.fill.value_or(Body) & 0x00FFFFFFu, Body & 0x00FFFFFFu) << ShapeName(shape);
      EXPECT_EQ(d.stroke.value_or(Body) & 0x00FFFFFFu, Body & 0x00FFFFFFu) << ShapeName(shape) << ": no gill line";
    }
    // Everything but eyes, gill line and barbels is kept, so the outline is the same.
    EXPECT_EQ(mono.Extent().top(), full.Extent().top()) << ShapeName(shape);
    // Left and right are not compared: the catfish's barbels reach past u 0, where its mono
    // outline ends. Downwards they stop at v 0.9, above the body's lower edge at 0.94.
    EXPECT_EQ(mono.Extent().bottom(), full.Extent().bottom()) << ShapeName(shape);
  }
  // The catfish's barbels and the gill line: three strokes only in colour.
  auto cat = Drawing(FishShape::Cat, false, false);
  int strokes = 0;
  for (const Drawn& d : cat.drawn) strokes += d.stroke.has_value();
  EXPECT_EQ(strokes, 3);
  // In colour there are nine shapes: tail, body, belly, fin, two barbels, gill line, eye white and
  // pupil. Mono keeps the first four.
  EXPECT_EQ(Drawing(FishShape::Cat, true, false).drawn.size(), cat.drawn.size() - 3 - 2) << "no strokes, no eye";
}

TEST(FishDraw, PartsBeyondTheBox) {
  struct Row {
    FishShape shape;
    double top, bottom;  // of the tail, in v
  } rows[] = {{FishShape::Shark, -0.05, 1.0}, {FishShape::Sail, -0.05, 1.0}, {FishShape::Std, 0.08, 0.92},
              {FishShape::Round, 0.08, 0.92}};
  for (const Row& r : rows) {
    const double H = FishDraw::Aspect(r.shape) * W;
    auto c = Drawing(r.shape, true, false);
    const QRectF tail = c.drawn[0].bounds;  // the tail comes first
    // For the shark H is 84, so its tail runs from y 15.8 to 104.
    EXPECT_NEAR(tail.top(), Origin.y() + r.top * H, 1e-9) << ShapeName(r.shape);
    EXPECT_NEAR(tail.bottom(), Origin.y() + r.bottom * H, 1e-9) << ShapeName(r.shape);
    EXPECT_NEAR(tail.right(), Origin.x() + W, 1e-9);
  }
  // The shark's fin rises 0.3 H over the box.
  auto shark = Drawing(FishShape::Shark, true, false);
  EXPECT_NEAR(shark.Extent().top(), Origin.y() - 0.3 * FishDraw::Aspect(FishShape::Shark) * W, 1e-9);

  // A sailfish's body starts at 0.12, its bill reaches the box's left edge, its eye moves.
  auto sail = Drawing(FishShape::Sail, false, false);
  const double SH = FishDraw::Aspect(FishShape::Sail) * W;
  EXPECT_NEAR(sail.drawn[1].bounds.left(), Origin.x() + 0.12 * W, 1e-9);
  // Guards the loop below: without a round-capped line none of its checks would run and the test
  // would still pass.
  bool bill = false;
  for (const Drawn& d : sail.drawn)
    if (d.kind == Drawn::Kind::Line && d.cap == Designs::Pen::Cap::Round) {
      bill = true;
      EXPECT_NEAR(d.path.pointAtPercent(1).x(), Origin.x(), 1e-9);
      EXPECT_NEAR(d.penWidth, 0.07 * SH, 1e-9);
    }
  EXPECT_TRUE(bill);
  EXPECT_NEAR(Eyes(sail)[0].bounds.center().x(), Origin.x() + 0.24 * W, 1e-9);
  EXPECT_NEAR(Eyes(sail)[0].bounds.center().y(), Origin.y() + 0.42 * SH, 1e-9);

  // A value outside the enumeration is a general fish in the sunfish's box.
  auto odd = Drawing(static_cast<FishShape>(42), true, false);
  EXPECT_DOUBLE_EQ(FishDraw::Aspect(static_cast<FishShape>(42)), 0.95);
  // The tail's root at 0.82 shows that the general branch was taken, although the box height comes
  // from Aspect's default.
  EXPECT_NEAR(odd.drawn[0].bounds.left(), Origin.x() + 0.82 * W, 1e-9);
}

TEST(FishDraw, OpacityIsClampedPerBrush) {
  auto spot = [](double opacity) {
    auto c = Drawing(FishShape::Ray, false, false, opacity);
    return c.drawn[2].fill.value() >> 24;  // tail line, body, spot
  };
  // The spot is painted at half strength: 255 * 0.5 is cut to 127, while 0.5 * 2 reaches 255.
  // Clamping the opacity before multiplying would leave the second at 127.
  EXPECT_EQ(spot(1), 127u);
  EXPECT_EQ(spot(2), 255u);
  EXPECT_EQ(spot(0), 0u);
  auto body = Drawing(FishShape::Ray, false, false, 3).drawn[1].fill.value();
  EXPECT_EQ(body, Body);
}

TEST(FishDraw, PathClosesWhenItsBuilderFails) {
  QPainterPath kept;
  EXPECT_THROW(FishDraw::Path([&](QPainterPath& p) {
    p.moveTo(0, 0);
    p.lineTo(10, 0);
    p.lineTo(10, 10);
    // The copy outlives the throw and holds three elements, one moveTo and two lineTo. Closing
    // adds a line back to the start, which makes four.
    kept = p;
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  QPainterPath closed = FishDraw::Path([](QPainterPath& p) {
    p.moveTo(0, 0);
    p.lineTo(10, 0);
    p.lineTo(10, 10);
  });
  EXPECT_EQ(closed.elementCount(), kept.elementCount() + 1);
  EXPECT_EQ(QPointF(closed.elementAt(closed.elementCount() - 1)), QPointF(0, 0));
}

// The vector fish, drawn when there is no atlas.
TEST(FishPicture, FitsTheBoxAndTints) {
  const FishKind& eel = *FishKinds::Find(5);  // 0.15 high
  RecordingCanvas c;
  const QRectF drawn = FishPicture::DrawVector(c, eel, QRectF(0, 0, 78, 40), 1, false, std::nullopt);
  EXPECT_EQ(drawn, QRectF(0, 20 - 0.15 * 78 / 2, 78, 0.15 * 78));
  RecordingCanvas round;
  const FishKind& puffer = *FishKinds::Find(26);  // 0.68 high
  // At 0.68 a width of 78 would need a height of 53, so here the height of 40 is the limit and the
  // width shrinks to 58.8.
  EXPECT_NEAR(FishPicture::DrawVector(round, puffer, QRectF(0, 0, 78, 40), 1, false, std::nullopt).width(),
              40 / 0.68, 1e-9);
  RecordingCanvas tinted;
  FishPicture::DrawVector(tinted, puffer, QRectF(0, 0, 78, 40), 0.5, false, 0xFF808080u);
  // Half opacity cuts 127.5 to 127, which is 0x7F. The loop also rules out an eye in its own
  // colours.
  for (const Drawn& d : tinted.drawn) EXPECT_EQ(d.fill.value_or(0x7F808080u), 0x7F808080u);
}

}  // namespace
}  // namespace Pylonar::Play::Fish
