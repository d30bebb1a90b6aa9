/*
 * Turns a time into one frame of a looping hunt. PhaseOf splits the time into a 30-second cycle
 * and the seconds within it, and the helpers for steps, turns, criticals, foes and sounds work
 * from that Phase and the state, so no fight progress is stored. DrawFight paints from the same
 * Phase, while DrawIdle paints the wait before a boss, and both only read the state. AdvSceneView
 * keeps what lasts between frames: its start tick, the last cue played and the repaint timer.
 */
#include "main/play/adventure/art/adv_scene.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "main/play/adventure/adv_boss.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_tower.h"
#include "main/play/adventure/art/adv_battle_scene.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_rest.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "platform/clock.h"

namespace Pylonar::Play {

namespace AdvScene {

namespace {
// Truncates twice to stay on whole art pixels: a height of 120 at scale 4 is 30 rows, 0.72 of that
// is 21.6, so row 21.
int GroundRow(double height, double s) { return static_cast<int>(static_cast<float>(static_cast<int>(height / s)) * 0.72f); }
}  // namespace

Phase PhaseOf(double t, int64_t clockMs, int64_t nowMs) {
  if (clockMs > 0) {
    // A heartbeat later than now counts as no time elapsed. With clock 1000 and now 36000, e is
    // 35, which gives cycle 1 at 5 s.
    const double e = static_cast<double>(std::max<int64_t>(0, nowMs - clockMs)) / 1000;
    const int cycle = static_cast<int>(e / 30);
    return {cycle, e - cycle * 30.0, true};
  }
  // floor keeps the seconds in range for a negative t, where a cast would not: -1 becomes cycle -1
  // at 29 s.
  const int cycle = static_cast<int>(std::floor(t / 30));
  return {cycle, t - cycle * 30.0, false};
}

// Steps last 1.8 s from 1.2 s on, so the fourteenth ends at 26.4 s. Before 1.2 s the result is
// negative, so TurnsDone counts nothing then.
double StepFraction(const Phase& p) { return std::fmod(p.Seconds - 1.2, 1.8) / 1.8; }

int StepOf(const Phase& p) { return static_cast<int>((p.Seconds - 1.2) / 1.8); }

// Three hero steps are followed by one foe step. The walk in and the time after step 13 also count
// as the hero's, so callers that need a real blow must check the seconds too.
bool IsHeroTurn(const Phase& p) {
  if (p.Seconds < 1.2) return true;
  return std::min(StepOf(p), 13) % 4 != 3;
}

int TurnsDone(const Phase& p, bool heroSide) {
  const int k = std::clamp(StepOf(p), 0, 13);
  const double f = StepFraction(p);
  int n = 0;
  // Earlier steps count in full, the current one only from 30 percent, just after the blow lands
  // at 25 percent, so a bar drops with the hit.
  for (int i = 0; i <= k; ++i)
    if ((i % 4 != 3) == heroSide && (i < k || f >= 0.3)) ++n;
  return n;
}

// Each cycle walks 3.7 s at 6 columns a second: 2.5 s at its end and 1.2 s at the start of the
// next. The early branch therefore continues the previous cycle's walk, and at 1.2 s both formulas
// give Cycle * 22.2, so the ground does not jump.
int WalkColumn(const Phase& p) {
  const double o = p.Seconds;
  if (o < 1.2) return static_cast<int>(((o + 2.5) + (p.Cycle - 1) * 3.7) * 6);
  const double w = o > 27.5 ? o - 27.5 : 0;
  return static_cast<int>((w + p.Cycle * 3.7) * 6);
}

// Unsigned arithmetic lets the products wrap, and the final mask clears the sign bit, so callers
// can use % on the result as an index or a percentage.
int32_t Mix(uint32_t x) {
  x *= 625341585u;
  x ^= x >> 15;
  x *= 739982445u;
  return static_cast<int32_t>((x ^ (x >> 12)) & 0x7FFFFFFFu);
}

// Hashing the cycle and step instead of drawing a random number keeps the answer fixed through a
// step, so the shake, damage text and sound agree. Steps stay below 17, so no two blows share a
// seed.
bool IsCrit(int heroClass, const Phase& p) {
  if (!IsHeroTurn(p)) return false;
  const int k = std::clamp(StepOf(p), 0, 13);
  const double chance = AdvData::ClassStats[static_cast<size_t>(std::clamp(heroClass, 0, 2))][4];
  return Mix(static_cast<uint32_t>(p.Cycle * 17 + k)) % 100 < static_cast<int>(100 * chance) + 4;
}

std::pair<int, bool> FoeOf(const AdvState& s, const Phase& p) {
  int foe = s.LastMonster;
  bool shiny = s.LastShiny;
  // On the heartbeat clock even cycles replay the previous foe, which exists only after a second
  // kill. Its shiny flag must switch along with it.
  if (p.Clocked && p.Cycle % 2 == 0 && s.Kills > 1) foe = s.PrevMonster, shiny = s.PrevShiny;
  if (shiny) {
    const int v = AdvSprites::VariantOf(foe);
    if (v >= 0) foe = v;
  }
  return {foe, shiny};
}

void DrawBar(Designs::Canvas& c, double x, double y, double width, double height, double fraction) {
  c.Fill(QRectF(x, y, width, height), Designs::Brush::Solid(0x55000000u));
  c.Fill(QRectF(x, y, width * std::clamp(fraction, 0.0, 1.0), height), Designs::Brush::Solid(BarColour));
}

// Steps use cue numbers 0 to 13, the kill 50 and the coin 51, plus 100 per cycle, so the kill in
// cycle 2 is 250. The caller must store the returned cue as `last`, or it sounds again on the next
// frame.
CueResult Cue(const AdvState& s, const Phase& p, int32_t last) {
  const double o = p.Seconds;
  int b;
  if (o >= 1.2 && o < 26.4) b = std::clamp(StepOf(p), 0, 13);
  else if (o >= 26.4 && o <= 26.9) b = 50;
  else if (o > 26.9 && o <= 27.5) b = 51;
  else return {};
  const int32_t cue = b + p.Cycle * 100;
  if (cue == last) return {};
  if (b == 50) return {true, cue, AdvSound::Sfx::Kill, 0.3};
  if (b == 51) return {true, cue, AdvSound::Sfx::Coin, 0.2};
  // The blow lands at a quarter of the step. Returning unplayed leaves `last` alone, so a later
  // frame of the same step can still sound it.
  if (StepFraction(p) < 0.25) return {};
  if (IsHeroTurn(p))
    return {true, cue, IsCrit(std::max(0, s.HeroClass), p) ? AdvSound::Sfx::Crit : AdvSound::Sfx::Hit, 0.25};
  return {true, cue, AdvSound::Sfx::Hurt, 0.25};
}

void DrawIdle(Designs::Canvas& c, const QRectF& r, const AdvState& s, bool light, double sc, double t) {
  const int zone = std::clamp(AdvBoss::BossZone(s), 0, 7);
  AdvSprites::DrawScene(c, r, zone, light, sc, 0, AdvScenery::Stars(s));
  const int W = static_cast<int>(r.width() / sc);
  const int g = GroundRow(r.height(), sc);
  const double groundY = r.y() + g * sc;
  const int cls = std::max(0, s.HeroClass);
  const double heroX = r.x() + 12 * sc;
  AdvScenery::DrawActivePet(c, r, s, heroX, g, sc, t, false, light, 1);
  AdvSprites::DrawShadow(c, heroX + 2 * sc, groundY + 1.5 * sc, 14 * sc, light);
  AdvHero::Draw(c, AdvHero::LookOf(&s, cls), 0, heroX, groundY - AdvHero::SpriteHeight(cls) * sc + sc, sc, false, false, 1, t);
  const Spr& boss = AdvData::Sprites().SpecialSheets.at(static_cast<size_t>(8 + zone));
  // Keeps at least 8 columns free to the right of the boss: with W 100 and a boss 34 wide, the
  // smaller of 58 and 55 puts it at column 55.
  const double x = r.x() + std::min(static_cast<double>(W - 8 - boss.Width), W * 0.55) * sc;
  const double squash = static_cast<int64_t>(t / 0.8) % 2 == 1 ? 0.97 : 1;
  AdvSprites::DrawShadow(c, x + sc, groundY + 2 * sc, (boss.Width - 2) * sc, light);
  AdvSprites::DrawSheet(c, boss, x, groundY - boss.Height * sc + 2 * sc, sc, std::nullopt, false, 1, squash);
}

namespace {

uint32_t SecondColour(const AdvSprites::Cell& cell) {
  const std::string text = cell.palette ? *cell.palette : cell.sheet->Palette ? *cell.sheet->Palette : AdvData::DefaultPalette;
  const auto colours = AdvSprites::ParsePalette(text);
  return colours.size() >= 2 ? colours[1] : FoeFallback;
}

}  // namespace

void DrawFight(Designs::Canvas& c, const QRectF& r, const AdvState& s, bool light, double sc, double t, bool detail,
               const Phase& p) {
  int W = static_cast<int>(r.width() / sc);
  const int g = GroundRow(r.height(), sc);
  const double groundY = r.y() + g * sc;
  const double o = p.Seconds, f = StepFraction(p);
  const bool fighting = o >= 1.2 && o < 26.4;
  const bool heroTurn = IsHeroTurn(p);
  const bool walking = o < 1.2 || o > 27.5;
  const int cls = std::max(0, s.HeroClass);
  const auto& fig = AdvData::ClassStats[static_cast<size_t>(std::min(cls, 2))];
  // Only the numbers shown come from this figure; nothing here feeds back into the game.
  const double dmg = fig[0] * static_cast<double>(AdvEngine::PowerOf(s)) / 100;
  const bool crit = fighting && IsCrit(cls, p);
  const int bw = AdvHero::BodyWidth(cls), sh = AdvHero::SpriteHeight(cls);

  Designs::Pushed shake(c);
  double dx = 0;
  // The sign flips every 25 ms of t. The shift moves everything drawn below, and the backdrop
  // reaches 4 art pixels past each side so that a shift of 2 bares no edge.
  if (crit && f >= 0.25 && f <= 0.33) dx = static_cast<int64_t>(t * 40) % 2 == 1 ? -2 * sc : 2 * sc;
  shake.Transform(QTransform::fromTranslate(dx, 0));

  AdvSprites::DrawScene(c, r.adjusted(-4 * sc, 0, 4 * sc, 0), AdvScenery::SceneZone(s), light, sc, WalkColumn(p),
                        AdvScenery::Stars(s));
  if (detail) {
    AdvScenery::DrawPet(c, r, s, sc, g, light, W);
    // Narrowed only after DrawPet has used the full width, so the foe stands left of the
    // companion: 100 columns become 62.
    W = std::min(W, static_cast<int>(W * 0.62));
  }
  int heroFrame = 0;
  // The double remainder keeps the walking frame in 1 to 4 even when t is negative.
  if (walking) heroFrame = static_cast<int>(((static_cast<int64_t>(t * 6) % 4) + 4) % 4) + 1;
  else if (fighting && heroTurn) heroFrame = f < 0.12 ? 5 : f < 0.34 ? 6 : 0;

  double heroX = r.x() + 10 * sc;
  const double heroY = groundY - sh * sc + sc;
  const auto [foe, shiny] = FoeOf(s, p);
  const AdvSprites::Cell cell = AdvSprites::CellOf(foe);
  const int Sw = cell.sheet->Width, Sh = cell.sheet->Height;
  const double baseX = r.x() + (W - 12 - Sw) * sc;
  double foeX = baseX, foeAlpha = 1, squash = 1;
  bool heroFlash = false, foeFlash = false;
  if (o < 1.2) {
    // The foe closes in at the ground's own 6 columns a second, starting 7 columns out, so it
    // seems to stand still on moving ground.
    foeX = baseX + static_cast<int>((1.2 - o) * 6) * sc;
  } else if (o >= 26.4) {
    // Tenths of a second alternate between half opacity and nothing: 26.45 s shows the foe, 26.55
    // s does not.
    foeAlpha = o < 26.9 ? (static_cast<int>((o - 26.4) * 10) % 2 == 0 ? 0.5 : 0) : 0;
  } else if (fighting && !heroTurn) {
    // A step back, a lunge until 0.3, then rest. The hero's own blow below mirrors it, and both
    // hits land at 0.25, inside the lunge.
    foeX = baseX + (f < 0.12 ? sc : f < 0.3 ? -3 * sc : 0);
    if (f >= 0.25 && f <= 0.33) heroFlash = true, heroX -= 2 * sc;
  } else if (fighting) {
    heroX += f < 0.12 ? -sc : f < 0.3 ? 3 * sc : 0;
    if (f >= 0.25) {
      foeFlash = f <= 0.33;
      if (f <= 0.45) squash = 0.9, foeX = baseX + 2 * sc;
    }
  }
  AdvScenery::DrawActivePet(c, r, s, heroX, g, sc, t, walking, light, 1);
  const AdvHero::Look look = AdvHero::LookOf(&s, cls);
  AdvSprites::DrawShadow(c, heroX + 2 * sc, groundY + 1.5 * sc, 14 * sc, light);
  AdvHero::Draw(c, look, heroFrame, heroX, heroY, sc, false, heroFlash, 1, t);
  if (foeAlpha > 0) {
    AdvSprites::DrawShadow(c, foeX + sc, groundY + 1.5 * sc, (Sw - 2) * sc, light);
    AdvSprites::DrawSheet(c, *cell.sheet, foeX, groundY - Sh * sc + sc, sc, cell.palette, foeFlash, foeAlpha, squash);
    if (shiny) AdvSprites::DrawSpark(c, foeX + Sw * sc, r.y() + (g - Sh) * sc, sc, t);
  }
  const auto& art = AdvData::Sprites();
  if (fighting && heroTurn && f >= 0.12 && f < 0.3)
    AdvFx::DrawSwing(c, look, (f - 0.12) / 0.18, (bw - 1) * sc + heroX, heroY + sh * sc / 2, sc);
  if (fighting && f >= 0.25 && f < 0.45) {
    const double q = (f - 0.25) / 0.2;
    if (!heroTurn) AdvFx::DrawFrame(c, art.HitFrames, q, bw * sc + heroX, heroY + sh * sc / 2, sc, AdvFx::HeroHitPalette, 1);
    else
      AdvFx::DrawFrame(c, crit ? art.CritFrames : art.HitFrames, q, foeX + sc, r.y() + (g - Sh / 2.0) * sc, sc,
                       crit ? AdvFx::CritPalette : AdvFx::BossHitPalette, 1);
  }
  if (o < 26.5) {
    // Eleven hero turns empty the foe's bar exactly. The empty bar stays for 0.1 s after the last
    // blow.
    const int n = fighting ? TurnsDone(p, true) : o < 1.2 ? 0 : 11;
    DrawBar(c, baseX + Sw * sc * 0.1, std::max(r.y() + (g - Sh - 3) * sc, r.y() + 2 * sc), Sw * sc * 0.8, sc, 1 - n / 11.0);
  }
  // Each foe turn costs 12 percent, so three leave the bar at 0.64, and it is full again once the
  // fight is over.
  const int m = fighting ? TurnsDone(p, false) : 0;
  DrawBar(c, heroX + bw * sc * 0.1, std::max(r.y() + (g - sh - 3) * sc, r.y() + 2 * sc), bw * sc * 0.8, sc, 1 - 0.12 * m);
  if (fighting && f >= 0.25) {
    const double q = (f - 0.25) / 0.75;
    const double opacity = q <= 0.75 ? 1 : (1 - q) * 4;
    const int k = std::clamp(StepOf(p), 0, 13);
    if (!heroTurn) {
      // The roll spreads the hit from 0.85 to about 1.15 of 35 percent of dmg: with dmg 200 and a
      // roll of 50 it shows 70. At least 1 is shown.
      const int v = std::max(1, AdvRound(((Mix(static_cast<uint32_t>(p.Cycle * 5 + k)) % 100) * 0.3 / 100 + 0.85) * dmg * 0.35));
      const std::string text = "-" + std::to_string(v);
      AdvSprites::DrawText(c, text, heroX + bw * sc / 2 - AdvSprites::TextWidth(text, sc) / 2,
                           std::max(r.y() + (g - sh - 6) * sc - 4 * q * sc, r.y() + sc), sc, DamageColour, opacity);
    } else {
      const int v = std::max(1, AdvRound(((Mix(static_cast<uint32_t>(p.Cycle * 3 + k)) % 100) * 0.2 / 100 + 0.9) * dmg *
                                         (crit ? fig[5] : 1)));
      const std::string text = "-" + std::to_string(v) + (crit ? "!" : "");
      AdvSprites::DrawText(c, text, baseX + Sw * sc / 2 - AdvSprites::TextWidth(text, sc) / 2,
                           std::max(r.y() + (g - Sh - 8) * sc - 4 * q * sc, r.y() + sc), sc,
                           crit ? CritColour : 0xFFFFFFFFu, opacity);
    }
  }
  // Step 4 is a hero turn, and about one cycle in ten calls out a skill.
  if (fighting && StepOf(p) == 4 && Mix(static_cast<uint32_t>(p.Cycle * 13 + 7)) % 10 == 0) {
    std::vector<int> skills;
    for (int k = 0; k < 3; ++k)
      if (AdvSkills::Tier(s.HeroLevel, k) > 0) skills.push_back(k);
    // With no skill unlocked the remainder below would divide by zero.
    if (!skills.empty()) {
      const int skill = skills[static_cast<size_t>(Mix(static_cast<uint32_t>(p.Cycle * 11)) % static_cast<int>(skills.size()))];
      const std::string name = AdvNames::Skill(cls, skill, AdvSkills::Tier(s.HeroLevel, skill));
      AdvBattleScene::DrawShadowed(c, QString::fromStdString(name), heroX + bw * sc / 2,
                                   std::max(r.y() + (g - sh - 8) * sc - 6 * f * sc, r.y() + 16), 13, SkillCallColour,
                                   1 - f * f);
    }
  }
  if (o >= 26.4 && o <= 27.5) {
    const double u = (o - 26.4) / 1.1;
    const double cx = baseX + Sw * sc / 2, cy = r.y() + (g - Sh / 2) * sc;
    const int n = Mix(static_cast<uint32_t>(p.Cycle)) % 3 + 4;
    const uint32_t colour = SecondColour(cell);
    AdvFx::DrawFrame(c, art.BurstFrames, u / 0.6, cx, cy, sc, AdvSprites::HexRgb(colour), 1);
    const Designs::Brush puff = Designs::Brush::Solid(colour, 1 - u);
    for (int i = 0; i < n; ++i) {
      const double a = i * 6.283 / n + 0.4, d = u * 10 * sc;
      c.Fill(QRectF(cx + std::cos(a) * d, cy + std::sin(a) * d + u * u * 6 * sc, sc, sc), puff);
    }
    const double gx = cx + u * 14 * sc, gy = cy - u * 16 * sc;
    AdvSprites::DrawSheet(c, art.CoinSprite(), gx, gy, std::max(1.0, std::floor(sc * 0.5)), std::nullopt, false, 1 - 0.7 * u);
    // Mirrors the reward for display only; a shiny foe shows triple.
    double gold = s.InTower ? AdvTower::KillGold(s.Floor)
                            : AdvEngine::GoldPerKill(s.Zone, std::min(s.Stage, 9)) * AdvEngine::HuntFactor(s);
    if (shiny) gold *= 3;
    AdvSprites::DrawText(c, "+" + std::to_string(AdvRound(gold)), gx + 5 * sc, gy, std::max(1.0, std::floor(0.75 * sc)),
                         GoldColour, 1 - 0.5 * u);
  }
}

}  // namespace AdvScene

AdvSceneView::AdvSceneView(QWidget* parent) : QWidget(parent) {
  Now = [] { return Sys::TickMs(); };
  start_ = Now();
}

void AdvSceneView::Render(Designs::Canvas& c) {
  const int64_t now = Now();
  // The offset opens an unclocked scene 0.1 s before the first step.
  const double t = static_cast<double>(now - start_) / 1000 + 1.1;
  const QRectF r(0, 0, width(), height());
  const bool light = LightLook && LightLook();
  QPainterPath clip;
  clip.addRoundedRect(r, CornerRadius, CornerRadius);
  Designs::Pushed pushed(c);
  pushed.Clip(clip);
  if (BossWait) {
    AdvScene::DrawIdle(c, r, State, light, PixelScale, t);
  } else if (Live) {
    const AdvScene::Phase p = AdvScene::PhaseOf(t, Clock ? Clock() : 0, now);
    AdvScene::DrawFight(c, r, State, light, PixelScale, t, Detail, p);
    // A hidden view leaves lastCue_ untouched, so the current blow can still sound once the view
    // is shown.
    if (CueSounds && isVisible()) {
      const auto cue = AdvScene::Cue(State, p, lastCue_);
      if (cue.Played) {
        lastCue_ = cue.Cue;
        if (PlayCue) PlayCue(cue.Effect, cue.Volume);
      }
    }
  } else {
    AdvRest::Draw(c, r, State, light, PixelScale, t, Detail);
  }
}

void AdvSceneView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  Render(c);
}

void AdvSceneView::showEvent(QShowEvent*) {
  // Qt can send a show event to a widget already shown, and a second timer would double the
  // repaints.
  if (timer_) return;
  timer_ = new QTimer(this);
  timer_->setInterval(90);
  connect(timer_, &QTimer::timeout, this, [this] {
    QWidget* top = window();
    if (top && (top->isHidden() || top->isMinimized())) return;
    update();
  });
  timer_->start();
}

void AdvSceneView::hideEvent(QHideEvent*) {
  delete timer_;
  // Repainting and the next showEvent both read this pointer, so it must not outlive the timer.
  timer_ = nullptr;
}

}  // namespace Pylonar::Play
