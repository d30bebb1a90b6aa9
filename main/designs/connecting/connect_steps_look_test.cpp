/*
 * Checks the connecting step indicator in two ways: static functions are called with plain
 * numbers, and whole widgets are painted into a transparent image whose pixels are read back. Time
 * comes from a fake clock that moves only when a test advances it, so ages and glides have exact
 * expected values. Some values move on when a frame is painted or a bar position is read, so the
 * order of SetStep, Advance and that reading is part of the expectation.
 */
#include "main/designs/connecting/connect_steps_look.h"

#include <gtest/gtest.h>

#include "main/designs/connecting/designs.h"
#include "main/designs/connecting/recording_art_test.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;
using Kind = ConnectStepsLook::Kind;

struct StepsLookTest : Tests::WithKitApp, ::testing::Test {
  Tests::ScopedFakeClock clock;
  const QColor accent = QColor::fromRgba(0xFF4F8CFFu);
  // Only the width is forced, to 364; the height stays the one the constructor chose, which the
  // look table test relies on.
  std::unique_ptr<ConnectStepsLook> Look(std::optional<std::string> design, int n = 3) {
    std::vector<QString> labels;
    for (int i = 0; i < n; ++i) labels.push_back(QString("Step%1").arg(i));
    auto l = std::make_unique<ConnectStepsLook>(design, labels, accent);
    l->resize(364, l->height());
    return l;
  }
  // The accent has blue 255 and red 79 and passes by a wide margin, while white and grey have
  // equal channels and fail.
  static bool Bluish(QColor c) { return c.alpha() > 60 && c.blue() > c.red() + 40; }
};

TEST_F(StepsLookTest, LookTableGivesKindAndHeight) {
  auto art = std::make_shared<Tests::RecordingArt>();
  // The recording art claims only "styled-test" and "season2-test", so the Bounce and Route cases
  // must get their art row without its help. "Comet" with a capital falls back to the plain row
  // because identifiers compare case-sensitively.
  ConnectArt::Install(art);
  struct Case {
    std::optional<std::string> design;
    Kind kind;
    int height;
  };
  for (const Case& k : {Case{"styled-test", Kind::ArtRow, 58}, Case{"season2-test", Kind::ArtRow, 58},
                        Case{Designs::Bounce, Kind::ArtRow, 58}, Case{Designs::Route, Kind::ArtRow, 58},
                        Case{Designs::Yarn, Kind::Yarn, 58}, Case{Designs::Liquid, Kind::Liquid, 42},
                        Case{Designs::Comet, Kind::Comet, 36}, Case{Designs::TypedLine, Kind::TypedLine, 24},
                        Case{Designs::Blossom, Kind::Row, 30}, Case{"Comet", Kind::Row, 30},
                        Case{std::nullopt, Kind::Row, 30}}) {
    auto l = Look(k.design);
    EXPECT_EQ(l->GetKind(), k.kind) << k.design.value_or("(none)");
    EXPECT_EQ(l->height(), k.height) << k.design.value_or("(none)");
  }
  ConnectArt::Install(nullptr);
}

TEST_F(StepsLookTest, SetStepRestartsTheStepClockOnlyOnAChange) {
  auto l = Look(Designs::TypedLine);
  clock->Advance(500);
  // Setting the step that is already current must leave its clock running, hence 0.5 and not 0.
  // The total age is never restarted: 500 ms and 250 ms add up to 0.75.
  l->SetStep(0);
  EXPECT_DOUBLE_EQ(l->StepAge(), 0.5);
  l->SetStep(1);
  EXPECT_DOUBLE_EQ(l->StepAge(), 0);
  clock->Advance(250);
  EXPECT_DOUBLE_EQ(l->Age(), 0.75);
}

TEST_F(StepsLookTest, TypedLineTypesTwentyFiveCharactersASecondThenBlinks) {
  // The count is one more than the whole characters elapsed, capped at the label's length: 0.35 s
  // gives 8.75, so 8 + 1 = 9, and 0.36 s gives 9 + 1 = 10.
  EXPECT_EQ(ConnectStepsLook::TypedCount(12, 0.0), 1);
  EXPECT_EQ(ConnectStepsLook::TypedCount(12, 0.1), 3);
  EXPECT_EQ(ConnectStepsLook::TypedCount(10, 0.35), 9);
  EXPECT_EQ(ConnectStepsLook::TypedCount(10, 0.36), 10);
  EXPECT_EQ(ConnectStepsLook::TypedCount(10, 9.0), 10);
  EXPECT_EQ(ConnectStepsLook::CaretOpacity(4, 10, 0.7), 1);  // still typing: always on
  EXPECT_EQ(ConnectStepsLook::CaretOpacity(10, 10, 3.54), 1);
  EXPECT_EQ(ConnectStepsLook::CaretOpacity(10, 10, 3.56), 0);
}

TEST_F(StepsLookTest, TypedLineShowsOnlyTheTypedPartOfTheCurrentLabel) {
  // One long label: the typed part grows to the right over the control's middle.
  auto l = std::make_unique<ConnectStepsLook>(std::string(Designs::TypedLine),
                                              std::vector<QString>{QString(30, QChar('M'))}, accent);
  l->resize(364, 24);
  // Gives the rightmost column with clearly visible ink, or -1 when nothing was painted.
  auto inkRight = [&] {
    QImage img = Tests::Clear(l.get());
    int right = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (qAlpha(img.pixel(x, y)) > 100) right = std::max(right, x);
    return right;
  };
  int early = inkRight();
  clock->Advance(600);  // 16 characters
  int later = inkRight();
  EXPECT_GT(later, early + 40);
}

TEST_F(StepsLookTest, BarsGlideToTheirTargetAtTheirRates) {
  // The target is the middle of the current step, (1 + 0.5) / 4 = 0.375, but the last step and
  // anything past it fill the bar.
  EXPECT_DOUBLE_EQ(ConnectStepsLook::BarTarget(1, 4), 0.375);
  EXPECT_DOUBLE_EQ(ConnectStepsLook::BarTarget(3, 4), 1.0);
  EXPECT_DOUBLE_EQ(ConnectStepsLook::BarTarget(7, 4), 1.0);
  auto l = Look(Designs::Comet, 4);
  EXPECT_DOUBLE_EQ(l->BarSmoothed(4), 0.125);  // the first frame jumps to the target
  l->SetStep(1);
  clock->Advance(100);
  // Each reading moves the bar by rate times the time since the previous reading: 0.1 s at rate 4
  // covers 0.4 of the 0.25 still to go, giving 0.225.
  EXPECT_NEAR(l->BarSmoothed(4), 0.125 + 0.4 * 0.25, 1e-9);  // rate 4 a second
  l->SetStep(3);
  clock->Advance(100);
  double before = 0.225;
  EXPECT_NEAR(l->BarSmoothed(4), before + 0.12 * (1 - before), 1e-9);  // rate 1.2 on the last step
  // 0.9 s at rate 1.2 would be 1.08 of the distance; the bar must stop at the target and not
  // overshoot.
  clock->Advance(900);  // a long pause lands on the target
  EXPECT_DOUBLE_EQ(l->BarSmoothed(4), 1.0);
}

TEST_F(StepsLookTest, LiquidEndStaysInsideTheTroughWhileItWobbles) {
  auto l = Look(Designs::Liquid, 3);
  // Step 5 of 3 is past the end, so the liquid is at its fullest while 40 frames, 97 ms apart,
  // sample the wobble at both ends.
  l->SetStep(5);
  for (int i = 0; i < 40; ++i) {
    QImage img = Tests::Clear(l.get());
    for (int x : {0, 1, 2, 3, 4, 5, 6, img.width() - 7, img.width() - 6, img.width() - 1})
      EXPECT_LT(qAlpha(img.pixel(x, 30)), 40) << "x " << x << " frame " << i;
    clock->Advance(97);
  }
}

TEST_F(StepsLookTest, YarnBallCreepsWithinTheStepAndRollsOver) {
  // A step starts at index / (count - 1), here 1 / 2, and creeps on by at most 0.15 over five
  // seconds. A single step has no such quotient and counts as complete.
  EXPECT_DOUBLE_EQ(ConnectStepsLook::YarnTarget(1, 3, 0), 0.5);
  EXPECT_DOUBLE_EQ(ConnectStepsLook::YarnTarget(1, 3, 2.5), 0.575);
  EXPECT_DOUBLE_EQ(ConnectStepsLook::YarnTarget(1, 3, 5), 0.65);
  EXPECT_DOUBLE_EQ(ConnectStepsLook::YarnTarget(1, 3, 60), 0.65);
  EXPECT_DOUBLE_EQ(ConnectStepsLook::YarnTarget(0, 1, 0), 1.0);
  auto l = Look(Designs::Yarn);
  l->SetStep(1);
  // Painting is what moves TrackProgress, so the image itself is dropped. The clock stands still
  // here, which shows that the glide goes by frames and not by time.
  Tests::Clear(l.get());
  EXPECT_DOUBLE_EQ(l->TrackProgress, 0.5);  // the first frame takes the target
  l->SetStep(2);
  Tests::Clear(l.get());
  EXPECT_NEAR(l->TrackProgress, 0.5 + 0.08 * 0.5, 1e-9);  // then 8 % of the way per frame
}

TEST_F(StepsLookTest, RowStarShowsTheAccentAtTheCurrentStepOnly) {
  auto l = Look(std::string("unknown-design"), 1);
  QImage img = Tests::Clear(l.get());
  // One centred item: a 14-wide marker box, a gap of 6, then the label.
  double labelWidth = QFontMetricsF(Ui::FontOf(12.5, 700)).horizontalAdvance("Step0");
  // The item is 14 + 6 + label wide and centred in 364; adding 7 reaches the middle of the marker
  // box. A label 40 wide would give (364 - 60) / 2 + 7 = 159.
  double x = (364 - (20 + labelWidth)) / 2 + 7;
  // The glow around the star: some pixel near it takes the accent (the star's own arms are
  // near-white, and which pixel a fractional label width lands on varies by a pixel).
  const auto glowNear = [&](const QImage& im) {
    for (int dy = -5; dy <= 5; ++dy)
      for (int dx = -5; dx <= 5; ++dx)
        if (Bluish(im.pixelColor(int(x) + dx, 19 + dy))) return true;
    return false;
  };
  EXPECT_TRUE(glowNear(img));
  QColor star = img.pixelColor(int(x), 15);
  // The accent's red is only 79, so a value above 200 can come only from the star's near-white
  // arm.
  EXPECT_GT(star.red(), 200);
  l->SetStep(-1);  // every step pending: a small dim dot, no glow
  img = Tests::Clear(l.get());
  EXPECT_LT(qAlpha(img.pixel(int(x) + 4, 19)), 10);
  EXPECT_FALSE(glowNear(img));
}

TEST_F(StepsLookTest, ArtRowLetsTheDesignPaintMarkersAtAScaleOf1Point9) {
  auto art = std::make_shared<Tests::RecordingArt>();
  ConnectArt::Install(art);
  auto l = Look(std::string("styled-test"), 3);
  l->SetStep(1);
  clock->Advance(1200);
  // Exactly one frame is painted, so the art must have been asked for exactly one mark per step.
  Tests::Clear(l.get());
  ASSERT_EQ(art->marks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(art->marks[i].index, int(i));
    EXPECT_EQ(art->marks[i].current, 1);
    EXPECT_DOUBLE_EQ(art->marks[i].centre.y(), 17);
    EXPECT_NEAR(art->markScales[i], 1.9, 1e-9);
    EXPECT_NEAR(art->marks[i].age, 1.2, 1e-9);
    EXPECT_EQ(art->marks[i].dim, ConnectStepsLook::Dim);
  }
  // Cells of at least 52 with gaps of 24 (26 for the arc design).
  EXPECT_GE(art->marks[1].centre.x() - art->marks[0].centre.x(), 52 + 24);
  // The outer markers lie symmetrically about the middle, so their centres add up to the full
  // width.
  EXPECT_NEAR(art->marks[0].centre.x() + art->marks[2].centre.x(), 364, 1e-6);
  ConnectArt::Install(nullptr);
}

}  // namespace
