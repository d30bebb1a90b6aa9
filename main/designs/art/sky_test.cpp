// The sky design: its model by hour and weather, the weather layer, the sky painter, the
// design's hooks and the animator that moves the weather while a window shows it.
#include "main/designs/art/sky_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <QWindow>

#include "main/base/prefs.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/sky_model.h"
#include "main/designs/art/sky_weather.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;
using Weather::Wx;
using Sky = SkyModel::Sky;

// 2026-12-29 00:00 UTC; the tests read the local clock in UTC.
constexpr int64_t Midnight = 1'798'502'400'000;
// Rounded, because an hour such as 23 + 59 / 60.0 is not exact in binary; cutting it a millisecond
// short would make the clock read 23:58.
int64_t At(double hour) { return Midnight + int64_t(std::llround(hour * 3'600'000)); }

// Changes the time zone of the whole process and does not put the old one back. The tzset call
// makes the C library take up the new value.
struct InUtc {
  InUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// Builds a reading for passing straight to the code under test. Its time defaults to 0, so a
// reading meant to be stored needs a real one, as StoreWeather gives it.
Wx Reading(const char* condition, double cover, double amount, int64_t at = 0, const char* place = "") {
  Wx w;
  w.Condition = condition;
  w.LevelA = cover;
  w.LevelB = amount;
  w.Label = place;
  w.At = at;
  return w;
}

// Stores a reading as the weather service's answer, fresh on the program clock.
void StoreWeather(const char* condition, double cover, double amount, const char* place = "") {
  // Weather is switched on here as well, so a test that stores a reading leaves the preference
  // set; the SkyHooks fixture switches it off again.
  Base::Prefs::SetBool(Wx::EnabledKey, true);
  Weather::Wx::Store(Reading(condition, cover, amount, Sys::UnixMs(), place).ToJson());
}

// Colours equal but for the last bit of a channel that rounding of the hour may move.
void Near(uint32_t a, uint32_t b) {
  for (int shift : {24, 16, 8, 0}) EXPECT_NEAR(int((a >> shift) & 0xFF), int((b >> shift) & 0xFF), 1) << std::hex << a << " " << b;
}

// Works out the expected colours from the two palette rows, so the table of cases below needs just
// the phases and t and does not repeat any colour values.
void Blend(const SkyModel::Key& a, const SkyModel::Key& b, double t, const Sky& s) {
  Near(s.Top, SkyModel::Blend(a.Top, b.Top, t));
  Near(s.Bottom, SkyModel::Blend(a.Bottom, b.Bottom, t));
  Near(s.Orb, SkyModel::Blend(a.Orb, b.Orb, t));
  Near(s.Skyline, SkyModel::Blend(a.Skyline, b.Skyline, t));
}

TEST(SkyModel, TheHourPicksAndCrossFadesThePhases) {
  using P = SkyModel::Phase;
  // Each row names the two phases being mixed and how far the second has come in. At 05:00 dawn is
  // halfway in, so the stars are 1 + (0.25 - 1) * 0.5 = 0.625. At 19:50 the distance to 20:00 is
  // -1/6 hour, so t = (1/3 - 1/6) * 1.5 = 0.25, and the orb is still the sun. 04:40 and 05:20 are
  // the open bounds of a fade and must give one pure phase.
  struct Case {
    double hour;
    int from, to;
    double t;
    bool night;
    double progress, stars;
  } cases[] = {
      {5.0, P::Night, P::Dawn, 0.5, false, 0, 0.625},
      {4 + 40 / 60.0, P::Night, P::Night, 0, true, 1 - 1 / 27.0, 1},
      {5 + 20 / 60.0, P::Dawn, P::Dawn, 0, false, 1 / 45.0, 0.25},
      {8.0, P::Dawn, P::Day, 0.5, false, 0.2, 0.125},
      {12.5, P::Day, P::Day, 0, false, 0.5, 0},
      {17.0, P::Day, P::Dusk, 0.5, false, 0.8, 0.075},
      {19 + 50 / 60.0, P::Dusk, P::Night, 0.25, false, (14 + 50 / 60.0) / 15, 0.15 + 0.85 * 0.25},
      {20 + 10 / 60.0, P::Dusk, P::Night, 0.75, true, 1 / 54.0, 0.15 + 0.85 * 0.75},
      {20.0, P::Dusk, P::Night, 0.5, true, 0, 0.575},
      {23.0, P::Night, P::Night, 0, true, 1 / 3.0, 1},
      {4.0, P::Night, P::Night, 0, true, 8 / 9.0, 1},
  };
  for (bool light : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.hour << (light ? " light" : " dark"));
      Sky s = SkyModel::SkyAt(c.hour, light);
      Blend(SkyModel::KeyOf(c.from, light), SkyModel::KeyOf(c.to, light), c.t, s);
      EXPECT_EQ(s.Night, c.night);
      EXPECT_NEAR(s.Progress, c.progress, 1e-9);
      EXPECT_NEAR(s.Stars, c.stars, 1e-9);
      EXPECT_EQ(s.Dim, 0);
      for (uint32_t colour : {s.Top, s.Bottom, s.Orb, s.Skyline}) EXPECT_EQ(colour >> 24, 0xFFu);
    }
  // The two palettes differ; a light sky is not the dark one.
  EXPECT_NE(SkyModel::SkyAt(12.5, true).Top, SkyModel::SkyAt(12.5, false).Top);
}

// Covers the three edges of the conversion: 45 seconds past 12:30 are dropped, the last minute of
// the day stays below 24, and the next midnight starts again at 0.
TEST(SkyModel, TheLocalClockGivesHoursAndMinutes) {
  InUtc utc;
  EXPECT_DOUBLE_EQ(SkyModel::HourAt(At(12.5) + 45'000), 12.5) << "seconds are ignored";
  EXPECT_DOUBLE_EQ(SkyModel::HourAt(At(23 + 59 / 60.0)), 23 + 59 / 60.0);
  EXPECT_DOUBLE_EQ(SkyModel::HourAt(At(24)), 0);
}

TEST(SkyModel, WeatherGreysTheSkyByItsStrength) {
  Sky clear = SkyModel::SkyAt(6.5, false);
  // The star checks below would hold for any factor if the clear sky had no stars, so the hour
  // must be one that shows some.
  ASSERT_GT(clear.Stars, 0);
  for (const auto& none : {std::optional<Wx>(), std::optional<Wx>(Reading(Wx::Clear, 0.05, 0))}) {
    Sky same = SkyModel::Apply(clear, none, false);  // strength 0.01 or none
    EXPECT_EQ(same.Top, clear.Top);
    EXPECT_EQ(same.Stars, clear.Stars);
    EXPECT_EQ(same.Dim, 0);
  }
  // The clear sky at 06:30 has clouds of 0.35, just under 1.2 * 0.3 = 0.36, so here the weather's
  // value wins. Its 0.25 of stars falls to 0.175.
  Sky light = SkyModel::Apply(clear, Reading(Wx::Partly, 0.5, 0), false);  // strength 0.3
  EXPECT_NEAR(light.Stars, 0.7 * clear.Stars, 1e-12);
  EXPECT_NEAR(light.Clouds, std::max(clear.Clouds, 0.36), 1e-12);
  EXPECT_NEAR(light.Dim, 0.3, 1e-12);
  EXPECT_NE(light.Top, clear.Top);
  EXPECT_EQ(light.Orb, clear.Orb);
  EXPECT_EQ(light.Lights, clear.Lights);
  // Full light cloud gives 0.15 + 0.3 = 0.45, which reaches the Overcast threshold because that is
  // set a hair lower.
  Sky heavy = SkyModel::Apply(clear, Reading(Wx::Partly, 1, 0), true);  // strength 0.45
  EXPECT_EQ(heavy.Clouds, 0) << "the weather layer draws its own rows";
}

// ---- The weather layer ----

struct WeatherLayer : ::testing::Test {
  // The weather clock is shared by the whole process. Without this reset a later test would start
  // with moved particles, and the lightning test could not see the state before the first tick.
  ~WeatherLayer() override { SkyWeatherArt::SetClockMs(0); }
  static RecordingCanvas Draw(const Wx& w, QRectF r = {0, 0, 220, 161}, double opacity = 1) {
    RecordingCanvas c;
    SkyWeatherArt::DrawWeather(c, r, w, false, opacity);
    return c;
  }
};

size_t Count(const RecordingCanvas& c, Drawn::Kind kind) {
  return size_t(std::count_if(c.drawn.begin(), c.drawn.end(), [&](const Drawn& d) { return d.kind == kind; }));
}

// Rows of clouds: the bottoms of the cloud bases, grouped where they lie within 10 units.
int CloudRows(const RecordingCanvas& c) {
  // The bases of the clouds are recognised as rectangles with rounded corners. Once the bottoms
  // are sorted, a gap of more than 10 to the one before starts a new row: 50, 54 and 70 count as
  // two rows.
  std::vector<double> bottoms;
  for (const Drawn& d : c.drawn)
    if (d.kind == Drawn::Kind::Rect && d.radius > 0) bottoms.push_back(d.bounds.bottom());
  std::sort(bottoms.begin(), bottoms.end());
  int rows = bottoms.empty() ? 0 : 1;
  for (size_t i = 1; i < bottoms.size(); ++i) rows += bottoms[i] - bottoms[i - 1] > 10;
  return rows;
}

TEST_F(WeatherLayer, RainAndSnowHaveAsManyParticlesAsTheAreaAndAmountGive) {
  // Each falling drop is one line, so counting lines counts drops. The three cases show the lower
  // limit of 12, a count between the limits, and 280 for a very large area.
  EXPECT_EQ(Count(Draw(Reading(Wx::Rain, 0, 0)), Drawn::Kind::Line), 12u) << "10 computed, raised to 12";
  EXPECT_EQ(Count(Draw(Reading(Wx::Rain, 0, 1)), Drawn::Kind::Line), 29u);
  EXPECT_EQ(Count(Draw(Reading(Wx::Rain, 0, 1), {0, 0, 2000, 2000}), Drawn::Kind::Line), 280u);
  RecordingCanvas snow = Draw(Reading(Wx::Snow, 0, 1));
  EXPECT_EQ(Count(snow, Drawn::Kind::Line), 0u);
  // An opacity of 0.85 gives 255 * 0.85 = 216.75, cut to 216, which is 0xD8.
  EXPECT_EQ(snow.FilledWith(0xD8FFFFFFu).size(), 29u) << "flakes at 0.85";
  // Mixed: even particles are flakes, odd ones drops.
  RecordingCanvas mixed = Draw(Reading(Wx::Sleet, 0, 1));
  // Of the 29 particles numbered 0 to 28, 14 are odd and 15 even.
  EXPECT_EQ(Count(mixed, Drawn::Kind::Line), 14u);
  EXPECT_EQ(mixed.FilledWith(0xD8FFFFFFu).size(), 15u);
  // The same time gives the same particles; time moves them.
  EXPECT_EQ(Tests::Shapes(Draw(Reading(Wx::Rain, 0, 1))), Tests::Shapes(Draw(Reading(Wx::Rain, 0, 1))));
  // Recorded while the clock is still at 0, as the picture to compare with after it moves.
  RecordingCanvas still = Draw(Reading(Wx::Rain, 0, 1));
  SkyWeatherArt::SetClockMs(1500);
  EXPECT_NE(Tests::Shapes(Draw(Reading(Wx::Rain, 0, 1))), Tests::Shapes(still));
}

TEST_F(WeatherLayer, OvercastDrawsCloudRowsAndLightCloudThreeClouds) {
  Wx overcast = Reading(Wx::Cloudy, 1, 0);
  // One unit of height decides between two and three rows, so both sides of the step are checked.
  EXPECT_EQ(CloudRows(Draw(overcast, {0, 0, 400, 260})), 2);
  EXPECT_EQ(CloudRows(Draw(overcast, {0, 0, 400, 261})), 3);
  // Strength 0.449 is light cloud: three clouds in at most two rows; 0.45 draws rows.
  RecordingCanvas few = Draw(Reading(Wx::Partly, 0.299 / 0.3, 0), {0, 0, 400, 200});
  size_t bases = 0;
  for (const Drawn& d : few.drawn) bases += d.kind == Drawn::Kind::Rect && d.radius > 0;
  EXPECT_EQ(bases, 3u);
  RecordingCanvas rows = Draw(Reading(Wx::Partly, 1, 0), {0, 0, 400, 200});
  EXPECT_GT(rows.drawn.size(), few.drawn.size());
  EXPECT_TRUE(Draw(Reading(Wx::Clear, 1, 0)).drawn.empty()) << "a clear sky has no clouds";
  // The front row comes last, in the plain body colour.
  auto [body, shade] = SkyWeatherArt::CloudTones(false, overcast.Strength());
  // Asserted first because back() on an empty vector is undefined.
  ASSERT_FALSE(Draw(overcast).drawn.empty());
  // Alpha is masked out, as the opacity of the drawing changes it and leaves the colour alone.
  EXPECT_EQ(Draw(overcast).drawn.back().stops.front().second & 0xFFFFFFu, body & 0xFFFFFFu);
}

TEST_F(WeatherLayer, LightningFlashesOnlyAfterTheFirstTickEvery23Seconds) {
  Wx storm = Reading(Wx::Storm, 1, 1);
  // A flash is recognised as a rectangle that covers exactly the whole drawing area.
  auto flashes = [&] {
    RecordingCanvas c = Draw(storm);
    return std::any_of(c.drawn.begin(), c.drawn.end(),
                       [](const Drawn& d) { return d.kind == Drawn::Kind::Rect && d.bounds == QRectF(0, 0, 220, 161); });
  };
  EXPECT_FALSE(flashes()) << "the clock has not moved yet";
  // 46,000 is two full periods of 23 seconds, so this is 200 ms into the third; 80 ms later the
  // flash is over. A clock of 1 is already in the first flash, whereas 0 means that no tick has
  // come yet.
  SkyWeatherArt::SetClockMs(46'000 + 200);
  EXPECT_TRUE(flashes());
  SkyWeatherArt::SetClockMs(46'000 + 280);
  EXPECT_FALSE(flashes());
  SkyWeatherArt::SetClockMs(1);
  EXPECT_TRUE(flashes());
}

TEST_F(WeatherLayer, NoWeatherOrNoOpacityDrawsNothing) {
  RecordingCanvas none;
  SkyWeatherArt::DrawWeather(none, {0, 0, 220, 161}, std::nullopt, false, 1);
  EXPECT_TRUE(none.drawn.empty());
  // An opacity of exactly 0.01 still counts as nothing, even for a full storm.
  EXPECT_TRUE(Draw(Reading(Wx::Storm, 1, 1), {0, 0, 220, 161}, 0.01).drawn.empty());
  // Fog shows even with no cover and no amount.
  EXPECT_FALSE(Draw(Reading(Wx::Fog, 0, 0)).drawn.empty());
}

// ---- The painter ----

Sky Plain(double stars) {
  // A noon sky without the decorative clouds, which are drawn in white and could be mistaken for
  // stars by the count below.
  Sky s = SkyModel::SkyAt(12.5, false);
  s.Stars = stars;
  s.Clouds = 0;
  return s;
}

size_t Stars(const RecordingCanvas& c) {
  size_t n = 0;
  // Stars differ in alpha, so just the white of the fill is compared.
  for (const Drawn& d : c.drawn) n += d.kind == Drawn::Kind::Ellipse && d.fill && (*d.fill & 0xFFFFFFu) == 0xFFFFFFu;
  return n;
}

TEST(SkyPainter, StarsOrbAndSkylineFollowTheirMeasures) {
  SkyArt::Scene bare;
  // With the orb and the skyline off, what remains is the gradient and the stars.
  bare.orb = bare.skyline = false;
  // One star for each 900 square units, held between 8 and 90: 100 x 50 gives 5 and is raised to
  // 8, 300 x 300 gives 100 and is cut to 90, and 300 x 150 gives exactly 50.
  for (auto [w, h, n] : {std::tuple{100.0, 50.0, 8u}, {900.0, 200.0, 90u}, {300.0, 300.0, 90u}, {300.0, 150.0, 50u}}) {
    RecordingCanvas c;
    SkyArt::DrawSky(c, {0, 0, w, h}, Plain(1), bare);
    EXPECT_EQ(Stars(c), n) << w << "x" << h;
  }
  // The stars keep to seed 7 whatever the scene's seed.
  RecordingCanvas a, b;
  SkyArt::Scene other = bare;
  other.seed = 99;
  SkyArt::DrawSky(a, {0, 0, 300, 150}, Plain(1), bare);
  SkyArt::DrawSky(b, {0, 0, 300, 150}, Plain(1), other);
  EXPECT_EQ(Tests::Shapes(a), Tests::Shapes(b));

  // The orb: 7 % of the shorter side, dimmed to 0.15 by full weather, its glow at alpha 115.
  SkyArt::Scene orb = bare;
  orb.orb = true;
  orb.orbAt = 1.5;
  RecordingCanvas sun;
  SkyArt::DrawSky(sun, {0, 0, 220, 161}, Plain(0), orb);
  ASSERT_EQ(sun.drawn.size(), 3u);  // gradient, glow, disc
  // 0.07 of the shorter side, 161, is 11.27.
  EXPECT_NEAR(sun.drawn[2].bounds.width() / 2, 11.27, 1e-9);
  // Clamped to a progress of 1, which DefaultPath puts at 0.1 + 0.8 = 0.9 of the width.
  EXPECT_NEAR(sun.drawn[2].bounds.center().x(), 0.9 * 220, 1e-9) << "an orbAt of 1.5 stands at the right end";
  EXPECT_EQ(sun.drawn[1].stops.front().second >> 24, 115u);
  Sky dim = Plain(0);
  dim.Dim = 1;
  RecordingCanvas dimmed;
  SkyArt::DrawOrb(dimmed, {50, 50}, 10, dim, 1);
  EXPECT_EQ(*dimmed.drawn[1].fill >> 24, uint32_t(255 * 0.15));
  Sky night = SkyModel::SkyAt(23, false);
  RecordingCanvas moon;
  SkyArt::DrawOrb(moon, {50, 50}, 10, night, 1);
  // By night there is a third disc after the glow and the moon: the one that makes the crescent.
  ASSERT_EQ(moon.drawn.size(), 3u);
  EXPECT_EQ(moon.drawn[2].fill, night.Top) << "the crescent is cut with the top of the sky";

  // Windows light with Lights; the buildings stay the same at every level.
  RecordingCanvas dark, lit;
  SkyArt::DrawSkyline(dark, 0, 400, 100, 4, 0xFF102030u, 0, 1, 1);
  SkyArt::DrawSkyline(lit, 0, 400, 100, 4, 0xFF102030u, 1, 1, 1);
  EXPECT_TRUE(dark.FilledWith(SkyModel::WindowLight).empty());
  // The exact colour match finds the panes that are fully lit. Their halos have the same colour at
  // a quarter of the strength and do not count.
  EXPECT_FALSE(lit.FilledWith(SkyModel::WindowLight).empty());
  // With no light, each recorded shape is a building or its roof, in the one building colour.
  EXPECT_EQ(Tests::Shapes(dark).size(), dark.FilledWith(0xFF102030u).size());
  EXPECT_EQ(dark.FilledWith(0xFF102030u).size(), lit.FilledWith(0xFF102030u).size());
  for (size_t i = 0; i < dark.drawn.size(); ++i) {
    auto lits = lit.FilledWith(0xFF102030u);
    // The windows must not change the random sequence, so the buildings of both pictures agree one
    // by one in the order of drawing.
    EXPECT_EQ(dark.drawn[i].bounds, lits[i].bounds);
  }
}

TEST(SkyPainter, TheDayArcPutsTheOrbAlongItsHalfCircle) {
  Sky day = Plain(0);
  // Progress is clamped to 0..1, so -1 stands at the left end just like 0.
  for (auto [p, deg] : {std::pair{0.5, 90.0}, {-1.0, 180.0}, {0.0, 180.0}, {1.0, 0.0}, {0.75, 45.0}}) {
    RecordingCanvas c;
    SkyArt::DrawDayArc(c, {0, 0}, 100, p, day, 0xFFFFFFFFu);
    // The daytime orb ends with its solid disc, so the last shape is the sun. At night it would be
    // the crescent's cover, which sits off centre.
    const Drawn& disc = c.drawn.back();
    // From a size of 100: the radius is 0.42 of it, and the centre lies at 52 - 4 = 48.
    double r = 42, cx = 50, cy = 48;
    EXPECT_NEAR(disc.bounds.center().x(), cx + r * std::cos(deg * M_PI / 180), 1e-9) << p;
    EXPECT_NEAR(disc.bounds.center().y(), cy - r * std::sin(deg * M_PI / 180), 1e-9) << p;
    // The disc's radius is 0.075 of the size, so its width is 15.
    EXPECT_NEAR(disc.bounds.width(), 15, 1e-9);
    EXPECT_EQ(c.drawn.front().dashes, (std::vector<double>{2.3076923076923075, 3.0769230769230766}));
  }
}

// ---- The hooks ----

struct SkyHooks : ::testing::Test, Tests::WithKitApp, InUtc {
  Tests::ScopedFakeClock clock{1'000'000, At(12.5)};
  // Each hook test starts at 12:30 in the dark sky design with weather off. Preferences, look and
  // weather clock belong to the process, so the destructor sets them back for the tests that
  // follow.
  SkyHooks() {
    Base::Prefs::SetBool(Wx::EnabledKey, false);
    UI::Look::Set("sky", UI::Look::Dark);
  }
  ~SkyHooks() override {
    Base::Prefs::SetBool(Wx::EnabledKey, false);
    UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
    SkyWeatherArt::SetClockMs(0);
  }
};

TEST_F(SkyHooks, TheBackdropIsABandThatEndsAt140) {
  StoreWeather(Wx::Rain, 0.8, 1);
  // The picture starts out fully transparent, so a pixel with any alpha below the band shows that
  // something was painted there.
  QImage img = Tests::RenderPicture([](Canvas& c) { SkyArt::DrawBackdrop(c, {300, 220}, false); }, {300, 220},
                                    0x00000000u, "sky_backdrop_rain");
  for (int y = 140; y < 220; ++y)
    for (int x = 0; x < 300; x += 3) ASSERT_EQ(qAlpha(img.pixel(x, y)), 0) << x << "," << y;
  // The top is the greyed noon sky; by y = 139 the band is the background colour.
  QColor top = img.pixelColor(150, 2), bottom = img.pixelColor(20, 139), base = UI::Ui::BackgroundTone.Color();
  EXPECT_EQ(top.alpha(), 255);
  EXPECT_GT(top.blue(), top.red());
  EXPECT_NEAR(bottom.red(), base.red(), 8);
  EXPECT_NEAR(bottom.blue(), base.blue(), 8);
  // The sun at 12:30 stands in the middle, 14 % of 130 down.
  RecordingCanvas c;
  // Half of the day arc has passed at 12:30, so BandPath gives x = 0.2 + 0.3 = 0.5 of 300 and y =
  // 0.2 - 0.06 = 0.14 of 130.
  Base::Prefs::SetBool(Wx::EnabledKey, false);
  SkyArt::DrawBackdrop(c, {300, 220}, false);
  EXPECT_EQ(c.depth, 0);
  auto sun = std::find_if(c.drawn.begin(), c.drawn.end(), [](const Drawn& d) {
    // The backdrop's orb radius is 11. The glow is 2.6 times as wide, so the width alone tells the
    // two apart.
    return d.kind == Drawn::Kind::Ellipse && std::abs(d.bounds.width() - 22) < 1e-9;
  });
  ASSERT_NE(sun, c.drawn.end());
  EXPECT_NEAR(sun->bounds.center().x(), 150, 1e-9);
  EXPECT_NEAR(sun->bounds.center().y(), 0.14 * 130, 1e-9);
}

TEST_F(SkyHooks, TheMiniShowsTheHourWithoutWeather) {
  RecordingCanvas dry, wet;
  SkyArt::DrawMini(dry, {140, 90}, false);
  StoreWeather(Wx::Storm, 1, 1);
  // 100 ms into a lightning period, a moment at which the stored storm would flash if the preview
  // drew it.
  SkyWeatherArt::SetClockMs(46'100);
  SkyArt::DrawMini(wet, {140, 90}, false);
  EXPECT_EQ(Tests::Shapes(dry), Tests::Shapes(wet));
  // The first shape is the gradient; its first stop must be the hour's own colour with no grey
  // mixed in.
  EXPECT_EQ(dry.drawn.front().stops.front().second, SkyModel::SkyAt(12.5, false).Top);
  RecordingCanvas backdrop;
  SkyArt::DrawBackdrop(backdrop, {140, 90}, false);
  EXPECT_NE(Tests::Shapes(backdrop), Tests::Shapes(dry));
}

TEST_F(SkyHooks, TheConnectingSceneRunsTheSunAlongItsDialInTheDarkPalette) {
  // The light look is set on purpose: the scene must keep to the dark palette regardless.
  UI::Look::Set("sky", UI::Look::Light);
  auto orbAt = [](double t) {
    RecordingCanvas c;
    SkyArt::DrawConnectScene(c, t, false);
    EXPECT_EQ(c.depth, 0);
    EXPECT_EQ(c.drawn.front().stops.front().second, SkyModel::SkyAt(12.5, false).Top) << "dark palette";
    for (const Drawn& d : c.drawn)
      if (d.kind == Drawn::Kind::Ellipse && std::abs(d.bounds.width() - 21) < 1e-9) return d.bounds.center();
    return QPointF(-1, -1);
  };
  // The dial starts at (40, 40) with a size of 140, so its centre is at x = 40 + 70.
  double cx = 110, cy = 40 + 0.52 * 140 - 4, r = 0.42 * 140;
  // Three seconds are three quarters of a run, 45 degrees above the right end; at four seconds the
  // next run begins at the left.
  QPointF three = orbAt(3), four = orbAt(4);
  EXPECT_NEAR(three.x(), cx + r * std::cos(M_PI / 4), 1e-9);
  EXPECT_NEAR(three.y(), cy - r * std::sin(M_PI / 4), 1e-9);
  EXPECT_NEAR(four.x(), cx - r, 1e-9);
  // At t = pi / 6 the pulse 0.15 * sin(3t) + 0.85 reaches exactly 1, so the window is opaque and
  // its pixel can be compared with the pure colour.
  QImage img = Tests::RenderScene([](Canvas& c) { SkyArt::DrawConnectScene(c, M_PI / 6, true); }, 0xFF202020u,
                                  "sky_connecting");
  // RenderScene draws at twice the size, so scene coordinates are doubled to find a pixel.
  EXPECT_EQ(img.pixelColor(2 * 110, 2 * 152), QColor::fromRgba(SkyModel::WindowLight).toRgb()) << "the lit window";
  EXPECT_EQ(img.pixelColor(2 * 2, 2 * 20), QColor(0xFF202020u)) << "nothing above the frame";
}

TEST_F(SkyHooks, StepCardsAreDonePendingOrInProgress) {
  struct Card {
    int index;
    bool halo, sun;
    // Step 1 is in progress: card 0 is done, 1 has the halo, 2 is pending, and 5 shows that an
    // index beyond the last card is pending too.
    double opacity;
  } cards[] = {{0, false, true, 1}, {1, true, true, 1}, {2, false, false, 0.3}, {5, false, false, 0.3}};
  for (const Card& k : cards) {
    RecordingCanvas c;
    SkyArt::DrawStepMark(c, {50, 17}, k.index, 1, 0);
    SCOPED_TRACE(k.index);
    // At 0 seconds the halo's opacity is 0.6, and 255 * 0.6 = 153 is 0x99.
    EXPECT_EQ(!c.FilledWith((SkyModel::WindowLight & 0x00FFFFFFu) | 0x99000000u).empty(), k.halo);
    size_t discs = Count(c, Drawn::Kind::Ellipse);
    // The sun is two discs, glow and body. A pending card has none.
    EXPECT_EQ(discs, k.sun ? 2u : 0u);
    // A corner radius of 4 marks the card itself; the halo behind it has 5.
    const Drawn& card = *std::find_if(c.drawn.begin(), c.drawn.end(), [](const Drawn& d) { return d.radius == 4; });
    EXPECT_EQ(card.stops.front().second >> 24, uint32_t(255 * k.opacity));
    if (k.sun) {
      EXPECT_NEAR(c.drawn.back().bounds.center().x(), 50 - 8.5 + (0.25 + 0.25 * k.index) * 17, 1e-9);
    }
  }
  RecordingCanvas late;
  SkyArt::DrawStepMark(late, {50, 17}, 5, 9, 0);
  EXPECT_NEAR(late.drawn.back().bounds.center().x(), 50 - 8.5 + 1.5 * 17, 1e-9) << "past the card";
  // The colours are held to the last of the three hours, 18:30, although the sun's place follows
  // the index itself.
  EXPECT_EQ(late.drawn.front().stops.front().second, SkyModel::SkyAt(18.5, false).Top);
}

TEST_F(SkyHooks, TitleMarksAreTheDialAndTheWeatherText) {
  Base::Prefs::SetBool(Wx::EnabledKey, false);
  std::vector<QWidget*> marks = SkyArt::TitleMarks();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_NE(marks[0]->findChild<QWidget*>("skyDial"), nullptr);
  auto* label = qobject_cast<QLabel*>(marks[1]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  QWidget row;
  // The row becomes the parent of both marks and deletes them when it goes out of scope; the
  // second set further down has no parent and is deleted by hand.
  for (QWidget* m : marks) m->setParent(&row);
  row.show();
  EXPECT_FALSE(label->isVisible()) << "no weather to show";
  // The markup in the place name must appear letter for letter, which is what the plain text
  // format is for.
  StoreWeather(Wx::Snow, 0, 0.5, "<b>Seoul</b>");
  // The change reaches the label through the event loop, so the test has to pump events before it
  // looks.
  Tests::PumpUntil([&] { return label->isVisible(); });
  EXPECT_EQ(label->text(), QString("<b>Seoul</b> \u00B7 ") + SkyWeatherArt::LabelOf(Wx::Snow));
  StoreWeather(Wx::Fog, 0, 0);
  Tests::PumpUntil([&] { return label->text() == SkyWeatherArt::LabelOf(Wx::Fog); });
  EXPECT_EQ(label->text(), SkyWeatherArt::LabelOf(Wx::Fog)) << "no place: the label alone";
  // An unknown condition gets the label of clear weather.
  EXPECT_EQ(SkyWeatherArt::LabelOf("hail"), SkyWeatherArt::LabelOf(Wx::Clear));
  // Two enumerations, two sets of controls.
  std::vector<QWidget*> again = SkyArt::TitleMarks();
  EXPECT_NE(again[0], marks[0]);
  for (QWidget* w : again) delete w;
}

TEST_F(SkyHooks, WeatherChangesFromOtherThreadsRunOnTheUiThreadWhileTheControlLives) {
  auto* control = new QWidget;
  control->show();
  std::thread::id ranOn;
  int runs = 0;
  SkyWeatherArt::OnWeatherChange(control, [&] {
    ranOn = std::this_thread::get_id();
    ++runs;
  });
  // The thread is joined before any events are pumped, so the callback can run just afterwards,
  // from this thread's event loop.
  std::thread([] { Wx::Changed()(); }).join();
  ASSERT_TRUE(Tests::PumpUntil([&] { return runs == 1; }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // Gone before the posted run: nothing runs, nothing breaks.
  std::thread([] { Wx::Changed()(); }).join();
  // The second change has been announced but its callback has not run yet. Deleting the control
  // now must cancel it, so the count stays at 1 after pumping.
  delete control;
  Tests::PumpPosted();
  EXPECT_EQ(runs, 1);
}

// Follows one window through the conditions for animation. Showing, minimising and changing the
// design take effect at once and are checked without pumping; stored weather arrives through the
// event loop and needs PumpUntil.
TEST_F(SkyHooks, TheAnimatorRunsOnlyWhileMovingWeatherShowsInAVisibleWindow) {
  UI::Motion::SetEnabled(true);
  StoreWeather(Wx::Rain, 0, 0.5);
  QWidget window;
  window.resize(300, 200);
  SkyWeatherArt::Animate(&window);
  EXPECT_FALSE(SkyWeatherArt::Animating(&window)) << "not shown yet";
  window.show();
  EXPECT_TRUE(SkyWeatherArt::Animating(&window));
  clock->Advance(SkyWeatherArt::FrameMs);
  EXPECT_EQ(SkyWeatherArt::ClockMs(), Sys::TickMs()) << "a tick moves the weather clock";

  window.showMinimized();
  EXPECT_FALSE(SkyWeatherArt::Animating(&window)) << "minimising stops it at once";
  window.showNormal();
  EXPECT_TRUE(SkyWeatherArt::Animating(&window));

  UI::Look::Set("neon", UI::Look::Dark);
  EXPECT_FALSE(SkyWeatherArt::Animating(&window)) << "another design";
  UI::Look::Set("sky", UI::Look::Dark);
  EXPECT_TRUE(SkyWeatherArt::Animating(&window));

  // Replaces rain with full cloud, which has no falling particles, so the animator must stop
  // although the window still shows weather.
  StoreWeather(Wx::Cloudy, 1, 0);
  Tests::PumpUntil([&] { return !SkyWeatherArt::Animating(&window); });
  EXPECT_FALSE(SkyWeatherArt::Animating(&window)) << "clouds alone do not move enough";
  StoreWeather(Wx::Fog, 0, 0);
  Tests::PumpUntil([&] { return SkyWeatherArt::Animating(&window); });
  EXPECT_TRUE(SkyWeatherArt::Animating(&window));

  UI::Motion::SetEnabled(false);
  int64_t before = SkyWeatherArt::ClockMs();
  // Switching motion off is noticed at the next tick, so one frame has to pass first. That tick
  // must stop the animator without moving the weather clock.
  clock->Advance(SkyWeatherArt::FrameMs);
  EXPECT_FALSE(SkyWeatherArt::Animating(&window)) << "animations off: stopped at the next tick";
  EXPECT_EQ(SkyWeatherArt::ClockMs(), before);
  UI::Motion::SetEnabled(true);
}

}  // namespace
}  // namespace Pylonar::Designs

namespace Pylonar::Designs {
namespace {

// Under a real window manager the minimised window's state arrives from the X server; the
// weather stops with it and comes back when the window is restored.
TEST(SkyAnimatorOnX, MinimisingTheWindowStopsTheWeather) {
  // Qt chooses its platform when the application object is created, so a process that already has
  // one cannot be moved to the test's own X display.
  if (QCoreApplication::instance()) GTEST_SKIP() << "needs a process of its own for its display (run it through ctest)";
  PYLONAR_REQUIRE_TOOL("openbox");
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("800x600x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  // Declared after the display, so the window manager is destroyed first, while its X server still
  // exists.
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  // Both variables are read when QApplication starts and must be set before it is created.
  setenv("DISPLAY", x.Name().c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  // QApplication keeps references to argc and argv, so they have to live as long as it does;
  // static storage makes sure of that.
  static int argc = 1;
  static char name[] = "designs_art_tests";
  static char* argv[] = {name, nullptr};
  auto app = std::make_unique<QApplication>(argc, argv);
  Tests::PinTestLook();
  UI::Motion::SetEnabled(true);
  UI::Look::Set("sky", UI::Look::Dark);
  StoreWeather(Wx::Snow, 0, 1);
  {
    // The window lives in its own block because a widget must be destroyed before the application
    // object.
    QWidget window;
    window.resize(320, 200);
    SkyWeatherArt::Animate(&window);
    window.show();
    // With a real X server the states arrive with a delay, so each step waits with a generous
    // limit instead of checking at once.
    ASSERT_TRUE(Tests::PumpUntil([&] { return SkyWeatherArt::Animating(&window); }, 10000));
    window.showMinimized();
    EXPECT_TRUE(Tests::PumpUntil([&] { return !SkyWeatherArt::Animating(&window); }, 10000));
    // The manager's answer keeps it stopped.
    Tests::PumpUntil([&] { return window.windowHandle() && window.windowHandle()->windowState() == Qt::WindowMinimized; }, 5000);
    // Checked again after the window manager has confirmed the minimised state, as its late answer
    // must not start the weather again.
    EXPECT_FALSE(SkyWeatherArt::Animating(&window));
    window.showNormal();
    window.activateWindow();
    EXPECT_TRUE(Tests::PumpUntil([&] { return SkyWeatherArt::Animating(&window); }, 10000));
  }
  UI::Motion::SetEnabled(true);
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
  // Closes Qt's connection while the X server is still running; the display goes later, at the end
  // of the test.
  app.reset();
}

}  // namespace
}  // namespace Pylonar::Designs
