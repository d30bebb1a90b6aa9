// The play records window's rules and painters without a window: best finds, the dig's reveal,
// the event lines, the meadow's pixels, the stat icon, the leg map and line, the dig site's
// cells, the plant sill and the scene clock, on recording canvases and pixel canvases.
#include "main/ui/play/records_rules.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>

#include "main/designs/art/bug_pixel.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/time/art/trip_world_art.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/fish/fish_kinds.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/trip_tables.h"
#include "main/play/time/trip_views.h"
#include "main/kit/kit_test_app.h"
#include "main/ui/play/play_clock.h"
#include "main/ui/play/play_leg_map.h"
#include "main/ui/play/play_meadow.h"
#include "main/ui/play/play_scenes.h"
#include "main/ui/play/play_stat_icon.h"
#include "main/ui/play/records_scenes.h"
#include "main/ui/play/records_test_support.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Designs::Px;
using Play::Time::PlayFeed;
using Tests::Drawn;
using Tests::RecordingCanvas;
namespace BP = Designs::BugPixel;

// Builds a log from id and size pairs. The entries sit behind a shared pointer that is filled
// before it is handed to the log, so an empty map still yields a present but empty entry table.
Play::Bugs::BugLog LogOf(std::map<int, double> sizes) {
  Play::Bugs::BugLog log;
  auto entries = std::make_shared<Play::Bugs::BugLog::Entries>();
  for (auto [id, size] : sizes) (*entries)[id] = Play::Bugs::BugEntry{1, size};
  log.Caught = entries;
  return log;
}

// Picks ids out of the live kind table by tier, in table order. The tests lean on that order:
// element 0 is met before element 1 when two finds tie.
std::vector<int> KindsOfTier(int tier) {
  std::vector<int> ids;
  for (const auto& k : Play::Bugs::BugKinds::All())
    if (k.Tier == tier) ids.push_back(k.Id);
  return ids;
}

// Each case sets one rule against the next: size decides within a tier, tier 3 at size 1 beats
// tier 0 at size 9, and an exact tie goes to the kind that stands first.
TEST(RecordsRules, BestBugPrefersTierThenLargerSizeThenTheFirstMet) {
  const auto common = KindsOfTier(0), rare = KindsOfTier(3);
  ASSERT_GE(common.size(), 2u);
  ASSERT_FALSE(rare.empty());
  struct Case {
    std::map<int, double> log;
    std::optional<int> best;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{common[0], 3}, {common[1], 5}}, common[1]},
      {{{common[0], 5}, {common[1], 5}}, common[0]},
      {{{common[0], 9}, {rare[0], 1}}, rare[0]},
      {{{999, 50}, {common[1], 1}}, common[1]},  // an id without a kind is passed over
  };
  // Presence is asserted before the id is compared, so a wrongly empty result ends the test
  // instead of dereferencing an empty optional.
  for (const auto& c : cases) {
    auto best = RecordsRules::BestBug(LogOf(c.log));
    ASSERT_EQ(best.has_value(), c.best.has_value());
    if (best) {
      EXPECT_EQ(best->Kind.Id, *c.best);
    }
  }
}

// Covers the choice of the best fossil, the packing of a find into one 64-bit number, and the age
// and phase of the last dig event. The stub's found map holds one bit mask of pieces per kind id.
TEST(RecordsRules, BestFossilDigFindAndRevealPhases) {
  Tests::StubDig dig;
  dig.kinds[2].Pieces = 6;
  // Rarity first; among equal rarity the more complete; a kind without a piece never counts.
  dig.found = {{1, 0xF}, {2, 0x7}, {3, 0x1}};
  EXPECT_EQ(RecordsRules::BestFossil(dig)->Kind.Id, 2);
  // The masks 0x7 and 0x38 each have three bits set but in different places, so completeness has
  // to come from the number of bits and not from the value of the mask.
  dig.found = {{2, 0x7}, {3, 0x38}};  // both half found: the lower id
  EXPECT_EQ(RecordsRules::BestFossil(dig)->Kind.Id, 2);
  // Kind 2 is in the map with an empty mask, so being listed is not enough: kind 1 with a single
  // piece wins.
  dig.found = {{2, 0}, {1, 0x1}};
  EXPECT_EQ(RecordsRules::BestFossil(dig)->Kind.Id, 1);
  dig.found.clear();
  EXPECT_FALSE(RecordsRules::BestFossil(dig));

  int64_t now = 1'000'000;
  PlayFeed feed([&now] { return now; });
  dig.found = {{1, 0x3}, {3, 0x5}};
  // A find is packed with the piece mask in the upper 32 bits and the kind id in the lower 32.
  // Mask 0x5 of kind 3 therefore becomes 0x500000003.
  EXPECT_EQ(RecordsRules::DigFind(std::nullopt, &dig), (int64_t(0x5) << 32) | 3) << "the best fossil";
  feed.Push({{"kind", "dig"}, {"n", 1}});
  EXPECT_EQ(RecordsRules::DigFind(feed.LastDig(), &dig), (int64_t(0x3) << 32) | 1) << "the event's kind";
  feed.Push({{"kind", "dig"}, {"n", 2}});
  // The event's kind is kept even though the map has no entry for it. Its mask is zero, so the
  // packed number is just the id.
  EXPECT_EQ(RecordsRules::DigFind(feed.LastDig(), &dig), 2) << "a kind not found yet has no pieces";
  feed.Push({{"kind", "dig"}, {"n", 77}});
  EXPECT_EQ(RecordsRules::DigFind(feed.LastDig(), &dig), (int64_t(0x5) << 32) | 3) << "an unknown kind";
  EXPECT_EQ(RecordsRules::DigFind(feed.LastDig(), nullptr), 0);
  // A full mask sets the sign bit of the 64-bit number. Both unpackers must survive that: the id
  // stays 7, and the mask comes back as unsigned 0xFFFFFFFF without sign extension.
  EXPECT_EQ(RecordsRules::DigFindKind((int64_t(0xFFFFFFFF) << 32) | 7), 7);
  EXPECT_EQ(RecordsRules::DigFindMask((int64_t(0xFFFFFFFF) << 32) | 7), 0xFFFFFFFFu);

  // The rows give milliseconds after the push, the expected age in seconds and the phase. Ten
  // seconds is too old and minus 500 ms lies before the event, and both collapse to the age -100,
  // which counts as the last phase.
  for (auto [ms, age, phase] : std::vector<std::tuple<int64_t, double, int>>{
           {2000, 2, 0}, {4000, 4, 1}, {6000, 6, 2}, {10000, -100, 2}, {-500, -100, 2}}) {
    const double a = RecordsRules::DigFeedAge(feed.LastDig(), now + ms);
    EXPECT_DOUBLE_EQ(a, age) << ms;
    EXPECT_EQ(RecordsRules::DigPhase(a), phase) << ms;
  }
  EXPECT_EQ(RecordsRules::DigFeedAge(std::nullopt, now), -100);
}

// Messages carry numbers that may be out of range, so the cases feed both ordinary and absurd
// indexes. Junk 99 ends at name 4, -3 at name 0 and stage 9 at stage 4, while an unknown dig kind
// gets a general sentence.
TEST(RecordsRules, FeedLinesNameWhatHappenedWithIndexesHeldInTheTables) {
  Tests::StubDig dig;
  Tests::StubPlant plant;
  const auto& fish = Play::Fish::FishKinds::All()[4];
  const auto& bug = Play::Bugs::BugKinds::All()[6];
  // The last names are taken from the table sizes, so the expected text for mode 99 and city 1000
  // still holds when a table grows.
  const std::string lastMode = Play::Time::TripViews::ModeName(Play::Time::TripTables::ModeCount - 1);
  const std::string lastCity = Play::Time::TripViews::CityName(Play::Time::TripTables::CityCount - 1);
  struct Case {
    nlohmann::json message;
    uint32_t dot;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"fish", fish.Id}, {"size", 12.5}, {"first", true}},
       RecordsRules::FishDot,
       fish.Name() + RecordsRules::Sep2 + Play::Fish::FishRules::FormatNumber(12.5) + RecordsRules::Sep + "새 종류"},
      {{{"fish", fish.Id}, {"size", 30}, {"record", true}},
       RecordsRules::FishDot,
       fish.Name() + RecordsRules::Sep2 + Play::Fish::FishRules::FormatNumber(30) + RecordsRules::Sep + "새 기록"},
      {{{"fish", 0}, {"junk", 99}}, RecordsRules::JunkDot, Play::Fish::FishKinds::JunkName(4)},
      {{{"n", bug.Id}, {"size", 2.5}},
       RecordsRules::BugDot,
       bug.Name() + RecordsRules::Sep2 + RecordsRules::ShortNumber(2.5)},
      {{{"n", 500}, {"other", -3}}, RecordsRules::JunkDot, Play::Bugs::BugKinds::JunkName(0)},
      {{{"n", 2}, {"count", 0}}, RecordsRules::DigDot, "Raptor" + std::string(RecordsRules::Sep) + "조각 1/6"},
      {{{"n", 2}, {"first", true}}, RecordsRules::DigDot, "Raptor" + std::string(RecordsRules::Sep) + "새 화석"},
      {{{"n", 2}, {"again", true}}, RecordsRules::DigDot, "Raptor" + std::string(RecordsRules::Sep) + "이미 찾은 조각"},
      {{{"n", 40}}, RecordsRules::DigDot, "화석 조각을 찾았어요"},
      {{{"stage", 9}, {"value", 310}}, RecordsRules::PlantDot, "식물이 자랐어요: stage4 (310)"},
      {{{"event", 0}, {"mode", 99}}, RecordsRules::TripDot, lastMode + "(으)로 갈아탔어요"},
      {{{"event", 1}, {"city", 1000}}, RecordsRules::TripDot, lastCity + "에 도착했어요"},
      {{{"event", 7}}, RecordsRules::TripDot, "여행이 계속돼요"},
      {{{"number", 3}, {"flag", true}}, RecordsRules::OtherDot, "모험에서 큰 일이 있었어요"},
      {{{"number", 3}}, RecordsRules::OtherDot, "모험이 한 걸음 나아갔어요"},
      {{{"number", "x"}}, RecordsRules::OtherDot, "모험 소식"},
  };
  // This list runs parallel to the cases: entry i is the event kind for case i. A case added or
  // moved above needs the same change here, or its message is read as another kind of event.
  const std::vector<std::string> kinds = {"fishing", "fishing",   "fishing",   "bug",      "bug",  "dig",
                                          "dig",     "dig",       "dig",       "plant",    "trip", "trip",
                                          "trip",    "adventure", "adventure", "adventure"};
  for (size_t i = 0; i < cases.size(); ++i) {
    PlayFeed::Item item{kinds[i], std::make_shared<nlohmann::json>(cases[i].message), 0};
    auto [dot, text] = RecordsRules::FeedLine(item, &dig, &plant);
    EXPECT_EQ(dot, cases[i].dot) << i;
    EXPECT_EQ(text, cases[i].text) << i;
  }
}

// The scene paints on a small canvas, keeps it, and stretches it over the widget. The paint count
// shows when the kept picture is reused and when a changed key forces a new one.
TEST(MeadowPixel, CanvasIsAQuarterAndPaintsOncePerKey) {
  Tests::KitApp();
  BugPixelScene scene;
  RecordingCanvas c;
  scene.Draw(c, 100, 60, 3.0, 1, 0, false, 100);
  // 100 by 60 at four units to a pixel gives 25 by 15, and the image is stretched back over
  // exactly 100 by 60.
  EXPECT_EQ(scene.CanvasSize(), QSize(25, 15));
  ASSERT_EQ(c.drawn.back().kind, Drawn::Kind::Image);
  EXPECT_EQ(c.drawn.back().bounds, QRectF(0, 0, 100, 60));
  scene.Draw(c, 100, 60, 3.04, 1, 0, false, 100);
  EXPECT_EQ(scene.Paints(), 1) << "the same tenth of a second";
  scene.Draw(c, 100, 60, 3.04, 3, 0, false, 100);
  EXPECT_EQ(scene.Paints(), 2) << "another phase";
  scene.Draw(c, 101, 60, 3.04, 3, 0, false, 100);
  // A width of 101 is 25.25 pixels, which is rounded up to 26. The image is then drawn 104 wide
  // and overhangs the right edge, so the pixels stay square and no strip is left bare.
  EXPECT_EQ(scene.CanvasSize(), QSize(26, 15));
  EXPECT_EQ(c.drawn.back().bounds, QRectF(0, 0, 104, 60));
  EXPECT_EQ(MeadowPixel::StarCount(Px(25, 15)), 20);
  EXPECT_EQ(MeadowPixel::StarCount(Px(200, 100)), 90);
  EXPECT_FLOAT_EQ(MeadowPixel::NetAngle(0.5f, 7), -48);
  EXPECT_FALSE(scene.SpriteFor(0));
}

TEST(MeadowPixel, BugHidesWhileTheNetSweepsAndSparklesRingTheCatch) {
  Px sprite(10, 10);
  std::fill(sprite.Cells.begin(), sprite.Cells.end(), 0xFFFF0000u);
  // Phase and scene time are fixed here, so two canvases differ just by the sprite and the seconds
  // since the catch. Comparing a run with a sprite to one without tells whether the bug was
  // painted.
  auto paint = [&](const Px* s, float since) {
    Px c(50, 30);
    MeadowPixel::Paint(c, 1, 10.0f, s, false, since);
    return c.Cells;
  };
  EXPECT_EQ(paint(&sprite, 0.5f), paint(nullptr, 0.5f)) << "no bug during the first 1.2 s";
  EXPECT_NE(paint(&sprite, 5), paint(nullptr, 5));
  // The ring at 2 s: radius 17, each sparkle at a third of its colour over what lies under it.
  Px ring(50, 30), calm(50, 30);
  // Both canvases use the same scene time and no sprite. At 5 s there is no ring, so the calm
  // canvas supplies the colour under each sparkle.
  MeadowPixel::Paint(ring, 1, 10.0f, nullptr, true, 2.0f);
  MeadowPixel::Paint(calm, 1, 10.0f, nullptr, true, 5.0f);
  const QPointF bug = MeadowPixel::FlightPos(ring, 10.0f);
  int matches = 0, inside = 0;
  // Ten sparkles stand 0.628 apart, which together makes a full turn of about 6.28 radians.
  // Rounding has to be the painter's own, or the expected cell would be one off.
  for (int l = 0; l < 10; ++l) {
    const float a = 2.0f + l * 0.628f;
    const int x = BP::Round(bug.x() + 17 * std::cos(a)), y = BP::Round(bug.y() + 17 * std::sin(a));
    // The ring may reach past the 50 by 30 canvas. Such sparkles have no cell to compare, and
    // indexing them would read outside the vector or in a neighbouring row.
    if (x < 0 || y < 0 || x >= 50 || y >= 30) continue;
    ++inside;
    const size_t i = size_t(y * 50 + x);
    matches += ring.Cells[i] == BP::Mix(calm.Cells[i], MeadowPixel::SparkleColour(), 1 - 2.0f / 3);
  }
  // At least three sparkles must land on the canvas, so the comparison below cannot pass on an
  // empty set. One of those inside may differ.
  EXPECT_GE(inside, 3);
  EXPECT_GE(matches, inside - 1);
  // Night: the moon and the stars.
  Px night(25, 15);
  MeadowPixel::Paint(night, 3, 1, nullptr, false, 100);
  // Row Round(2.1) = 2 and column 4 give index 2 * 25 + 4 = 54. Just the alpha byte is compared,
  // so the colour there may change freely.
  EXPECT_EQ(night.Cells[size_t(BP::Round(15 * 0.14) * 25 + 4)] & 0xFF000000u, 0xFF000000u);
}

// A single letter becomes a plus of five squares. Squares are two units wide, so the letter with
// one outline square on either side measures 6 by 6.
TEST(FishStatIcon, OneLetterGetsItsColourAndAnOutlineOnItsFourSides) {
  FishStatIcon::Icon icon{{"B"}, {{'B', 0xFF4F86D2u}}};
  EXPECT_EQ(FishStatIcon::SizeOf(icon), QSize(6, 6));
  RecordingCanvas c;
  FishStatIcon::Paint(c, icon);
  std::map<std::pair<int, int>, uint32_t> cells;
  // Squares are keyed by their top left corner, so a second fill on the same place replaces the
  // first and the size of the map counts distinct places, not draws.
  for (const auto& d : c.drawn) cells[{int(d.bounds.x()), int(d.bounds.y())}] = *d.fill;
  EXPECT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[std::pair(2, 2)], 0xFF4F86D2u);
  // The outline takes the four direct neighbours and leaves the corners empty, as the check at (0,
  // 0) confirms.
  for (auto at : {std::pair{0, 2}, {4, 2}, {2, 0}, {2, 4}}) EXPECT_EQ(cells[at], FishStatIcon::Outline);
  EXPECT_FALSE(cells.count(std::pair(0, 0)));
  EXPECT_EQ(FishStatIcon::SizeOf(FishStatIcon::Index()), QSize(20, 20));
}

// A default trip state stands at the start of the journey. At 16 by 16 the map stops after its
// background; at 400 by 200 both looks are checked for dots and pin.
TEST(PlayLegMap, SmallMapOnlyBackgroundAndThePinOnTheTraveller) {
  Play::Time::TripState start;
  RecordingCanvas tiny;
  PlayLegMap::Paint(tiny, 16, 16, start, true);
  ASSERT_EQ(tiny.drawn.size(), 1u);
  EXPECT_EQ(*tiny.drawn[0].fill, PlayLegMap::LightBackground);

  for (bool light : {true, false}) {
    RecordingCanvas c;
    PlayLegMap::Paint(c, 400, 200, start, light);
    EXPECT_EQ(*c.drawn[0].fill, light ? PlayLegMap::LightBackground : PlayLegMap::DarkBackground);
    const uint32_t trail = light ? Play::Time::WorldArt::Trail : Play::Time::WorldArt::TrailDark;
    // The dots use the look's trail colour with its alpha replaced: 0.22 * 255 is cut to 56, or
    // 0x38. The test must cut in the same way, since the colours are compared exactly.
    EXPECT_FALSE(c.FilledWith((trail & 0x00FFFFFFu) | (uint32_t(0.22 * 255) << 24)).empty()) << "land dots";
    // The pin's drop (before its white dot) in the look's pin colour, its tip on the traveller.
    const auto pins = c.FilledWith(light ? Play::Time::WorldArt::Pin : Play::Time::WorldArt::Stop);
    ASSERT_FALSE(pins.empty());
    // The last shape in this colour is taken as the pin, so painting anything later in the same
    // colour would make this check look at the wrong shape.
    const auto& pin = pins.back();
    // The map lies 8 units inside the widget on each side, hence 384 by 184. The position must be
    // computed on that inner box or it misses the pin's tip.
    const QPointF at = Play::Time::WorldArt::Position(QRectF(8, 8, 384, 184), start);
    EXPECT_NEAR(pin.bounds.bottom(), at.y(), 1.5);
    EXPECT_NEAR(pin.bounds.center().x(), at.x(), 1.5);
  }
  // At the very start no stroke is drawn in the trail colour at full width 1.8 (nothing travelled).
  RecordingCanvas c;
  PlayLegMap::Paint(c, 400, 200, start, true);
  for (const auto& d : c.drawn) EXPECT_FALSE(d.stroke == Play::Time::WorldArt::Trail && d.penWidth == 1.8);
}

// The knob keeps 7 units from both ends, so on a width of 120 it runs from 7 to 113. On a width of
// 10 the limits cross, and the left one wins.
TEST(PlayLegLine, FillAndKnobFollowTheLeg) {
  Tests::KitApp();
  EXPECT_EQ(PlayLegLine::KnobX(120, 0), 7);
  EXPECT_EQ(PlayLegLine::KnobX(120, 1), 113);
  EXPECT_EQ(PlayLegLine::KnobX(10, 0.5), 7);
  Play::Time::TripState s;
  RecordingCanvas none;
  PlayLegLine::Paint(none, 120, 14, s, 0x1EFFFFFFu);
  EXPECT_TRUE(none.FilledWith(Play::Time::WorldArt::Trail).empty());
  // Three quarters of the leg on a width of 120 puts both the end of the fill and the knob's
  // centre at 90, which lies well within the knob's limits.
  s.Meters = Play::Time::TripViews::LegLength(s) * 3 / 4;
  RecordingCanvas part;
  PlayLegLine::Paint(part, 120, 14, s, 0x1EFFFFFFu);
  ASSERT_EQ(part.FilledWith(Play::Time::WorldArt::Trail).size(), 1u);
  EXPECT_NEAR(part.FilledWith(Play::Time::WorldArt::Trail)[0].bounds.width(), 90, 0.5);
  // The knob is expected to be the last thing drawn, on top of the fill.
  EXPECT_NEAR(part.drawn.back().bounds.center().x(), 90, 0.5);
  PlayLegLine line(s);
  EXPECT_EQ(line.sizeHint(), QSize(120, 14));
}

TEST(DigSiteScene, CellsOfTheBigWindowAndWhatEachHourShows) {
  const auto g = DigSiteScene::Grid::Of(1100, 640);
  // 640 / 120 is 5.33, so a cell is 5 units, giving 220 columns and 128 rows. The horizon is 40
  // percent of 128, cut to 51, which leaves a depth of 77.
  EXPECT_EQ(std::tie(g.S, g.Cols, g.Rows, g.Horizon, g.Depth), std::make_tuple(5, 220, 128, 51, 77));
  // The pit's width is the smaller of 140.8 and 130.9, cut to 130. Its height is 46.2 cut to 46,
  // and the left margin is (220 - 130) / 2 = 45.
  EXPECT_EQ(std::tie(g.C, g.E, g.D), std::make_tuple(130, 46, 45));
  EXPECT_EQ(DigSiteScene::Stratum(g, 7, 0), 51);
  EXPECT_EQ(DigSiteScene::Stratum(g, 7, 4), 128);
  // The boundary in the middle lies at 51 + 154 / 4 = 89, and its wave, once rounded, moves it by
  // at most one cell.
  for (int x = 0; x < 220; ++x) EXPECT_LE(std::abs(DigSiteScene::Stratum(g, x, 2) - (51 + 2 * 77 / 4)), 1);
  EXPECT_EQ(DigSiteScene::Shade(0xFF6A4A30u, 0), 0xFF6A4A30u);
  // Red shows the sum: 0x6A is 106, and 30 percent of the way to 20 gives 80.2, so 0x50. The
  // half-transparent input also comes out opaque.
  EXPECT_EQ(DigSiteScene::Shade(0x806A4A30u, 1), 0xFF503925u);
  for (auto [hour, phase] : std::vector<std::pair<int, int>>{{5, 2}, {6, 0}, {16, 0}, {17, 1}, {19, 1}, {20, 2}})
    EXPECT_EQ(DigSiteScene::PhaseOf(hour), phase) << hour;

  const std::array<uint32_t, 4> soil = {0xFFC08A5Au, 0xFFA0703Cu, 0xFF80542Cu, 0xFF5E3C20u};
  // Draws one frame at scene time 3 with the piece mask 0x3. The fossil painter is replaced by a
  // callback that checks mask and ghost colour and can note which kinds were asked for.
  auto draw = [&](QSizeF size, int hour, int kind, bool digging, double e, std::vector<int>* fossils = nullptr) {
    auto c = std::make_unique<RecordingCanvas>();
    DigSiteScene::Draw(
        *c, size, 3, hour, kind, 0x3, digging, e, soil,
        [fossils](Designs::Canvas&, int k, QRectF, std::optional<uint32_t> mask, double, uint32_t ghost) {
          EXPECT_EQ(mask, 0x3u);
          EXPECT_EQ(ghost, DigSiteScene::Ghost);
          if (fossils) fossils->push_back(k);
        });
    return c;
  };
  // A height of 9 is below the scene's minimum of 10, so not even the sky is drawn.
  EXPECT_TRUE(draw(QSizeF(1100, 9), 12, 0, false, -100)->drawn.empty());
  // Counts rectangles by colour and exact size. Alpha is masked off because stars and other cells
  // carry varying opacity.
  auto countCells = [](const RecordingCanvas& c, uint32_t rgb, QSizeF cell) {
    int n = 0;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Rect && d.fill && (*d.fill & 0x00FFFFFFu) == rgb && d.bounds.size() == cell) ++n;
    return n;
  };
  EXPECT_EQ(countCells(*draw(QSizeF(1100, 640), 20, 0, false, -100), 0xFFFFFF, QSizeF(5, 5)), 46) << "night stars";
  // The clouds at noon are white too, but their rows are many cells wide, so the exact 5 by 5 size
  // keeps them out of the count.
  EXPECT_EQ(countCells(*draw(QSizeF(1100, 640), 12, 0, false, -100), 0xFFFFFF, QSizeF(5, 5)), 0);
  EXPECT_EQ(countCells(*draw(QSizeF(1100, 640), 18, 0, false, -100), 0xFFD27A, QSizeF(15, 15)), 1) << "lantern";
  EXPECT_EQ(countCells(*draw(QSizeF(1100, 640), 12, 0, false, -100), 0xFFD27A, QSizeF(15, 15)), 0);
  // The digger's handle while digging, the tool at rest beside the pit otherwise.
  EXPECT_EQ(countCells(*draw(QSizeF(1100, 640), 12, 0, true, -100), DigSiteScene::Wood & 0xFFFFFF, QSizeF(10, 5)), 8);
  EXPECT_EQ(countCells(*draw(QSizeF(1100, 640), 12, 0, false, -100), DigSiteScene::Wood & 0xFFFFFF, QSizeF(45, 10)), 1);
  // The bucket needs room left of the pit: a narrow, high box has none.
  const auto narrow = DigSiteScene::Grid::Of(60, 400);
  EXPECT_LE(narrow.D, 10);
  EXPECT_EQ(countCells(*draw(QSizeF(60, 400), 12, 0, false, -100), DigSiteScene::Shade(0xFF8E979Fu, 0) & 0xFFFFFF,
                       QSizeF(6 * narrow.S, narrow.S)),
            0);
  // The find rises until 2.6 s, flies to the card until 3.6 s, then is gone.
  for (auto [e, shown] : std::vector<std::pair<double, bool>>{{0.3, true}, {2.0, true}, {3.0, true}, {3.7, false}}) {
    std::vector<int> fossils;
    draw(QSizeF(1100, 640), 12, 2, false, e, &fossils);
    EXPECT_EQ(fossils.size(), shown ? 1u : 0u) << e;
  }
}

TEST(PlantSill, SkyWallSunbeamAndTheCanFollowHourAndGrowth) {
  // On 600 by 400 the plant size is the smaller of 300 and 160, so the callback expects 160 in
  // every frame drawn through this helper.
  auto draw = [](int hour, double since, double* stage = nullptr) {
    auto c = std::make_unique<RecordingCanvas>();
    PlantSill::Draw(*c, QSizeF(600, 400), 5, hour, 2, since,
                    [stage](Designs::Canvas&, QPointF, double p, double st, double) {
                      EXPECT_DOUBLE_EQ(p, 160);
                      if (stage) *stage = st;
                    });
    // All pushed clips and rotations must be popped again when the frame ends, whichever branches
    // ran.
    EXPECT_EQ(c->depth, 0);
    return c;
  };
  EXPECT_EQ(*draw(5, -100)->drawn[0].fill, 0xFF141824u);
  EXPECT_EQ(*draw(6, -100)->drawn[0].fill, 0xFFF4EEE4u);
  EXPECT_EQ(*draw(19, -100)->drawn[0].fill, 0xFF141824u);
  // Finds the beam by its colour and returns its alpha, or -1 when there is none. An opacity of
  // 0.2 is read back as 51 and 0.28 as 71.
  auto beam = [](const RecordingCanvas& c) {
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Path && d.fill && (*d.fill & 0xFFFFFF) == 0xFFF0BE) return int(*d.fill >> 24);
    return -1;
  };
  EXPECT_EQ(beam(*draw(17, -100)), int(255 * 0.2));
  EXPECT_EQ(beam(*draw(12, -100)), int(255 * 0.28));
  EXPECT_EQ(beam(*draw(2, -100)), -1);
  // Both ends of the pour are included: the can is there at 0 and at exactly 4 seconds, and gone
  // at 4.01.
  for (auto [since, can] :
       std::vector<std::pair<double, bool>>{{-100, false}, {0, true}, {2, true}, {4, true}, {4.01, false}})
    EXPECT_EQ(draw(12, since)->FilledWith(0xFF6AA8D8u).empty(), !can) << since;
  double stage = -1;
  draw(12, -100, &stage);
  EXPECT_EQ(stage, 2);
  // A wide, low box keeps the plant's proportions: P = 0.4 H.
  RecordingCanvas wide;
  PlantSill::Draw(wide, QSizeF(1000, 200), 0, 12, 0, -100,
                  [](Designs::Canvas&, QPointF, double p, double, double) { EXPECT_DOUBLE_EQ(p, 80); });
}

// The stub is shared with the sill, so changing its growth here is what the next render sees. Time
// is set by hand to make the recorded start of a pour exact.
TEST(PlantSill, ARiseOfTheGrowthPoursAFallDoesNot) {
  Tests::KitApp();
  RecordsServices s;
  auto plant = std::make_shared<Tests::StubPlant>();
  plant->growth = 9;
  s.plant = plant;
  s.hour = [] { return 12; };
  // The growth must be set before this line: the constructor takes the current value as known, so
  // the 9 does not count as a rise.
  PlantSill sill(s);
  sill.resize(400, 300);
  EXPECT_EQ(sill.Growth, 9);
  EXPECT_EQ(sill.GrewAt, -100) << "opening never pours";
  RecordingCanvas c;
  plant->growth = 10;
  sill.Time = 7;
  sill.Render(c);
  EXPECT_EQ(sill.GrewAt, 7);
  EXPECT_EQ(plant->lastStage, 1);
  plant->growth = 4;
  sill.Time = 20;
  sill.Render(c);
  EXPECT_EQ(sill.GrewAt, 7);
  // A fall does not start a pour, yet it is remembered. The next rise is measured from 4, not from
  // the earlier 10.
  EXPECT_EQ(sill.Growth, 4);
}

// Checks the cap on one long step first, stepping by hand, and then the timer's behaviour as its
// window is shown, minimised, restored and hidden.
TEST(PlayClock, StepsAreCappedAndStopWhileMinimised) {
  Tests::KitApp();
  Tests::ScopedFakeClock clock;
  {
    PlayClock alone;  // its own top level: the clock always runs
    EXPECT_EQ(alone.Time, 2.5);
    // Two seconds pass before the first tick, which may add no more than 0.25. The second tick
    // follows with no time between and adds 0, so the excess is dropped and not paid out later.
    clock->Advance(2000);
    alone.Tick();
    alone.Tick();
    clock->Advance(40);
    alone.Tick();
    EXPECT_NEAR(alone.Time, 2.5 + 0.25 + 0 + 0.04, 1e-9);
  }
  QWidget window;
  auto* scene = new PlayClock(&window);
  window.resize(200, 100);
  window.show();
  ASSERT_TRUE(scene->Running());
  clock->Advance(500);
  // Half a second now counts in full, because the timer splits it into short steps that stay below
  // the cap.
  EXPECT_NEAR(scene->Time, 3.0, 1e-9);
  window.showMinimized();
  clock->Advance(600'000);
  EXPECT_NEAR(scene->Time, 3.0, 1e-9) << "ten minutes minimised";
  window.showNormal();
  clock->Advance(50);
  EXPECT_NEAR(scene->Time, 3.05, 1e-9);
  window.hide();
  EXPECT_FALSE(scene->Running());
  window.show();
  const int steps = scene->Steps();
  clock->Advance(500);
  // Ten steps in 500 ms means one every 50 ms. A second timer left running by the hide and show
  // would double the count.
  EXPECT_EQ(scene->Steps() - steps, 10) << "one timer after showing again";
  EXPECT_NEAR(scene->Time, 3.55, 1e-9);
}

TEST(PlayClock, RidgeSamplesEveryFourUnitsAndMovesWithItsOffset) {
  const auto pts = PlayClock::RidgePoints(QSizeF(10, 50), 20, 5, 0, 4, 90);
  std::vector<double> xs;
  for (auto p : pts) xs.push_back(p.x());
  // The first and last points are the bottom corners that close the shape. Between them the
  // samples go on to 12, past the width of 10, so the ridge reaches the right edge.
  EXPECT_EQ(xs, (std::vector<double>{0, 0, 4, 8, 12, 10}));
  EXPECT_EQ(pts.front(), QPointF(0, 50));
  EXPECT_EQ(pts.back(), QPointF(10, 50));
  for (size_t i = 1; i + 1 < pts.size(); ++i) EXPECT_TRUE(pts[i].y() <= 20 && pts[i].y() >= 15);
  const auto near = PlayClock::RidgePoints(QSizeF(200, 50), 20, 5, 0, 4, 80);
  const auto moved = PlayClock::RidgePoints(QSizeF(200, 50), 20, 5, 80, 4, 80);
  // Index 0 is a corner, so the first sample is index 1. Shifting by 80 units equals going 20
  // samples of 4 units further along the unshifted ridge.
  EXPECT_NEAR(moved[1].y(), near[1 + 20].y(), 1e-9) << "one period on is 80 units on";
  EXPECT_EQ(PlayClock::RidgePoints(QSizeF(200, 50), 20, 5, 0, 4, 80), near) << "repeatable";
}

// The moment remembers which event it saw last and the scene time at which it first saw it. The
// feed's clock stands still here, and age is made by passing a later wall time.
TEST(PlayScenes, NewestEventAtConstructionIsSeenAndStaleOnesDoNotAnimate) {
  int64_t now = 5'000'000;
  PlayFeed feed([&now] { return now; });
  feed.Push({{"kind", "fishing"}, {"fish", 3}});
  FeedMoment m(feed.LastFish());
  m.See(feed.LastFish(), 4.0, now + 1000);
  EXPECT_EQ(m.Start(), FeedMoment::None) << "taken as seen when the window opened";
  feed.Push({{"kind", "fishing"}, {"fish", 3}});
  m.See(feed.LastFish(), 6.0, now + 100);
  EXPECT_EQ(m.Start(), 6.0) << "an equal push is a new event";
  // Seeing the same event again at scene time 9 must not restart the animation, because scenes ask
  // on each frame.
  m.See(feed.LastFish(), 9.0, now + 200);
  EXPECT_EQ(m.Start(), 6.0);
  feed.Push({{"kind", "fishing"}, {"fish", 4}});
  m.See(feed.LastFish(), 12.0, now + 6000);
  // An event that is too old also clears the previous start, so the 6.0 from the earlier catch
  // does not linger.
  EXPECT_EQ(m.Start(), FeedMoment::None) << "six seconds old when first seen";

  // The lake's kind: the event's, else the biggest catch, else the first of the table.
  Play::Fish::FishLog log;
  log.Entries[7] = Play::Fish::FishEntry{1, 40.0};
  log.Entries[9] = Play::Fish::FishEntry{1, 20.0};
  // Kind 4 wins although the log has no entry for it. Once the event names the unknown 555, the
  // size 40 of kind 7 beats the 20 of kind 9.
  EXPECT_EQ(PlayLake::KindFor(feed.LastFish(), log).Id, 4);
  feed.Push({{"kind", "fishing"}, {"fish", 555}});
  EXPECT_EQ(PlayLake::KindFor(feed.LastFish(), log).Id, 7);
  EXPECT_EQ(PlayLake::KindFor(std::nullopt, {}).Id, 1);
  // The meadow's kind: checked against the table; 0 without the sprite sheet.
  feed.Push({{"kind", "bug"}, {"n", 5}});
  EXPECT_EQ(PlayMeadow::KindFor(feed.LastBug(), LogOf({}), true), 5);
  EXPECT_EQ(PlayMeadow::KindFor(feed.LastBug(), LogOf({}), false), 0);
  feed.Push({{"kind", "bug"}, {"n", 4000}});
  // 4000 is not in the table, so the best bug of the log takes its place. With no event and an
  // empty log the answer is kind 1.
  EXPECT_EQ(PlayMeadow::KindFor(feed.LastBug(), LogOf({{KindsOfTier(2)[0], 3}}), true), KindsOfTier(2)[0]);
  EXPECT_EQ(PlayMeadow::KindFor(std::nullopt, LogOf({}), true), 1);
}

}  // namespace
}  // namespace Pylonar::UI
