/*
 * Replays a simulated boss fight and paints any moment of it from the simulation's log of lines.
 * AdvFight::Advance ticks the simulation ahead of the display clock and settles the fight when a
 * result appears; Draw then takes the lines of the last 700 ms and turns their age into lunges,
 * flashes, effects and numbers. Draw keeps no state, so Advance has to reach a clock value before
 * that moment is painted. Line kinds steer the drawing: 0 and 1 are the hero's strikes, 2 and 7
 * blows at the hero, 6 starts a wind-up, 10 enrages the boss.
 */
#include "main/play/adventure/art/adv_battle_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QPainter>
#include <QPainterPath>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/ui.h"

namespace Pylonar::Play {

using Base::Lang;

using AdvBoss::Line;

namespace AdvFx {

// Enhancement is tested first, so a weapon at 10 or more gets the master colour whatever its
// rarity. Below that, rarity 0 is plain and anything above 4 shares the colour of 4.
std::string SwingPalette(const AdvHero::Look& look) {
  if (look.Enhance > 9) return MasterSwing;
  const int rarity = look.Rarities[0];
  if (rarity <= 0) return PlainSwing;
  return AdvSprites::HexRgb(AdvData::RarityColours[static_cast<size_t>(std::min(rarity, 4))]);
}

void DrawFrame(Designs::Canvas& c, const std::vector<Spr>& frames, double progress, double cx, double cy, double scale,
               const std::string& palette, double opacity) {
  // Progress outside 0 to 1 draws nothing, which lets callers pass a raw age and leave the start
  // and end of an effect to this test.
  if (progress < 0 || progress >= 1 || frames.empty()) return;
  const int n = static_cast<int>(frames.size());
  // With 4 frames, progress 0.6 gives 2.4 and picks frame 2.
  const Spr& f = frames[static_cast<size_t>(std::clamp(static_cast<int>(progress * n), 0, n - 1))];
  AdvSprites::DrawSheet(c, f, cx - f.Width * scale / 2, cy - f.Height * scale / 2, scale, palette + PaletteSuffix, false,
                        opacity, 1);
}

void DrawSwing(Designs::Canvas& c, const AdvHero::Look& look, double progress, double x, double y, double scale) {
  const auto& frames = AdvData::Sprites().SwingFrames;
  // DrawFrame centres its frame, so half a frame width is added to make x the left edge of the
  // swing.
  DrawFrame(c, frames, progress, x + frames[0].Width * scale / 2, y, scale, SwingPalette(look), 1);
}

void DrawHits(Designs::Canvas& c, const std::vector<Line>& recent, double now, const AdvHero::Look& look, double scale,
              double slashX, double slashY, QPointF impact) {
  const Line* last = nullptr;
  // The log runs in time order, so the last match is the newest blow; older ones lose their effect
  // as soon as it lands.
  for (const Line& l : recent)
    if (l.Kind == 0 || l.Kind == 1 || l.Kind == 2 || l.Kind == 7) last = &l;
  if (!last) return;
  const double u = (now - last->TimeMs) / 700;
  const auto& art = AdvData::Sprites();
  if (last->Kind == 2 || last->Kind == 7) {
    // The flag on kind 7 means the hero dodged, so no hit is shown on him.
    if (last->Kind == 7 && last->Flag) return;
    DrawFrame(c, art.HitFrames, u / 0.3, slashX + 2 * scale, slashY, scale, HeroHitPalette, 1);
    return;
  }
  // Dividing by 0.2 squeezes the swing into the first 140 ms of the 700. The impact starts 35 ms
  // in, lasts 210 ms and needs damage above 0, while the swing is drawn even for a strike that did
  // none.
  DrawSwing(c, look, u / 0.2, slashX, slashY, scale);
  if (last->Amount > 0)
    DrawFrame(c, last->Flag ? art.CritFrames : art.HitFrames, (u - 0.05) / 0.3, impact.x(), impact.y(),
              std::floor(scale * 3 * 0.5), last->Flag ? CritPalette : BossHitPalette, 1);
}

}  // namespace AdvFx

AdvFight::AdvFight(AdvBoss::Live live, std::function<std::optional<AdvBoss::BossResult>(const AdvBoss::Live&)> settle)
    : live_(std::move(live)), settle_(std::move(settle)) {}

int32_t AdvFight::EndTimeMs() const {
  const auto r = live_.Sim ? live_.Sim->Result() : std::nullopt;
  // An undecided fight reports the largest int32, so a test of the clock against the end time
  // stays false.
  return r ? r->TimeMs : 2147483647;
}

bool AdvFight::Won() const {
  const auto r = live_.Sim ? live_.Sim->Result() : std::nullopt;
  // False also while the fight is undecided; check for a result before reading it as a defeat.
  return r && r->Won;
}

void AdvFight::Advance(double nowMs) {
  if (!live_.Sim) return;
  // Normally the simulation runs 700 ms ahead of the clock. Once a wind-up begins it waits for the
  // clock to catch up, because a dodge must reach it before the blow is computed. At clock 5000, a
  // wind-up starting at 5500 holds it there until the clock passes 5500.
  BossSim& sim = *live_.Sim;
  while (!sim.Result() && (sim.WindingUp() ? sim.Time() * 1000 < nowMs : sim.Time() * 1000 < nowMs + 700)) sim.Tick();
  // Either result_ or failed_ is set by the first call that finds the fight ended, so settling
  // runs once and is not retried. This can happen before the screen reaches the end, which is why
  // Draw also compares EndTimeMs.
  if (sim.Result() && !result_ && !failed_) {
    result_ = settle_ ? settle_(live_) : std::nullopt;
    failed_ = !result_;
  }
}

// Gives the number of the big attack now winding up, or -1. Kind 6 lines carry that number in
// Amount, and the newest one counts only when the clock has reached it.
int AdvFight::PendingBigAttack(double nowMs) const {
  if (!live_.Sim || !live_.Sim->WindingUp()) return -1;
  const auto& lines = live_.Sim->Lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->Kind == 6) return it->TimeMs <= nowMs ? it->Amount : -1;
  return -1;
}

bool AdvFight::TryDodge(double nowMs) {
  const int a = PendingBigAttack(nowMs);
  // The order matters: Dodge() is called only for an attack already on screen and not yet dodged.
  // The number is stored after the simulation accepts, so a refused dodge can be tried again.
  if (a < 0 || dodged_.count(a) || !live_.Sim->Dodge()) return false;
  dodged_.insert(a);
  return true;
}

namespace AdvBattleScene {

QFont TextFont(double size) { return UI::Ui::FontOf(size, 700); }

namespace {
// Scales the colour's own alpha: 0xFF at opacity 0.55 becomes 140.
uint32_t WithOpacity(uint32_t colour, double opacity) {
  const double a = ((colour >> 24) & 0xFF) * std::clamp(opacity, 0.0, 1.0);
  return static_cast<uint32_t>(std::lround(a)) << 24 | (colour & 0xFFFFFFu);
}
}  // namespace

void DrawShadowed(Designs::Canvas& c, const QString& text, double cx, double bottom, double size, uint32_t colour,
                  double opacity) {
  const QFont font = TextFont(size);
  const QRectF box = Designs::PainterCanvas::BoxOf(text, font, QPointF(0, 0));
  // Text is placed by its centre, so the bottom edge is converted using the measured height.
  const double cy = bottom - box.height() / 2;
  c.Text(text, font, QPointF(cx + 1, cy + 1), WithOpacity(0xFF000000u, opacity * 0.55));
  c.Text(text, font, QPointF(cx, cy), WithOpacity(colour, opacity));
}

// Returns the start time of the wind-up visible at this moment, or -1. A kind 7 line at or after
// the start ends it.
double WindUpAt(const std::vector<Line>& lines, double now) {
  double w = -1;
  for (const Line& l : lines)
    if (l.Kind == 6 && l.TimeMs <= now) w = l.TimeMs;
  if (w < 0) return -1;
  for (const Line& l : lines)
    if (l.Kind == 7 && l.TimeMs >= w && l.TimeMs <= now) return -1;
  // Draw fills its warning bar in 1500 ms; the limit of 1600 lets a full bar stand briefly, then
  // drops a wind-up that no blow has ended.
  return now - w > 1600 ? -1 : w;
}

void DrawDodge(Designs::Canvas& c, const std::vector<Line>& recent, double now, double cx, double cy, double size,
               double scale) {
  const Line* last = nullptr;
  for (const Line& l : recent)
    if (l.Kind == 7 && l.Flag) last = &l;
  if (!last) return;
  const double a = (now - last->TimeMs) / 600;
  if (a > 1) return;
  const double r = size / 2;
  // The path starts exactly where the arc does, since arcTo would otherwise join the two points
  // with a line.
  QPainterPath arc(QPointF(cx + r * std::cos(-M_PI / 3), cy + r * std::sin(-M_PI / 3)));
  // Clockwise on screen from -60 to +60 degrees: Qt counts angles counter-clockwise.
  arc.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), 60, -120);
  const Designs::Pen pen = Designs::Pen::Of(SkillColor, 2 * scale, Designs::Pen::Cap::Flat, 1 - a);
  c.Path(arc, nullptr, &pen);
  DrawShadowed(c, QString::fromStdString(Lang::Tr("회피!")), cx, cy - r - 2 * scale - a * 4 * scale, 15, SkillColor,
               1 - a);
}

void DrawNumbers(Designs::Canvas& c, const std::vector<Line>& recent, double now, double scale, QPointF boss,
                 QPointF hero) {
  std::vector<const Line*> shown;
  // Kind 6 is left out because its Amount is an attack number, not damage.
  for (const Line& l : recent)
    if (l.Amount > 0 && l.Kind != 6) shown.push_back(&l);
  if (shown.size() > 3) shown.erase(shown.begin(), shown.end() - 3);
  for (size_t i = 0; i < shown.size(); ++i) {
    const Line& l = *shown[i];
    const double u = (now - l.TimeMs) / 700;
    // Opaque for the first 490 ms, then fading: u of 0.85 gives 0.5.
    const double opacity = u > 0.7 ? (1 - u) / 0.3 : 1;
    const bool bossHit = l.Kind == 2 || l.Kind == 7;
    // The exclamation mark is kept for the hero's critical hits, because the flag on a boss line
    // has another meaning.
    const std::string text = std::to_string(l.Amount) + (l.Flag && !bossHit ? "!" : "");
    const uint32_t colour = bossHit ? BossHitColor : l.Flag ? Highlight : l.Kind == 1 ? SkillColor : 0xFFFFFFFFu;
    const QPointF anchor = bossHit ? hero : boss;
    const double width = AdvSprites::TextWidth(text, 2 * scale);
    // Later numbers shift right by 3 pixels times the scale, so blows landing together stay
    // readable.
    const double x = i * 3 * scale + anchor.x() - width / 2;
    const double y = std::max(scale, anchor.y() - 8 * scale - u * 6 * scale);
    AdvSprites::DrawText(c, text, x, y, 2 * scale, colour, opacity);
  }
}

void DrawCaption(Designs::Canvas& c, const std::vector<Line>& recent, double now, int heroClass, int level, double x,
                 double y) {
  const Line* last = nullptr;
  for (const Line& l : recent)
    if (l.Kind == 1 || l.Kind == 3) last = &l;
  if (!last) return;
  const double f = (now - last->TimeMs) / 700;
  const int column = std::clamp(last->Skill, 0, 2);
  const std::string name = AdvNames::Skill(heroClass, column, AdvSkills::Tier(level, column));
  // The squared fade keeps the name bright for longer: halfway through it is still at 0.75. The
  // lower limit of 16 stops the rising text from leaving the top.
  DrawShadowed(c, QString::fromStdString(name), x, std::max(16.0, y - f * 10), 14, CaptionColor, 1 - f * f);
}

void Draw(Designs::Canvas& c, double W, double H, const Frame& fr) {
  if (!fr.Fight || !fr.Fight->Live().Sim) return;
  const AdvBoss::Live& live = fr.Fight->Live();
  const double now = fr.NowMs;
  const auto& lines = live.Sim->Lines();
  // The simulation runs ahead, so lines later than the clock must be left out or blows would show
  // early.
  std::vector<Line> recent;
  for (const Line& l : lines)
    if (l.TimeMs <= now && now - l.TimeMs < 700) recent.push_back(l);
  double dx = 0;
  if (!recent.empty()) {
    const Line& l = recent.back();
    // The newest line alone decides the shake, which flips between 6 and -6 every 30 ms for 140
    // ms.
    if (now - l.TimeMs < 140 && (l.Flag || l.Kind == 7 || (l.Kind == 1 && l.Amount > 0)))
      dx = static_cast<int64_t>(std::floor(now / 30)) % 2 == 0 ? 6 : -6;
  }
  const bool finished = fr.Fight->Result().has_value() && now >= fr.Fight->EndTimeMs();
  const int zone = std::clamp(live.Zone, 0, 7);
  {
    QPainterPath clip;
    clip.addRect(QRectF(0, 0, W, H));
    Designs::Pushed pushed(c);
    pushed.Clip(clip).Transform(QTransform::fromTranslate(dx, 0));
    // The scene is 12 pixels wider on both sides, so a 6 pixel shake uncovers no edge.
    AdvSprites::DrawScene(c, QRectF(-12, 0, W + 24, H), zone, fr.Light, 3, 0);
    // Ground height is counted in 3 pixel cells to keep sprites on the grid: a height of 260 gives
    // 86 cells, then 61, so the ground lies at 183.
    const int g = static_cast<int>(static_cast<float>(static_cast<int>(H / 3)) * 0.72f);
    const double groundY = g * 3;
    const int cls = std::clamp(live.HeroClass, 0, 2);
    const AdvHero::Look look = AdvHero::LookOf(fr.State, cls);
    const int bw = AdvHero::BodyWidth(cls), sh = AdvHero::SpriteHeight(cls);
    const Spr& boss = AdvData::Sprites().SpecialSheets.at(static_cast<size_t>(zone + 8));
    const int sw = boss.Width, shb = boss.Height;
    double heroX = 42, bossX = (static_cast<int>(W / 3) - 14 - sw) * 3.0;
    int heroFrame = 0;
    bool heroFlash = false, bossFlash = false;
    double squash = 1.0;
    // Offsets add up over the recent lines, so overlapping blows push a fighter further than one
    // does.
    for (const Line& l : recent) {
      const double u = (now - l.TimeMs) / 700;
      if (l.Kind == 0 || l.Kind == 1) {
        if (u < 0.15) heroX += 9, heroFrame = 6;
        if (u < 0.18 && l.Amount > 0) bossFlash = true, bossX += 6, squash = 0.93;
      } else if (l.Kind == 2 || l.Kind == 7) {
        if (u < 0.15) bossX -= l.Kind == 7 ? 27 : 12;
        // A dodged big attack still makes the boss lunge, but the hero neither flashes nor
        // recoils.
        if (u < 0.18 && !(l.Kind == 7 && l.Flag)) heroFlash = true, heroX -= 6;
      }
    }
    const double w = WindUpAt(lines, now);
    double b = 0;
    if (w >= 0) {
      b = std::clamp((now - w) / 1500, 0.0, 1.0);
      bossX += b * 9;
    }
    const bool defeated = finished && !fr.Fight->Won();
    AdvSprites::DrawShadow(c, heroX + 6, groundY + 4.5, 42, fr.Light);
    AdvHero::Draw(c, look, heroFrame, heroX, groundY - sh * 3 + 3, 3, false, heroFlash, defeated ? 0.5 : 1, 0);
    DrawDodge(c, recent, now, heroX + bw * 3 + 6, groundY - sh * 3 * 0.5, sh * 3 * 0.7, 3);
    const double bossCx = sw * 3 * 0.5 + bossX, bossTop = groundY - shb * 3 + 6, bossCy = bossTop + shb * 3 * 0.5;
    if (!(finished && fr.Fight->Won())) {
      // The whole log is searched, not just the recent lines, so the enraged glow stays until the
      // boss is gone.
      const bool enraged = std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.Kind == 10 && l.TimeMs <= now; });
      if (enraged) c.Disc(QPointF(bossCx, bossCy), sw * 3 * 0.75, Designs::Brush::Solid(DangerColor, std::sin(now / 120) * 0.08 + 0.16));
      if (w >= 0) c.Disc(QPointF(bossCx, bossCy), sw * 3 * (b * 0.25 + 0.6), Designs::Brush::Solid(DangerColor, 0.22));
      AdvSprites::DrawShadow(c, bossX + 3, groundY + 6, (sw - 2) * 3, fr.Light);
      AdvSprites::DrawSheet(c, boss, bossX, bossTop, 3, std::nullopt, bossFlash, 1, squash);
      // The newest line the clock has reached holds the current shield, even if it has already
      // left the recent lines.
      const Line* at = nullptr;
      for (const Line& l : lines)
        if (l.TimeMs <= now) at = &l;
      if (at && at->Shield > 0) {
        const double r = sw * 3 * 0.72;
        const Designs::Brush fill = Designs::Brush::Solid(SkillColor, 0.18);
        const Designs::Pen ring = Designs::Pen::Of(SkillColor, 4.5, Designs::Pen::Cap::Flat, 0.8);
        c.Ellipse(QRectF(bossCx - r, bossCy - r, 2 * r, 2 * r), &fill, &ring);
      }
      if (w >= 0) {
        const double e = sw * 3 * 1.1, left = bossCx - e / 2, top = bossTop - 15;
        c.Fill(QRectF(left, top, e, 7.5), Designs::Brush::Solid(0xFF000000u, 0.6));
        c.Fill(QRectF(left, top, e * b, 7.5), Designs::Brush::Solid(DangerColor));
        // The warning flickers, dimming in each odd tenth of the wind-up, so it changes every 150
        // ms.
        DrawShadowed(c, QString::fromStdString(Lang::Tr("강한 공격이 온다!")), bossCx, top - 6, 16, WarningColor,
                     static_cast<int>(b * 10) % 2 == 1 ? 0.75 : 1);
      }
    }
    AdvFx::DrawHits(c, recent, now, look, 3, (bw - 1) * 3 + heroX, groundY - sh * 3 * 0.5, QPointF(bossX + 6, bossCy));
    DrawNumbers(c, recent, now, 3, QPointF(bossCx, (g - shb - 2) * 3.0), QPointF(heroX + bw * 3 * 0.5, (g - sh - 4) * 3.0));
    DrawCaption(c, recent, now, cls, live.Level, heroX + bw * 3 * 0.5, (g - sh - 12) * 3.0);
  }
  // The intro band lies outside the shaken block. It fades in from -1400 to -1100, holds, and
  // fades out from -300 to 0: at -150 its strength is 0.5.
  if (now < 0) {
    const double k = std::clamp(now < -1100 ? (now + 1400) / 300 : now > -300 ? now / -300 : 1.0, 0.0, 1.0);
    c.Fill(QRectF(0, H * 0.36, W, H * 0.28), Designs::Brush::Solid(IntroBand, k * 0.8));
    if (k > 0) c.Text(fr.BossName, TextFont(26), QPointF(W * 0.5, H * 0.5), WithOpacity(Highlight, k));
  }
}

}  // namespace AdvBattleScene

AdvBattleSceneView::AdvBattleSceneView(QWidget* parent) : QWidget(parent) { setFixedHeight(260); }

void AdvBattleSceneView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  // The values follow the field order of Frame. Both pointers are borrowed for this one paint.
  AdvBattleScene::Draw(c, width(), height(), {&State, Fight.get(), BossName, NowMs, Light});
}

}  // namespace Pylonar::Play
