/*
 * Checks the sky and sunrise scenes in two ways: some checks render a frame at a chosen time and
 * look at its pixels, others draw on a recording canvas and count shapes by kind. The sample times
 * are picked around the moments where the scenes change.
 */
#include <algorithm>

#include <QPainter>

#include <gtest/gtest.h>

#include "main/designs/art/sky_model.h"
#include "main/designs/splash/splash_test_frames.h"
#include "main/designs/splash/state_scenes.h"

namespace Pylonar::UI::Splash {
namespace {

using Designs::SkyModel;

// The centre that SplashCard::DrawScene passes for this card: 20 + 380 / 2 = 210, and 108.
constexpr double Cx = 210, Cy = 108;
const QRectF Card = SplashCard::CardRect;

QImage Sky(double t, const SkyShot& shot, bool light = true) {
  Tests::KitApp();
  QImage img(420, 340, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  QPainter p(&img);
  Designs::PainterCanvas c(p);
  DrawSkyScene(c, Card, t, Cx, Cy, light, shot);
  return img;
}

Weather::Wx Reading(const char* condition, double cover, double intensity) {
  Weather::Wx w;
  w.Condition = condition;
  w.LevelA = cover;
  w.LevelB = intensity;
  return w;
}

TEST(SkyScene, OpensOnTheNightAndTurnsToTheHour) {
  const SkyShot noon{12.5, std::nullopt};
  const SkyModel::Sky night = SkyModel::SkyAt(1.0, true), day = SkyModel::SkyAt(12.5, true);
  // If the two skies were alike, the checks below would pass for a scene that never turned.
  ASSERT_FALSE(Tests::Near(night.Top, day.Top, 20));
  // The top of the sky, clear of stars, cloud and sun.
  const auto topAt = [&](double t) { return Sky(t, noon).pixel(380, 21); };
  // The turn runs from 0.5 to 1.1 and the fade out starts at 1.3, so the three times fall before
  // the turn, at its end and just ahead of the fade.
  EXPECT_TRUE(Tests::Near(topAt(0.3), night.Top, 4)) << std::hex << topAt(0.3);
  EXPECT_TRUE(Tests::Near(topAt(1.1), day.Top, 4)) << std::hex << topAt(1.1);
  EXPECT_TRUE(Tests::Near(topAt(1.25), day.Top, 4));
  Tests::Shot(Sky(1.2, noon), "sky-noon-1.2");
  Tests::Shot(Sky(1.2, {22, std::nullopt}, false), "sky-night-1.2");

  // An empty record means the scene returned early instead of painting with zero opacity.
  Tests::RecordingCanvas gone;
  DrawSkyScene(gone, Card, 1.6, Cx, Cy, true, noon);
  EXPECT_TRUE(gone.drawn.empty());
}

TEST(SkyScene, TheWeatherReadingShowsItsLayer) {
  const SkyShot rainy{12.5, Reading(Weather::Wx::Rain, 1, 1)};
  const QImage wet = Sky(1.2, rainy), dry = Sky(1.2, {12.5, std::nullopt});
  Tests::Shot(wet, "sky-rain-1.2");
  const auto rainy_pixels = [](const QImage& img) {
    // Counts pixels near the light look's rain colour. The blue margin leaves out greys, and the
    // dry frame supplies the number to beat.
    int n = 0;
    for (int y = 30; y < 200; ++y)
      for (int x = 30; x < 390; ++x) n += Tests::Near(img.pixel(x, y), 0xFF5A7FB5u, 30) && qBlue(img.pixel(x, y)) > qRed(img.pixel(x, y)) + 40;
    return n;
  };
  EXPECT_GT(rainy_pixels(wet), rainy_pixels(dry) + 50);

  // The drops: never fewer than 12 nor more than 280.
  EXPECT_EQ(PrecipitationCount(QRectF(0, 0, 10, 10), 0), 12);
  EXPECT_EQ(PrecipitationCount(QRectF(0, 0, 1000, 1000), 1), 280);
  // 380 * 300 / 1200 * 0.35 = 33.25.
  EXPECT_EQ(PrecipitationCount(Card, 0), 33);

  // Heavy cloud gives rows of clouds, fog bands and no drops, a storm a flash at its start.
  const auto count = [](const std::optional<Weather::Wx>& w, double t, Tests::Drawn::Kind kind) {
    Tests::RecordingCanvas c;
    DrawSkyWeather(c, Card, w, true, 1, t);
    return std::count_if(c.drawn.begin(), c.drawn.end(), [kind](const Tests::Drawn& d) { return d.kind == kind; });
  };
  // A cloud takes ten discs, so this means more than two clouds.
  EXPECT_GT(count(Reading(Weather::Wx::Cloudy, 1, 0), 0.5, Tests::Drawn::Kind::Ellipse), 20);
  EXPECT_EQ(count(Reading(Weather::Wx::Fog, 1, 1), 0.5, Tests::Drawn::Kind::Line), 0);
  {
    Tests::RecordingCanvas c;
    DrawSkyWeather(c, Card, Reading(Weather::Wx::Fog, 1, 1), true, 1, 0.5);
    EXPECT_EQ(std::count_if(c.drawn.begin(), c.drawn.end(),
                            [](const Tests::Drawn& d) { return d.fillKind != Designs::Brush::Kind::Solid; }),
              3);  // the mist bands
  }
  EXPECT_EQ(count(Reading(Weather::Wx::Rain, 1, 0), 0.5, Tests::Drawn::Kind::Line), 33);
  // The flash lasts 0.276 seconds. Cloud bases are rectangles too, and the subtraction cancels
  // them.
  EXPECT_EQ(count(Reading(Weather::Wx::Storm, 1, 0), 0.1, Tests::Drawn::Kind::Rect) -
                count(Reading(Weather::Wx::Storm, 1, 0), 0.3, Tests::Drawn::Kind::Rect),
            1);
  EXPECT_EQ(count(std::nullopt, 0.5, Tests::Drawn::Kind::Ellipse), 0);
}

TEST(SunriseScene, RisesAndKeepsPlaying) {
  Tests::KitApp();
  const auto frame = [](double t) {
    QImage img(420, 340, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    Designs::PainterCanvas c(p);
    DrawSunriseScene(c, Card, t, true, 0xFF20406Au);
    return img;
  };
  // The horizon is at y 260; the sun's centre at x 324 starts a radius (38) below it.
  const QImage start = frame(0), risen = frame(1.2), later = frame(5);
  Tests::Shot(risen, "sunrise-1.2");
  // The shimmer lines end 30 below the horizon, so this point shows bare sea.
  EXPECT_TRUE(Tests::Near(start.pixel(324, 300), 0xFF20406Au, 2));
  EXPECT_GT(qRed(risen.pixel(324, 250)), 200);
  EXPECT_GT(qRed(later.pixel(324, 250)), 200);
  // The rise, streaks and birds are over by 1.5, so they cannot cause the difference.
  EXPECT_NE(frame(5), frame(5.5));  // rays and shimmer keep moving
}

}  // namespace
}  // namespace Pylonar::UI::Splash
