#include "main/designs/splash/card_extras.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_card.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_test_frames.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI::Splash {
namespace {

using Designs::Brush;
using Tests::Drawn;
using Tests::RecordingCanvas;

constexpr uint32_t Ink = 0xFFFFFFFFu;

double PathLength(const QPainterPath& p) { return p.length(); }

TEST(TraceExtras, TheLogoIsTracedThenPouredAndTheRuleGrows) {
  // The mark's left leg where the upper arm crosses it, at (201, 104), stays unfilled until the
  // level rises past it.
  const SplashLook look = Tests::DarkLook("trace");
  for (double u : {0.0, 0.3, 0.45}) EXPECT_FALSE(Tests::Near(Tests::Frame(look, u + 0.05).pixel(201, 104), Ink, 60)) << u;
  for (double u : {1.0, 1.3, 2.0}) EXPECT_TRUE(Tests::Near(Tests::Frame(look, u + 0.05).pixel(201, 104), Ink, 30)) << u;
  const QImage mid = Tests::Frame(look, 0.8);
  Tests::Shot(mid, "splash-trace");
  EXPECT_TRUE(Tests::NotBlank(mid));

  // Every figure of the mark (its outline, the tower's openings, the signal) traced by the same
  // share of its own length, each with its tip while it runs.
  RecordingCanvas half;
  TraceLogo(half, Ink, 0.5, 1);
  const auto figures = SplashCard::LogoPath().toSubpathPolygons();
  ASSERT_GE(figures.size(), 3);
  const size_t n = size_t(figures.size());
  std::vector<Drawn> strokes, tips;
  for (const auto& d : half.drawn) (d.stroke ? strokes : tips).push_back(d);
  ASSERT_EQ(strokes.size(), n);
  EXPECT_EQ(size_t(std::count_if(tips.begin(), tips.end(), [](const Drawn& d) { return d.bounds.width() == 60; })), n);
  for (size_t i = 0; i < n; ++i) {
    QPainterPath whole;
    whole.addPolygon(figures[qsizetype(i)]);
    EXPECT_NEAR(PathLength(strokes[i].path), 0.5 * PathLength(whole), 1) << i;
    EXPECT_EQ(strokes[i].path.elementAt(0), figures[qsizetype(i)][0]) << i;
    EXPECT_DOUBLE_EQ(strokes[i].penWidth, 22);
  }
  // Done, each outline is closed (it ends where it started) and the tips are gone.
  RecordingCanvas done;
  TraceLogo(done, Ink, 1, 0.5);
  ASSERT_EQ(done.drawn.size(), n);
  for (const auto& d : done.drawn) {
    EXPECT_EQ(d.path.currentPosition(), QPointF(d.path.elementAt(0)));
    EXPECT_EQ(*d.stroke >> 24, 127u);
  }

  // The pour: nothing before the drop, only the drop before 0.5, the logo under a clip after.
  const Brush ink = Brush::Solid(Ink);
  RecordingCanvas early, drop, full;
  PourLogo(early, ink, 0.3);
  PourLogo(drop, ink, 0.45);
  PourLogo(full, ink, 1.0);
  EXPECT_TRUE(early.drawn.empty());
  ASSERT_EQ(drop.drawn.size(), 1u);
  EXPECT_EQ(drop.drawn[0].kind, Drawn::Kind::Ellipse);
  ASSERT_EQ(full.drawn.size(), 1u);
  ASSERT_EQ(full.clipPaths.size(), 1u);
  EXPECT_NEAR(full.clipPaths[0].boundingRect().top(), 560, 1e-6);
  EXPECT_EQ(full.depth, 0);

  // The rule: 160 units at y 242 at t = 1, with its dot at the right end; gone from 1.25.
  RecordingCanvas rule, gone;
  DrawSubtitleRule(rule, Ink, 1.0);
  DrawSubtitleRule(gone, Ink, 1.25);
  ASSERT_EQ(rule.drawn.size(), 2u);
  EXPECT_EQ(rule.drawn[0].bounds, QRectF(130, 242, 160, 0));
  EXPECT_NEAR(rule.drawn[1].bounds.center().x(), 290, 1e-9);
  EXPECT_TRUE(gone.drawn.empty());
}

TEST(MeshExtras, TheIrisOpensOnTheLogoAndGoes) {
  // The light cover over the dark card's lower corner at u = 0.1, gone at 1.4.
  SplashLook look = Tests::DarkLook("mesh");
  look.light = true;
  const QImage covered = Tests::Frame(look, 0.15);
  Tests::Shot(Tests::Frame(look, 0.7), "splash-mesh");
  EXPECT_TRUE(Tests::Near(covered.pixel(40, 300), 0xFFEEF2F8, 30));
  // Without the blobs behind it the corner is the card's own colour again; with them it is no
  // longer the cover.
  SplashCard::SetScene("mesh", [](Designs::Canvas&, const SplashLook&, const QRectF&, double, QPointF, const QFont&) {});
  EXPECT_TRUE(Tests::Near(Tests::Frame(look, 1.45).pixel(40, 300), SplashCard::Colours(look).gradientEnd, 20));
  SplashCard::SetScene("mesh", {});
  EXPECT_FALSE(Tests::Near(Tests::Frame(look, 1.45).pixel(40, 300), 0xFFEEF2F8, 30));

  // While the hole opens no star stands inside it, and stars just outside it are kept.
  RecordingCanvas c;
  DrawIrisReveal(c, SplashCard::CardRect, 0.6, false);
  const double open = 1 - std::pow(1 - Ramp(0.6, 0.18, 1.15), 2);
  const double L = 0.62 * std::hypot(380.0, 300.0) * open;
  int stars = 0, rimStars = 0;
  for (const auto& d : c.drawn) {
    if (d.kind != Drawn::Kind::Ellipse || d.bounds.width() > 2) continue;
    ++stars;
    const double r = PathDistance(d.bounds.center(), {210, 108});
    EXPECT_GE(r, L);
    if (r < L + 18) ++rimStars;
  }
  EXPECT_GT(stars, 0);
  EXPECT_LT(stars, 220);
  EXPECT_GT(rimStars, 0);
  EXPECT_EQ(c.depth, 0);
  // Before the hole opens, all 220 stars and no ring.
  RecordingCanvas shut;
  DrawIrisReveal(shut, SplashCard::CardRect, 0.1, false);
  EXPECT_EQ(shut.drawn.size(), 221u);
}

TEST(CardExtras, EachIsGoneOutsideItsTime) {
  Tests::KitApp();
  const QFont font("DejaVu Sans");
  struct Case {
    const char* name;
    std::function<void(Designs::Canvas&, double)> draw;
    std::vector<double> empty, drawn;
  } cases[] = {
      {"iris", [](auto& c, double t) { DrawIrisReveal(c, SplashCard::CardRect, t, true); }, {1.35, 3}, {0, 1.2}},
      {"sheen", [](auto& c, double t) { DrawCardSheen(c, SplashCard::CardRect, t, true); }, {0.85, 1.45, 2}, {1.0, 1.42}},
      {"logo fill", [](auto& c, double t) { DrawLogoFill(c, t, SplashCard::LogoScale); }, {0.08, 1.35}, {0.1, 1.0}},
      {"rule", [](auto& c, double t) { DrawSubtitleRule(c, Ink, t); }, {0.45, 1.25}, {0.5, 1.2}},
      {"drop", [&](auto& c, double t) { DrawTitleDrop(c, "", font, Ink, t, 176); }, {0.5, 2}, {}},
  };
  for (const auto& k : cases) {
    for (double t : k.empty) {
      RecordingCanvas c;
      k.draw(c, t);
      EXPECT_TRUE(c.drawn.empty()) << k.name << " at " << t;
    }
    for (double t : k.drawn) {
      RecordingCanvas c;
      k.draw(c, t);
      EXPECT_FALSE(c.drawn.empty()) << k.name << " at " << t;
      EXPECT_EQ(c.depth, 0) << k.name;
    }
  }
}

TEST(LiquidExtras, TheLiquidSettlesStillAndTheTitleShinesOnlyDuringItsSweep) {
  // From 0.85 the liquid is one still fill: no surface line, no droplets.
  RecordingCanvas rising, still;
  DrawLogoFill(rising, 0.4, SplashCard::LogoScale);
  DrawLogoFill(still, 0.9, SplashCard::LogoScale);
  auto strokes = [](const RecordingCanvas& c) {
    return std::count_if(c.drawn.begin(), c.drawn.end(), [](const Drawn& d) { return d.stroke.has_value(); });
  };
  auto rects = [](const RecordingCanvas& c) {
    return std::count_if(c.drawn.begin(), c.drawn.end(), [](const Drawn& d) { return d.kind == Drawn::Kind::Rect; });
  };
  EXPECT_EQ(strokes(rising), 1);
  EXPECT_GT(rects(rising), 0);
  EXPECT_EQ(strokes(still), 0);
  EXPECT_EQ(rects(still), 0);

  Tests::KitApp();
  QFont font("DejaVu Sans");
  font.setPixelSize(28);
  font.setBold(true);
  const QRectF box(0, 172, 420, 40);
  for (double t : {0.5, 0.72, 0.73, 1.21, 1.22, 1.5}) {
    RecordingCanvas c;
    DrawTitleShine(c, "Pylonar", font, Ink, t, box, false);
    ASSERT_EQ(c.drawn.size(), 1u) << t;
    EXPECT_EQ(c.drawn[0].kind, Drawn::Kind::Text) << t;
  }
  RecordingCanvas shine;
  DrawTitleShine(shine, "Pylonar", font, Ink, 0.97, box, false);
  ASSERT_EQ(shine.drawn.size(), 1u);
  const Drawn& d = shine.drawn[0];
  EXPECT_EQ(d.fillKind, Brush::Kind::Linear);
  ASSERT_EQ(d.stops.size(), 5u);
  for (size_t i = 1; i < d.stops.size(); ++i) EXPECT_LT(d.stops[i - 1].first, d.stops[i].first);
  EXPECT_EQ(d.stops[2].second, ParseColor("#E0F7FF"));
  // The glyphs stand where the plain title does.
  RecordingCanvas plain;
  DrawTitleShine(plain, "Pylonar", font, Ink, 0.5, box, false);
  EXPECT_NEAR(d.bounds.center().x(), plain.drawn[0].bounds.center().x(), 2);
  EXPECT_GT(d.bounds.top(), 172);
  EXPECT_LT(d.bounds.bottom(), 212);

  const QImage picture = Tests::Frame(Tests::DarkLook("liquid"), 0.6);
  Tests::Shot(picture, "splash-liquid");
  EXPECT_TRUE(Tests::NotBlank(picture));
}

TEST(GlowlineExtras, LettersSettleOneAfterAnother) {
  Tests::KitApp();
  QFont font("DejaVu Sans");
  font.setPixelSize(28);
  const QString title = "Pylonar";
  const int n = int(title.size());
  QFontMetricsF m(font);
  const double settled = 0.85 + 0.06 * (n - 1);
  RecordingCanvas done;
  DrawTitleDrop(done, title, font, Ink, settled, 176);
  ASSERT_EQ(int(done.drawn.size()), n);
  double x = 210 - m.horizontalAdvance(title) / 2;
  for (int i = 0; i < n; ++i) {
    const Drawn& d = done.drawn[size_t(i)];
    EXPECT_EQ(d.text, title.mid(i, 1));
    EXPECT_EQ(*d.fill, Ink);
    EXPECT_NEAR(d.bounds.left(), x, 0.5) << i;
    EXPECT_NEAR(d.bounds.top(), 176, 1e-9);
    x += m.horizontalAdvance(title.mid(i, 1));
  }
  // Shortly before, the last letters still have halos; the first stands in place.
  RecordingCanvas before;
  DrawTitleDrop(before, title, font, Ink, settled - 0.2, 176);
  EXPECT_EQ(before.drawn.size(), size_t(n + 16));  // the last two letters with their halos
  EXPECT_NEAR(before.drawn[0].bounds.left(), done.drawn[0].bounds.left(), 1e-9);
  // At its start a letter is not drawn at all.
  RecordingCanvas start;
  DrawTitleDrop(start, title, font, Ink, 0.1, 176);
  EXPECT_TRUE(start.drawn.empty());

  const QImage picture = Tests::Frame(Tests::DarkLook("glowline"), 0.6);
  Tests::Shot(picture, "splash-glowline");
  EXPECT_TRUE(Tests::NotBlank(picture));
}

}  // namespace
}  // namespace Pylonar::UI::Splash
