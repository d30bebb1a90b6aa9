// The fish lake's frame, layer by layer, over the pixel toolbox.
#include <algorithm>
#include <cmath>

#include "main/base/whole_numbers.h"
#include "main/designs/art/bug_pixel.h"
#include "main/play/fish/art/fish_pixel.h"

namespace Pylonar::Play::Fish::FishPixel {

namespace BP = Designs::BugPixel;

namespace {

int Whole(double v) { return Base::SaturatingInt32(v); }
int Rnd(double v) { return BP::Round(v); }
// Takes nothing but an index, so stars, trees and reeds placed by it keep their spots from frame
// to frame without being stored.
float H01(int n) { return BP::Hash01(n); }

struct Colours {
  uint32_t highlight = BP::ParseColor("#FFFFFF");
  uint32_t starCross = BP::ParseColor("#AFC4FF");
  uint32_t halo = BP::ParseColor("#C8D4F8");
  uint32_t crater = BP::ParseColor("#D6D0B4");
  uint32_t birdDay = BP::ParseColor("#2E3A4A");
  uint32_t birdDusk = BP::ParseColor("#3A2230");
  uint32_t streak = BP::ParseColor("#FFE2B0");
  uint32_t pad = BP::ParseColor("#4E9A3E");
  uint32_t padShadow = BP::ParseColor("#2E5E2A");
  uint32_t flower = BP::ParseColor("#F6A6C8");
  uint32_t flowerHeart = BP::ParseColor("#FFE27A");
  uint32_t reed = BP::ParseColor("#5E8A3A");
  uint32_t cattail = BP::ParseColor("#6E4A2A");
  uint32_t rod = BP::ParseColor("#5A3E2A");
  uint32_t rodTip = BP::ParseColor("#E8E0D0");
  uint32_t bobber = BP::ParseColor("#E23A2E");
  uint32_t bobberShine = BP::ParseColor("#FF9A8A");
  uint32_t glow = BP::ParseColor("#FFD27A");
  uint32_t firefly = BP::ParseColor("#E8FF8A");
  uint32_t fireflyHalo = BP::ParseColor("#9AE85A");
};

const Colours& Col() {
  static const Colours c;
  return c;
}

// Width is in pixels, start and depth are fractions of the canvas, and dir is the swimming
// direction. Speed is doubled where it is used: 1.4 means 2.8 pixels a second.
struct Lane {
  float width, start, depth, speed;
  int dir;
};
constexpr Lane Lanes[4] = {{15, 0.12f, 0.7f, 1.4f, +1}, {24, 0.34f, 0.84f, 0.9f, -1}, {17, 0.78f, 0.74f, 1.2f, +1},
                           {26, 0.36f, 0.64f, 0.7f, -1}};
struct Cloud {
  float start, height;
  int length;
};
constexpr Cloud Clouds[3] = {{0.18f, 0.2f, 16}, {0.52f, 0.12f, 22}, {0.86f, 0.3f, 12}};
constexpr float Pads[3][2] = {{0.62f, 0.94f}, {0.7f, 0.97f}, {0.9f, 0.9f}};

// std::fmod keeps the sign of a, which would push things moving left off the canvas for good;
// Mod(-3, 40) gives 37 instead.
double Mod(double a, double m) {
  const double r = std::fmod(a, m);
  return r < 0 ? r + m : r;
}

}  // namespace

bool IsWide(const Px& c) { return c.Width > 1.4 * c.Height; }
int HorizonRow(const Px& c) { return Whole(c.Height * (IsWide(c) ? 0.5 : 0.47)); }
int PierLength(const Px& c) { return Whole(c.Width * (IsWide(c) ? 0.3 : 0.36)); }
int BobberColumn(const Px& c) { return Whole(c.Width * (IsWide(c) ? 0.6 : 0.68)); }

// The left 55 percent is a bank about 7 rows above the horizon, which the cubic term brings down
// to it at b; the rest is a strip 1 to 3 rows high. When b is 0, column 0 takes the second
// formula, so x / b does not divide by zero.
float ShoreRow(const Px& c, int horizon, int x) {
  const double b = Whole(0.55 * c.Width);
  if (x < b) return static_cast<float>(horizon - 7 + 2.5 * std::sin(0.11 * x) + 7 * std::pow(x / b, 3));
  return static_cast<float>(horizon - 2 + std::sin(0.2 * x));
}

void PaintClouds(Px& c, const Pal& pal, int horizon, float t, bool wide) {
  for (int i = 0; i < 3; ++i) {
    const Cloud& cl = Clouds[i];
    // The three clouds drift at 0.6, 0.8 and 1 pixel a second. The track is 30 longer than the
    // canvas and moved left by 15, so a cloud wraps around near the edges and not in mid-sky.
    const int x = Whole(Mod(cl.start * c.Width + (0.6 + 0.2 * i) * t, c.Width + 30)) - 15;
    const int y = Whole(horizon * cl.height);
    const int len = Whole(cl.length * (wide ? 1.4 : 1));
    for (int j = 0; j < 3; ++j)
      Disc(c, static_cast<float>(x + len * j / 3.0), static_cast<float>(y - (j == 1 ? 1 : 0)), j == 1 ? 3.6f : 2.6f,
           pal.Cloud, 1);
    FillRect(c, x - 2, y, x + len - 2, y + 1, pal.Cloud, 1);
    FillRect(c, x - 1, y + 3, x + len - 3, y + 3, pal.CloudShadow, 1);
  }
}

void PaintShore(Px& c, const Pal& pal, int horizon, bool wide) {
  for (int x = 0; x < c.Width; ++x) {
    const int top = Whole(horizon - 4 - 3 * std::sin(0.07 * x + 1) - 2 * std::sin(0.19 * x + 2));
    FillRect(c, x, top, x, horizon, pal.FarHill, 1);
  }
  for (int x = 0; x < c.Width; ++x) FillRect(c, x, Whole(ShoreRow(c, horizon, x)), x, horizon, pal.NearShore, 1);
  const int b = Whole(0.55 * c.Width);
  const int trees = wide ? 14 : 9;
  for (int i = 0; i < trees; ++i) {
    const int x = Whole(H01(i + 11) * b * 0.92 + 2);
    const float foot = ShoreRow(c, horizon, x) + 2;
    const int n = Whole(H01(i + 5) * 6 + 7);
    for (int j = 0; j < n; ++j) {
      const int row = Whole(foot - n + j);
      // The half-width grows over three rows and drops back at the next tier, which gives the
      // stepped outline of a fir: row 5 has 0.75 * 2.9, so 2, and row 6 has 0.75 * 1.8, so 1. The
      // top row is a single pixel.
      const int s = j == 0 ? 0 : Whole(0.75 * (j % 3 + 0.9 * (j / 3)));
      FillRect(c, x - s, row, x + s, row, pal.Tree, 1);
      if (s > 0) Plot(c, pal.SunX > 0.5f ? x + s : x - s, row, pal.TreeLight, 1);
    }
    Plot(c, x, Whole(foot), pal.Tree, 1);
    Plot(c, x, Whole(foot) + 1, pal.Tree, 1);
  }
}

void PaintPads(Px& c, const Pal& pal, float t) {
  const Colours& k = Col();
  const uint32_t pad = Shade(k.pad, pal.Light), shadow = Shade(k.padShadow, pal.Light);
  for (int p = 0; p < 3; ++p) {
    const int cx = Whole(Pads[p][0] * c.Width), cy = Whole(Pads[p][1] * c.Height);
    FillRect(c, cx - 3, cy, cx + 3, cy, pad, 1);
    FillRect(c, cx - 2, cy - 1, cx + 2, cy - 1, pad, 1);
    FillRect(c, cx - 2, cy + 1, cx + 2, cy + 1, shadow, 1);
    Plot(c, cx + 1, cy - 1, pal.Water[3], 1);
    if (p == 1) {
      // The floor of 0.7 keeps the flower bright in the phases whose light is lower.
      const float light = std::max(0.7f, pal.Light);
      Plot(c, cx, cy - 2, Shade(k.flower, light), 1);
      Plot(c, cx + 1, cy - 2, Shade(k.flowerHeart, light), 1);
    }
  }
  const uint32_t reed = Shade(k.reed, pal.Light), cattail = Shade(k.cattail, pal.Light);
  for (int i = 0; i < 9; ++i) {
    const double x = c.Width - 3 - 1.6 * i - 2 * H01(i);
    const int len = Whole(H01(i + 3) * 9 + 8);
    const double top = c.Height - len - 1;
    // The tip moves by the whole sway and the middle by half of it, while the root stays put.
    const double sway = 0.8 * std::sin(i + 1.2 * t);
    Polyline(c, {QPointF(x, c.Height - 1), QPointF(x + sway * 0.5, (c.Height - 1 + top) / 2), QPointF(x + sway, top)},
             reed, 1);
    if (i % 3 == 0)
      for (int d = 0; d < 3; ++d) Plot(c, Rnd(x + sway), Whole(top) + d, cattail, 1);
  }
}

// Paints the pier, the angler and the tackle, and returns the float's position, from which
// PaintScene places the leaping fish and its splash. anim has three cases: empty for a resting
// float, negative for the strike that pulls it 2 rows down, and 0 or more for the leap.
Bobber PaintPier(Px& c, const Pal& pal, int horizon, float t, std::optional<float> anim) {
  const Colours& k = Col();
  const int R = horizon;
  const int P = PierLength(c);
  // Deck and posts.
  FillRect(c, 0, R + 6, P, R + 6, pal.Pier[0], 1);
  FillRect(c, 0, R + 7, P, R + 8, pal.Pier[1], 1);
  FillRect(c, 0, R + 9, P, R + 9, pal.Pier[2], 1);
  for (int x = 4; x <= P; x += 6) Plot(c, x, R + 7, pal.Pier[2], 0.6f);
  for (int i = 0; i < 4; ++i) {
    // Whole-number division spreads the posts: a deck of 48 puts them at 2, 16, 31 and 46, the
    // last one's two columns still under the deck.
    const int x = i * (P - 4) / 3 + 2;
    FillRect(c, x, R + 9, x + 1, R + 21, pal.Pier[2], 1);
    for (int y = R + 22; y <= R + 26; ++y)
      for (int dx = 0; dx < 2; ++dx)
        if ((x + dx + y) % 2 == 0) Plot(c, x + dx, y, pal.Pier[2], 0.45f);
  }
  // The angler and the bait box.
  DrawSprite(c, Angler(), P - 11, R - 6, pal.Light, pal.Sky[2], (1 - pal.Light) * 0.3f);
  DrawSprite(c, BaitBox(), P - 20, R - 1, pal.Light);
  if (pal.Lantern) {
    FillRect(c, 7, R - 3, 7, R + 5, pal.Pier[2], 1);
    DrawSprite(c, Lantern(), 6, R - 8, 1);
    for (float r : {9.f, 7.f, 5.f, 3.f}) Disc(c, 8, static_cast<float>(R - 5), r, k.glow, 0.05f);
    for (int y = R + 10; y <= R + 22; y += 2) FillRect(c, 5, y, 10, y, k.glow, 0.18f);
  }
  // Rod.
  const int bob = Rnd(0.7 * std::sin(2 * t));
  std::vector<QPointF> rod;
  for (int i = 0; i <= 20; ++i) {
    const double m = i / 20.0;
    // bob is multiplied by m, so the hand end stays still at R + 3 while the tip moves up and
    // down.
    rod.emplace_back(P + 21 * m, R + 3 + (bob - 19) * m - 3 * std::sin(M_PI * m) + 3 * m * m);
  }
  Polyline(c, rod, k.rod, 1);
  const int tx = P + 21, ty = R + bob - 16;
  Plot(c, tx, ty, k.rodTip, 1);
  // Float and line.
  const bool strike = anim && *anim < 0;
  const int X = BobberColumn(c);
  const int Y = R + Whole(0.1 * c.Height) + Rnd(0.6 * std::sin(3 * t)) + (strike ? 2 : 0);
  std::vector<QPointF> line;
  for (int i = 0; i <= 24; ++i) {
    const double m = i / 24.0;
    // The line ends at Y - 3, the row of the float's top pixel, so both must change together.
    line.emplace_back(tx + m * (X - tx), ty + (Y - ty - 3) * m + 5 * std::sin(M_PI * m));
  }
  Polyline(c, line, pal.Line, 0.55f);
  for (double phase : {0.0, 0.5}) {
    double a = Mod(0.6 * t + phase, 1);
    // A strike squeezes the phase from 0..1 into 0.4..0.9, so the rings start out wider: 9 * a + 2
    // then begins at 5.6 and not at 2.
    if (strike) a = std::min(0.5 * a + 0.4, 0.99);
    Ring(c, static_cast<float>(X), static_cast<float>(Y + 1), static_cast<float>(9 * a + 2),
         static_cast<float>(2.5 * a + 1), k.highlight, static_cast<float>((1 - a) * 0.55));
  }
  // During the leap the float is left out; the fish takes its place.
  if (!anim || strike) {
    FillRect(c, X - 1, Y - 2, X + 1, Y - 1, k.bobber, 1);
    Plot(c, X - 1, Y - 2, k.bobberShine, 1);
    FillRect(c, X - 1, Y, X + 1, Y, k.highlight, 1);
    Plot(c, X, Y - 3, k.highlight, 1);
  }
  return {X, Y};
}

// Paints strictly from back to front, as later layers cover earlier ones. The water goes over
// whatever the sun, the hills and the trees left below the horizon, the fish shadows go over the
// water, and the pads and the pier over the shadows. The leap and the fireflies come last. A null
// main leaves out the leaping fish together with its splash.
void PaintScene(Px& c, int phase, double time, std::optional<float> anim, const Px* main,
                const std::vector<const Px*>& companions) {
  const Colours& k = Col();
  phase = std::clamp(phase, 0, 3);
  const Pal& pal = Palette(phase);
  const int W = c.Width, H = c.Height;
  const bool wide = IsWide(c);
  const int R = HorizonRow(c);
  // Time is cut to tenths of a second, 3.27 to 3.2, so the scenery moves in small steps. The leap
  // follows anim and is not stepped here.
  const float t = static_cast<float>(std::floor(time * 10) / 10);
  const int B = Whole(0.55 * W);

  Gradient(c, 0, R, pal.Sky);
  // Stars.
  for (int v = 0; v < pal.Stars; ++v) {
    const int x = Whole(W * H01(v + 3));
    const int y = Whole(R * H01(v + 7) * (pal.Stars >= 20 ? 0.8 : 0.45));
    const float g = 0.5f + 0.5f * std::sin(2.1f * t + 1.7f * v);
    Plot(c, x, y, k.highlight, 0.6f * g + 0.35f);
    if (pal.Stars >= 21 && v % 9 == 0 && g > 0.7f)
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) Plot(c, x + dx, y + dy, k.starCross, 0.5f);
  }
  // Sun or moon.
  const float cx = W * pal.SunX, cy = R * (1 + pal.SunLift);
  // The size follows the canvas but is held between 0.7 and 1.6 times. At 160 x 100 the smaller
  // side is 140, so the factor is 140 / 108, about 1.3, times 1.3 for a wide picture.
  const float r = pal.SunRadius * (wide ? 1.3f : 1.f) * std::clamp(std::min<float>(W, 1.4f * H) / 108.f, 0.7f, 1.6f);
  if (pal.Moon) {
    Disc(c, cx, cy, r + 3, k.halo, 0.35f);
    Disc(c, cx, cy, r, pal.Sun, 1);
    // A disc in the sky's colour, shifted right and up, bites into the moon and leaves a crescent.
    Disc(c, cx + 3, cy - 2, r - 1, pal.Sky[1], 1);
    Disc(c, cx - 2, cy + 1, 1.2f, k.crater, 1);
  } else {
    Disc(c, cx, cy, r + 3, pal.Sun, 0.25f, R);
    Disc(c, cx, cy, r, pal.Sun, 1, R);
    Disc(c, cx - 1, cy - 1, 0.6f * r, pal.SunCore, 1, R);
  }
  PaintClouds(c, pal, R, t, wide);
  if (pal.Birds)
    for (int b = 0; b < 3; ++b) {
      const int x = Whole(Mod(3 * t + 6 * b + 0.3 * W, W));
      const int y = Whole(std::sin(2 * t + b) + 3 * b + 0.35 * R);
      // f flips four times a second. At 0 the outer wing pixels are a row above the body, at 1 the
      // inner ones are.
      const int f = Whole(b + 4 * t) % 2 != 0 ? 1 : 0;
      const uint32_t colour = phase == 1 ? k.birdDay : k.birdDusk;
      Plot(c, x, y, colour, 1);
      Plot(c, x - 1, y - f, colour, 1);
      Plot(c, x + 1, y - f, colour, 1);
      Plot(c, x - 2, y + f - 1, colour, 1);
      Plot(c, x + 2, y + f - 1, colour, 1);
    }
  PaintShore(c, pal, R, wide);
  // Water.
  FillRect(c, 0, R, W - 1, R, BP::Mix(pal.Sky.back(), pal.Sun, 0.5f), 1);
  Gradient(c, R + 1, H - 1, pal.Water);
  for (int x = 0; x < B; ++x) {
    // The bank's reflection is 4 rows deep at the left and thins to 1 towards B. Its first two
    // rows are filled, the deeper ones are a checkerboard.
    const int depth = std::max(1, Whole(4 - 4 * std::pow(static_cast<double>(x) / B, 3)));
    for (int y = R + 1; y <= R + depth; ++y)
      if (((x ^ y) & 1) == 0 || y < R + 3) Plot(c, x, y, pal.NearShore, 0.55f);
  }
  if (pal.Streaks)
    for (int s = 0; s < 4; ++s) {
      const int y = R + 2 + 3 * s;
      const int o = Whole(t * (1.5 + 0.4 * s) + 13 * s);
      for (int x = 0; x < W; ++x)
        if (Mod(o + x, 40) < 26) Plot(c, x, y, k.streak, 0.28f);
    }
  // The sun's path on the water.
  for (int i = 0; i < 60; ++i) {
    // The gaps between the rows widen towards the viewer: i 0 is at R + 2, i 10 at R + 19. Rows
    // don't move back up, so the loop can stop at the first one below the canvas.
    const int y = Whole(0.05 * i * i + 1.2 * i) + R + 2;
    if (y >= H) break;
    int n = std::max(1, Whole(H01(i) * 6 + (wide ? 1.4 : 1) * (14 - 0.3 * i) - 3));
    if (phase == 1) n = std::max(n / 3, 1);
    const int x = Whole(cx - (n / 2) + std::sin(i + 1.3 * t) * (1 + 0.12 * i));
    FillRect(c, x, y, x + n, y, pal.Reflex[static_cast<size_t>(i % 2)], std::max(0.95f - 0.025f * i, 0.18f));
  }
  if (phase == 1)
    for (int i = 0; i < 24; ++i) {
      const int x = Whole(W * H01(i + 40)), y = Whole(R + 3 + (H - R - 6) * H01(i + 80));
      if ((i + Whole(3 * t)) % 4 != 0) continue;
      Plot(c, x, y, k.highlight, 1);
      Plot(c, x - 1, y, k.highlight, 0.5f);
      Plot(c, x + 1, y, k.highlight, 0.5f);
    }
  // Fish shadows.
  const size_t lanes = std::min(companions.size(), static_cast<size_t>(wide ? 4 : 3));
  for (size_t i = 0; i < lanes; ++i) {
    const Px* sprite = companions[i];
    // A null sprite leaves its lane empty; the others keep theirs, because the lane goes by the
    // index.
    if (!sprite || sprite->Width <= 0) continue;
    const Lane& lane = Lanes[i];
    const double L = W + 2.0 * lane.width;
    // The track is two fish widths longer than the canvas, so there is a stretch outside the
    // picture for the wrap. With W 100 and lane 1 the track is 148: at t 3 p is 58, and 100
    // seconds later -122 wraps to 26.
    const double p = Mod(lane.width + W * lane.start + lane.dir * (t - 3) * lane.speed * 2, L);
    Blit(c, *sprite, static_cast<float>(p - lane.width / 2),
         static_cast<float>(H * lane.depth + lane.width * sprite->Height / static_cast<double>(sprite->Width) / 2),
         lane.width, 0, lane.dir > 0, pal.Underwater, 0.38f);
  }
  PaintPads(c, pal, t);
  const Bobber at = PaintPier(c, pal, R, t, anim);
  if (anim && *anim >= 0 && main) {
    const float a = *anim;
    // The fish leaps in a half sine, turning from -45 to 45 degrees. Halfway, on a canvas 100
    // high, it is level, 17 rows above the float and 7 columns to its right.
    Blit(c, *main, at.X + 2 + 10 * a, static_cast<float>(at.Y - std::sin(M_PI * a) * H * 0.17), 17, 90 * a - 45, true,
         std::nullopt, 1);
    for (int d = 0; d < 7; ++d)
      Plot(c, Rnd(at.X + (8 * a + 3) * std::cos(0.9 * d)),
           Rnd(at.Y - 1 + 10 * a * a - (10 * a + 6) * std::fabs(std::sin(1.17 * d))), k.highlight,
           std::max(0.9f - a, 0.f));
    Ring(c, static_cast<float>(at.X), static_cast<float>(at.Y + 1), 10 * a + 4, 3 * a + 1.5f, k.highlight, (1 - a) * 0.7f);
  }
  if (pal.Fireflies)
    for (int i = 0; i < 8; ++i) {
      // The base position lies in the left half; Mod brings a firefly that drifts past the left
      // edge back in on the right.
      const double x = Mod(0.5 * W * H01(i + 60) + 4 * std::sin(0.7 * t + i), W);
      const double y = 14 * H01(i + 70) + R - 2 + 2 * std::cos(i + 0.9 * t);
      const float g = 0.5f + 0.5f * std::sin(3 * t + 2 * i);
      Plot(c, Rnd(x), Rnd(y), k.firefly, 0.7f * g + 0.3f);
      Plot(c, Rnd(x + 1), Rnd(y), k.fireflyHalo, 0.2f * g);
    }
}

}  // namespace Pylonar::Play::Fish::FishPixel
