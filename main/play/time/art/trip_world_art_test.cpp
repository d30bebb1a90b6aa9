// The world-trip design: the map's projection and land ellipses, legs over the map's edge, the
// globe and the medal, and the design's backdrops, connecting scene (recorded call by call
// through its 3.6 s loop), step markers and title globe.
#include "main/play/time/art/trip_world_art.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QImage>
#include <QWidget>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/time/trip.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"

namespace Pylonar::Play::Time {

using namespace Designs;
namespace {

using Play::Time::TripState;
using Play::Time::TripTables;
using Tests::Drawn;
using Tests::RecordingCanvas;

uint32_t At(uint32_t argb, double opacity) { return (argb & 0x00FFFFFFu) | (uint32_t(255 * opacity) << 24); }

TripState Mode(int mode, int64_t laps = 0) {
  TripState s;
  s.Mode = mode;
  s.Meters = laps * TripTables::LoopMeters();
  return s;
}

TEST(WorldMap, ProjectionAndLand) {
  const QRectF box(0, 0, 360, 125);
  struct Place {
    double lat, lon;
    QPointF at;
  };
  for (const Place& p : std::vector<Place>{{75, -30, {0, 0}},
                                           {-50, 150, {180, 125}},
                                           {0, 180, {210, 75}},
                                           {0, -180, {210, 75}},
                                           {0, 330, {0, 75}}})
    EXPECT_EQ(WorldArt::Project(box, p.lat, p.lon), p.at) << p.lat << " " << p.lon;

  struct Land {
    double lat, lon;
    bool land;
  };
  for (const Land& l : std::vector<Land>{{48, -100, true},
                                         {0, -150, false},
                                         {10, -30, false},
                                         {-8, -60, true},
                                         {-8, 300, true},
                                         {-8, -420, true},
                                         {48, 10, true},
                                         {-25, 134, true},
                                         {-25, 151, false},  // just off the ellipse's eastern end
                                         {0, std::nan(""), false}})
    EXPECT_EQ(WorldArt::IsLand(l.lat, l.lon), l.land) << l.lat << " " << l.lon;
  // Every stop of the trip stands on the map's land, not in the sea beside it.
  for (const auto& city : TripTables::Cities()) EXPECT_TRUE(WorldArt::IsLand(city.Lat, city.Lon)) << city.Id;
}

TEST(WorldMap, ALegOverTheMapsEdgeShowsOnBothSides) {
  Tests::KitApp();
  const int lisbon = TripTables::CityIndex("lisbon"), saoPaulo = TripTables::CityIndex("saopaulo");
  const QImage img = Tests::RenderPicture(
      [&](Canvas& c) { WorldArt::DrawLeg(c, QRectF(0, 0, 360, 125), lisbon, saoPaulo, 0xFFFF0000u, 3, false, 1, 1); },
      {360, 125}, 0xFF000000u, "world-leg-over-the-edge");
  auto red = [&img](int x0, int x1) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = x0; x < x1; ++x) n += qRed(img.pixel(x, y)) > 200;
    return n;
  };
  EXPECT_GT(red(0, 6), 0);
  EXPECT_GT(red(354, 360), 0);
  EXPECT_EQ(red(60, 300), 0) << "the leg takes the short way, not across the map";

  // A city outside the table draws nothing.
  for (auto [from, to] : {std::pair{TripTables::CityCount, 0}, {0, -1}, {99, 99}}) {
    RecordingCanvas r;
    WorldArt::DrawLeg(r, QRectF(0, 0, 360, 125), from, to, 0xFFFF0000u, 3, false, 1, 1);
    EXPECT_TRUE(r.drawn.empty()) << from << " " << to;
    EXPECT_EQ(r.depth, 0);
  }
}

TEST(WorldMap, GlobeAndMedal) {
  RecordingCanvas globe;
  WorldArt::DrawGlobe(globe, {50, 50}, 20, 0xFF112233u, 0, 1, 2);
  // Rim, three meridians of half-widths r, |cos 1.047| r, |cos 2.094| r, the equator and two
  // parallels.
  ASSERT_EQ(globe.drawn.size(), 7u);
  EXPECT_EQ(globe.drawn[0].fill, At(0xFF112233u, 0.12));
  const double widths[] = {20, std::abs(std::cos(1.047)) * 20, std::abs(std::cos(2.094)) * 20};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(globe.drawn[1 + i].path.boundingRect().width(), 2 * widths[i], 1e-6) << i;
  // A meridian of half a unit or less is left out.
  RecordingCanvas narrow;
  WorldArt::DrawGlobe(narrow, {50, 50}, 20, 0xFF112233u, std::acos(-1) / 2, 1, 2);
  EXPECT_EQ(narrow.drawn.size(), 6u);

  RecordingCanvas medal;
  WorldArt::DrawLapMedal(medal, {50, 50}, 20, 0xFFCD7F32u, 1);
  ASSERT_EQ(medal.drawn.size(), 4u);
  EXPECT_EQ(medal.drawn[0].fill, WorldArt::Land);
  EXPECT_EQ(medal.drawn[1].fill, WorldArt::Pin);
  EXPECT_EQ(medal.drawn[2].bounds, QRectF(50 - 12.4, 55 - 12.4, 24.8, 24.8));
  EXPECT_NEAR(medal.drawn[3].bounds.top(), 55 - 0.5 * 12.4, 1e-9);  // the star's top point
}

// What the connecting scene drew at a time, sorted by role.
struct Scene {
  RecordingCanvas r;
  size_t aheadSteps = 0;
  std::vector<Drawn> trail, pins, halos;
};

Scene SceneAt(double t, const TripState& s = Mode(2), const QString& target = "office") {
  Scene sc;
  WorldArt::DrawConnectScene(sc.r, t, false, s, target);
  EXPECT_EQ(sc.r.depth, 0);
  for (const Drawn& d : sc.r.drawn) {
    if (d.kind == Drawn::Kind::Line && d.dashes == std::vector<double>{1, 2}) ++sc.aheadSteps;
    if (d.kind == Drawn::Kind::Ellipse && std::abs(d.bounds.width() - 4.4) < 1e-9) sc.trail.push_back(d);
    if (d.kind == Drawn::Kind::Path && d.bounds.height() > 18 && d.bounds.height() < 21) sc.pins.push_back(d);
    if (d.kind == Drawn::Kind::Ellipse && d.fill && (*d.fill & 0x00FFFFFFu) == (WorldArt::Halo & 0x00FFFFFFu))
      sc.halos.push_back(d);
  }
  return sc;
}

TEST(WorldTripScene, TheFlightThroughItsLoop) {
  Tests::KitApp();
  // At 0 the whole route waits dashed, the trail has its first dot on this PC, the vehicle sits
  // there at full strength and the target pin is an outline.
  const Scene start = SceneAt(0);
  EXPECT_EQ(start.aheadSteps, 40u);
  ASSERT_EQ(start.trail.size(), 1u);
  EXPECT_EQ(start.trail[0].bounds.center(), WorldArt::RouteStart);
  ASSERT_EQ(start.halos.size(), 1u);
  EXPECT_EQ(start.halos[0].bounds.center(), WorldArt::RouteStart);
  EXPECT_EQ(start.halos[0].fill, WorldArt::Halo);
  ASSERT_EQ(start.pins.size(), 2u);
  EXPECT_EQ(start.pins[1].fill, std::nullopt);
  EXPECT_EQ(start.pins[1].stroke, WorldArt::Waiting);

  // At 1.3 s the flight is three quarters along: steps 31..40 still wait, dots 0..18 are drawn.
  const Scene mid = SceneAt(1.3);
  EXPECT_EQ(mid.aheadSteps, 10u);
  EXPECT_EQ(mid.trail.size(), 19u);
  EXPECT_NEAR(mid.halos[0].bounds.center().x(), WorldArt::RouteAt(0.75).x(), 1e-9);

  // At 2.775 s the target pin is filled and raised by 7; at 2.95 s it stands on the target again.
  const Scene bounce = SceneAt(2.775);
  EXPECT_EQ(bounce.pins[1].fill, WorldArt::Stop);
  EXPECT_NEAR(bounce.pins[1].bounds.bottom(), WorldArt::RouteEnd.y() - 7, 1e-6);
  EXPECT_NEAR(SceneAt(2.95).pins[1].bounds.bottom(), WorldArt::RouteEnd.y(), 1e-6);

  // From 2.9 s no vehicle; at 3.4 s the pin waits again and the trail fades to 0.45.
  EXPECT_TRUE(SceneAt(2.9).halos.empty());
  const Scene late = SceneAt(3.4);
  EXPECT_EQ(late.pins[1].fill, std::nullopt);
  EXPECT_EQ(late.trail.size(), 25u);
  EXPECT_EQ(late.trail[0].fill, At(WorldArt::TrailDark, 0.45));

  // The loop starts over exactly.
  EXPECT_EQ(Tests::Shapes(SceneAt(3.6).r), Tests::Shapes(start.r));
}

TEST(WorldTripScene, OffscreenPicture) {
  Tests::KitApp();
  const QImage img = Tests::RenderScene([](Canvas& c) { WorldArt::DrawConnectScene(c, 3.0, true, Mode(13), "Office"); },
                                        0xFF101820u, "world-trip-scene-arrived");
  // Twice the scene's size: both pins' bodies below their dots, filled once arrived.
  const auto near = [&img](QPointF p, uint32_t argb) {
    const QColor a = img.pixelColor(int(2 * p.x()), int(2 * p.y())), b = QColor::fromRgba(argb);
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
  };
  EXPECT_TRUE(near(WorldArt::RouteStart - QPointF(0, 8), WorldArt::Stop));
  EXPECT_TRUE(near(WorldArt::RouteEnd - QPointF(0, 8), WorldArt::Stop));
  EXPECT_TRUE(near({190, 60}, 0xFF101820u)) << "nothing above the glyph";
}

TEST(WorldTripScene, VehicleAndLabels) {
  Tests::KitApp();
  // No means of travel drawn yet shows the fifth one; one beyond the table shows none.
  auto vehicle = [](const TripState& s) {
    Scene sc = SceneAt(0, s);
    std::vector<std::tuple<int, QRectF, uint32_t>> icon;
    for (const Drawn& d : sc.r.drawn)
      if (d.bounds.intersects(QRectF(WorldArt::RouteStart - QPointF(10, 10), QSizeF(20, 20))) &&
          d.kind == Drawn::Kind::Path && d.bounds.width() < 19.5)
        icon.emplace_back(int(d.kind), d.bounds, d.fill.value_or(d.stroke.value_or(0)));
    return icon;
  };
  EXPECT_EQ(vehicle(Mode(-1)), vehicle(Mode(4)));
  EXPECT_NE(vehicle(Mode(4)), vehicle(Mode(7)));
  const Scene none = SceneAt(0, Mode(99));
  EXPECT_TRUE(none.halos.empty());
  EXPECT_EQ(none.pins.size(), 2u);

  auto labels = [](const QString& target) {
    std::vector<Drawn> out;
    for (const Drawn& d : SceneAt(0, Mode(2), target).r.drawn)
      if (d.kind == Drawn::Kind::Text) out.push_back(d);
    return out;
  };
  const auto plain = labels("");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].text, "이 PC");
  EXPECT_EQ(plain[1].text, "접속할 컴퓨터");
  EXPECT_NEAR(plain[1].bounds.top(), WorldArt::RouteEnd.y() + 4, 1e-9);
  const auto cut = labels(QString(60, QChar('W')));
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_TRUE(cut[1].text.endsWith(QChar(0x2026)));
  EXPECT_LE(cut[1].bounds.width(), 80.0 + 1e-9);
  EXPECT_LE(cut[1].bounds.right(), 218 + 1e-9);
}

TEST(WorldTripDesign, BackdropsAndStepMarkers) {
  Tests::KitApp();
  // The backdrop keeps a 2 : 1 map from the top-left corner; the tile's map sits 0.1 H down.
  RecordingCanvas back;
  WorldArt::DrawBackdrop(back, {440, 600}, true);
  ASSERT_FALSE(back.drawn.empty());
  EXPECT_LE(back.Extent().bottom(), 220);
  EXPECT_EQ(back.drawn[0].fill, At(WorldArt::Land, 0.09));
  RecordingCanvas mini;
  WorldArt::DrawMini(mini, {100, 70}, false);
  EXPECT_EQ(mini.depth, 0);
  for (const Drawn& d : mini.drawn) {
    if (d.kind == Drawn::Kind::Ellipse && d.fill == At(WorldArt::DarkLand, 0.28)) {
      EXPECT_TRUE(QRectF(0, 7, 100, 50).contains(d.bounds.center()));
    }
  }
  const Drawn& pin = mini.drawn.back();
  const auto& home = TripTables::Cities()[0];
  EXPECT_NEAR(pin.bounds.center().x(), WorldArt::Project(QRectF(0, 7, 100, 50), home.Lat, home.Lon).x(), 1e-6);

  // In the light look the tile's pin is in the ribbon's red.
  const QImage tile = Tests::RenderPicture([](Canvas& c) { WorldArt::DrawMini(c, {200, 140}, true); }, {200, 140},
                                           0xFFFFFFFFu, "world-trip-mini-light");
  const QPointF tip = WorldArt::Project(QRectF(0, 14, 200, 100), home.Lat, home.Lon);
  EXPECT_EQ(tile.pixel(int(tip.x()), int(tip.y() - 4)), WorldArt::Pin);

  auto step = [](int index, double t) {
    RecordingCanvas r;
    WorldArt::DrawStepMark(r, {20, 20}, index, 1, t);
    return r;
  };
  const RecordingCanvas done = step(0, 0), now = step(1, std::acos(-1) / 8), pending = step(2, 0);
  ASSERT_EQ(done.drawn.size(), 2u);
  EXPECT_EQ(done.drawn[0].stroke, WorldArt::TrailDark);
  ASSERT_EQ(now.drawn.size(), 2u);
  EXPECT_NEAR(now.drawn[0].bounds.width(), 18 * 1.08, 1e-9);
  EXPECT_EQ(now.drawn[1].fill, WorldArt::Stop);
  ASSERT_EQ(pending.drawn.size(), 1u);
  EXPECT_EQ(pending.drawn[0].dashes, (std::vector<double>{1.5, 1.5}));
  EXPECT_EQ(pending.drawn[0].stroke, At(WorldArt::Ahead, 0.8));
}

TEST(WorldTripDesign, TheTitleGlobeFollowsLapsAndLook) {
  Tests::KitApp();
  const uint32_t first = *UI::Ui::ParseColour(TripTables::LapColors()[0]);
  const uint32_t last = *UI::Ui::ParseColour(TripTables::LapColors().back());
  struct Case {
    int64_t laps;
    bool light;
    uint32_t colour;
  };
  for (const Case& c : std::vector<Case>{{0, false, WorldArt::TrailDark},
                                         {0, true, WorldArt::Land},
                                         {1, false, first},
                                         {1, true, first},
                                         {40, false, last}})
    EXPECT_EQ(WorldArt::GlobeColour(c.laps, c.light), c.colour) << c.laps << " " << c.light;
  EXPECT_EQ(*UI::Ui::ParseColour(TripTables::NoLapColor), WorldArt::Land);

  auto marks = WorldArt::TitleMarks(Mode(3, 1), false);
  ASSERT_EQ(marks.size(), 1u);
  auto drawn = marks[0]->findChildren<Designs::Drawn*>();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0]->sizeHint(), QSize(24, 24));
  for (QWidget* w : marks) delete w;
}

}  // namespace
}  // namespace Pylonar::Play::Time
