/*
 * Checks the adventure pictures mostly by drawing into a RecordingCanvas and reading back the
 * recorded shapes, images, clips and colours, with two checks on rendered pixels. The fixture's
 * helpers pick the hero's shadow and the copies of one sprite out of a recording. Expected
 * positions are worked out from the same sprite sizes the drawing uses, so new artwork moves both
 * sides, while the fixed ground and timing numbers must be kept in step by hand.
 */
#include "main/play/adventure/art/adv_design_art.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

struct AdvDesign : ::testing::Test, Tests::WithKitApp {
  static AdvState Hero(int cls) {
    AdvState s;
    s.HeroClass = cls;
    return s;
  }
  // The hero's shadow: the second ellipse on the ground line, after the chest's.
  static double HeroShadowX(const RecordingCanvas& c) {
    // A chest 14 pixels wide has its shadow's top at 137.42 - 0.09 * 42 = 133.64, the same as the
    // hero's, so the first match is the chest and the second the hero. A result of -1 fails the
    // callers' comparison, as they expect positive positions.
    int n = 0;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Ellipse && std::abs(d.bounds.top() - 133.64) < 1e-6 && ++n == 2) return d.bounds.left();
    return -1;
  }
  static std::vector<Drawn> ImagesOf(const RecordingCanvas& c, const Spr& sheet, const std::optional<std::string>& palette) {
    // Images are matched by cache key, not by pixels. This works only while Bitmap returns copies
    // of one stored QImage, since a separately built image has a different key even with equal
    // content.
    const qint64 key = AdvSprites::Bitmap(sheet, palette, false).cacheKey();
    std::vector<Drawn> out;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image && d.image == key) out.push_back(d);
    return out;
  }
};

TEST_F(AdvDesign, TheNightBackdropHasTwentySixStarsInTheUpperBand) {
  RecordingCanvas light, dark, again;
  AdvDesignArt::DrawBackdrop(light, {800, 600}, true);
  EXPECT_TRUE(light.drawn.empty());
  // For 800 x 300 the star band is min(400, 300) = 300 units high, which gives the limit on the
  // tops below.
  AdvDesignArt::DrawBackdrop(dark, {800, 300}, false);
  AdvDesignArt::DrawBackdrop(again, {800, 300}, false);
  ASSERT_EQ(dark.drawn.size(), 26u);
  EXPECT_EQ(Tests::Shapes(dark), Tests::Shapes(again));
  for (const auto& d : dark.drawn) {
    EXPECT_EQ(d.bounds.size(), QSizeF(2, 2));
    EXPECT_LE(d.bounds.top(), 300);
    EXPECT_EQ(d.bounds.left(), std::round(d.bounds.left())) << "whole-number positions";
  }
  EXPECT_EQ(*dark.drawn[0].fill & 0xFFFFFFu, AdvDesignArt::StarB & 0xFFFFFFu) << "every fourth star";
  // The opacity of 0.35 becomes an alpha byte of trunc(89.25) = 89; the star's own full alpha is
  // masked off first.
  EXPECT_EQ(*dark.drawn[1].fill, (AdvDesignArt::StarA & 0xFFFFFFu) | (uint32_t(255 * 0.35) << 24));
}

TEST_F(AdvDesign, ThePreviewTileScalesItsPixelsByWholeNumbers) {
  // The widths sit on both sides of a step: 91 / 46 is still 1 and 92 / 46 is 2. A width of 10
  // would give 0 and is raised to 1.
  for (auto [w, s] : std::vector<std::pair<double, int>>{{10, 1}, {91, 1}, {92, 2}, {460, 10}})
    EXPECT_EQ(AdvDesignArt::MiniScale(w), s) << w;
  RecordingCanvas c;
  AdvDesignArt::DrawMini(c, {184, 100}, false);
  const AdvSprites::Cell fig = AdvSprites::CellOf(AdvDesignArt::MiniFigure);
  auto images = ImagesOf(c, *fig.sheet, fig.palette);
  ASSERT_EQ(images.size(), 1u);
  // Scale 4: ground row trunc(0.72 * 25) = 18, so the creature stands on y = 72 + 4.
  EXPECT_EQ(images[0].bounds.left(), (46 - 6 - fig.sheet->Width) * 4);
  EXPECT_EQ(images[0].bounds.bottom(), 76);
  EXPECT_EQ(c.depth, 0);
}

TEST_F(AdvDesign, TheHeroWalksToTheChestStrikesAndRests) {
  const Spr& chest = AdvData::Sprites().ChestSprite();
  const double xF = (67 - chest.Width) * 3, body = AdvHero::BodyWidth(0) * 3;
  // Class 0 has a body of 18 * 3 = 54 units, so the strike position is 88 - 54 + 6 = 40, kept
  // between the start at 12 and the stop at the chest.
  const double strike = std::clamp(88 - body + 6, 12.0, xF - body);
  const AdvSprites::Cell burst = AdvSprites::CellOf(AdvDesignArt::ChestFigure);
  struct Case {
    double t, heroX;
    int figures;
    // At 1.7 s the hero is 0.1 s into a walk of 1.5 s from the strike position to the chest. At
    // 3.5 s he still stands there, and by 3.6 s the cycle has begun again at 12.
    double figureX;
  } cases[] = {{0, 12, 0, 0}, {1.2, strike, 1, 88}, {1.7, strike + 0.1 / 1.5 * (xF - body - strike), 1, 94},
               {3.5, xF - body, 0, 0}, {3.6, 12, 0, 0}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    AdvDesignArt::DrawConnectScene(c, Hero(-1), k.t, false);
    // The 6 is the shadow's offset from the hero's left edge, so the shadow gives the unrounded
    // HeroX.
    EXPECT_NEAR(HeroShadowX(c), k.heroX + 6, 1e-9) << k.t << ": a negative class walks as class 0";
    auto figures = ImagesOf(c, *burst.sheet, burst.palette);
    ASSERT_EQ(int(figures.size()), k.figures) << k.t;
    if (k.figures) {
      EXPECT_NEAR(figures[0].bounds.left(), k.figureX, 1e-9) << k.t;
    }
    ASSERT_GE(c.clipPaths.size(), 1u);
    EXPECT_EQ(c.clipPaths[0].boundingRect(), QRectF(0, 15.92, 220, 167.16));
    EXPECT_EQ(c.depth, 0);
  }
  EXPECT_EQ(AdvData::AttackPose(0, 12, xF - body, 88, body, 3).FoeLift, 14) << "the figure starts 42 units higher";
  EXPECT_EQ(AdvData::AttackPose(3.5, 12, xF - body, 88, body, 3).HeroFrame, 0);
}

TEST_F(AdvDesign, OnlyATerminalSessionShowsThePromptOverTheChest) {
  auto glyphs = [](bool terminal) {
    RecordingCanvas c;
    AdvDesignArt::DrawConnectScene(c, Hero(1), 0, terminal);
    int rects = 0, paths = 0;
    for (const auto& d : c.drawn)
      if (d.stroke && (*d.stroke & 0xFFFFFFu) == (AdvDesignArt::Glyph & 0xFFFFFFu)) {
        rects += d.kind == Drawn::Kind::Rect;
        paths += d.kind == Drawn::Kind::Path;
      }
    return std::pair{rects, paths};
  };
  EXPECT_EQ(glyphs(false), (std::pair{1, 0}));
  EXPECT_EQ(glyphs(true).first, 0);
  EXPECT_GE(glyphs(true).second, 2);
}

TEST_F(AdvDesign, StepMarkersHopFadeOrStayOutlines) {
  const Spr& coin = AdvData::Sprites().CoinSprite();
  auto mark = [](int step, double t) {
    RecordingCanvas c;
    AdvDesignArt::DrawStepMark(c, {50, 50}, step, 1, t);
    return c;
  };
  const double top = 50 - coin.Height * 1.6 * 0.5;  // placed on whole units
  // The current step is 1, so step 0 is done and step 2 pending. For the current one, 3 * 0.2
  // truncates to 0 (upper place) and 3 * 0.4 to 1 (lower place).
  RecordingCanvas done = mark(0, 0), still = mark(1, 0.2), hop = mark(1, 0.4), pending = mark(2, 0);
  ASSERT_EQ(done.drawn.size(), 1u);
  EXPECT_NEAR(done.drawn[0].opacity, 0.55, 1e-9);
  EXPECT_EQ(still.drawn[0].bounds.top(), AdvSprites::RoundEven(top));
  EXPECT_EQ(hop.drawn[0].bounds.top(), AdvSprites::RoundEven(top + 1.6)) << "lower in odd thirds of a second";
  ASSERT_EQ(pending.drawn.size(), 1u);
  EXPECT_EQ(pending.drawn[0].kind, Drawn::Kind::Rect);
  EXPECT_FALSE(pending.drawn[0].fill);
}

TEST_F(AdvDesign, TheTitleMarkShowsTheClassEmblemClamped) {
  auto emblem = [](int cls) {
    auto marks = AdvDesignArt::TitleMarks(Hero(cls));
    EXPECT_EQ(marks.size(), 1u);
    // The mark is a margin wrapper, so the drawn emblem is looked up as its child. The wrapper has
    // no parent here and is deleted by the test once the image is taken.
    auto* drawn = marks[0]->findChild<Designs::Drawn*>();
    QImage img = drawn->grab().toImage();
    delete marks[0];
    return img;
  };
  EXPECT_EQ(emblem(5), emblem(2));
  EXPECT_EQ(emblem(-1), emblem(0));
  // Without this, the two equalities above would also hold if every class showed the same picture.
  EXPECT_NE(emblem(0), emblem(2));
  QImage shot = Tests::RenderScene(
      [](Designs::Canvas& c) { AdvDesignArt::DrawConnectScene(c, Hero(0), 1.2, true); }, 0xFF000000u, "adventure_design_connecting");
  EXPECT_NE(shot.pixelColor(200, 100), QColor(Qt::black)) << "the zone's sky";
}

}  // namespace
}  // namespace Pylonar::Play
