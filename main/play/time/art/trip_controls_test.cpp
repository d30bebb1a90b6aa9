// The world trip's map art, pill, card and travel scene: what they draw for a trip state, where
// the knobs sit, when the scene paints its pixels again and how its timer follows the window.
#include "main/play/time/art/trip_controls.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/time/art/trip_world_art.h"
#include "main/play/time/trip_views.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Play::Time {

using namespace Designs;
namespace {

using Play::Time::TripState;
using Play::Time::TripTables;
using Play::Time::TripViews;

TripState At(int64_t meters, int mode = 2, int home = 0) {
  TripState s;
  s.Mode = mode;
  s.Home = home;
  s.Meters = meters;
  s.ModeUntil = 3'600'000;
  return s;
}

// The white knob: the last disc filled white.
QPointF KnobCentre(const Tests::RecordingCanvas& r) {
  auto white = r.FilledWith(0xFFFFFFFFu);
  return white.empty() ? QPointF(-1, -1) : white.back().bounds.center();
}

TEST(WorldArt, ProjectionPositionAndLegsTakeTheShortWayRound) {
  const QRectF box(10, 20, 360, 125);
  EXPECT_EQ(WorldArt::Project(box, 75, -30), QPointF(10, 20));
  EXPECT_EQ(WorldArt::Project(box, -50, 150), QPointF(190, 145));
  EXPECT_EQ(WorldArt::Project(box, 0, 330), WorldArt::Project(box, 0, -30));

  // At the start the pin is on the home city; three quarters along it is at the leg's 3/4.
  const auto& c0 = TripTables::Cities()[0];
  const auto& c1 = TripTables::Cities()[1];
  EXPECT_EQ(WorldArt::Position(box, At(0)), WorldArt::Project(box, c0.Lat, c0.Lon));
  const QPointF a = WorldArt::Project(box, c0.Lat, c0.Lon), b = WorldArt::Project(box, c1.Lat, c1.Lon);
  const QPointF p = WorldArt::Position(box, At(TripTables::Legs()[0] * 3 / 4));
  EXPECT_NEAR(p.x(), a.x() + 0.75 * (b.x() - a.x()), 1e-9);
  EXPECT_NEAR(p.y(), a.y() + 0.75 * (b.y() - a.y()), 1e-9);

  // Lisbon to São Paulo crosses the map's left edge: the leg is drawn twice, clipped to the box.
  const int lisbon = TripTables::CityIndex("lisbon"), saoPaulo = TripTables::CityIndex("saopaulo");
  Tests::RecordingCanvas r;
  WorldArt::DrawLeg(r, box, lisbon, saoPaulo, WorldArt::Trail, 2, true, 1, 1);
  ASSERT_EQ(r.drawn.size(), 2u);
  EXPECT_EQ(r.clips, 1);
  EXPECT_EQ(r.drawn[0].dashes, (std::vector<double>{1.6, 1.8}));
  EXPECT_LT(r.drawn[0].bounds.left(), box.left()) << "the short way runs off the left edge";
  EXPECT_GT(r.drawn[1].bounds.right(), box.right() - 40) << "and comes back in from the right";
  EXPECT_EQ(r.depth, 0);
  Tests::RecordingCanvas half;
  WorldArt::DrawLeg(half, box, 0, 1, WorldArt::Trail, 2, false, 0.5, 1);
  ASSERT_EQ(half.drawn.size(), 1u) << "a leg inside the box is one line";
}

TEST(WorldArt, TheLandIsDottedOnlyWhereTheTableHasLand) {
  EXPECT_TRUE(WorldArt::IsLand(48, 2));      // Europe
  EXPECT_FALSE(WorldArt::IsLand(0, -140));   // the Pacific
  Tests::RecordingCanvas r;
  WorldArt::DrawLand(r, QRectF(0, 0, 360, 125), WorldArt::Trail, 0.22, 6, 1.2);
  ASSERT_FALSE(r.drawn.empty());
  EXPECT_LT(r.drawn.size(), size_t(60 * 21));
  for (const auto& d : r.drawn) EXPECT_EQ(d.fill, (WorldArt::Trail & 0x00FFFFFFu) | (uint32_t(255 * 0.22) << 24));
}

TEST(TravelPill, KnobAndFillFollowTheLegAndTheWidthIsTheTextPlus119) {
  Tests::KitApp();
  const double leg0 = static_cast<double>(TripTables::Legs()[0]);
  struct Case {
    int64_t meters;
    double knob;  // from the track's left end
    bool fill;
  } cases[] = {{0, 4, false}, {static_cast<int64_t>(leg0 / 2), 32, true}, {static_cast<int64_t>(leg0) - 1, 60, true}};
  for (const Case& c : cases) {
    const TripState s = At(c.meters);
    const TripText label = TravelPill::Label(s);
    const double x0 = TripViews::PillTrackX(label.width);
    Tests::RecordingCanvas r;
    TravelPill::Paint(r, s, true);
    EXPECT_EQ(r.depth, 0);
    EXPECT_NEAR(KnobCentre(r).x(), x0 + c.knob, 0.05) << c.meters;
    EXPECT_EQ(!r.FilledWith(WorldArt::Trail).empty(), c.fill) << c.meters;
    // The frame spans the label plus 119.
    EXPECT_DOUBLE_EQ(r.drawn[0].bounds.width(), label.width + 119 - 1);
  }
  // A mode below 0 shows the first mode's colour in the badge.
  Tests::RecordingCanvas none;
  TravelPill::Paint(none, At(0, -1), false);
  const uint32_t first = *UI::Ui::ParseColour(TripTables::Modes()[0].Color);
  EXPECT_FALSE(none.FilledWith((first & 0x00FFFFFFu) | (uint32_t(255 * 0.16) << 24)).empty());
  // A long route text is cut so that the pill stays within 319.
  const TripText cut = TripText::Make(QString(300, 'W'), 12, 700, TripViews::PillTextMax);
  EXPECT_LE(TripViews::PillWidth(cut.width), 319);
  EXPECT_TRUE(cut.text.endsWith(QChar(0x2026)));
}

TEST(TravelCard, TheKnobRunsFrom14ToWidthLess14AndTheFillOnlyAbove0) {
  Tests::KitApp();
  const int64_t leg0 = TripTables::Legs()[0];
  for (double w : {176.0, 400.0}) {
    Tests::RecordingCanvas start, end;
    TravelCard::Paint(start, At(0), w, false, 0);
    TravelCard::Paint(end, At(leg0 - 1), w, false, 0);
    EXPECT_NEAR(KnobCentre(start).x(), 14, 1e-9) << w;
    EXPECT_NEAR(KnobCentre(end).x(), w - 14, 0.05) << w;
    EXPECT_TRUE(start.FilledWith(WorldArt::Trail).empty());
    ASSERT_EQ(end.FilledWith(WorldArt::Trail).size(), 1u);
    EXPECT_NEAR(end.FilledWith(WorldArt::Trail)[0].bounds.width(), w - 18, 0.01);
    EXPECT_EQ(end.depth, 0);
  }
}

struct SceneTest : ::testing::Test, Tests::WithKitApp {
  Tests::ScopedFakeClock clock;
  TripState state = At(TripTables::Legs()[0] / 2, 11);
  bool active = true;
  int hour = 20;
  TravelScene scene{TripFeed{[this] { return state; }, [this] { return active; }, [] { return int64_t{0}; },
                             [this] { return hour; }}};
};

TEST_F(SceneTest, PaintsItsPixelsAgainOnlyWhenWhatTheyShowChanges) {
  scene.resize(301, 148);
  Tests::Render(&scene);
  ASSERT_EQ(scene.Repaints(), 1);
  EXPECT_EQ(scene.Picture().size(), QSize(101, 50)) << "cells round up";
  state.Meters += 100;  // far less than 1/400 of the leg
  Tests::Render(&scene);
  scene.Clock = 0.05f;
  Tests::Render(&scene);
  EXPECT_EQ(scene.Repaints(), 1);
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"a tenth of a second", [&] { scene.Clock = 0.1f; }},
      {"1/400 of the leg", [&] { state.Meters += TripTables::Legs()[0] / 400 + 1; }},
      {"the hour", [&] { hour = 21; }},
      {"the mode", [&] { state.Mode = 3; }},
      {"the size", [&] { scene.resize(200, 148); }},
  };
  int want = 1;
  for (const auto& c : changes) {
    c.apply();
    Tests::Render(&scene);
    EXPECT_EQ(scene.Repaints(), ++want) << c.what;
  }
  // What the control shows is the picture enlarged three times.
  const QImage shown = Tests::Render(&scene);
  EXPECT_EQ(shown.pixel(1, 1), scene.Picture().pixel(0, 0));
  EXPECT_EQ(shown.pixel(199, 146), scene.Picture().pixel(66, 48));
  // A state source that gives none falls back to the live trip.
  scene.StateSource = [] { return std::optional<TripState>(); };
  Tests::Render(&scene);
  EXPECT_EQ(scene.Repaints(), want);
  scene.StateSource = [] { return std::optional<TripState>(At(0, 0)); };
  Tests::Render(&scene);
  EXPECT_EQ(scene.Repaints(), want + 1);
  // A control smaller than a scene pixel still paints one.
  scene.resize(1, 1);
  Tests::Render(&scene);
  EXPECT_EQ(scene.Picture().size(), QSize(1, 1));
}

TEST_F(SceneTest, AnimatesEveryTenthOfASecondOnlyWhileShownAndActive) {
  scene.resize(300, 148);
  EXPECT_EQ(scene.Tick(), TravelScene::RestMs) << "not shown";
  EXPECT_EQ(scene.Clock, 0);
  scene.show();
  ASSERT_TRUE(scene.isVisible());
  EXPECT_EQ(scene.Interval(), TravelScene::ActiveMs);
  clock->Advance(TravelScene::ActiveMs);
  EXPECT_FLOAT_EQ(scene.Clock, 0.1f);
  active = false;
  clock->Advance(TravelScene::ActiveMs);
  EXPECT_EQ(scene.Interval(), TravelScene::RestMs);
  EXPECT_FLOAT_EQ(scene.Clock, 0.1f);
  active = true;
  clock->Advance(TravelScene::RestMs - 1);
  EXPECT_EQ(scene.Interval(), TravelScene::RestMs) << "the slow timer runs out first";
  clock->Advance(1);
  EXPECT_EQ(scene.Interval(), TravelScene::ActiveMs);
  scene.setWindowState(Qt::WindowMinimized);
  const float clockBefore = scene.Clock;
  EXPECT_EQ(scene.Tick(), TravelScene::RestMs) << "a minimised window neither animates nor repaints";
  EXPECT_EQ(scene.Clock, clockBefore);
  scene.hide();
}

TEST(TripPictures, PillAndCardOffscreen) {
  Tests::KitApp();
  const TripState s = At(TripTables::Legs()[0] * 2 / 3, 8);
  TripFeed feed{[s] { return s; }, [] { return false; }, [] { return int64_t{0}; }, [] { return 12; }};
  TravelPill pill(feed);
  TravelCard card(feed);
  card.resize(card.sizeHint());
  std::filesystem::create_directories("shots");
  const QImage p = Tests::Render(&pill), c = Tests::Render(&card);
  p.save("shots/trip-pill.png");
  c.save("shots/trip-card.png");
  EXPECT_EQ(p.size(), QSize(static_cast<int>(std::ceil(TravelPill::Label(s).width + 119)), 30));
  EXPECT_EQ(c.size(), QSize(176, 66));
  EXPECT_TRUE(Tests::NotBlank(p));
  EXPECT_TRUE(Tests::NotBlank(c));
  // The card's fill reaches two thirds of its track, in the trail colour.
  EXPECT_EQ(c.pixel(9 + 90, 48) | 0xFF000000u, WorldArt::Trail);
  EXPECT_NE(c.pixel(9 + 140, 48) | 0xFF000000u, WorldArt::Trail);
}

}  // namespace
}  // namespace Pylonar::Play::Time
