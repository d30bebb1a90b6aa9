/*
 * Checks the CRT painter mainly through a recording canvas, which keeps each shape, clip and
 * colour as data, so that most expectations are exact numbers instead of pixels. One helper
 * records a single television at a chosen time and power, and the tests then pick shapes out of
 * the recording by colour, size or position. Time is passed in as a plain number, so no clock is
 * involved. Real images are rendered only at the end, for the connecting scene and the small
 * preview.
 */
#include "main/designs/art/crt_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QImage>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;
using Tests::Shapes;

constexpr uint32_t White = 0xFFFFFFFFu;

// The set is 100 wide at the origin in the dark variant, so expected coordinates are plain
// fractions: the screen starts at 10 across and 8.6 down and measures 66 by 53.32.
RecordingCanvas Tv(CrtArt::Screen mode, double t, double power) {
  RecordingCanvas c;
  CrtArt::DrawTv(c, {0, 0}, 100, mode, false, t, power);
  return c;
}

// The power-on line: a white rectangle 1.6 high across the screen's centre line.
int Flashes(const RecordingCanvas& c) {
  int n = 0;
  // The mask drops the alpha byte, so the line counts at whatever opacity it is drawn. White alone
  // is not enough, since noise dots can be white too; the height of 1.6 tells them apart.
  for (const auto& d : c.drawn) n += d.fill && (*d.fill & 0xFFFFFFu) == 0xFFFFFFu && std::abs(d.bounds.height() - 1.6) < 1e-9;
  return n;
}

TEST(CrtArt, ASetOpensFromABrightLineAsItPowersOn) {
  RecordingCanvas off = Tv(CrtArt::Screen::Bars, 0, 0), warming = Tv(CrtArt::Screen::Bars, 0, 0.2),
                  on = Tv(CrtArt::Screen::Bars, 0, 1), over = Tv(CrtArt::Screen::Bars, 0, 3);
  EXPECT_EQ(Flashes(off), 0) << "no flash at power 0";
  EXPECT_EQ(Flashes(warming), 1);
  EXPECT_EQ(Flashes(on), 0);
  // Power beyond 1 has to give the very same shapes as 1, so a caller may let it run on after the
  // set has opened.
  EXPECT_EQ(Shapes(on), Shapes(over));
  // The second clip is the opening: nothing at power 0, the whole screen at 1.
  ASSERT_EQ(off.clipPaths.size(), 2u);
  EXPECT_EQ(off.clipPaths[1].boundingRect().height(), 0);
  const double sh = 0.62 * 86;
  EXPECT_NEAR(on.clipPaths[1].boundingRect().height(), sh, 1e-9);
  EXPECT_NEAR(on.clipPaths[1].boundingRect().top(), 8.6, 1e-9);
  for (const auto* c : {&off, &warming, &on}) {
    EXPECT_EQ(c->depth, 0);
    // The recorder keeps shapes even when a clip hides them, which is why the last bar is found at
    // power 0 too, where the opening has no height.
    EXPECT_EQ(c->FilledWith(CrtArt::BarColours[6]).size(), 1u) << "the bars are drawn, clipped";
    EXPECT_EQ(c->drawn.back().fill, CrtArt::Phosphor) << "the lamp's dot comes last";
  }
  int scanlines = 0;
  // Here sh / 26 is 53.32 / 26 = 2.05, just over the minimum spacing of 2, so the spacing follows
  // the screen and 26 lines fit. On a smaller set the minimum of 2 would take over and give fewer
  // lines.
  for (const auto& d : on.drawn) scanlines += d.fill == 0x3F000000u;
  EXPECT_EQ(scanlines, 26) << "one every max(2, sh / 26)";
}

TEST(CrtArt, TheNoiseChangesFourteenTimesASecond) {
  // The seed is the whole part of t * 14. Times 1e-9 either side of 1/14 keep rounding at the
  // boundary out of the result. 1e12 seconds would give 1.4e13, beyond 32 bits, so the largest int
  // is expected; NaN gives 0, since converting either straight to an int is undefined in C++.
  struct Case {
    double t;
    int32_t seed;
  } cases[] = {{0, 0},
               {1.0 / 14 - 1e-9, 0},
               {1.0 / 14 + 1e-9, 1},
               {1, 14},
               {1e12, std::numeric_limits<int32_t>::max()},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()}};
  for (const auto& k : cases) EXPECT_EQ(CrtArt::NoiseSeed(k.t), k.seed) << k.t;

  // Noise dots are recognised by their width of 2.2; the tuple holds kind, bounds and colour.
  auto dots = [](double t) {
    RecordingCanvas c = Tv(CrtArt::Screen::Noise, t, 1);
    std::vector<std::tuple<int, QRectF, uint32_t>> out;
    for (const auto& s : Shapes(c))
      if (std::abs(std::get<1>(s).width() - 2.2) < 1e-9) out.push_back(s);
    return out;
  };
  EXPECT_EQ(dots(0.5).size(), 150u);
  // 0.5 * 14 = 7 and 0.51 * 14 = 7.14 share seed 7, so the pictures must be identical.
  EXPECT_EQ(dots(0.5), dots(0.5 + 0.01)) << "within one fourteenth";
  EXPECT_NE(dots(0.5), dots(0.5 + 1.0 / 14));
  // The first dot follows the generator: palette entry, then the two positions.
  SeededRandom rnd(7);
  // The order of the palette and of the three draws has to match the painter's, because each draw
  // advances the generator. Seed 7 is the one for t = 0.5.
  const uint32_t palette[3] = {White, CrtArt::Noise1, CrtArt::Noise2};
  uint32_t colour = palette[int(rnd.NextDouble() * 3)];
  double u1 = rnd.NextDouble(), u2 = rnd.NextDouble();
  auto first = dots(0.5).front();
  EXPECT_EQ(std::get<2>(first), colour);
  // The dot's own size is taken off the range, so a dot stays inside the screen: left runs from 10
  // over 66 - 2.2 = 63.8 units.
  EXPECT_NEAR(std::get<1>(first).left(), 10 + u1 * (66 - 2.2), 1e-9);
  EXPECT_NEAR(std::get<1>(first).top(), 8.6 + u2 * (0.62 * 86 - 0.7 * 2.2), 1e-9);
}

TEST(CrtArt, TheRemoteSetTunesInEveryCycleAndShowsAPromptForTerminals) {
  auto remote = [](double t, bool terminal) {
    RecordingCanvas c;
    CrtArt::DrawConnectScene(c, t, terminal);
    int noise = 0, bars = 0, prompt = 0, flash = 0;
    for (const auto& d : c.drawn) {
      // Anything starting left of 124 belongs to the near set or the space between, so only the
      // remote set is counted.
      if (d.bounds.left() < 124) continue;
      noise += d.fill == CrtArt::NoiseBack;
      bars += d.fill == CrtArt::BarColours[0];
      prompt += d.kind == Drawn::Kind::Path && d.stroke == CrtArt::Phosphor;
      flash += d.fill && (*d.fill & 0xFFFFFFu) == 0xFFFFFFu && std::abs(d.bounds.height() - 1.6) < 1e-9;
    }
    return std::tuple{noise, bars, prompt, flash};
  };
  // One 3.6 s cycle runs from noise through powering on, with its flash, to a steady picture and
  // back to noise by 3.4. The last case, at 5.6, must match 2.0 in the cycle before.
  EXPECT_EQ(remote(0.5, false), std::tuple(1, 0, 0, 0));
  EXPECT_EQ(remote(1.1, false), std::tuple(0, 1, 0, 1)) << "powering on";
  EXPECT_EQ(remote(2.0, false), std::tuple(0, 1, 0, 0));
  EXPECT_EQ(remote(2.0, true), std::tuple(0, 0, 1, 0));
  EXPECT_EQ(remote(3.4, true), std::tuple(1, 0, 0, 0));
  EXPECT_EQ(remote(3.6 + 2.0, false), std::tuple(0, 1, 0, 0));
}

TEST(CrtArt, StepMarksShowTheStepsDigitAndPulseOnlyOnTheCurrentStep) {
  // On a seven-segment display a 1 lights two segments and a 2 or 3 lights five, so step 0 shows a
  // 1.
  struct Case {
    int step, current;
    size_t segments;
    uint32_t colour;
    bool halo;
  } cases[] = {{0, 1, 2, CrtArt::Phosphor, false}, {1, 1, 5, CrtArt::Phosphor, true}, {2, 1, 5, CrtArt::Pending, false}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    CrtArt::DrawStepMark(c, {20, 20}, k.step, k.current, 0);
    size_t lines = 0;
    for (const auto& d : c.drawn) lines += d.kind == Drawn::Kind::Line;
    EXPECT_EQ(lines, k.segments) << k.step;
    EXPECT_EQ(c.drawn.size(), lines + 1 + k.halo) << k.step;
    // The halo, when there is one, is drawn before the frame, so the flag doubles as the frame's
    // index.
    const Drawn& frame = c.drawn[k.halo];
    EXPECT_EQ(frame.bounds, QRectF(11, 13, 18, 14));
    EXPECT_EQ(*frame.stroke & 0xFFFFFFu, k.colour & 0xFFFFFFu) << k.step;
    // 255 * 0.75 = 191.25 is cut to 191.
    EXPECT_EQ(*frame.stroke >> 24, k.halo ? uint32_t(255 * 0.75) : 255u) << "f = 0.75 at t = 0";
  }
  // A step past the last falls back to the digit of step 2.
  EXPECT_STREQ(CrtArt::Segments(7), CrtArt::Segments(2));
  EXPECT_STRNE(CrtArt::Segments(1), CrtArt::Segments(2));
}

TEST(CrtArt, TheBackdropHasScanlinesAndAVignetteOnlyInTheDarkMode) {
  RecordingCanvas dark, light;
  CrtArt::DrawBackdrop(dark, {300, 90}, false);
  CrtArt::DrawBackdrop(light, {300, 90}, true);
  // 90 units of height with a scanline every 3 give 30, and the vignette comes last, over them.
  // The light variant has upright stripes instead, one every 5 units across 300.
  ASSERT_EQ(dark.drawn.size(), 30u + 1);
  EXPECT_EQ(dark.drawn.back().fillKind, Brush::Kind::Radial);
  EXPECT_EQ(dark.drawn.back().stops.back(), (std::pair{1.0, 0x78000000u}));
  ASSERT_EQ(light.drawn.size(), 60u);
  EXPECT_EQ(light.drawn[1].bounds, QRectF(5, 0, 1, 90));
  EXPECT_TRUE(StyleArt::HasBackdrop(DesignTable::Crt));
  RecordingCanvas mini;
  StyleArt::DrawMini(mini, {200, 100}, DesignTable::Crt, false);
  EXPECT_NEAR(mini.Extent().bottom(), 96, 1e-6) << "the set stands 4 above the bottom";
  EXPECT_NEAR(mini.Extent().center().x(), 100, 0.5);
}

struct CrtRender : ::testing::Test, Tests::WithKitApp {};

TEST_F(CrtRender, TheConnectingSceneAndTheTitleMarksRender) {
  QImage img = Tests::RenderScene([](Canvas& c) { CrtArt::DrawConnectScene(c, 2.827, false); }, 0xFF101410u,
                                  "crt_connecting");
  // The remote set's first bar, just below the screen's top.
  EXPECT_GT(img.pixelColor(2 * 138, 2 * 70).red(), 150);
  EXPECT_GT(img.pixelColor(2 * 110, 2 * 83).green(), 150) << "the arrow";
  auto marks = StyleArt::TitleMarksOf(DesignTable::Crt);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[1]->sizeHint(), QSize(96, 70));
  // The marks come back as bare pointers without an owner, so the test has to delete them.
  for (auto* m : marks) delete m;
  Tests::RenderPicture([](Canvas& c) { CrtArt::DrawMini(c, {160, 100}, true); }, {160, 100}, 0xFFEEEEEEu, "crt_mini");
}

}  // namespace
}  // namespace Pylonar::Designs
