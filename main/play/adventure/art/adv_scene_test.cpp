/*
 * Checks the adventure pictures at chosen moments instead of letting time run. Small builders
 * supply a phase, a hero state and an image. Most drawing tests paint into a RecordingCanvas and
 * inspect the recorded shapes' position, opacity and order, while the last test renders real
 * images and looks at their pixels. The control runs on replaced clock functions, and the boss
 * stage is drawn from simulations with fixed seeds that must be advanced before the moment shown.
 */
#include "main/play/adventure/art/adv_scene.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/art/adv_battle_scene.h"
#include "main/play/adventure/art/adv_noon_test.h"
#include "main/play/adventure/art/adv_rest.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

struct Scenes : ::testing::Test, Tests::WithKitApp, AtLocalNoon {};

// The phase is unclocked, so FoeOf gives the last monster whatever the cycle.
AdvScene::Phase At(double seconds, int cycle = 0) { return {cycle, seconds, false}; }

// The two monsters differ and Kills is above 1, so a test can tell which one FoeOf picked. cls
// indexes Weapons directly and must be a valid class.
AdvState Hero(int cls) {
  AdvState s;
  s.HeroClass = cls;
  s.HeroLevel = 25;
  s.LastMonster = 3;
  s.PrevMonster = 7;
  s.Kills = 5;
  s.Weapons[static_cast<size_t>(cls)] = Item{0, cls, 2, 3, 200, 4, false};
  return s;
}

QImage Shot(int w, int h) {
  QImage shot(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so the fill is what gives Covered a known colour to
  // look for.
  shot.fill(0xFFFF00FFu);
  return shot;
}

QImage Render(int w, int h, const std::function<void(Designs::Canvas&)>& draw) {
  QImage shot = Shot(w, h);
  {
    // The inner block ends the painter before the image is returned, so nothing is still painting
    // on it.
    QPainter p(&shot);
    Designs::PainterCanvas c(p);
    draw(c);
  }
  return shot;
}

void Save(const QImage& shot, const char* name) {
  // The pictures are for looking at; the tests themselves rest on the pixels in memory.
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS "/") + name);
}

// No pixel keeps the fill colour: the scene covers its whole area.
bool Covered(const QImage& shot) {
  // Only an exact match counts as bare, so a pixel that was merely tinted by a translucent shape
  // passes.
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixel(x, y) == 0xFFFF00FFu) return false;
  return true;
}

TEST_F(Scenes, LoopArithmetic) {
  EXPECT_EQ(AdvScene::Mix(0), 0);
  // Criticals, damage numbers and skill calls all hang on this hash, so fixed values catch a
  // change that would alter every loop.
  EXPECT_EQ(AdvScene::Mix(1), 1005958898);
  EXPECT_EQ(AdvScene::Mix(17), 1592573981);
  // Steps 3, 7 and 11 are the foe's.
  for (int k = 0; k < 14; ++k) EXPECT_EQ(AdvScene::IsHeroTurn(At(1.2 + k * 1.8 + 0.9)), k % 4 != 3) << k;
  EXPECT_TRUE(AdvScene::IsHeroTurn(At(0.5)));
  // The bars at the end of the fight: 3 foe turns, 11 hero turns.
  EXPECT_EQ(AdvScene::TurnsDone(At(26.3), false), 3);
  // At 26.3 s step 13 is 94 percent done, so all 14 steps count and the two sides add up to 14.
  EXPECT_EQ(AdvScene::TurnsDone(At(26.3), true), 11);
  // A turn counts once it is 30 percent under way.
  EXPECT_EQ(AdvScene::TurnsDone(At(1.2 + 1.8 * 0.29), true), 0);
  EXPECT_EQ(AdvScene::TurnsDone(At(1.2 + 1.8 * 0.31), true), 1);
  // The ground moves only while walking, continuously across cycles.
  EXPECT_EQ(AdvScene::WalkColumn(At(10, 2)), static_cast<int>(2 * 3.7 * 6));
  // Cycle 0 ends at 2.49 * 6, column 14, and cycle 1 opens at 2.5 * 6, column 15, so one column is
  // the most the seam may show.
  EXPECT_LE(AdvScene::WalkColumn(At(0.0, 1)) - AdvScene::WalkColumn(At(29.99, 0)), 1);
  // Class 1 criticals: Mix(cycle x 17 + k) mod 100 below 16.
  for (int cycle = 0; cycle < 40; ++cycle) {
    // Half a second in is still step 0, so k drops out and the seed is just cycle * 17.
    const AdvScene::Phase p = At(1.2 + 0.5, cycle);
    EXPECT_EQ(AdvScene::IsCrit(1, p), AdvScene::Mix(static_cast<uint32_t>(cycle * 17)) % 100 < 16) << cycle;
  }
  EXPECT_FALSE(AdvScene::IsCrit(1, At(1.2 + 3 * 1.8 + 0.5))) << "never on a foe turn";
}

TEST_F(Scenes, PhaseFollowsTheHeartbeat) {
  // A clock of 0 must leave the tick unused, hence the arbitrary 99999.
  EXPECT_EQ(AdvScene::PhaseOf(1.1, 0, 99999), (AdvScene::Phase{0, 1.1, false}));
  // 35 s after the heartbeat is one full cycle and 5 s, whatever the first argument says.
  const auto p = AdvScene::PhaseOf(0, 1000, 36000);
  EXPECT_EQ(p.Cycle, 1);
  EXPECT_NEAR(p.Seconds, 5, 1e-9);
  EXPECT_TRUE(p.Clocked);
  const AdvState s = Hero(0);
  EXPECT_EQ(AdvScene::FoeOf(s, p).first, 3) << "an odd cycle shows the last monster";
  EXPECT_EQ(AdvScene::FoeOf(s, AdvScene::PhaseOf(0, 1000, 6000)).first, 7) << "an even one the one before";
  AdvState shiny = s;
  shiny.LastShiny = true;
  shiny.LastMonster = 10;
  // The pair holds the shiny variant's sprite number in place of monster 10, with the flag kept.
  EXPECT_EQ(AdvScene::FoeOf(shiny, p), std::make_pair(133, true));
}

TEST_F(Scenes, CuesSoundOncePerStepAfterTheBlowLands) {
  AdvState s = Hero(0);
  int32_t last = std::numeric_limits<int32_t>::min();
  std::vector<std::pair<int32_t, AdvSound::Sfx>> heard;
  // Steps of 0.09 s match the control's 90 ms repaint, so this hears what a shown view would play
  // over one whole cycle.
  for (double o = 0; o < 30; o += 0.09) {
    const auto cue = AdvScene::Cue(s, At(o, 2), last);
    if (!cue.Played) continue;
    // Handing the cue back is what silences the remaining frames of the same step.
    last = cue.Cue;
    heard.emplace_back(cue.Cue, cue.Effect);
  }
  ASSERT_EQ(heard.size(), 16u) << "14 blows, the kill and the coin";
  // Cycle 2 numbers its cues from 200, and index 3 is the foe's first turn, hence the hurt sound.
  EXPECT_EQ(heard[0].first, 200);
  EXPECT_EQ(heard[3].second, AdvSound::Sfx::Hurt);
  EXPECT_EQ(heard[14], std::make_pair(250, AdvSound::Sfx::Kill));
  EXPECT_EQ(heard[15], std::make_pair(251, AdvSound::Sfx::Coin));
  EXPECT_FALSE(AdvScene::Cue(s, At(1.2 + 1.8 * 0.2, 2), std::numeric_limits<int32_t>::min()).Played)
      << "before a quarter of the step the blow has not landed";
}

TEST_F(Scenes, FightFramesOnAFixedClock) {
  const AdvState s = Hero(1);
  const QRectF r(0, 0, 400, 120);
  auto shiftOf = [&](double o, int cycle) {
    RecordingCanvas c;
    AdvScene::DrawFight(c, r, s, false, 4, 10, false, At(o, cycle));
    EXPECT_EQ(c.depth, 0);
    // The backdrop is drawn first and spans the full width, so its left edge shows the shake
    // offset.
    return c.drawn.front().bounds.left();
  };
  // Find a critical cycle: its shake moves the backdrop by 2s at f in 0.25..0.33.
  int crit = 0;
  while (!AdvScene::IsCrit(1, At(1.2 + 0.5, crit))) ++crit;
  // 0.3 lies inside the shake window and 0.5 outside. The difference is 2 art pixels at scale 4,
  // so 8, with the sign left open because it depends on t.
  const double shaken = shiftOf(1.2 + 1.8 * 0.3, crit), still = shiftOf(1.2 + 1.8 * 0.5, crit);
  EXPECT_EQ(std::abs(shaken - still), 8);
  // The foe blinks at 0.5 between 26.4 and 26.9 and is gone after.
  auto foeImages = [&](double o) {
    RecordingCanvas c;
    AdvScene::DrawFight(c, r, s, false, 4, 10, false, At(o, 1));
    std::vector<double> opacities;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image && d.source.width() == 18) opacities.push_back(d.opacity);
    return opacities;
  };
  // 26.45 s falls in the first tenth, drawn at half opacity, and 26.55 s in the second, drawn not
  // at all.
  EXPECT_EQ(foeImages(26.45), std::vector<double>{0.5});
  EXPECT_TRUE(foeImages(26.55).empty()) << "blinked out";
}

// The control on a fixed clock: it repaints only while shown and sounds a cue only while visible.
TEST_F(Scenes, ControlRepaintsAndCuesOnlyWhileShown) {
  AdvSceneView view;
  int64_t now = 0;
  // Replacing Now does not reset the start tick taken in the constructor. The phase is unaffected
  // because Clock is above 0 and PhaseOf then ignores the view's own seconds.
  view.Now = [&] { return now; };
  view.Clock = [] { return int64_t{1000}; };
  view.State = Hero(0);
  view.Live = true;
  view.CueSounds = true;
  std::vector<AdvSound::Sfx> played;
  view.PlayCue = [&](AdvSound::Sfx effect, double) { played.push_back(effect); };
  view.resize(400, 120);
  // 3100 minus the heartbeat of 1000 is 2.1 s, past the quarter of the step at which a cue may
  // sound.
  now = 1000 + 1200 + 900;  // half way through the first blow
  RecordingCanvas hidden;
  // This must not use up the cue either, or the visible render below would stay silent.
  view.Render(hidden);
  EXPECT_TRUE(played.empty()) << "a scene that is not visible plays no cues";
  EXPECT_FALSE(view.Repainting());
  view.show();
  EXPECT_TRUE(view.Repainting());
  RecordingCanvas shown;
  view.Render(shown);
  // The second render falls in the same step, so lastCue_ has to hold it back.
  view.Render(shown);
  // Mix(0) is 0: the first blow of cycle 0 is a critical one.
  EXPECT_EQ(played, std::vector<AdvSound::Sfx>{AdvSound::Sfx::Crit}) << "once per step";
  EXPECT_EQ(shown.depth, 0);
  view.hide();
  EXPECT_FALSE(view.Repainting());
}

TEST_F(Scenes, RestLoop) {
  EXPECT_EQ(AdvRest::Phase(0), std::make_pair(0, 0.0));
  EXPECT_EQ(AdvRest::Phase(58), AdvRest::Phase(0));
  // The first act lasts 12 s, so second 12 already belongs to the next one.
  EXPECT_EQ(AdvRest::Phase(12), std::make_pair(1, 0.0));
  EXPECT_DOUBLE_EQ(AdvRest::Ease(0.5), 0.5);
  EXPECT_DOUBLE_EQ(AdvRest::Ease(2), 1);
  AdvState s;  // no hero yet: drawn as class 0
  auto heroLeft = [&](bool pet) {
    RecordingCanvas c;
    AdvRest::Draw(c, QRectF(0, 0, 400, 120), s, false, 4, 1, pet);
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image && d.source.width() == AdvHero::SpriteWidth(0)) return d.bounds.left();
    // -1 stands for no hero drawn, a value neither expected position can equal.
    return -1.0;
  };
  // The group is 34 art pixels wide, 136 at scale 4, so half of it puts the left edge at 200 - 68
  // = 132, and at 52 with the companion.
  EXPECT_EQ(heroLeft(false), 200 - (18 + 16) * 4 * 0.5) << "centred without the companion";
  EXPECT_EQ(heroLeft(true), 120 - (18 + 16) * 4 * 0.5) << "at 30 percent with it";
  RecordingCanvas a, b;
  AdvRest::Draw(a, QRectF(0, 0, 400, 120), s, false, 4, 3, false);
  // 61 is 58 + 3, the same moment one loop later. The sizes are asserted first so the index loop
  // cannot run past the shorter list.
  AdvRest::Draw(b, QRectF(0, 0, 400, 120), s, false, 4, 61, false);
  ASSERT_EQ(a.drawn.size(), b.drawn.size());
  for (size_t i = 0; i < a.drawn.size(); ++i) EXPECT_EQ(a.drawn[i].bounds, b.drawn[i].bounds) << i;
}

TEST_F(Scenes, BattleStageIntroAndWindUp) {
  using AdvBoss::Line;
  // Each entry starts with its time in ms and its kind: 6 opens a wind-up, 7 ends it, and the kind
  // 0 entry between them leaves it open.
  const std::vector<Line> lines = {{1000, 6, 1}, {1750, 0, 30}, {3000, 7, 99}, {5000, 6, 2}};
  EXPECT_EQ(AdvBattleScene::WindUpAt(lines, 999), -1);
  EXPECT_EQ(AdvBattleScene::WindUpAt(lines, 1750), 1000);
  EXPECT_EQ(AdvBattleScene::WindUpAt(lines, 3000), -1) << "the big attack ends the wind-up";
  // 6600 is exactly 1600 ms after 5000, so the limit itself still counts.
  EXPECT_EQ(AdvBattleScene::WindUpAt(lines, 6600), 5000);
  EXPECT_EQ(AdvBattleScene::WindUpAt(lines, 6601), -1) << "older than 1600 ms";

  auto sim = std::make_shared<BossSim>(0, 10, 350.0, 369, AdvRng(7), true, 2, 0, std::array<int, 3>{0, 0, 0});
  // The callback returns nothing, so the fight gets no settled result from it.
  AdvFight fight({sim, 2, 0, 10, 0}, [](const AdvBoss::Live&) { return std::nullopt; });
  const AdvState s = Hero(0);
  auto band = [&](double now) -> std::optional<uint32_t> {
    RecordingCanvas c;
    AdvBattleScene::Draw(c, 760, 260, {&s, &fight, "Boss", now, false});
    EXPECT_EQ(c.depth, 0);
    // The intro band is recognised by its exact rectangle, 28 percent of the height starting at 36
    // percent.
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Rect && d.bounds == QRectF(0, 260 * 0.36, 760, 260 * 0.28)) return d.fill;
    return std::nullopt;
  };
  EXPECT_EQ(band(-1400).value_or(1) >> 24, 0u) << "fully transparent at the start";
  EXPECT_EQ(band(-700).value_or(0) >> 24, static_cast<uint32_t>(std::lround(0.8 * 255)));
  EXPECT_FALSE(band(0)) << "no band once the fight runs";
  fight.Advance(5000);
  ASSERT_FALSE(sim->Result().has_value());
  // Results are worked out before they are shown: advancing to 5000 should bring the simulation to
  // about 5700, with under 200 ms of overshoot allowed.
  EXPECT_GE(sim->Time() * 1000, 5700) << "the simulation runs 700 ms ahead of the shown clock";
  EXPECT_LT(sim->Time() * 1000, 5900);
}

// The stage replays a real fight's log: a critical hit shakes it for 140 ms; after the end a won
// fight has no boss any more and a lost one shows the hero at half opacity.
TEST_F(Scenes, BattleStageFollowsTheLog) {
  const AdvState s = Hero(0);
  auto settled = [](const AdvBoss::Live& live) -> std::optional<AdvBoss::BossResult> {
    AdvBoss::BossResult r;
    r.Won = live.Sim->Won();
    return r;
  };
  auto frame = [&](const AdvFight& fight, double now) {
    RecordingCanvas c;
    AdvBattleScene::Draw(c, 760, 260, {&s, &fight, "Boss", now, false});
    EXPECT_EQ(c.depth, 0);
    return c;
  };
  // A fight (the first of a few seeds) with a critical hit that nothing follows for 150 ms.
  std::shared_ptr<BossSim> sim;
  AdvBoss::Line crit;
  bool found = false;
  for (uint64_t seed = 1; seed < 40 && !found; ++seed) {
    sim = std::make_shared<BossSim>(0, 30, 350.0, 369, AdvRng(seed), true, 0, 0, std::array<int, 3>{0, 0, 0});
    AdvFight probe({sim, 0, 0, 30, 0}, settled);
    // A time far past any end runs the whole fight, so the log is complete before it is searched.
    probe.Advance(1e9);
    const auto& lines = sim->Lines();
    // The gap of more than 150 ms matters because another hit inside it could still be shaking the
    // stage at 141 ms.
    for (size_t i = 0; i + 1 < lines.size() && !found; ++i)
      if (lines[i].Kind == 0 && lines[i].Flag && lines[i + 1].TimeMs > lines[i].TimeMs + 150) crit = lines[i], found = true;
  }
  ASSERT_TRUE(found);
  // A second fight over the same simulation, which the probe has already run, so its log holds the
  // line just chosen.
  AdvFight fight({sim, 0, 0, 30, 0}, settled);
  fight.Advance(1e9);
  ASSERT_TRUE(fight.Result().has_value());
  const double shaken = frame(fight, crit.TimeMs + 100).drawn.front().bounds.left();
  // At rest the backdrop starts at -12, so a shaken one must lie 6 to either side.
  EXPECT_EQ(std::abs(shaken + 12), 6);
  EXPECT_EQ(frame(fight, crit.TimeMs + 141).drawn.front().bounds.left(), -12) << "still after 140 ms";

  auto bossShown = [](const RecordingCanvas& c) {
    return std::any_of(c.drawn.begin(), c.drawn.end(),
                       [](const Drawn& d) { return d.kind == Drawn::Kind::Image && d.source.width() == 34; });
  };
  auto heroOpacity = [](const RecordingCanvas& c) {
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image && d.source.width() == AdvHero::SpriteWidth(0)) return d.opacity;
    return -1.0;
  };
  const double end = fight.EndTimeMs();
  EXPECT_TRUE(bossShown(frame(fight, end - 1)));
  // Written against Won, so the check holds for either outcome; the fight below then has to bring
  // the opposite one.
  EXPECT_EQ(bossShown(frame(fight, end + 1)), !fight.Won());
  EXPECT_EQ(heroOpacity(frame(fight, end + 1)), fight.Won() ? 1 : 0.5);

  auto losing = std::make_shared<BossSim>(0, 30, 60.0, 369, AdvRng(3), true, 0, 0, std::array<int, 3>{0, 0, 0});
  AdvFight lost({losing, 0, 0, 30, 0}, settled);
  lost.Advance(1e9);
  ASSERT_TRUE(lost.Result().has_value());
  // Without this both fights could end alike and one branch of the checks would go untested.
  ASSERT_NE(lost.Won(), fight.Won()) << "one fight of each outcome";
  EXPECT_EQ(bossShown(frame(lost, lost.EndTimeMs() + 1)), !lost.Won());
  EXPECT_EQ(heroOpacity(frame(lost, lost.EndTimeMs() + 1)), lost.Won() ? 1 : 0.5);
}

// A big attack can be dodged once, from the moment its wind-up shows.
TEST_F(Scenes, FightDodgesTheShownBigAttackOnce) {
  auto sim = std::make_shared<BossSim>(0, 30, 350.0, 369, AdvRng(5), true, 0, 0, std::array<int, 3>{0, 0, 0});
  AdvFight fight({sim, 0, 0, 30, 0}, [](const AdvBoss::Live&) { return std::nullopt; });
  // The clock moves in steps of 100 ms so the loop stops while the wind-up is still open, and the
  // 60000 bound ends it if none comes.
  double now = 0;
  while (!sim->WindingUp() && !sim->Result() && now < 60000) fight.Advance(now += 100);
  ASSERT_TRUE(sim->WindingUp()) << "zone 0's boss winds up big attacks";
  // The last entry of kind 6 is the open wind-up. Its own time is used below because the
  // simulation runs ahead of the shown clock.
  double windUp = -1;
  for (const auto& l : sim->Lines())
    if (l.Kind == 6) windUp = l.TimeMs;
  EXPECT_EQ(fight.PendingBigAttack(windUp - 1), -1) << "not before the wind-up is shown";
  EXPECT_FALSE(fight.TryDodge(windUp - 1));
  EXPECT_GE(fight.PendingBigAttack(windUp), 0);
  EXPECT_TRUE(fight.TryDodge(windUp));
  EXPECT_FALSE(fight.TryDodge(windUp)) << "the same attack is dodged only once";
}

TEST_F(Scenes, PicturesOfEveryScene) {
  AdvState s = Hero(0);
  s.Zone = 2;
  // 35 percent into the step is just past the shake window, so the corner pixel is unshifted sky,
  // while the hit effect and damage text are still in the picture.
  const QImage fight = Render(400, 120, [&](Designs::Canvas& c) {
    AdvScene::DrawFight(c, QRectF(0, 0, 400, 120), s, true, 4, 5, true, At(1.2 + 1.8 * 0.35));
  });
  Save(fight, "adventure-fight.png");
  EXPECT_TRUE(Covered(fight));
  EXPECT_EQ(fight.pixel(0, 0), AdvSprites::Palette(2, true).SkyTop) << "the desert's day sky";

  // 13 s is one second into the second act of the rest loop.
  const QImage rest = Render(400, 120, [&](Designs::Canvas& c) {
    AdvRest::Draw(c, QRectF(0, 0, 400, 120), s, false, 4, 13, true);
  });
  Save(rest, "adventure-rest.png");
  EXPECT_TRUE(Covered(rest));
  EXPECT_EQ(rest.pixel(0, 0), AdvSprites::Palette(2, false).SkyTop) << "the dark look's night";

  s.BossReady = true;
  const QImage wait = Render(400, 120, [&](Designs::Canvas& c) { AdvScene::DrawIdle(c, QRectF(0, 0, 400, 120), s, false, 3, 2); });
  Save(wait, "adventure-boss-wait.png");
  EXPECT_TRUE(Covered(wait));

  auto sim = std::make_shared<BossSim>(0, 30, 350.0, 369, AdvRng(11), true, 0, 0, std::array<int, 3>{0, 0, 0});
  AdvFight live({sim, 0, 0, 30, 0}, [](const AdvBoss::Live&) { return std::nullopt; });
  // Advanced to 3000 but drawn at 2300, so the log already covers the moment shown.
  live.Advance(3000);
  const QImage battle = Render(760, 260, [&](Designs::Canvas& c) {
    AdvBattleScene::Draw(c, 760, 260, {&s, &live, "Boss", 2300, false});
  });
  Save(battle, "adventure-battle.png");
  EXPECT_TRUE(Covered(battle));
}

}  // namespace
}  // namespace Pylonar::Play
