#include "main/designs/splash/splash_card.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/splash/native_splash.h"
#include "main/designs/splash/splash_test_frames.h"
#include "main/kit/controls.h"

namespace Pylonar::UI {
namespace {

using Tests::DarkLook;
using Tests::Frame;
using Tests::Near;

TEST(SplashCard, TheBarSlidesAlongTheTrackInTheAccent) {
  const SplashLook look = DarkLook();
  const uint32_t accent = SplashCard::Colours(look).accent;
  EXPECT_DOUBLE_EQ(SplashCard::BarX(0), 65);
  EXPECT_NEAR(SplashCard::BarX(0.55), 180, 1e-9);
  EXPECT_FALSE(Near(Frame(look, 0).pixel(200, 259), accent));
  EXPECT_TRUE(Near(Frame(look, 0.55).pixel(200, 259), accent));
  // Twice the size at twice the scale.
  const QImage big = Frame(look, 0.55, 2);
  EXPECT_EQ(big.size(), QSize(840, 680));
  EXPECT_TRUE(Near(big.pixel(400, 519), accent));
}

// The splash shows the program's one mark, the one of the title bar and the window icon: the
// kit's figure made as tall as the logo box, centred on (966, 966). Points of a fine grid over
// the kit's square are inside the one exactly when their image is inside the other, with the
// typing dots inside the tower and clear of its lines.
TEST(SplashCard, TheLogoIsTheProgramsMark) {
  const QPainterPath& splash = SplashCard::LogoPath();
  const QRectF box = splash.boundingRect();
  EXPECT_NEAR(box.top(), SplashCard::LogoBox.top(), 0.5);
  EXPECT_NEAR(box.bottom(), SplashCard::LogoBox.bottom(), 0.5);
  EXPECT_NEAR(box.center().x(), 966, 0.5);
  const QRectF from = Logo::Mark().boundingRect();
  const double k = SplashCard::LogoBox.height() / from.height();
  int inside = 0, differ = 0;
  for (double y = 0.05; y < 24; y += 0.1)
    for (double x = 0.05; x < 24; x += 0.1) {
      const bool kit = Logo::Mark().contains(QPointF(x, y));
      const QPointF mapped(966 + (x - from.center().x()) * k, SplashCard::LogoBox.top() + (y - from.top()) * k);
      inside += kit;
      differ += kit != splash.contains(mapped);
    }
  EXPECT_GT(inside, 2000);
  EXPECT_LT(differ, inside / 200) << "points on the edge only";
  for (int i = 0; i < 3; ++i)
    for (double lift : {0.0, 26.0}) {
      const QRectF dot(SplashCard::DotsLeft + 62 * i, SplashCard::DotsTop - lift, 42, 42);
      EXPECT_FALSE(splash.intersects(dot)) << i << " " << lift;
      EXPECT_TRUE(Logo::Tower().boundingRect().contains(
          QPointF((dot.center().x() - 966) / k + from.center().x(), (dot.center().y() - SplashCard::LogoBox.top()) / k + from.top())));
    }
}

TEST(SplashCard, CardOpaqueInsideAndClearOutside) {
  const QImage img = Frame(DarkLook(), 0.3);
  EXPECT_EQ(qAlpha(img.pixel(210, 300)), 255);
  EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
  // The mark's left leg where the upper arm crosses it in the text colour, the tower's inside
  // between the arms in the card's colours, its signal in the accent.
  EXPECT_TRUE(Near(img.pixel(201, 104), 0xFFFFFFFF, 30));
  EXPECT_FALSE(Near(img.pixel(210, 113), 0xFFFFFFFF, 60));
  EXPECT_TRUE(Near(img.pixel(210, 85), SplashCard::Colours(DarkLook()).accent, 40));
}

TEST(SplashCard, DesignPaletteRules) {
  SplashLook look = DarkLook("sky");
  // The UI tones: gradient from the third to the first, border fifth, text sixth, accent ninth.
  SplashPalette p = SplashCard::Colours(look);
  EXPECT_EQ(p.gradientStart, 0xFF141A26u);
  EXPECT_EQ(p.gradientEnd, 0xFF0B0E14u);
  EXPECT_EQ(p.accent, 0xFF3B6FE0u);
  // A try-out's swatch; the black look keeps its own gradient but takes the rest.
  look.swatch = std::array<uint32_t, 4>{0x80102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
  p = SplashCard::Colours(look);
  EXPECT_EQ(p.gradientStart, 0xFF405060u);
  EXPECT_EQ(p.gradientEnd, 0xFF102030u);
  look.black = true;
  p = SplashCard::Colours(look);
  EXPECT_EQ(p.gradientStart, 0xFF121212u);
  EXPECT_EQ(p.gradientEnd, 0xFF000000u);
  EXPECT_EQ(p.border, 0xFF708090u);
  EXPECT_EQ(p.accent, 0xFFA0B0C0u);
  look.scene = false;  // the card's own colours, not the design's sky over them
  const QImage img = Frame(look, 0.3);
  EXPECT_TRUE(Near(img.pixel(40, 40), 0xFF121212, 6));
  EXPECT_TRUE(Near(img.pixel(385, 310), 0xFF000000, 6));
  // The default design keeps the look's table.
  EXPECT_FALSE(SplashCard::DesignPalette(DarkLook()));
}

TEST(SplashScenes, TheDispatcherDrawsOnlyTheDesignsScene) {
  struct Seen {
    std::string design;
    double s = -1;
    QPointF centre;
  } seen;
  auto painter = [&](Designs::Canvas& c, const SplashLook& look, const QRectF&, double s, QPointF centre, const QFont&) {
    seen = {look.design, s, centre};
    c.Disc(centre, 5, Designs::Brush::Solid(0xFFFF0000));
  };
  for (const char* d : {"sea", "cat"}) SplashCard::SetScene(d, painter);
  Tests::KitApp();
  const QFont font;
  // No scene flag: nothing at all, not even the clip.
  {
    Tests::RecordingCanvas c;
    SplashLook look = DarkLook("sea");
    look.scene = false;
    SplashCard::DrawScene(c, SplashCard::CardRect, 1, look, font);
    EXPECT_EQ(c.clips, 0);
    EXPECT_TRUE(c.drawn.empty());
  }
  // No scene for these: the clip is set and taken back, nothing drawn.
  for (const char* d : {"default", "trace", "pack-design", "Sea"}) {
    Tests::RecordingCanvas c;
    SplashLook look = DarkLook(d);
    look.scene = true;
    SplashCard::DrawScene(c, SplashCard::CardRect, 1, look, font);
    EXPECT_TRUE(c.drawn.empty()) << d;
    EXPECT_EQ(c.depth, 0) << d;
  }
  // A long-splash design plays at 0.6 of the speed; the centre is the logo's.
  {
    Tests::RecordingCanvas c;
    SplashCard::DrawScene(c, SplashCard::CardRect, 1.0, DarkLook("cat"), font);
    EXPECT_EQ(seen.design, "cat");
    EXPECT_NEAR(seen.s, 0.6, 1e-12);
    EXPECT_EQ(seen.centre, QPointF(210, 108));
    EXPECT_EQ(c.clips, 1);
    EXPECT_EQ(c.depth, 0);
  }
  SplashCard::DrawScene(*std::make_unique<Tests::RecordingCanvas>(), SplashCard::CardRect, 1.0, DarkLook("sea"), font);
  EXPECT_NEAR(seen.s, 1.0, 1e-12);
  // The card passes t − 0.05.
  Frame(DarkLook("sea"), 1.05);
  EXPECT_NEAR(seen.s, 1.0, 1e-12);
  SplashCard::SetScene("sea", nullptr);
  SplashCard::SetScene("cat", nullptr);
}

TEST(SplashWindow, SizeAndAlphaEnvelope) {
  struct Case {
    double dpi;
    QSize size;
  } sizes[] = {{96, {420, 340}}, {120, {525, 425}}, {144, {630, 510}}};
  for (const auto& c : sizes) EXPECT_EQ(NativeSplash::WindowSize(c.dpi / 96), c.size) << c.dpi;
  EXPECT_EQ(NativeSplash::WindowSize(1e12).width(), std::numeric_limits<int>::max());

  // A close during the fade-in never lifts the alpha above either fade: no jump to full.
  for (double t = 0.05; t < 0.4; t += 0.01) {
    const double a = NativeSplash::FrameAlpha(t, 0.05);
    EXPECT_LE(a, NativeSplash::FrameAlpha(t, -1) + 1e-12) << t;
    EXPECT_LE(a, std::max(0.0, 1 - (t - 0.05) / NativeSplash::FadeOut) + 1e-12) << t;
  }
  EXPECT_NEAR(NativeSplash::FrameAlpha(0.21, 0.05), 0, 1e-9);
  EXPECT_DOUBLE_EQ(NativeSplash::FrameAlpha(0.09, -1), 0.5);
}

}  // namespace
}  // namespace Pylonar::UI
