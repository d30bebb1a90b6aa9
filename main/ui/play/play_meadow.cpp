/*
 * Paints an animated pixel meadow with a flying bug, a net and sparkles. Draw works on a canvas a
 * quarter of the target's size, repaints it when its key changes, and shows the resulting bitmap
 * four times larger on each call. Paint lays the scene down from back to front, so later layers
 * cover earlier ones. Fixed hash seeds place the scenery and the time moves it, so the painting
 * keeps no state between frames; the scene object holds the canvas, the bitmap, the key and the
 * cut sprites.
 */
#include "main/ui/play/play_meadow.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "main/base/app.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/bug_pixel.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/fish/art/fish_pixel.h"

namespace Pylonar::UI {

namespace BP = Designs::BugPixel;
using Designs::Px;

namespace MeadowPixel {
namespace {

int T(double v) { return Base::SaturatingInt32(v); }

const std::vector<std::string_view> CloudBig = {"....WWWW......", "..WWWWWWWW.WW.", ".WWWWWWWWWWWWW", "WWWWWWWWWWWWWW",
                                                ".SSSSSSSSSSSS."};
const std::vector<std::string_view> CloudSmall = {"..WWW...", ".WWWWWW.", "WWWWWWWW", ".SSSSSS."};

// Builds 30 rows of 16 cells: twelve written out, a copy of row 10, fifteen handle rows and two
// end rows. Paint's handle offset uses that 30, so both must change together.
std::vector<std::string_view> NetRows() {
  std::vector<std::string_view> rows = {"....oooooooo....", "..ooWWWWWWWWoo..", ".oWwWwWwWwWwWWo.", "oWwWwWwWwWwWwWWo",
                                        "oWWwWwWwWwWwWwWo", "oWwWwWwWwWwWwWWo", "oWWwWwWwWwWwWwWo", ".oWwWwWwWwWwWWo.",
                                        "..oWWwWwWwWwWo..", "...oWwWwWwWWo...", "....oRRRRRRo....", ".....oRrrRo....."};
  rows.push_back(rows[10]);
  for (int i = 13; i <= 27; ++i) rows.push_back(".......Ti.......");
  rows.push_back(".......Kt.......");
  rows.push_back(".......Kt.......");
  return rows;
}

const std::map<char, uint32_t>& NetColors() {
  static const std::map<char, uint32_t> m = {
      {'o', BP::ParseColor("#8A5A32")}, {'W', BP::ParseColor("#F4F1E8")}, {'w', BP::ParseColor("#CFC8B8")},
      {'R', BP::ParseColor("#A8743E")}, {'r', BP::ParseColor("#7A4E2D")}, {'i', BP::ParseColor("#C79A5E")},
      {'T', BP::ParseColor("#8A6A44")}, {'t', BP::ParseColor("#5A4028")}, {'K', BP::ParseColor("#3A2A1A")}};
  return m;
}

Pal Make(std::vector<std::string_view> sky, const char* sun, const char* glint, bool night, const char* cloud,
         const char* shade, const char* far, const char* farTop, const char* near, const char* nearTop,
         const char* bush, const char* ground, const char* groundTop, const char* grass, const char* tip, bool flowers,
         float light) {
  return Pal{BP::ParseColors(sky),
             BP::ParseColor(sun),
             BP::ParseColor(glint),
             night,
             BP::ParseColor(cloud),
             BP::ParseColor(shade),
             BP::ParseColor(far),
             BP::ParseColor(farTop),
             BP::ParseColor(near),
             BP::ParseColor(nearTop),
             BP::ParseColor(bush),
             BP::ParseColor(ground),
             BP::ParseColor(groundTop),
             BP::ParseColor(grass),
             BP::ParseColor(tip),
             flowers,
             light};
}

const std::vector<Pal>& Palettes() {
  static const std::vector<Pal> p = {
      Make({"#5FA8E8", "#7CB9EC", "#98C9EE", "#B4D8EF", "#CFE6EE", "#E4EFE6"}, "#FFE48A", "#FFF8D8", false, "#FFFFFF",
           "#D8E4F0", "#8FBF7A", "#A8D08E", "#6FA85A", "#8CC46E", "#4E8A44", "#5E9A48", "#7DB85E", "#3F7A34", "#8ED06A",
           true, 1.0f),
      Make({"#3E3A6E", "#5E4A7E", "#8A5A80", "#B86A78", "#DE8A6A", "#F2A872", "#F6C68A"}, "#FFB070", "#FFE0B0", false,
           "#F6C9A6", "#C08A8A", "#7A5A6A", "#8E6A78", "#5A4A58", "#6E5A66", "#4A3E4E", "#4E5A44", "#64704E", "#3A4A34",
           "#7A8A5A", true, 0.85f),
      Make({"#0B1026", "#121A3A", "#1A2448", "#222E56", "#2A3862", "#33426C"}, "#EDEBD8", "#FFFFFF", true, "#5A6488",
           "#3E4668", "#1E2A3E", "#2A3850", "#16202E", "#22303E", "#121A26", "#18242A", "#22323A", "#10201A", "#2E4A3A",
           false, 0.55f)};
  return p;
}

const uint32_t Petals[3] = {0xFFF28AB2u, 0xFFF2D25Au, 0xFFB28AF2u};
constexpr uint32_t FlowerCentre = 0xFFFFF2A8u, BodyColour = 0xFF3A2A1Au, Firefly = 0xFFE8FF8Au;
uint32_t Wing(int b) {
  static const uint32_t w[4] = {0xFFF2A23Au, 0xFFFFFFFFu, 0xFF7AC8F2u, 0xFFF27A8Au};
  return w[b & 3];
}

}  // namespace

const Pal& Palette(int index) { return Palettes()[size_t(BP::ClampInt(index, 0, 2))]; }
uint32_t StarColour() { return Palette(0).Cloud; }
uint32_t SparkleColour() { return 0xFFFFF6B0u; }

const Px& NetSprite() {
  static const Px net = [] {
    const auto rows = NetRows();
    Px p(16, int(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[y].size() && x < 16; ++x) {
        auto it = NetColors().find(rows[y][x]);
        if (it != NetColors().end()) p.Set(int(x), int(y), it->second);
      }
    return p;
  }();
  return net;
}

// Fills each column from its crest down and returns the crest rows, which Paint uses to seat the
// bushes. The two sines move the factor between 0.1 and 1, so the crest stays between base -
// height and base - 0.1 * height. With base 58 and height 8 that is about row 50 to 57. The
// returned rows are not clamped to the canvas.
std::vector<int> Hills(Px& c, float base, float height, float f1, float f2, float phase, uint32_t fill, uint32_t top) {
  std::vector<int> tops(static_cast<size_t>(c.Width));
  for (int i = 0; i < c.Width; ++i) {
    const int row =
        BP::Round(base - (std::sin(i * f1 + phase) * 0.3f + 0.55f + std::sin(i * f2 + 2 * phase) * 0.15f) * height);
    for (int y = std::max(row, 0); y < c.Height; ++y) BP::Blend(c, i, y, fill, 1);
    BP::Blend(c, i, row, top, 1);
    tops[size_t(i)] = row;
  }
  return tops;
}

QPointF FlightPos(const Px& c, float t) {
  const float W = float(c.Width), H = float(c.Height);
  return {W * 0.4f + std::sin(t * 0.45f) * W * 0.24f, H * 0.5f + std::sin(t * 0.9f) * H * 0.1f};
}

// In degrees. As since goes from 0 to 1.2 the net sweeps from -78 to -6, then it sways between -42
// and -14.
float NetAngle(float since, float h) { return (since < 1.2f ? since * 60 - 50 : std::sin(h * 2.2f) * 14) - 28; }

int StarCount(const Px& c) { return std::clamp(c.Width * c.Height / 90, 20, 90); }

// Phases 1 to 3 select palettes 0 to 2, and others are clamped to the nearest. The since argument
// drives the catch: the net's sweep until 1.2, the sparkles until 3.
void Paint(Px& c, int phase, float time, const Px* sprite, bool netShown, float since) {
  const int pi = BP::ClampInt(phase - 1, 0, 2);
  const Pal& pal = Palette(pi);
  const int W = c.Width, H = c.Height;
  // Motion runs in steps of a tenth, so 1.27 becomes 1.2; Draw's key uses the same step.
  const float h = std::floor(time * 10) / 10;

  const int horizon = T(H * 0.62);
  BP::Gradient(c, 0, horizon, pal.Sky);
  for (int y = horizon + 1; y < H; ++y)
    for (int x = 0; x < W; ++x) c.Set(x, y, pal.Ground);

  if (pal.Night) {
    const int n = StarCount(c);
    for (int j = 0; j < n; ++j) {
      const int x = T(W * BP::Hash01(j)), y = T(H * BP::Hash01(j + 31) * 0.5);
      // The strength swings between 0 and 1, giving a star 0.35 to 0.95 opacity; each ninth star
      // grows a cross while it is above 0.8.
      const float tw = std::fabs(std::sin(h * 1.3f + j * 1.7f));
      BP::Blend(c, x, y, StarColour(), tw * 0.6f + 0.35f);
      if (j % 9 == 0 && tw > 0.8f) {
        BP::Blend(c, x + 1, y, StarColour(), 0.4f);
        BP::Blend(c, x - 1, y, StarColour(), 0.4f);
        BP::Blend(c, x, y + 1, StarColour(), 0.4f);
        BP::Blend(c, x, y - 1, StarColour(), 0.4f);
      }
    }
    const float mx = W * 0.18f, my = H * 0.14f;
    BP::Disc(c, mx, my, 6.5f, pal.Sky[2], 0.5f);
    BP::Disc(c, mx, my, 4.6f, pal.Sun, 1);
    // A disc in sky colour over the moon's upper right leaves a crescent, so it must come after
    // the bright disc.
    BP::Disc(c, mx + 2.2f, my - 1.4f, 4, pal.Sky[1], 1);
  } else {
    const bool dusk = pi == 1;
    const float sx = W * (dusk ? 0.2f : 0.18f), sy = dusk ? float(horizon - 6) : H * 0.13f;
    BP::Disc(c, sx, sy, 8.5f, pal.Sun, 0.22f);
    BP::Disc(c, sx, sy, 6.5f, pal.Sun, 0.35f);
    BP::Disc(c, sx, sy, 4.6f, pal.Sun, 1);
    BP::Disc(c, sx - 1.2f, sy - 1.2f, 2.2f, pal.SunGlint, 1);
  }

  const std::map<char, uint32_t> cloudMap = {{'W', pal.Cloud}, {'S', pal.CloudShade}};
  for (int j = 0; j < 4; ++j) {
    const bool big = j % 2 == 0;
    const int w = big ? 14 : 8;
    const float span = float(W + w + 4);
    // A cloud starts its full width left of the canvas and wraps once it is past the right edge,
    // so the jump is not seen. With W 100 a big cloud has a span of 118 and x runs from -14 to
    // 104.
    const float x = std::fmod(span * BP::Hash01(j + 3) + h * (j * 0.25f + 0.6f), span) - w;
    const float y = H * (j * 0.07f + 0.06f);
    BP::Stamp(c, big ? CloudBig : CloudSmall, cloudMap, T(x), T(y), pal.Night ? 0.6f : 0.95f);
  }

  Hills(c, H * 0.58f, H * 0.08f, 0.045f, 0.13f, 0.7f, pal.FarHill, pal.FarHillTop);
  const auto near = Hills(c, H * 0.69f, H * 0.06f, 0.07f, 0.19f, 2.1f, pal.NearHill, pal.NearHillTop);

  for (int k = 0; k < std::max(W / 14, 3); ++k) {
    const int x = BP::ClampInt(T(W * BP::Hash01(k + 50)), 0, W - 1);
    const float r = BP::Hash01(k + 51) * 1.6f + 1.8f;
    const float cy = near[size_t(x)] + r * 0.4f;
    BP::Disc(c, float(x), cy, r, pal.Bush, 1);
    BP::Blend(c, x - 1, T(cy - r + 0.6f), pal.NearHillTop, 1);
  }

  const int g = T(H * 0.76);
  for (int x = 0; x < W; ++x) {
    const int row = std::sin(x * 0.31) + std::sin(x * 0.11 + 1) > 0.9 ? g - 1 : g;
    for (int y = std::max(row, 0); y < H; ++y) BP::Blend(c, x, y, pal.Ground, 1);
    BP::Blend(c, x, row, pal.GroundTop, 1);
  }

  if (pal.Flowers) {
    for (int l = 0; l < std::max(W / 5, 8); ++l) {
      const int x = T(W * BP::Hash01(l + 40));
      const int y = g + T((H - g - 4) * BP::Hash01(l + 60)) + 2;
      // Light below 1 pulls the petal toward the ground colour: at dusk, with 0.85, by a share of
      // 0.15.
      const uint32_t petal = BP::Mix(Petals[l % 3], pal.Ground, 1 - pal.Light);
      BP::Blend(c, x - 1, y, petal, 1);
      BP::Blend(c, x + 1, y, petal, 1);
      BP::Blend(c, x, y - 1, petal, 1);
      BP::Blend(c, x, y + 1, BP::Mix(pal.Grass, pal.Ground, 0.3f), 1);
      BP::Blend(c, x, y, BP::Mix(FlowerCentre, pal.Ground, 1 - pal.Light), 1);
    }
  }

  const int tufts = std::max(W * (H - g) / 26, 12);
  std::vector<int> order(static_cast<size_t>(tufts));
  std::iota(order.begin(), order.end(), 0);
  // Sorts by the same hash that sets y below, so tufts higher up are drawn first and nearer ones
  // cover them. The stable sort keeps equal hashes in index order, the same in every frame.
  std::stable_sort(order.begin(), order.end(), [](int a, int b) { return BP::Hash01(a + 5) < BP::Hash01(b + 5); });
  for (int i : order) {
    const int x = T(W * BP::Hash01(i));
    const int y = g + T((H - g - 2) * BP::Hash01(i + 5)) + 2;
    const int height = T(BP::Hash01(i + 9) * 3) + 2 + (y > H * 0.9 ? 1 : 0);
    const int sway = BP::Round(std::sin(h * 1.3f + i * 0.7f) * 1.2f);
    const int blades[3][2] = {{-1, -1}, {0, 0}, {1, -1}};
    for (const auto& [dx, dh] : blades) {
      const int len = height + dh;
      for (int k = 0; k < len; ++k) {
        const bool top = k == len - 1;
        // Just the tip moves: it takes the sway and, on side blades, one more cell outward.
        const int col = x + dx + (top ? sway + dx : 0);
        BP::Blend(c, col, y - k, top ? pal.GrassTip : pal.Grass, 1);
      }
    }
  }

  if (pal.Night) {
    for (int l = 0; l < 14; ++l) {
      const int x = T(W * (std::fmod(BP::Hash01(l + 80) + (l % 3 + 1) * h * 0.01f, 1.0f) * 0.9f + 0.05f));
      const int y = T(H * (BP::Hash01(l + 90) * 0.4f + 0.5f) + std::sin(h * 1.1f + l) * 2);
      const float glow = std::sin(l * 1.9f + h * 2.3f) * 0.5f + 0.5f;
      if (glow < 0.15f) continue;
      BP::Blend(c, x, y, Firefly, glow);
      BP::Blend(c, x + 1, y, Firefly, glow * 0.3f);
      BP::Blend(c, x - 1, y, Firefly, glow * 0.3f);
      BP::Blend(c, x, y + 1, Firefly, glow * 0.3f);
      BP::Blend(c, x, y - 1, Firefly, glow * 0.3f);
    }
  } else {
    const int k = T(h * 10);
    for (int b = 0; b < 4; ++b) {
      const int x = T(W * (std::fmod(BP::Hash01(b + 80) + (b % 3 + 1) * h * 0.02f, 1.0f) * 0.84f + 0.08f));
      const int y = T(H * (BP::Hash01(b + 90) * 0.28f + 0.5f) + std::sin(h * 1.7f + b) * 2.5f);
      const uint32_t wing = BP::Mix(Wing(b), pal.Ground, 1 - pal.Light);
      // Wings stay open for two steps and closed for two, a beat of 0.4 s, and b shifts it so the
      // four do not flap in step.
      if ((b + k) % 4 < 2) {
        BP::Blend(c, x - 1, y, wing, 1);
        BP::Blend(c, x + 1, y, wing, 1);
        BP::Blend(c, x - 1, y - 1, wing, 1);
        BP::Blend(c, x + 1, y - 1, wing, 1);
      } else {
        BP::Blend(c, x, y - 1, wing, 1);
        BP::Blend(c, x, y - 2, wing, 1);
      }
      BP::Blend(c, x, y, BodyColour, 1);
    }
  }

  const QPointF bug = FlightPos(c, h);
  const float size = BP::ClampFloat(std::min(W, H) * 0.13f, 9, 16);
  // The bug appears at 1.2, the moment NetAngle ends its sweep; a null sprite leaves it out.
  if (sprite && since >= 1.2f) {
    const int bob = (T(h * 10) / 2) % 2 != 0 ? -1 : 0;
    // The cosine has the sign of the horizontal speed in FlightPos, so the flag is true while the
    // bug flies right.
    Play::Fish::FishPixel::Blit(c, *sprite, float(bug.x()), float(bug.y()) + bob, size, std::sin(h * 0.45f + 1.6f) * 10,
                                std::cos(h * 0.45f) > 0, std::nullopt, 1);
  }
  if (netShown || since < 3) {
    const QPointF n = FlightPos(c, h - 1.3f);
    const float hx = float(n.x()) - size * 0.5f, hy = float(n.y()) + size * 1.2f;
    const float angle = NetAngle(since, h);
    const float a = angle * float(M_PI) / 180;
    // Gives 4: half of the 30 net rows less 11. Shifting the sprite by this along its turned axis
    // makes it swing about a point above its middle.
    const float len = 30 * 0.5f - 11;
    Play::Fish::FishPixel::Blit(c, NetSprite(), hx - std::sin(a) * len, hy + std::cos(a) * len,
                                16 * BP::ClampFloat(size / 12, 0.8f, 1.3f), angle, false, std::nullopt, 1);
  }
  // The lower bound matters because a negative since would push alpha above 1. At 1.5 the ten
  // sparkles, a tenth of a turn apart, stand 13.5 cells out at half opacity.
  if (since >= 0 && since <= 3) {
    const float alpha = 1 - since / 3;
    for (int l = 0; l < 10; ++l) {
      const float r = since * 7 + 3, a = since + l * 0.628f;
      BP::Blend(c, BP::Round(bug.x() + r * std::cos(a)), BP::Round(bug.y() + r * std::sin(a)), SparkleColour(), alpha);
    }
  }
}

}  // namespace MeadowPixel

// Cuts each sheet cell once and keeps it in sprites_, which owns it. A null result is kept as
// well, so a cell that fails is logged once and not tried again.
const Px* BugPixelScene::SpriteFor(int kind) {
  if (kind < 1) return nullptr;
  const int cell = Play::Bugs::BugSprites::CellIndex(kind);
  if (auto it = sprites_.find(cell); it != sprites_.end()) return it->second.get();
  std::unique_ptr<Px> cut;
  if (const QImage* sheet = Play::Bugs::BugSprites::Sheet()) {
    const QRect r = Play::Bugs::BugSprites::Cell(kind);
    // QImage::copy would fill parts outside the sheet with transparent pixels, so such a cell is
    // refused here.
    if (r.isEmpty() || !sheet->rect().contains(r)) {
      Base::App::Log("Bug meadow: the sprite lies outside the sheet: " + std::to_string(kind));
    } else {
      const QImage img = sheet->copy(r).convertToFormat(QImage::Format_ARGB32);
      cut = std::make_unique<Px>(r.width(), r.height());
      for (int y = 0; y < r.height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        for (int x = 0; x < r.width(); ++x) cut->Set(x, y, line[x]);
      }
    }
  }
  return (sprites_[cell] = std::move(cut)).get();
}

void BugPixelScene::Draw(Designs::Canvas& c, double width, double height, double time, int phase, int kind,
                         bool netShown, double since) {
  // Rounding up makes the picture cover the target: a width of 321 gives 81 cells, drawn 324 wide.
  const int cw = std::max(1, Base::SaturatingInt32(std::ceil(width * 0.25)));
  const int ch = std::max(1, Base::SaturatingInt32(std::ceil(height * 0.25)));
  // Holds what decides the picture, with time in tenths. The since value enters just as before or
  // after 3, because its animation is redrawn with the time steps; if time stands still, a
  // changing since repaints nothing until it crosses 3.
  const std::string key = std::to_string(cw) + "x" + std::to_string(ch) + "|" + std::to_string(phase) + "|" +
                          std::to_string(kind) + "|" + (netShown ? "1" : "0") + "|" +
                          std::to_string(int64_t(std::floor(time * 10))) + "|" + (since < 3 ? "1" : "0");
  if (!canvas_ || canvas_->Width != cw || canvas_->Height != ch) {
    canvas_ = std::make_unique<Px>(cw, ch);
    key_.clear();
  }
  if (key != key_ || bitmap_.isNull()) {
    std::fill(canvas_->Cells.begin(), canvas_->Cells.end(), 0u);
    MeadowPixel::Paint(*canvas_, phase, float(time), SpriteFor(kind), netShown, float(since));
    canvas_->ToBitmap(bitmap_);
    key_ = key;
    ++paints_;
  }
  Px::Draw(c, bitmap_, QRectF(0, 0, 4.0 * cw, 4.0 * ch));
}

}  // namespace Pylonar::UI
