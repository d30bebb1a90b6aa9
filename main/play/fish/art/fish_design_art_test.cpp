/*
 * Replays the fishing design's drawings into a recording canvas and checks the list of shapes that
 * comes out. The checks go by index, so the order of painting is part of what is tested: waves
 * before reeds, ripples before the float's own pieces. Strengths and opacities are read from the
 * top byte of a colour, cut to a whole number and not rounded. The last test leaves the recorder
 * for real texts, widgets and one rendered image.
 */
#include "main/play/fish/art/fish_design_art.h"

#include <gtest/gtest.h>

#include <QImage>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/seeded_random.h"
#include "main/play/fish/fish_kinds.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play::Fish {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

constexpr uint32_t Float = 0xFF3A8FC8u;

TEST(FishDesignArt, WavesFollowTheSeededGeneratorAndNeverNumberFewerThanThree) {
  RecordingCanvas c;
  FishDesignArt::DrawWaves(c, {0, 0, 260, 100}, true, 7, 1, 2600);  // 10 waves
  ASSERT_EQ(c.drawn.size(), 10u);
  // A second generator with the same seed repeats the draws one by one, so the order of the three
  // draws per wave (across, down, strength) must stay as it is.
  Designs::SeededRandom rnd(7);
  for (const auto& d : c.drawn) {
    const double t = rnd.NextDouble(), v = rnd.NextDouble(), m = rnd.NextDouble();
    // The range 284 is the width 260 plus one wave of 24, so a wave may start just outside the
    // left edge.
    EXPECT_NEAR(d.path.elementAt(0).x, -24 + t * 284, 1e-9);
    EXPECT_NEAR(d.path.elementAt(0).y, 10 + v * 90, 1e-9);
    // For m from 0 up to 1 the alpha runs from 30 (255 * 0.12 = 30.6, cut) to about 76.
    EXPECT_EQ(*d.stroke >> 24, uint32_t(255 * (0.12 + 0.18 * m)));
    EXPECT_NEAR(d.bounds.width(), 24, 1e-9);
    EXPECT_EQ(d.cap, Designs::Pen::Cap::Round);
  }
  struct Case {
    QRectF r;
    double area;
    // 10 x 10 over 500 gives 0.2 and is raised to 3; 1e12 over 1e-3 gives 1e15 and is held at the
    // largest int.
    int n;
  } cases[] = {{{0, 0, 0, 0}, 500, 3}, {{0, 0, 10, 10}, 500, 3}, {{0, 0, 100, 100}, 500, 20},
               {{0, 0, 1e6, 1e6}, 1e-3, 2147483647}};
  for (const auto& k : cases) EXPECT_EQ(FishDesignArt::WaveCount(k.r, k.area), k.n) << k.r.width();
  RecordingCanvas flat;
  FishDesignArt::DrawWaves(flat, {0, 0, 0, 0}, false, 1, 1, 500);
  ASSERT_EQ(flat.drawn.size(), 3u);
  for (const auto& d : flat.drawn) {
    EXPECT_GE(d.path.elementAt(0).y, 0);
    EXPECT_LE(d.path.elementAt(0).y, 10);
  }
}

TEST(FishDesignArt, AFaintFloatDrawsOnlyItsRipples) {
  struct Case {
    double ripple, opacity;
    std::optional<uint32_t> colour;
    // Two ripples count when the ripple strength is above 0, and three float pieces when the float
    // is not too faint: 2, 3 and 2 + 3.
    size_t shapes;
  } cases[] = {{1, 0.01, std::nullopt, 2}, {0, 1, std::nullopt, 3}, {0.5, 1, 0xFF112233u, 5}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    FishDesignArt::DrawBobber(c, {50, 50}, 24, 0, true, k.ripple, k.colour, k.opacity, std::nullopt, Float);
    ASSERT_EQ(c.drawn.size(), k.shapes) << k.ripple << " " << k.opacity;
    if (k.ripple > 0) {
      const uint32_t rgb = k.colour.value_or(FishDesignArt::WaterLight) & 0xFFFFFFu;
      EXPECT_EQ(*c.drawn[0].stroke, rgb | (uint32_t(255 * 0.6 * k.ripple * k.opacity) << 24));
      EXPECT_EQ(*c.drawn[1].stroke, rgb | (uint32_t(255 * 0.8 * k.ripple * k.opacity) << 24));
      EXPECT_NEAR(c.drawn[0].bounds.width(), 18, 1e-9);
    }
    if (k.opacity > 0.01) {
      EXPECT_EQ(c.drawn[c.drawn.size() - 2].fill, Float) << "the chosen float colour";
    }
    EXPECT_EQ(c.depth, 0);
  }
}

TEST(FishDesignArt, TheTitleFloatStartsLevelAtItsRestingPlace) {
  RecordingCanvas c;
  FishDesignArt::DrawTitleFloat(c, 0, false, Float);
  // The line, two ripples, the antenna, the dome and the body.
  ASSERT_EQ(c.drawn.size(), 6u);
  EXPECT_EQ(c.drawn[0].path.elementAt(0), QPointF(62, -2));
  EXPECT_EQ(c.drawn[1].bounds.center(), QPointF(28, 34)) << "the ripple sits on the float's centre";
  EXPECT_NEAR(c.drawn[1].bounds.width(), 2 * 9 * 28 / 24.0, 1e-9);
  EXPECT_EQ(*c.drawn[1].stroke >> 24, uint32_t(255 * 0.6 * 0.8)) << "ripple strength 0.8";
  EXPECT_NEAR(c.drawn[3].bounds.left(), 28, 1e-9) << "the antenna stands upright";
  RecordingCanvas later;
  FishDesignArt::DrawTitleFloat(later, 0.3, false, Float);
  EXPECT_NE(later.drawn[3].bounds.left(), 28) << "tilted";
}

TEST(FishDesignArt, TheBackdropsReedsRiseFromTheBottomLeft) {
  RecordingCanvas c;
  FishDesignArt::DrawBackdrop(c, {800, 600}, true);
  // 480000 / 2600 is 184.6, cut to 184 waves. The eight reed shapes follow them, which is why the
  // loop starts eight from the end.
  ASSERT_EQ(c.drawn.size(), size_t(800 * 600 / 2600) + 8);
  for (size_t i = c.drawn.size() - 8; i < c.drawn.size(); ++i) {
    EXPECT_LT(c.drawn[i].bounds.right(), 130);
    EXPECT_LE(c.drawn[i].bounds.bottom(), 590 + 1e-9);
  }
  EXPECT_EQ(c.drawn.back().fill, (FishDesignArt::HeadLight & 0xFFFFFFu) | (uint32_t(255 * 0.7) << 24));
}

struct FishTitle : ::testing::Test, Tests::WithKitApp {};

TEST_F(FishTitle, TheProgressNamesTheCountAndTheBestCatch) {
  FishLog empty;
  ASSERT_EQ(FishDesignArt::ProgressTexts(empty).size(), 1u);
  EXPECT_TRUE(FishDesignArt::ProgressTexts(empty)[0].contains("0/100")) << FishDesignArt::ProgressTexts(empty)[0].toStdString();
  FishLog log;
  log.Entries[1].Best = 12.5;
  // The largest value sits in the middle entry, so picking the first or the last catch would fail.
  log.Entries[2].Best = 30;
  log.Entries[3].Best = 7;
  auto texts = FishDesignArt::ProgressTexts(log);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].contains("3/100"));
  EXPECT_TRUE(texts[1].contains(QString::fromStdString(FishKinds::Find(2)->Name()))) << texts[1].toStdString();
  EXPECT_TRUE(texts[1].contains(QString::fromStdString(FishRules::FormatNumber(30))));
  auto marks = FishDesignArt::TitleMarks(log, Float);
  ASSERT_EQ(marks.size(), 2u);
  for (auto* m : marks) delete m;
  QImage img = Tests::RenderPicture([](Designs::Canvas& c) { FishDesignArt::DrawMini(c, {160, 100}, false, Float); },
                                    {160, 100}, 0xFF0E2430u, "fish_design_mini");
  EXPECT_EQ(img.pixelColor(80, 80), QColor::fromRgba(Float)) << "the float's dome";
}

}  // namespace
}  // namespace Pylonar::Play::Fish
