/*
 * Checks the trip scene by painting into small canvases and then counting or probing cells, where
 * 0 stands for a cell nobody painted. Most checks call one painting step on a blank canvas; others
 * run the whole Draw and look for palette colours that betray a landmark, a tree or a road. The
 * expected sizes and terrains repeat the sprite tables by position, so a change there has to be
 * made here too. The last test also enlarges the canvas into a real picture.
 */
#include "main/designs/art/pixel_trip.h"

#include <gtest/gtest.h>

#include <set>

#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Designs {
namespace {

const TripPal& Dusk() { return PixelTrip::PalFor(17); }
const TripPal& Day() { return PixelTrip::PalFor(12); }
const TripPal& Night() { return PixelTrip::PalFor(0); }

int Count(const Px& c, uint32_t colour) { return int(std::count(c.Cells.begin(), c.Cells.end(), colour)); }
uint32_t At(const Px& c, int x, int y) { return c.Cells[size_t(y * c.Width + x)]; }

TEST(PixelTrip, PalettesMixingAndWrapping) {
  // Compares addresses, so all hours of a group must return the same palette object and not merely
  // equal colours.
  for (int h : {5, 6, 16, 17, 18}) EXPECT_EQ(&PixelTrip::PalFor(h), &Dusk()) << h;
  for (int h : {7, 15}) EXPECT_EQ(&PixelTrip::PalFor(h), &Day()) << h;
  for (int h : {4, 19, 23, -1, 24}) EXPECT_EQ(&PixelTrip::PalFor(h), &Night()) << h;
  EXPECT_EQ(Dusk().Tint, 0.12f);
  EXPECT_TRUE(Day().Day && !Day().Night && Day().Tint == 0);
  EXPECT_TRUE(Night().Night && Night().Tint == 0.45f);

  // At 0 the first colour comes back untouched, alpha 0x40 included; at 1 the second colour's
  // channels arrive with full alpha instead of its 0x10. Halfway, 127.5 rounds up to 0x80.
  EXPECT_EQ(PixelTrip::Mix(0x40112233u, 0xFFFFFFFFu, 0), 0x40112233u);
  EXPECT_EQ(PixelTrip::Mix(0x40112233u, 0x10445566u, 1), 0xFF445566u);
  EXPECT_EQ(PixelTrip::Mix(0xFF000000u, 0xFFFFFFFFu, 0.5f), 0xFF808080u);

  // With n = 100 and margin 10 the period is 120 and the result starts at -10: 125 leaves 5 and
  // gives -5, while -11 leaves 109 and gives 99. The last case has a period of 1.
  struct Wrapped {
    float x;
    int n, margin, want;
  } wraps[] = {{0, 100, 10, -10}, {125, 100, 10, -5}, {-11, 100, 10, 99}, {119.4f, 100, 10, 109}, {-1e9f, 1, 0, 0}};
  for (const auto& w : wraps) EXPECT_EQ(PixelTrip::Wrap(w.x, w.n, w.margin), w.want) << w.x;

  // Speeds below 1 count as 1 and those above 800 stay at factor 1. The tolerance covers the
  // rounding of the expected values to four decimals.
  struct Speed {
    int speed;
    float factor;
  } speeds[] = {{800, 1}, {5, 0.5065f}, {0, 0.4174f}, {1, 0.4174f}, {-40, 0.4174f}, {100000, 1}};
  for (const auto& s : speeds) EXPECT_NEAR(PixelTrip::SpeedFactor(s.speed), s.factor, 1e-4) << s.speed;
}

TEST(PixelTrip, MoonAndSunStandWhereTheCanvasShapeSays) {
  Px narrow(90, 40), wide(300, 40);
  EXPECT_EQ(PixelTrip::SunMoon(narrow, Night(), 20), 21);
  EXPECT_EQ(PixelTrip::SunMoon(wide, Night(), 20), 240);
  // Radius 4: the lit edge reaches 3 cells left of the centre, the bite takes the right side.
  EXPECT_NE(At(narrow, 18, 8), 0u);
  EXPECT_EQ(At(narrow, 24, 8), 0u);
  EXPECT_EQ(At(narrow, 17, 8), 0u);
  EXPECT_NE(At(narrow, 21, 5), 0u);
  EXPECT_EQ(At(narrow, 21, 4), 0u);
  EXPECT_NE(At(wide, 237, 4), 0u);

  Px dusk(90, 40);
  PixelTrip::SunMoon(dusk, Dusk(), 20);
  for (int y = 21; y < 40; ++y)
    for (int x = 0; x < 90; ++x) EXPECT_EQ(At(dusk, x, y), 0u) << "the half sun sits on the horizon";
  EXPECT_EQ(At(dusk, 27, 20), Dusk().Sun);

  // The canvas serves both checks, which works because the first one proves it is still blank.
  Px none(90, 40);
  PixelTrip::Stars(none, Day(), 20, 3.3f);
  EXPECT_EQ(Count(none, 0), 90 * 40) << "no stars by day";
  PixelTrip::Tree(none, Day(), 3, 40, 30, 9);
  EXPECT_EQ(Count(none, 0), 90 * 40) << "no trees on water";
}

TEST(PixelTrip, SpritesRidesAndWheels) {
  EXPECT_EQ(PixelTripArt::SpriteOf({}).Width, 0);
  // The longest row stands in the middle, so taking the width from the first or last row would
  // fail.
  const auto s = PixelTripArt::SpriteOf({"abc", "abcdefg", "abcde"});
  EXPECT_EQ(s.Width, 7);
  EXPECT_EQ(s.Height, 3);
  EXPECT_EQ(PixelTripArt::RideOf(""), nullptr);
  EXPECT_EQ(PixelTripArt::RideOf("express"), nullptr) << "the train is drawn from runs";
  EXPECT_EQ(PixelTripArt::TrackOf(""), PixelTripArt::NoTrack);
  EXPECT_EQ(PixelTripArt::SceneOf("unknown"), PixelTripArt::Land);

  // Rows per frame and frame counts of the fourteen means of travel (0: the train).
  const int heights[14] = {12, 12, 12, 12, 11, 15, 10, 10, 8, 14, 22, 0, 9, 13};
  const int frames[14] = {2, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 0, 2, 1};
  for (int i = 0; i < 14; ++i) {
    const auto* ride = PixelTripArt::RideOf(PixelTripArt::ModeIds()[size_t(i)]);
    // Must come before the null check, because the mode at index 11 has no ride.
    if (!heights[i]) continue;
    ASSERT_NE(ride, nullptr) << i;
    ASSERT_EQ(int(ride->Frames.size()), frames[i]) << i;
    for (const auto& f : ride->Frames) EXPECT_EQ(f.Height, heights[i]) << i;
  }
  const int landmarks[30] = {22, 22, 22, 15, 16, 16, 12, 23, 12, 13, 13, 10, 13, 14, 9,
                             16, 22, 19, 18, 12, 10, 19, 19, 15, 12, 12, 10, 18, 10, 10};
  const int terrain[30] = {0, 0, 2, 2, 2, 2, 2, 3, 3, 1, 1, 1, 4, 0, 4, 4, 0, 0, 1, 1, 2, 0, 0, 4, 1, 2, 2, 0, 0, 0};
  for (size_t i = 0; i < 30; ++i) {
    const auto& city = PixelTripArt::CityIds()[i];
    ASSERT_NE(PixelTripArt::LandmarkOf(city), nullptr) << city;
    EXPECT_EQ(PixelTripArt::LandmarkOf(city)->Height, landmarks[i]) << city;
    EXPECT_EQ(PixelTripArt::TerrainOf(city), terrain[i]) << city;
  }

  // Two frames at 4 fps, and wheels of radius 1 and 3.
  PixelTripArt::Ride ride{{PixelTripArt::SpriteOf({"b"}), PixelTripArt::SpriteOf({"d"})},
                          {{2, 1}, {12, 3}}, 0, 4, 0xFF0000FFu, 0xFF00FF00u};
  // The frame is the whole part of time × 4, modulo 2: 0.24 gives 0, 0.25 and 0.49 give 1, and 0.5
  // is back at 0. Day has a Tint of 0, so Body and Shade appear unmixed.
  for (auto [time, colour] : {std::pair{0.0f, 0xFF0000FFu}, {0.24f, 0xFF0000FFu}, {0.25f, 0xFF00FF00u},
                              {0.49f, 0xFF00FF00u}, {0.5f, 0xFF0000FFu}}) {
    Px c(20, 10);
    PixelTrip::DrawRide(c, Day(), ride, 0, 9, time, 1);
    EXPECT_EQ(At(c, 0, 8), colour) << time;
    if (time != 0) continue;
    int small = 0, big = 0;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        // Leaves out the ride's own single cell, so that only wheel cells are counted.
        const bool on = At(c, x, y) != 0 && !(x == 0 && y == 8);
        if (on && x < 6) ++small;
        if (on && x >= 6) {
          ++big;
          const int dx = x - 12, dy = y - 6;
          EXPECT_LE(dx * dx + dy * dy, 10) << x << "," << y;
        }
      }
    EXPECT_EQ(small, 2) << "radius 1: two cells";
    EXPECT_EQ(At(c, 1, 8), Day().Dark);
    EXPECT_EQ(At(c, 2, 8), Day().Dark);
    // The columns from the centre outwards hold 7, 2 × 7, 2 × 5 and 2 × 3 cells, 37 in all;
    // together with the distance check this proves a full disc.
    EXPECT_EQ(big, 37) << "radius 3: every cell within dx² + dy² ≤ 10";
  }
}

TEST(PixelTrip, LandmarksSlideInAndNeverStickOutAboveTheTop) {
  // Counts the stone colour, so a result of 0 shows that neither city's landmark is in the
  // picture.
  auto stone = [](float progress) {
    Px c(120, 60);
    PixelTrip::Draw(c, "walk", "seoul", "beijing", progress, 1, 12, 5);
    return Count(c, Day().Stone);
  };
  EXPECT_GT(stone(0), 0);
  EXPECT_EQ(stone(0.25f), 0) << "between a quarter and 0.6 no landmark";
  EXPECT_EQ(stone(0.5f), 0);
  EXPECT_GT(stone(1.0f), 0);

  Px edge(120, 60);
  PixelTrip::Landmarks(edge, Day(), "seoul", "beijing", 0.6f, 40, 60);
  EXPECT_EQ(Count(edge, Day().Stone), 0) << "at 0.6 the arrival stands just beyond the right edge";

  // Dubai's tower is 23 rows high: with a base row of 19 it stands on row 23, its top on row 1.
  Px tall(80, 40);
  PixelTrip::DrawLandmark(tall, Day(), "dubai", 40, 19, 40);
  int top = 40;
  // The value 40 means nothing found yet; the outer loop ends after the first row with a painted
  // cell.
  for (int y = 0; y < 40 && top == 40; ++y)
    for (int x = 0; x < 80; ++x)
      if (At(tall, x, y)) top = y;
  EXPECT_EQ(top, 1);
  EXPECT_EQ(At(tall, 40, 23), Day().Stone);
  EXPECT_EQ(At(tall, 40, 24), Day().Mound) << "on a mound down to the floor row";
  EXPECT_EQ(At(tall, 40 + 24, 23), 0u) << "the mound falls off beside the landmark";
}

TEST(PixelTrip, TheTrainsHeadlightShinesOnlyAfterDark) {
  for (const TripPal* pal : {&Day(), &Dusk(), &Night()}) {
    Px c(90, 30);
    PixelTrip::DrawTrain(c, *pal, 0, 25, 0.15f);  // bobbing is off at this tenth
    const int lamps = Count(c, PixelTrip::LampColor);
    if (pal->Day) {
      EXPECT_EQ(lamps, 1) << "only the lamp itself";
      EXPECT_EQ(At(c, 60, 17), 0u);
    } else {
      // The beam runs from column 58 to 64 around row 17. i / 6 is 0 up to i = 5 and 1 for 6 and
      // 7, so it widens from one row to three. Dusk is expected to show it as well as night.
      for (int i = 1; i < 8; ++i)
        for (int j = -(i / 6); j <= i / 6; ++j) EXPECT_EQ(At(c, 57 + i, 25 + j - 8), PixelTrip::LampColor) << i;
      EXPECT_GT(lamps, 8);
    }
  }
}

TEST(PixelTrip, LayoutsDependOnlyOnTheirInputs) {
  const char* modes[] = {"walk", "bus", "ferry", "plane", "balloon", "express", "unknown"};
  for (const char* mode : modes) {
    Px a(160, 60), b(160, 60), later(160, 60);
    // 3.01 and 3.09 fall into the same tenth and must give equal pictures; 3.3 lies three steps
    // later and must differ.
    PixelTrip::Draw(a, mode, "cairo", "dubai", 0.7f, 3.01f, 21, 40);
    PixelTrip::Draw(b, mode, "cairo", "dubai", 0.7f, 3.09f, 21, 40);
    PixelTrip::Draw(later, mode, "cairo", "dubai", 0.7f, 3.3f, 21, 40);
    EXPECT_EQ(a.Cells, b.Cells) << mode << ": the scene moves in tenths of a second";
    EXPECT_NE(a.Cells, later.Cells) << mode;
    EXPECT_EQ(Count(a, 0), 0) << mode << ": every cell is painted";
  }
  for (const char* mode : modes)
    for (int hour : {3, 6, 12}) {
      // The smallest canvas, together with a city that has no landmark, has to be painted in each
      // of the three lightings.
      Px one(1, 1);
      PixelTrip::Draw(one, mode, "seoul", "nowhere", 0.9f, 100, hour, 800);
      EXPECT_NE(one.Cells[0], 0u) << mode;
    }
}

TEST(PixelTrip, WaterDestinationsHaveNoTreesAndTheTrackFollowsTheMode) {
  // At a progress of 0.4 the departure landmark is gone and the next has not arrived, so neither
  // can cover the probed cells.
  auto land = [](const char* mode, const char* to, float progress = 0.4f) {
    Px c(160, 60);
    PixelTrip::Draw(c, mode, "seoul", to, progress, 2, 12, 60);
    return c;
  };
  const Px water = land("car", "dubai"), fields = land("car", "seoul");
  EXPECT_EQ(Count(water, Day().Tree), 0);
  EXPECT_GT(Count(fields, Day().Tree), 0);
  EXPECT_EQ(At(water, 80, 31), Day().Water) << "below the horizon";
  EXPECT_NE(At(fields, 80, 31), Day().Water);

  const Px road = land("car", "seoul"), path = land("unknown", "seoul");
  const uint32_t asphalt = Day().Asphalt;
  EXPECT_EQ(At(road, 150, 60 - 8), asphalt);
  EXPECT_EQ(Count(path, asphalt), 0) << "an unknown mode walks a plain path";
  EXPECT_EQ(At(path, 150, 60 - 9), PixelTrip::Mix(Day().RoadEdge, Day().Road, 0.3f));
}

TEST(PixelTrip, TheEnlargedSceneShowsItsSkyAndGround) {
  Tests::KitApp();
  // Between them the three shots cover each layout and each lighting once.
  struct Shot {
    const char* mode;
    int hour;
    const char* name;
  } shots[] = {{"express", 20, "trip_night_train"}, {"ferry", 7, "trip_day_sea"}, {"plane", 17, "trip_dusk_air"}};
  for (const auto& s : shots) {
    Px canvas(160, 60);
    PixelTrip::Draw(canvas, s.mode, "rome", "bern", 0.85f, 4.2f, s.hour, 200);
    QImage bitmap;
    canvas.ToBitmap(bitmap);
    const QImage img = Tests::RenderPicture([&](Canvas& c) { Px::Draw(c, bitmap, QRectF(0, 0, 640, 240)); },
                                            {640, 240}, 0xFF000000u, s.name);
    const TripPal& pal = PixelTrip::PalFor(s.hour);
    // The enlargement is exactly 4, so pixels (0, 0) to (3, 3) all belong to the first cell;
    // smoothing between cells would break the flat square checked next.
    EXPECT_EQ(img.pixel(2, 2), pal.Sky[0]) << s.name;
    EXPECT_EQ(img.pixel(3, 3), img.pixel(0, 0)) << "a cell is a flat 4 × 4 square";
    std::set<QRgb> ground;
    for (int y = 180; y < 240; y += 4)
      for (int x = 0; x < 640; x += 4) ground.insert(img.pixel(x, y));
    EXPECT_GT(ground.size(), 3u) << s.name << ": the foreground is not blank";

    // Recording the call shows that the picture is drawn in one piece, from the full 160 by 60
    // bitmap into the full target.
    Tests::RecordingCanvas r;
    Px::Draw(r, bitmap, QRectF(0, 0, 640, 240));
    ASSERT_EQ(r.drawn.size(), 1u);
    EXPECT_EQ(r.drawn[0].source, QRectF(0, 0, 160, 60));
    EXPECT_EQ(r.drawn[0].bounds, QRectF(0, 0, 640, 240));
  }
}

}  // namespace
}  // namespace Pylonar::Designs
