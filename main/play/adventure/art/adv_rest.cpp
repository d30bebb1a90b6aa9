/*
 * Draws the hero's rest by the campfire as a loop of six acts, together with the zone and pet
 * helpers of adventure scenes. Phase turns the running time into an act and the seconds within it,
 * and everything shown follows from that, so no state is kept between frames. Draw paints from
 * back to front: scene, pet, a hero passing behind the fire, glow and fire, then the act itself.
 * Positions are in sprite cells times the scale s, measured from the ground line.
 */
#include "main/play/adventure/art/adv_rest.h"

#include <algorithm>
#include <cmath>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/adv_tower.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_sprites.h"

namespace Pylonar::Play {

namespace AdvScenery {

// The tower wins over hunting, and hunting over the current zone; a negative HuntZone means no
// hunt.
int SceneZone(const AdvState& s) {
  if (s.InTower) return AdvTower::FloorZone(s.Floor);
  if (s.HuntZone >= 0) return std::clamp(s.HuntZone, 0, 7);
  return std::clamp(s.Zone, 0, 7);
}

std::optional<std::vector<uint32_t>> Stars(const AdvState& s) {
  const auto stars = AdvDeco::StarColors(s);
  if (!stars) return std::nullopt;
  return std::vector<uint32_t>(stars->begin(), stars->end());
}

// Leaves three cells free at the right: with 40 columns and a pet 10 wide it starts at column 27.
void DrawPet(Designs::Canvas& c, const QRectF& r, const AdvState&, double scale, int groundRow, bool light, int columns) {
  const Spr& pet = AdvData::Sprites().Singles[7];
  const double x = r.x() + (columns - pet.Width - 3) * scale;
  AdvSprites::DrawShadow(c, x, r.y() + groundRow * scale + 1.5 * scale, pet.Width * scale, light);
  AdvSprites::DrawSheet(c, pet, x, r.y() + groundRow * scale - pet.Height * scale + scale, scale);
}

void DrawActivePet(Designs::Canvas& c, const QRectF& r, const AdvState& s, double heroX, int groundRow, double scale,
                   double t, bool walking, bool light, double opacity) {
  // An index outside the pets means none is active, and nothing is drawn.
  if (s.ActivePet < 0 || s.ActivePet >= AdvState::PetCount) return;
  const Spr& pet = AdvData::Sprites().PetSprites.at(static_cast<size_t>(s.ActivePet));
  // The pet overlaps the hero's first column by one cell, but never leaves the scene on the left.
  const double x = std::max(r.x(), heroX - (pet.Width - 1) * scale);
  double bob = 0;
  // Walking hops a full cell, switching six times a second. Standing switches every 1.1 seconds by
  // half a cell rounded down, so at scale 1 it stays still. The shadow ignores the bob and remains
  // on the ground.
  if (walking) bob = static_cast<int64_t>(t * 6) % 2 == 1 ? scale : 0;
  else bob = static_cast<int64_t>(t / 1.1) % 2 == 1 ? std::floor(scale / 2) : 0;
  AdvSprites::DrawShadow(c, x, r.y() + groundRow * scale + 1.5 * scale, pet.Width * scale, light);
  const double top = groundRow * scale + r.y() - pet.Height * scale + scale - bob;
  AdvSprites::DrawSheet(c, pet, x, top, scale, std::nullopt, false, opacity);
  const int deco = AdvDeco::PlacedAt(s, 3);
  if (deco >= 0 && opacity > 0.01) {
    // A small collar in the decoration's colours.
    c.Fill(QRectF(x + 4 * scale, top + 5 * scale, 4 * scale, scale), Designs::Brush::Solid(AdvDeco::Color(deco, 0), opacity));
    c.Fill(QRectF(x + 5 * scale, top + 6 * scale, scale, scale), Designs::Brush::Solid(AdvDeco::Color(deco, 1), opacity));
  }
}

}  // namespace AdvScenery

namespace AdvRest {

// fmod keeps the sign of a negative time, hence the added Loop. The comparison is strict, so a
// time of exactly Acts[0] is already act 1 at 0 seconds.
std::pair<int, double> Phase(double time) {
  double e = std::fmod(time, Loop);
  if (e < 0) e += Loop;
  for (int a = 0; a < 6; ++a) {
    if (e < Acts[a]) return {a, e};
    e -= Acts[a];
  }
  // Reached only if the time left over outlasts all six acts, for instance through rounding.
  return {0, 0};
}

// Slow at both ends: 0.25 gives 0.15625 and 0.5 gives 0.5. The clamp holds the end position for
// values outside 0 to 1.
double Ease(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

namespace {

// Values shared by the acts during one Draw call. It is filled by position, so the field order
// must match the braces there, and it holds a reference to the canvas.
struct Painter {
  Designs::Canvas& c;
  AdvHero::Look look;
  double s, groundY, homeX, heroY, time;
  bool light;
  int bw, sw;

  // w is how many cells below the ground line the shadow lies; a larger one brings the hero nearer
  // to the viewer.
  void Shadow(double x, double w = 1.5) { AdvSprites::DrawShadow(c, x + 2 * s, groundY + w * s, 14 * s, light); }
  void Hero(int frame, double x, double y, bool mirror = false, double alpha = 1) {
    AdvHero::Draw(c, look, frame, x, y, s, mirror, false, alpha, time);
  }
  void Stand(double x, double dy = 0) {
    Shadow(x);
    Hero(0, x, heroY + dy);
  }
  // Sinks one cell during every second breath: with 1.8 the hero is up until 1.8 seconds and low
  // until 3.6.
  void Sit(double breath, double e) {
    Shadow(homeX);
    const bool low = static_cast<int64_t>(e / breath) % 2 == 1;
    Hero(7, homeX, heroY + (low ? s : 0));
  }
};

}  // namespace

void Draw(Designs::Canvas& c, const QRectF& rect, const AdvState& st, bool light, double s, double time, bool withPet) {
  // The scale is a divisor further down, so zero must not get past here.
  if (s <= 0) return;
  AdvSprites::DrawScene(c, rect, AdvScenery::SceneZone(st), light, s, 0, AdvScenery::Stars(st));
  // The ground lies at 72% of the whole rows that fit: a height of 180 at scale 2 has 90 rows, and
  // 64.8 is cut to row 64.
  const int g = static_cast<int>(static_cast<float>(static_cast<int>(rect.height() / s)) * 0.72f);
  const double groundY = rect.top() + g * s;
  if (withPet) AdvScenery::DrawPet(c, rect, st, s, g, light, static_cast<int>(rect.width() / s));
  const int cls = std::max(0, st.HeroClass);
  const int bw = AdvHero::BodyWidth(cls), sh = AdvHero::SpriteHeight(cls), sw = AdvHero::SpriteWidth(cls);
  // Centres the hero's body plus 16 cells for the fire beside it. With a pet the group moves to
  // 30% of the width, as the pet stands at the right.
  const double homeX = rect.left() + (withPet ? 0.3 : 0.5) * rect.width() - (bw + 16) * s * 0.5;
  const double heroY = groundY - sh * s + s;
  Painter p{c, AdvHero::LookOf(&st, cls), s, groundY, homeX, heroY, time, light, bw, sw};

  const Spr& fire = AdvData::Sprites().Singles[3];
  const auto firePalette = AdvDeco::RestPalette(st);
  const double fireX = homeX + s * (bw + 5);
  const double fireTop = groundY - fire.Height * s + 2 * s;
  const double fireCx = fireX + fire.Width * s * 0.5;

  const auto [a, e] = Phase(time);
  const double f = static_cast<int64_t>(time * 5) % 2 == 1 ? 0.85 : 1.0;
  // Steps through walking frames 1 to 4, six a second: at 0.5 seconds it is 1 + 3 = 4.
  const int walk = 1 + static_cast<int>(static_cast<int64_t>(time * 6) % 4);
  // The fire's flare in act 1: full at 3.6 seconds, half at 4.35 and gone at 5.1. It drives the
  // glow, the fire's opacity and the embers.
  const double b = a == 1 && e >= 3.6 && e <= 5.1 ? 1 - (e - 3.6) / 1.5 : 0;

  // The walk out of act 3 goes behind the fire.
  const double farD = (fire.Width + 3) * s + fireX - homeX;
  // Drawn before the fire so that the flames cover the hero. The 4 seconds of walking give the
  // factor 0.25.
  if (a == 3 && e >= 0.6 && e < 4.6) {
    const double x = homeX + Ease((e - 0.6) * 0.25) * farD;
    p.Shadow(x);
    p.Hero(walk, x, heroY, false, 0.85);
  }
  const double r = s * (10 + 6 * b);
  const double glowA = std::min(1.0, ((light ? 0.22 : 0.35) + 0.25 * b) * f);
  const uint32_t glowAlpha = static_cast<uint32_t>(glowA * 255);
  // The rim has the same colour with no alpha, so the glow fades out without changing its tint.
  const Designs::Brush glow = Designs::Brush::Radial({{0, glowAlpha << 24 | 0xFFB040u}, {1, 0x00FFB040u}});
  c.Disc(QPointF(fireCx, groundY - 3 * s), r, glow);
  AdvSprites::DrawSheet(c, fire, fireX, fireTop, s, firePalette, false, std::max(0.9, f) + 0.35 * b);
  if (b > 0) {
    for (int i = 0; i < 6; ++i) {
      // Six embers start 0.17 apart. Only the fraction of k is kept, so each rises 12 cells while
      // fading and then starts again. The term with 37 spreads them from 4 cells left to 1 cell
      // right.
      double k = 0.17 * i + (e - 3.6) * 1.4;
      k -= std::floor(k);
      c.Fill(QRectF(fireCx + ((37 * i) % 9 - 4) * s * k, fireTop - 12 * s * k, s, s),
             Designs::Brush::Solid(EmberColour, 1 - k));
    }
  }
  // A mirrored sprite has its extra columns on the left, so it is moved back by them to keep the
  // body in place.
  const double shift = (sw - bw) * s;
  switch (a) {
    case 0: {
      p.Sit(1.8, e);
      for (int i = 0; i < 3; ++i) {
        // The three letters are a third of the 3.3 second cycle apart. Each brightens to 0.9 in
        // the first 15% and then fades as it drifts up.
        const double k = std::fmod(1.1 * i + e, 3.3) / 3.3;
        const double o = std::clamp(0.9 * (k < 0.15 ? k / 0.15 : 1 - (k - 0.15) / 0.85), 0.0, 1.0);
        const double h = i == 0 ? 0.75 * s : 1.5 * s;
        const double x = homeX + 0.8 * bw * s + 2 * i * s + 4 * k * s, y = heroY - 10 * k * s;
        const Designs::Brush z = Designs::Brush::Solid(ZColour, o);
        // The letter Z on a 4 by 4 grid: top bar, two cells of the diagonal, bottom bar.
        c.Fill(QRectF(x, y, 4 * h, h), z);
        c.Fill(QRectF(x + 2 * h, y + h, h, h), z);
        c.Fill(QRectF(x + h, y + 2 * h, h, h), z);
        c.Fill(QRectF(x, y + 3 * h, 4 * h, h), z);
      }
      break;
    }
    case 1: {
      // Comes to 7 cells for any class, since fireX already lies the body's width plus 5 cells
      // from home.
      const double d = fireX - homeX - bw * s + 2 * s;
      double x = homeX;
      if (e < 0.5) {
        p.Stand(homeX);
      } else if (e < 2.5) {
        x = homeX + d * Ease((e - 0.5) * 0.5);
        p.Shadow(x);
        p.Hero(walk, x, heroY);
      } else if (e < 5.4) {
        x = homeX + d;
        p.Shadow(x);
        // Frame 6 covers 3.6 seconds, the moment the flare starts, and the stick below disappears
        // at that same time.
        p.Hero(e < 3.2 ? 5 : e < 3.8 ? 6 : 0, x, heroY);
      } else if (e < 7.6) {
        x = homeX + d * (1 - Ease((e - 5.4) / 2.2));
        p.Shadow(x - shift);
        p.Hero(walk, x - shift, heroY, true);
      } else if (e < 8.4) {
        p.Stand(homeX);
      } else {
        p.Sit(1.2, e);
      }
      if (e >= 0.5 && e < 3.6)
        c.Fill(QRectF(x + (bw - 1) * s, heroY + 9 * s, 4 * s, 1.5 * s), Designs::Brush::Solid(StickColour));
      break;
    }
    case 2:
      p.Sit(1.2, e);
      if (std::fmod(e, 1.6) < 0.35) AdvSprites::DrawPlus(c, homeX + (bw + 2) * s, heroY + 3 * s, s, TwinkleColour, 1, 0.7);
      break;
    case 3:
      // From 0.6 to 4.6 seconds no branch here applies, because the hero was already drawn behind
      // the fire.
      if (e < 0.6 || e >= 10.2) {
        p.Stand(homeX);
      } else if (e >= 4.6 && e < 6.2) {
        // The hero looks around: unmirrored at first, mirrored from 4.8 seconds and back again
        // from 5.6.
        const bool mirror = static_cast<int64_t>(e * 1.25) % 2 == 0;
        const double x = homeX + farD - (mirror ? shift : 0);
        p.Shadow(x);
        p.Hero(0, x, heroY, mirror);
      } else if (e >= 6.2) {
        // The way back passes in front: drawn after the fire, one cell lower and with a lower
        // shadow.
        const double x = homeX + farD * (1 - Ease((e - 6.2) * 0.25)) - shift;
        p.Shadow(x, 2.5);
        p.Hero(walk, x, heroY + s, true);
      }
      break;
    case 4:
      if (e >= 0.5 && e < 3.5) {
        p.Shadow(homeX);
        p.Hero(5, homeX, heroY - (e >= 1.0 && e < 3.0 ? s : 0));
      } else {
        p.Stand(homeX);
      }
      break;
    default: {
      p.Sit(1.2, e);
      const int phase = AdvSprites::DayPhase(light);
      // Phase 3 of the light look is treated like the dark one and gets the shooting star instead
      // of the cloud.
      if (light && phase != 3) {
        // The cloud drifts leftwards, from 1.05 of the width to -0.15 after 10 seconds, so it
        // starts and ends outside the scene.
        const double x = rect.left() + (1.05 - e / 10 * 1.2) * rect.width(), y = rect.top() + g * s * 0.18;
        const Designs::Brush cloud = Designs::Brush::Solid(0xFFFFFFFFu, 0.9);
        c.Fill(QRectF(x, y, 8 * s, 2 * s), cloud);
        c.Fill(QRectF(x + 2 * s, y - s, 4 * s, s), cloud);
      } else if (e >= 3.0 && e < 4.2) {
        const double q = (e - 3.0) / 1.2;
        // Five squares, the first being the head. Later ones trail up and to the right with alphas
        // 0.8, 0.6, 0.4 and 0.2, and the whole streak dims to half on its way.
        for (int i = 0; i < 5; ++i)
          c.Fill(QRectF(rect.left() + (0.85 - 0.55 * q) * rect.width() + i * s,
                        rect.top() + g * s * (0.25 * q + 0.12) - 0.5 * i * s, s, s),
                 Designs::Brush::Solid(0xFFFFFFFFu, (1 - i / 5.0) * (1 - 0.5 * q)));
      }
      break;
    }
  }
}

}  // namespace AdvRest
}  // namespace Pylonar::Play
