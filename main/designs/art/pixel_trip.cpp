/*
 * Paints one frame of a travel scene onto a Px. Draw picks a palette by the hour, turns time into
 * tenths and speed into a factor, then hands over to the land, sea or air scene. Each scene paints
 * from back to front straight over earlier cells, so the order of its calls decides what hides
 * what. Nothing is kept between frames: moving things get their places from the time, and
 * scattered ones from a hash of their index. The palettes and fixed colours are shared constants.
 */
#include "main/designs/art/pixel_trip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "main/base/whole_numbers.h"
#include "main/designs/art/bug_pixel.h"

namespace Pylonar::Designs {

namespace {
using BugPixel::ParseColor;

// Cuts toward zero, so -0.5 becomes 0. NaN also gives 0, and huge values stop at the int range.
int Trunc(float x) { return Base::SaturatingInt32(double(x)); }
// Rounds to the nearest whole number with halves going up: 2.5 gives 3, -2.5 gives -2.
int Rnd(float x) { return BugPixel::Round(double(x)); }
float Hash(int n) { return BugPixel::Hash01(n); }
// A remainder that stays in 0..n − 1 also for negative counts (a clock before its start).
int Cycle(int k, int n) { return ((k % n) + n) % n; }

// The position in the table alone decides which field a colour reaches. A table with fewer than 32
// strings would still compile and end in null pointers, so count the entries when editing one.
TripPal PalOf(const std::array<const char*, 32>& t, float tint, bool night, bool day) {
  auto c = [&](int i) { return ParseColor(t[size_t(i)]); };
  TripPal p{};
  for (int i = 0; i < 7; ++i) p.Sky[size_t(i)] = c(i);
  p.Sun = c(7), p.SunRim = c(8), p.Glint = c(9);
  for (int i = 0; i < 3; ++i) p.Ground[size_t(i)] = c(10 + i);
  p.Water = c(13), p.Mound = c(14), p.MoundTop = c(15), p.Hill = c(16), p.HillTop = c(17), p.Tree = c(18);
  p.Grass = c(19), p.GrassTip = c(20), p.Detail = c(21), p.Stone = c(22), p.Cloud = c(23), p.CloudShade = c(24);
  p.CloudLight = c(25), p.Road = c(26), p.RoadEdge = c(27), p.Asphalt = c(28), p.Window = c(29), p.Dark = c(30);
  p.Light = c(31);
  p.Tint = tint, p.Night = night, p.Day = day;
  return p;
}

// The values index the array in Lit, so their order has to match the order of its palettes.
enum Lighting { DuskLight, DayLight, NightLight };

// Each lighting's sky (7), sun, rim, glint, ground (3), water, mound, mound top, hill, hill top,
// tree, grass, grass tip, detail, stone, cloud, cloud shade, cloud light, road, road edge,
// asphalt, window, dark, light.
const TripPal& Lit(Lighting which) {
  // Built on the first call and kept until the program ends, so the returned references stay
  // valid. The number after each table is Tint, the share by which vehicles fade toward Dark.
  static const std::array<TripPal, 3> pals = {
      PalOf({"#2B2D5C", "#4B3A78", "#7A4A86", "#B45C7E", "#E2786A", "#F5A062", "#FCC873",
              "#FFE9A8", "#FFB35C", "#FFD98A", "#7A5C6E", "#5E4A5E", "#453A4E", "#5A6A9A",
              "#6A5A66", "#8A7480", "#3E3650", "#5C4E6A", "#2E2A3E", "#3C4A3A", "#6A7A4E",
              "#1E1A28", "#8E7E88", "#E6B8A8", "#B48898", "#FFE0C8", "#6E5A54", "#9A8270",
              "#3E3A44", "#FFD27A", "#1A1622", "#FFE6C0"},
             0.12f, false, false),
      PalOf({"#4A9EE8", "#5AAAEE", "#6CB6F2", "#7EC2F4", "#92CCF6", "#A6D8F8", "#BCE4FA",
              "#FFF6C8", "#FFD84A", "#FFFFFF", "#8CC65A", "#78B24C", "#64A040", "#3E9AD8",
              "#9AB07A", "#B4C890", "#4E9A44", "#6CB85A", "#2E7A3A", "#4E9A3A", "#8ACC5A",
              "#1E3A2A", "#B8B0A4", "#FFFFFF", "#D2E2F0", "#FFFFFF", "#A88A66", "#C8AA82",
              "#4A4A52", "#FFF2B0", "#22262E", "#FFFFFF"},
             0, false, true),
      PalOf({"#070B1E", "#0A1026", "#0E162E", "#121C38", "#172242", "#1C2A4C", "#223256",
              "#F4F2D8", "#B8B89A", "#8A9AC8", "#1E2A3A", "#182232", "#121A28", "#16264A",
              "#2A3244", "#3A4458", "#142030", "#22304A", "#0C1622", "#18302A", "#2A4A3A",
              "#06080E", "#4A5064", "#3A4660", "#2A3450", "#56627E", "#2A2A34", "#3E3E4A",
              "#1C1C24", "#FFD46A", "#05070C", "#9AA8D0"},
             0.45f, true, false)};
  return pals[size_t(which)];
}

// Unlike the palettes these do not depend on the hour. The vehicles' colours are mixed toward Dark
// when drawn, and the two rail colours toward the road's.
const uint32_t CarriageBody = ParseColor("#3F7A4A"), CarriageStripe = ParseColor("#E8C65A"),
               CarriageRoof = ParseColor("#5A3A2A"), LocoBody = ParseColor("#2E3440"), LocoLower = ParseColor("#C23A30"),
               BoilerBand = ParseColor("#D8B04A"), HubColor = ParseColor("#B8BCC4"), RodColor = ParseColor("#D0D4DA"),
               SmokeShade = ParseColor("#A8ACB4"), SmokeLight = ParseColor("#E8EAEE"), RailA = ParseColor("#C8CCD2"),
               RailB = ParseColor("#8A8E96");
}  // namespace

const uint32_t PixelTrip::StarColor = ParseColor("#FFF2B0");
const uint32_t PixelTrip::LampColor = ParseColor("#FFE27A");

// Hours 5, 6 and 16 to 18 are dusk and 7 to 15 are day. Any other number, including one outside 0
// to 23, gives night.
const TripPal& PixelTrip::PalFor(int hour) {
  if (hour == 5 || hour == 6 || (hour >= 16 && hour <= 18)) return Lit(DuskLight);
  if (hour >= 7 && hour <= 15) return Lit(DayLight);
  return Lit(NightLight);
}

uint32_t PixelTrip::Mix(uint32_t a, uint32_t b, float t) { return BugPixel::Mix(a, b, t); }

// Takes x as a distance along a loop of n + 2 × margin cells and returns a column that starts at
// -margin, so x = 0 is not column 0. The second fmod brings negative distances back into the loop:
// x = -5, n = 100 and margin = 10 give 115 on a loop of 120, hence column 105. A margin at least
// as wide as the object hides it completely when it jumps from one side to the other.
int PixelTrip::Wrap(float x, int n, int margin) {
  const float c = float(n + 2 * margin);
  if (c <= 0) return -margin;
  return Rnd(std::fmod(std::fmod(x, c) + c, c) - float(margin));
}

float PixelTrip::Len(float a, float b) { return float(std::sqrt(double(a) * a + double(b) * b)); }

// Grows with the logarithm of the speed, so slow vehicles still move visibly: 80 gives about 0.78,
// and 800 or more gives 1. Raising the input to at least 2 keeps zero and negative speeds away
// from the logarithm.
float PixelTrip::SpeedFactor(int speed) {
  const float v = std::log(float(std::max(2, speed))) / std::log(800.0f) * 0.65f + 0.35f;
  return std::clamp(v, 0.3f, 1.0f);
}

// Both borders of a band come from the same formula, so rounding leaves no gap or overlap. For h =
// 50 the bands start at 0, 7, 14, 21, 28, 35 and 42, and the last ends at 50.
void PixelTrip::SkyBands(Px& c, const TripPal& p, int h) {
  for (int i = 0; i < 7; ++i) {
    const int y0 = h * i / 7, y1 = h * (i + 1) / 7;
    c.Fill(0, y0, c.Width, y1 - y0, p.Sky[size_t(i)]);
  }
  // Softens each border: half the cells in the last row of a band and a quarter in the row above
  // already take the next band's colour.
  for (int i = 0; i < 6; ++i) {
    const int b = h * (i + 1) / 7;
    for (int x = 0; x < c.Width; ++x) {
      if (x % 2 == 0) c.Set(x, b - 1, p.Sky[size_t(i + 1)]);
      if (x % 4 == 1) c.Set(x, b - 2, p.Sky[size_t(i + 1)]);
    }
  }
}

// Star places depend only on the index, so stars twinkle without moving. Night spreads 40 over the
// top 80% of the sky, dusk 12 over the top 30%. Scenes call this before painting the sun and
// clouds, which then cover stars.
void PixelTrip::Stars(Px& c, const TripPal& p, int h, float time) {
  if (p.Day) return;
  const int n = p.Night ? 40 : 12;
  const float f = p.Night ? 0.8f : 0.3f;
  for (int i = 0; i < n; ++i) {
    if (!(std::sin(2.7f * float(i) + 3 * time) > -0.3f)) continue;
    c.Set(Trunc(Hash(i) * float(c.Width)), Trunc(Hash(i + 50) * float(h) * f) + 1, i % 4 == 0 ? 0xFFFFFFFFu : StarColor);
  }
}

// Returns the column of the centre, which the land and sea scenes pass to GroundBands so that the
// reflections lie below it.
int PixelTrip::SunMoon(Px& c, const TripPal& p, int h) {
  const float W = float(c.Width), H = float(c.Height);
  const bool wide = c.Width > 3 * c.Height;
  if (p.Night) {
    const int r = std::max(Trunc(0.075f * H), 4);
    const int cx = Trunc(W * (wide ? 0.8f : 0.24f)), cy = Trunc(H * (wide ? 0.12f : 0.2f));
    const float rf = float(r);
    // A crescent is what remains of the disc after a second one, 0.75 r wide and shifted right by
    // 0.55 r, is cut out. With r = 4, cell (-3, 0) is 5.2 from the shifted centre and stays, while
    // (1, 0) is 1.2 away and is left out.
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const float d = Len(float(dx), float(dy));
        if (d <= rf - 0.4f && Len(float(dx) - 0.55f * rf, float(dy)) > 0.75f * rf)
          c.Set(cx + dx, cy + dy, d < rf - 1 ? p.Sun : p.SunRim);
      }
    return cx;
  }
  if (p.Day) {
    const int r = std::max(Trunc(0.06f * H), 3);
    const int cx = Trunc(W * (wide ? 0.8f : 0.22f)), cy = Trunc(H * (wide ? 0.12f : 0.18f));
    const float rf = float(r);
    // The loop reaches two cells past the disc for a ring in a checkerboard pattern.
    for (int dy = -(r + 2); dy <= r + 2; ++dy)
      for (int dx = -(r + 2); dx <= r + 2; ++dx) {
        const float d = Len(float(dx), float(dy));
        if (d <= rf) c.Set(cx + dx, cy + dy, d < rf - 1 ? p.Sun : p.SunRim);
        else if (d <= rf + 2 && (dx + dy) % 2 == 0) c.Set(cx + dx, cy + dy, p.SunRim);
      }
    return cx;
  }
  const int r = std::max(Trunc(0.085f * H), 4);
  const int cx = Trunc(W * (wide ? 0.78f : 0.3f));
  const float rf = float(r);
  // At dusk only the upper half is painted, sitting on the horizon. Its lowest row is h, which the
  // scenes then cover with ground or water.
  for (int dy = -r; dy <= 0; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const float d = Len(float(dx), float(dy));
      if (d <= rf) c.Set(cx + dx, h + dy, d < rf - 1 ? p.Sun : p.SunRim);
    }
  // Dots on every second column form a shallow arc over the disc, dropping one row for every three
  // columns away from the middle.
  for (int i = -(r + 2); i <= r + 2; i += 2) c.Set(cx + i, h - r + std::abs(i) / 3 - 2, p.SunRim);
  return cx;
}

// (x, y) is the left end of the shaded bottom row, and the cloud rises five rows above it. The
// callers here pass widths of 12 or more; much narrower ones would lose the upper rows, because
// Fill drops empty widths.
void PixelTrip::Cloud(Px& c, const TripPal& p, int x, int y, int w) {
  const int q = Trunc(0.4f * float(w));
  c.Fill(x + 5, y - 5, q - 2, 1, p.CloudLight);
  c.Fill(x + 5, y - 4, q, 1, p.Cloud);
  c.Fill(x + 3, y - 3, w - 8, 1, p.Cloud);
  c.Fill(x + 1, y - 2, w - 3, 1, p.Cloud);
  c.Fill(x, y - 1, w, 1, p.Cloud);
  c.Fill(x + 1, y, w - 2, 1, p.CloudShade);
}

// top and bottom are fractions of the canvas height. On a very wide canvas they are pushed down to
// at least 0.32 and 0.42.
void PixelTrip::Clouds(Px& c, const TripPal& p, float top, float bottom, float time, float speed) {
  if (c.Width > 3 * c.Height) {
    top = std::max(top, 0.32f);
    bottom = std::max(bottom, top + 0.1f);
  }
  for (int i = 0; i < 3; ++i) {
    const int w = Trunc(12 * Hash(i + 3)) + 12;
    // Each cloud drifts left at its own rate, 0.6, 0.9 or 1.2 times speed. Its width serves as the
    // margin, so it is off the canvas when it wraps.
    const int x = Wrap(Hash(i + 7) * float(c.Width) - (0.6f + 0.3f * float(i)) * time * speed, c.Width, w);
    Cloud(c, p, x, Trunc((Hash(i + 11) * (bottom - top) + top) * float(c.Height)), w);
  }
}

// Splits rows a up to b into three colours. With a = 50 and b = 60 these are rows 50 to 53, 54 to
// 56 and 57 to 59. Every second row then gets a glint around column s.
void PixelTrip::GroundBands(Px& c, const TripPal& p, int a, int b, int s, float time) {
  for (int r = a; r < b; ++r)
    c.Fill(0, r, c.Width, 1, p.Ground[size_t(std::clamp(3 * (r - a) / std::max(b - a, 1), 0, 2))]);
  // The step is part of the hash's input, so the glints change length and place as time passes
  // instead of sliding.
  const int k = Trunc(8 * time);
  for (int r = a + 1; r < b; r += 2) {
    const float u = Hash(k + r), v = Hash(k + r + 3);
    // The room for a glint widens with the distance from the horizon, and the glint takes 40% to
    // 90% of it, but at least two cells.
    const int g = Trunc(0.9f * float(r - a)) + 2;
    const int m = std::max(Trunc((0.5f * v + 0.4f) * float(g)), 2);
    c.Fill(s - g / 2 + Trunc(3 * (u - 0.5f)), r, m, 1, p.Glint);
  }
}

// Two sine waves weighted 0.4 and 0.6 keep the skyline within b rows of a, while e shifts their
// phase so that layers differ. Each column is filled down to the canvas's bottom, covering what
// was there, so nearer layers have to come later.
void PixelTrip::Hills(Px& c, const TripPal&, int a, float b, float x, uint32_t fill, uint32_t edge, int e) {
  for (int i = 0; i < c.Width; ++i) {
    const float f = (float(i) + x) / 14;
    const int top = Rnd(float(a) - (0.4f * std::sin(2.1f * f + 2 * float(e)) + 0.6f * std::sin(f + float(e))) * b);
    c.Fill(i, top, 1, c.Height - top, fill);
    c.Set(i, top, edge);
  }
}

void PixelTrip::Birds(Px& c, const TripPal& p, float time, int a, uint32_t colour) {
  if (p.Night) return;
  const int beat = Trunc(8 * time);
  for (int i = 0; i < 3; ++i) {
    const int x = Wrap(0.1f * float(c.Width) + 6 * float(i) + 4 * time, c.Width, 10);
    // Adding the index to the beat makes neighbouring birds flap in opposite phase; wings are
    // level with the body or one row above.
    const int body = a + 2 * i + i % 2, wing = body - Cycle(beat + i, 2);
    c.Set(x - 1, wing, colour);
    c.Set(x, body, colour);
    c.Set(x + 1, wing, colour);
  }
}

// kind is the terrain number from TerrainOf, a the trunk's column, b the row at its foot and n the
// size. Terrain 3 is water and falls to the default branch.
void PixelTrip::Tree(Px& c, const TripPal& p, int kind, int a, int b, int n) {
  if (n <= 0) return;
  const int top = b - n, centre = a + n / 3;
  switch (kind) {
    case 0: {
      c.Fill(a, b - 3, 1, 3, p.Tree);
      // The crown's radius is at least 2. Its lowest row is b - 3, the top row of the trunk, so
      // the two always join.
      const int q = n / 3 < 3 ? 2 : n / 3;
      for (int dy = -q; dy <= q; ++dy)
        for (int dx = -q; dx <= q; ++dx)
          if (dx * dx + dy * dy <= q * q) c.Set(a + dx, b + dy - q - 3, p.Tree);
      c.Set(a - q + 1, b - q - 3, p.Detail);
      break;
    }
    case 1:
      for (int i = 0; i < n; ++i) {
        // One cell wide in the first two and last two rows, three in the upper part and two below
        // 55% of the height.
        const int w = i < 2 || i > n - 3 ? 1 : float(i) > 0.55f * float(n) ? 2 : 3;
        c.Fill(a - w / 2, top + i, w, 1, p.Tree);
        c.Set(a - w / 2, top + i, p.Detail);
      }
      break;
    case 2:
      // The trunk bends to the right as it rises, which is why the crown is centred at a + n / 3.
      // For n = 9 the last trunk cell is at a + 2 and the crown's middle at a + 3.
      for (int i = 0; i < n; ++i) c.Set(a + i * i / (3 * n), b - i, p.Tree);
      for (int i = 1; i <= 4; ++i) {
        c.Set(centre - i, top + i / 2, p.Tree);
        c.Set(centre + i, top + i / 2, p.Tree);
        c.Set(centre - i / 2, top - 1, p.Tree);
        c.Set(centre + i / 2 + 1, top + i / 3 - 1, p.Tree);
      }
      c.Set(centre, top - 1, p.Detail);
      break;
    case 4:
      for (int i = 0; i < n; ++i) {
        // Three tiers of width 1, 3 and 5, with every third row two cells wider for a ragged
        // outline. n = 9 gives 1, 1, 3, 3, 3, 5, 5, 5, 7.
        const int w = 2 * (3 * i / n) + 1 + (i % 3 == 2 ? 2 : 0);
        c.Fill(a - w / 2, top + i, w, 1, p.Tree);
        c.Set(a - w / 2, top + i, p.Detail);
      }
      break;
    default:  // water: no trees
      break;
  }
}

void PixelTrip::Grass(Px& c, const TripPal& p, float time, float speed) {
  for (int i = 0; i < 5; ++i) {
    const int n = Trunc(6 * Hash(i)) + 6;
    // A tuft has at most 11 blades, so a margin of 12 hides it fully before it wraps.
    const int e = Wrap(1.4f * Hash(i + 30) * float(c.Width) - time * speed, c.Width, 12);
    for (int j = 0; j < n; ++j) {
      // Blades are 2 to 5 cells high: the sine makes the middle of the tuft taller and every third
      // blade gets one more.
      const int g = Rnd(2 * std::sin(std::numbers::pi_v<float> * float(j) / float(n)) + 2 + (j % 3 == 1 ? 1 : 0));
      c.Fill(e + j, c.Height - g, 1, g, p.Grass);
      c.Set(e + j, c.Height - g, p.GrassTip);
    }
  }
}

// x is the left edge and g the row on which the wheels rest; the sprite's last row is g - Lift -
// 1. Without frames nothing is drawn, which also keeps Cycle from dividing by zero.
void PixelTrip::DrawRide(Px& c, const TripPal& p, const PixelTripArt::Ride& ride, int x, int g, float time,
                         float speed) {
  if (ride.Frames.empty()) return;
  const PixelTripArt::Sprite& f = ride.Frames[size_t(Cycle(Trunc(time * ride.Fps), int(ride.Frames.size())))];
  const int top = g - ride.Lift - f.Height;
  for (int i = 0; i < f.Height; ++i)
    for (int j = 0; j < int(f.Rows[size_t(i)].size()); ++j)
      if (const uint32_t ink = InkOf(f.Rows[size_t(i)][size_t(j)], p, ride)) c.Set(x + j, top + i, ink);
  // Quarter turns of the spoke mark, drawn clockwise from the top by the two offset tables below.
  const int spin = Cycle(Trunc(10 * time * speed), 4);
  const uint32_t hub = Mix(HubColor, p.Dark, p.Tint);
  for (const auto& w : ride.Wheels) {
    const int cx = x + w.X, cy = g - w.R, r = w.R;
    if (r < 2) {
      c.Fill(cx - 1, g - 1, 2, 1, p.Dark);
      continue;
    }
    // The extra 1 in the limit rounds small wheels: with r = 2 the cell (2, 1) is included and
    // only the four corners are left out.
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if (dx * dx + dy * dy <= r * r + 1) c.Set(cx + dx, cy + dy, p.Dark);
    c.Set(cx, cy, hub);
    const int k = r - 1;
    const int sx[4] = {0, k, 0, -k}, sy[4] = {-k, 0, k, 0};
    c.Set(cx + sx[spin], cy + sy[spin], hub);
  }
}

// Every part is placed relative to (x, b), with negative rows going up. The carriage takes columns
// 0 to 25, the cab starts at 28 and the boiler at 38. Later runs overwrite earlier ones, so
// stripes, edges and windows must follow the bodies they lie on.
void PixelTrip::DrawTrain(Px& c, const TripPal& p, int x, int g, float time) {
  auto dim = [&](uint32_t colour) { return Mix(colour, p.Dark, p.Tint); };
  const uint32_t body = dim(CarriageBody), stripe = dim(CarriageStripe), roof = dim(CarriageRoof),
                 loco = dim(LocoBody), lower = dim(LocoLower), band = dim(BoilerBand), hub = dim(HubColor),
                 rod = dim(RodColor), shade = Mix(SmokeShade, p.Dark, 0.8f * p.Tint),
                 light = Mix(SmokeLight, p.Dark, 0.8f * p.Tint), lamp = LampColor;
  const int tenth = Trunc(10 * time);
  // The train is lifted by one row during one tenth of a second in four; u moves the coupling rod
  // up and down every tenth.
  const int b = Cycle(tenth, 4) == 0 ? g - 1 : g, u = Cycle(tenth, 2);
  auto run = [&](int cx, int cy, int w, int h, uint32_t colour) { c.Fill(x + cx, b + cy, w, h, colour); };
  auto cell = [&](int cx, int cy, uint32_t colour) { c.Set(x + cx, b + cy, colour); };

  run(1, -13, 24, 1, p.Detail);
  run(0, -12, 26, 1, roof);
  run(0, -11, 26, 8, body);
  run(0, -5, 26, 2, stripe);
  run(0, -3, 26, 1, p.Dark);
  run(0, -11, 1, 8, p.Detail);
  run(26, -6, 2, 1, p.Dark);
  // One window is dimmed at a time, moving toward the rear every half second. The cycle has seven
  // steps for five windows, so for two of them all are lit.
  for (int i = 0; i < 5; ++i)
    run(5 * i + 3, -10, 3, 3, Cycle(Trunc(2 * time) + i, 7) == 0 ? Mix(p.Window, p.Dark, 0.35f) : p.Window);

  run(28, -16, 10, 1, p.Detail);
  run(28, -15, 10, 12, loco);
  run(30, -13, 5, 4, p.Window);
  run(28, -5, 10, 2, lower);

  run(38, -11, 17, 1, p.Detail);
  run(38, -10, 17, 6, loco);
  run(38, -6, 17, 2, lower);
  run(38, -8, 17, 1, band);

  run(40, -12, 3, 1, p.Dark);
  cell(41, -13, p.Dark);
  run(50, -15, 3, 4, p.Dark);
  run(49, -16, 5, 1, p.Dark);
  cell(49, -16, p.Detail);

  run(55, -9, 2, 6, lower);
  cell(56, -8, lamp);
  run(55, -3, 3, 1, p.Dark);
  cell(57, -4, p.Dark);
  cell(58, -2, p.Dark);
  run(27, -3, 30, 1, p.Dark);

  for (int w : {5, 20, 33, 42, 49}) {
    run(w - 2, -2, 5, 2, p.Dark);
    run(w - 1, -3, 3, 1, p.Dark);
    cell(w, -2, hub);
  }
  // Drawn after the wheels so that it lies over them, spanning the engine's wheels from 33 to 49.
  run(33, u - 2, 17, 1, rod);

  // Except by day, a beam widens by one row on each side every three columns. Close to the lamp
  // its core is solid, and the rest is a checkerboard that lets the background through.
  if (!p.Day)
    for (int i = 1; i <= 12; ++i)
      for (int j = -(i / 3) - 1; j <= i / 3 + 1; ++j) {
        if (std::abs(j) <= i / 6 && i < 8) cell(57 + i, j - 8, lamp);
        else if ((i + j) % 2 == 0) cell(57 + i, j - 8, p.Detail);
      }

  // Four puffs a quarter of a cycle apart move in steps of a sixth of a second. As h goes from 0
  // to 1 a puff drifts 24 cells back, rises 10 rows and grows: at h = 0.5 it is centred at (x +
  // 39, b - 23) with radius 2. The correction below keeps h in range for negative times.
  const float step = std::floor(6 * time) / 6;
  for (int k = 0; k < 4; ++k) {
    float h = std::fmod(0.25f * float(k) + 0.5f * step, 1.0f);
    if (h < 0) h += 1;
    const int s = h < 0.3f ? 1 : h < 0.65f ? 2 : 3;
    const int px = Rnd(float(x) + 51 - 24 * h), py = Rnd(float(b) - 18 - 10 * h);
    for (int dy = -s; dy <= s; ++dy)
      for (int dx = -s; dx <= s; ++dx)
        if (dx * dx + dy * dy <= s * s + 1)
          c.Set(px + dx, py + dy, dy >= s - 1 && s >= 2 && dx * dx < s ? shade : light);
  }
}

// The top is flat up to w + 2 columns from the centre, then falls by 0.4 rows per column, six rows
// at the outer end. Columns whose top would reach row f are left as they are.
void PixelTrip::Mound(Px& c, const TripPal& p, int centre, int w, int a, int f) {
  for (int i = centre - w - 16; i <= centre + w + 16; ++i) {
    const int e = std::abs(i - centre);
    const int top = a + Rnd(0.4f * float(std::max(0, e - w - 2)));
    if (top >= f) continue;
    c.Fill(i, top, 1, f - top, p.Mound);
    c.Set(i, top, p.MoundTop);
  }
}

void PixelTrip::DrawLandmark(Px& c, const TripPal& p, std::string_view city, int centre, int base, int floor) {
  const PixelTripArt::Sprite* s = PixelTripArt::LandmarkOf(city);
  if (!s) return;
  // The sprite's last row lands on row a. Taking at least its own height keeps the top on the
  // canvas when the horizon is too high for it.
  const int a = std::max(base, s->Height);
  Mound(c, p, centre, s->Width / 2, a, floor);
  for (int i = 0; i < s->Height; ++i)
    for (int j = 0; j < int(s->Rows[size_t(i)].size()); ++j) {
      // Characters without a case keep ink at 0, and their cells show the mound or the sky behind.
      uint32_t ink = 0;
      switch (s->Rows[size_t(i)][size_t(j)]) {
        case '#':
        case 'k': ink = p.Stone; break;
        case '+': ink = p.Detail; break;
        case 'W': ink = p.Light; break;
        case 'o': ink = p.Window; break;
        case '~': ink = p.Ground[0]; break;
        default: break;
      }
      if (ink) c.Set(centre - s->Width / 2 + j, a - s->Height + 1 + i, ink);
    }
}

// The place of departure slides out to the left during the first quarter of the trip, and the
// destination comes in from the right from 0.6 on. With W = 100 and a sprite 20 wide, the first
// moves from 50 to -12 and the second from 112 to 50. The null checks come first because the
// sprite's width is needed for the path.
void PixelTrip::Landmarks(Px& c, const TripPal& p, std::string_view from, std::string_view to, float progress,
                          int base, int floor) {
  const float W = float(c.Width);
  if (progress < 0.25f)
    if (const auto* s = PixelTripArt::LandmarkOf(from)) {
      const float w = float(s->Width);
      DrawLandmark(c, p, from, Rnd(W / 2 + 4 * progress * (-w / 2 - 2 - W / 2)), base, floor);
    }
  if (progress >= 0.6f)
    if (const auto* s = PixelTripArt::LandmarkOf(to)) {
      const float e = float(s->Width) / 2 + W + 2;
      DrawLandmark(c, p, to, Rnd((W / 2 - e) * (progress - 0.6f) / 0.4f + e), base, floor);
    }
}

// Depth comes from the speeds: hills move at 3, trees at 6, posts at 24, the road at 48 and the
// grass at 70 cells per second, each times s. A new layer needs both a place in the paint order
// and a speed between its neighbours.
void PixelTrip::LandScene(Px& c, const TripPal& p, std::string_view mode, std::string_view from,
                          std::string_view to, float progress, float t, float s) {
  const int W = c.Width, H = c.Height;
  const int h = Rnd(0.5f * float(H)), fb = Rnd(0.1f * float(H));
  SkyBands(c, p, h);
  Stars(c, p, h, t);
  const int sun = SunMoon(c, p, h);
  Clouds(c, p, 0.24f, 0.4f, t, 1.2f);
  const int k = PixelTripArt::TerrainOf(to);
  // Terrain 3 replaces the ground with water and a low swell behind the landmarks.
  if (k == 3) {
    c.Fill(0, h, W, H - h, p.Water);
    Hills(c, p, h + 2, 2, t, Mix(p.Water, p.Mound, 0.3f), p.Water, 5);
  } else {
    c.Fill(0, h, W, H - h, p.Ground[2]);
    GroundBands(c, p, h, h + fb, sun, t);
  }
  Landmarks(c, p, from, to, progress, h - 3, H);
  Birds(c, p, t, Trunc(0.22f * float(H)), p.Hill);
  Hills(c, p, h + fb + 2, 2, 3 * t * s, k == 3 ? Mix(p.Water, p.Hill, 0.5f) : p.Hill, p.HillTop, 3);
  for (int i = 0; i < 6; ++i)
    Tree(c, p, k, Wrap(float(i) * float(W) / 4.5f - 6 * t * s, W, 8), h + fb + 3, Trunc(6 * Hash(i)) + 7);

  const int track = PixelTripArt::TrackOf(mode);
  // The kind of track picks the roadside objects: lamp posts that glow except by day, masts with a
  // crossbar, or low posts with a rail.
  for (int i = 0; i < 4; ++i) {
    const int x = Wrap(float(i) * float(W) / 2.6f - 24 * t * s, W, 6);
    if (track == PixelTripArt::Road) {
      c.Fill(x, H - 23, 1, 13, p.Dark);
      c.Fill(x, H - 23, 3, 1, p.Dark);
      c.Set(x + 2, H - 22, p.Day ? p.Dark : LampColor);
    } else if (track == PixelTripArt::Rail) {
      c.Fill(x, H - 22, 1, 12, p.Dark);
      c.Fill(x - 2, H - 21, 5, 1, p.Dark);
      c.Set(x - 2, H - 21, p.Detail);
    } else {
      c.Fill(x, H - 15, 1, 5, p.Dark);
      c.Fill(x + 1, H - 14, 6, 1, p.Dark);
    }
  }

  c.Fill(0, H - 13, W, 13, p.Road);
  c.Fill(0, H - 13, W, 1, p.RoadEdge);
  const float v = 48 * t * s;
  if (track == PixelTripArt::Road) {
    c.Fill(0, H - 11, W, 5, p.Asphalt);
    c.Fill(0, H - 11, W, 1, Mix(p.Asphalt, p.Light, 0.25f));
    const uint32_t dash = Mix(p.Light, p.Asphalt, 0.35f);
    // Starting 0 to 7 cells left of the canvas lets a partly visible dash enter smoothly. The step
    // and the cycle must both be 8, or the pattern would jump; the sleepers below do the same with
    // 4.
    for (int x = -Cycle(Trunc(v), 8); x < W; x += 8) c.Fill(x, H - 9, 4, 1, dash);
  } else if (track == PixelTripArt::Rail) {
    for (int x = -Cycle(Trunc(v), 4); x < W; x += 4) c.Fill(x, H - 9, 2, 1, p.Dark);
    c.Fill(0, H - 10, W, 1, Mix(RailA, p.RoadEdge, 0.4f));
    c.Fill(0, H - 8, W, 1, Mix(RailB, p.Road, 0.4f));
  } else {
    c.Fill(0, H - 10, W, 3, Mix(p.RoadEdge, p.Road, 0.3f));
  }
  // Specks on the road move by the same v as the dashes, so both look fixed to the ground.
  for (int i = 0; i < 30; ++i)
    c.Set(Wrap(Hash(i) * float(W) - v, W, 2), H - 6 + Trunc(5 * Hash(i + 9)), Hash(i + 3) > 0.5f ? p.RoadEdge : p.Dark);

  const int x = Rnd(0.1f * float(W));
  // A mode without a ride of its own gets the train.
  if (const auto* ride = PixelTripArt::RideOf(mode)) DrawRide(c, p, *ride, x, H - 10, t, s);
  else DrawTrain(c, p, x, H - 10, t);
  Grass(c, p, t, 70 * s);
}

void PixelTrip::SeaScene(Px& c, const TripPal& p, std::string_view from, std::string_view to, float progress,
                         float t, float s) {
  const int W = c.Width, H = c.Height;
  const int h = Rnd(0.5f * float(H));
  SkyBands(c, p, h);
  Stars(c, p, h, t);
  const int sun = SunMoon(c, p, h);
  Clouds(c, p, 0.22f, 0.4f, t, 1.2f);
  c.Fill(0, h, W, H - h, p.Ground[2]);
  // Landmarks come before the water because GroundBands repaints every row from h down, hiding the
  // foot of the mound so that the landmark rises from the horizon.
  Landmarks(c, p, from, to, progress, h - 1, h + 2);
  GroundBands(c, p, h, H, sun, t);
  const uint32_t streak = Mix(p.Ground[0], p.Light, 0.35f);
  // Spacing, length and speed of the streaks grow with the distance d below the horizon. At d = 4
  // they are 2 long and 11 apart, at d = 40 they are 7 long and 29 apart.
  for (int y = h + 4; y < H; y += 3) {
    const int d = y - h, m = d / 2 + 9, len = d / 8 + 2;
    const float o = (0.8f * float(d) + 3) * t * s;
    // The first streak always starts left of column 0, so no gap opens at the left edge while the
    // row scrolls.
    for (int x = Trunc(float(m) * Hash(y)) - Cycle(Trunc(o), m) - m; x < W; x += m) c.Fill(x, y, len, 1, streak);
  }
  Birds(c, p, t, Trunc(0.25f * float(H)), Mix(p.Light, p.Dark, 0.3f));
  const auto& ship = PixelTripArt::Ship();
  // The ship bobs by one row every half second, and the spray and wake take their rows from the
  // same g.
  const int x = Rnd(0.08f * float(W)), g = Rnd(0.86f * float(H)) + Cycle(Trunc(2 * t), 2);
  DrawRide(c, p, ship, x, g, t, s);
  const int fw = ship.Frames.front().Width;
  for (int i = 0; i < 6; ++i) c.Set(x + fw + i % 3, g + i / 2 - 3, p.Light);
  const uint32_t wake = Mix(p.Light, p.Ground[1], 0.4f);
  // Every third dot of the wake is left out, and the gap moves on six times a second.
  for (int i = 0; i < 10; ++i)
    if (Cycle(Trunc(6 * t) + i, 3) != 0) c.Set(x - 2 * i - 1, g + i % 2 - 2, wake);
}

void PixelTrip::AirScene(Px& c, const TripPal& p, std::string_view mode, std::string_view from, std::string_view to,
                         float progress, float t, float s) {
  const int W = c.Width, H = c.Height;
  const int h = Rnd(0.8f * float(H));
  SkyBands(c, p, h);
  Stars(c, p, h, t);
  // The returned column is not needed, since this scene paints no reflections.
  SunMoon(c, p, h);
  Clouds(c, p, 0.12f, 0.3f, t, 2 * s);
  c.Fill(0, h, W, H - h, p.Hill);
  Hills(c, p, h + 1, 1, 4 * t * s, p.Mound, p.MoundTop, 2);
  Landmarks(c, p, from, to, progress, h, H);
  for (int i = 0; i < 8; ++i)
    c.Fill(Wrap(Hash(i + 90) * float(W) - 10 * t * s, W, 6), h + Trunc(Hash(i) * float(H - h - 4)) + 3,
           Trunc(5 * Hash(i + 2)) + 4, 1, p.HillTop);
  const PixelTripArt::Ride* own = PixelTripArt::RideOf(mode);
  const PixelTripArt::Ride& ride = own ? *own : PixelTripArt::Plane();
  // The ride must have at least one frame here, because its size is read before DrawRide makes its
  // own check.
  const int fh = ride.Frames.front().Height, fw = ride.Frames.front().Width;
  const int x = Rnd(0.28f * float(W)) - fw / 2;
  // Puts the sprite's middle near 42% of the height, before any Lift, and sways it by up to two
  // rows.
  const int g = Rnd(1.5f * std::sin(2 * t)) + fh / 2 + Rnd(0.42f * float(H));
  DrawRide(c, p, ride, x, g, t, s);
  // Only the mode at index 13 leaves a trail, so inserting an id before it in the list would move
  // the trail to another mode.
  if (mode == PixelTripArt::ModeIds()[13])
    for (int i = 0; i <= 12; i += 2) c.Set(x - i, g - fh + 6, Mix(p.Light, p.Sky[3], 0.5f));
  // These clouds are painted after the ride and pass in front of it, much faster than those
  // behind.
  for (int i = 0; i < 3; ++i) {
    const int a = Trunc(16 * Hash(i + 40)) + 22;
    Cloud(c, p, Wrap(1.5f * Hash(i + 44) * float(W) - 40 * t * s, W, a), Trunc((0.12f * Hash(i + 48) + 0.6f) * float(H)),
          a);
  }
}

// The canvas need not be cleared first: every scene fills the sky down to its horizon and the rest
// below it.
void PixelTrip::Draw(Px& canvas, std::string_view mode, std::string_view from, std::string_view to, float progress,
                     float time, int hour, int speed) {
  const TripPal& pal = PalFor(hour);
  // Time moves in tenths, so 3.47 is drawn as 3.4 and calls within the same tenth differ only if
  // another argument changes.
  const float t = std::floor(10 * time) / 10;
  const float s = SpeedFactor(speed);
  switch (PixelTripArt::SceneOf(mode)) {
    case PixelTripArt::Sea: return SeaScene(canvas, pal, from, to, progress, t, s);
    case PixelTripArt::Air: return AirScene(canvas, pal, mode, from, to, progress, t, s);
    default: return LandScene(canvas, pal, mode, from, to, progress, t, s);
  }
}

}  // namespace Pylonar::Designs
