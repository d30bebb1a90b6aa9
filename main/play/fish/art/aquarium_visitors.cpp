/*
 * Turns character grids into small images and paints the scheduler's current visit with them.
 * TankVisitors::Draw works out the visit's progress, fade and size from the clock, then picks
 * picture names and positions by event kind. It hands them to Sprite, which fetches the picture
 * through Load and lays a one-colour copy from Tinted over it to sink it into the water. Positions
 * are rounded down to the cell grid so that motion steps like the pixel art. The two picture
 * caches are plain statics without a lock, which ties callers to one thread.
 */
#include "main/play/fish/art/aquarium_visitors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "main/base/app.h"
#include "main/play/fish/art/aquarium_scene.h"

namespace Pylonar::Play::Fish {

namespace {

using Designs::Brush;
using Designs::Pushed;

// Rows may differ in length: the picture is as wide as the longest row, and a shorter one leaves
// clear pixels at its right.
struct Grid {
  const char* name;
  std::vector<const char*> rows;
};

// '.' is clear; the other letters name colours of the palette below.
const std::map<char, uint32_t>& Palette() {
  // The colours are all opaque, so they mean the same in the premultiplied format Make writes them
  // to.
  static const std::map<char, uint32_t> p = {
      {'k', 0xFF1A2030u}, {'b', 0xFF3A5A80u}, {'l', 0xFF8FB0CCu}, {'w', 0xFFF2F4F8u}, {'g', 0xFF4E8A3Au},
      {'G', 0xFF86C25Au}, {'y', 0xFFF2C230u}, {'o', 0xFFE07830u}, {'p', 0xFFE39AD0u}, {'P', 0xFFB45AA8u},
      {'r', 0xFFB0462Cu}, {'t', 0xFF7A5A30u}, {'s', 0xFFC8B080u}};
  return p;
}

const std::vector<Grid>& Grids() {
  // Draw builds some names from a stem and a frame number, such as "turtle" and "1", so an
  // animated picture needs both its 0 and its 1 entry here.
  static const std::vector<Grid> grids = {
      {"whale",
       {"......bbbbbbbbbbb.........bb", "...bbbbbbbbbbbbbbbbb.....bbb.", "..bbkbbbbbbbbbbbbbbbbb.bbbb..",
        ".bbbbbbbbbbbbbbbbbbbbbbbbb...", "bbbbbbbbbbbbbbbbbbbbbbbbb....", "llllllbbbbbbbbbbbbbbbbbbbb...",
        ".lllllllllllbbbbbbbbbb.bbbb..", "...lllllllllllllbbbb.....bbb.", ".......llll..............bb."}},
      {"rider", {".lll.", "llkll", ".lll."}},
      {"turtle0",
       {"....tttt.....", "...tggGgt....", "gg.tgGggggt..", "gkgtggggGgt.g", ".gggggggggggg", "..g.......g.."}},
      {"turtle1",
       {"....tttt.....", "...tggGgt....", "gg.tgGggggt..", "gkgtggggGgt..", ".gggggggggggg", ".g.........g."}},
      {"jelly0", {"..pppp..", ".pwppPp.", "pppppppp", "PPPPPPPP", ".p.p.p.p", ".p.p.p..", "p...p.p."}},
      {"jelly1", {"..pppp..", ".pwppPp.", "pppppppp", "PPPPPPPP", "p.p.p.p.", "..p.p.p.", ".p.p...p"}},
      {"duck0", {"..gg......", ".gkgg.....", "oogggwwww.", "..wwwwwwww", "...wwwwww.", "....o..o.."}},
      {"duck1", {"..gg......", ".gkgg.....", "oogggwwww.", "..wwwwwwww", "...wwwwww.", "...o....o."}},
      {"leaf", {"....yyo", "..yyyoy", ".yyyoyy", "yyyoyy.", "yyoyy..", "toyy..."}},
      {"frog_leap", {"..GG.......", ".GkGG......", "GGGGGGGG...", ".GGGGGGGGgg", "......gg..g", ".........g."}},
      {"frog_rest", {"..GG....", ".GkGGG..", "GGGGGGG.", ".GGGGGGg", ".g.gg.gg"}},
  };
  return grids;
}

std::optional<QImage> Make(const std::string& name) {
  for (const Grid& g : Grids()) {
    if (name != g.name) continue;
    int w = 0;
    for (const char* row : g.rows) w = std::max(w, static_cast<int>(std::strlen(row)));
    QImage img(w, static_cast<int>(g.rows.size()), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the loop below writes just the coloured ones.
    img.fill(Qt::transparent);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; g.rows[static_cast<size_t>(y)][x]; ++x) {
        // A letter outside the palette, '.' included, leaves its pixel clear.
        auto it = Palette().find(g.rows[static_cast<size_t>(y)][x]);
        if (it != Palette().end()) img.setPixel(x, y, it->second);
      }
    return img;
  }
  return std::nullopt;
}

// A NaN comes back as hi, because comparisons with it are false.
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

const QImage* TankBitmaps::Load(const std::string& name) {
  // A failed lookup is kept too, as an empty optional, so a wrong name costs one search and one
  // log line rather than one per repaint. The returned pointers stay valid because std::map never
  // moves its nodes and nothing is erased here.
  static std::map<std::string, std::optional<QImage>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::optional<QImage> img = Make(name);
    if (!img) Base::App::Log("Aquarium picture missing: " + name);
    it = cache.emplace(name, std::move(img)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const QImage* TankBitmaps::Tinted(const std::string& name, uint32_t colour) {
  static std::map<std::pair<std::string, uint32_t>, std::optional<QImage>> cache;
  const auto key = std::pair(name, colour);
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::optional<QImage> out;
    if (const QImage* src = Load(name)) {
      QImage img = src->convertToFormat(QImage::Format_ARGB32_Premultiplied);
      const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
      for (int y = 0; y < img.height(); ++y) {
        // The non-const scanLine detaches the image, so the writes don't reach the shared pixels
        // of the picture cached by Load.
        auto* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
          const uint32_t a = line[x] >> 24;
          // Premultiplied pixels hold colour already scaled by alpha: with a = 128 and r = 200 the
          // red byte is 128 * 200 / 255 = 100. The alpha byte of the given colour is ignored.
          line[x] = (a << 24) | ((a * r / 255) << 16) | ((a * g / 255) << 8) | (a * b / 255);
        }
      }
      out = img;
    }
    it = cache.emplace(key, std::move(out)).first;
  }
  return it->second ? &*it->second : nullptr;
}

void TankVisitors::Shadow(Designs::Canvas& c, double cx, double cy, double hw, double hh, double cell, double opacity) {
  // hw and hh are half sizes. With cell 4, cx 50 and hw 21 the left edge goes from 29 to 28 and
  // the width from 42 to 40. The height is at least one cell, so a flat shadow doesn't vanish.
  const QRectF r(std::floor((cx - hw) / cell) * cell, std::floor((cy - hh) / cell) * cell,
                 std::floor(2 * hw / cell) * cell, std::max(cell, std::floor(2 * hh / cell) * cell));
  const Brush b = Brush::Solid(0xFF081428u, opacity);
  c.Ellipse(r, &b);
}

void TankVisitors::Sprite(Designs::Canvas& c, QSizeF size, const std::string& name, double left, double y, double width,
                          bool mirrored, uint32_t top, uint32_t bottom, double tint, double opacity, bool night,
                          double cell, bool anchoredTop) {
  const QImage* img = TankBitmaps::Load(name);
  if (!img || img->width() <= 0) return;
  const double s = width / img->width();
  const double dh = img->height() * s;
  const double x0 = std::floor(left / cell) * cell;
  // y is the centre unless anchoredTop, when it is the top edge. It must become a top edge before
  // the snapping below.
  if (!anchoredTop) y -= dh / 2;
  const double y0 = std::floor(y / cell) * cell;
  // Depth of the sprite's centre as a share of the scene, 0 at the top and 1 at the bottom; the
  // tint is mixed from the two water colours by it. The max avoids dividing by a zero height.
  const double d = Clamp((y0 + dh / 2) / std::max(1.0, size.height()), 0, 1);
  const uint32_t tintColour = AquariumScene::Blend(top, bottom, AquariumScene::R(8 * d) / 8.0);
  const double o = (night ? 0.7 : 1.0) * opacity;
  const QRectF target(x0, y0, width, dh);
  Pushed pushed(c);
  // Reflects x about the sprite's own middle: with x0 10 and width 20, x becomes 40 - x, so 10 and
  // 30 swap. It is set outside the two opacity scopes so that picture and tint flip together.
  if (mirrored) pushed.Transform(QTransform(-1, 0, 0, 1, 2 * (x0 + width / 2), 0));
  {
    Pushed alpha(c);
    alpha.Opacity(o);
    c.Image(*img, QRectF(0, 0, img->width(), img->height()), target);
  }
  if (const QImage* t = TankBitmaps::Tinted(name, tintColour)) {
    Pushed alpha(c);
    alpha.Opacity(o * tint);
    c.Image(*t, QRectF(0, 0, t->width(), t->height()), target);
  }
}

void TankVisitors::Draw(Designs::Canvas& c, QSizeF size, const TankEvents& events, double now, bool sea, bool night,
                        double cell) {
  const auto& current = events.Current();
  if (!current) return;
  const TankEvent& e = *current;
  const double W = size.width(), H = size.height();
  const double elapsed = now - e.Start, remaining = e.Start + e.Duration() - now;
  const double p = Clamp(elapsed / e.Duration(), 0, 1);
  // Fades in over the first 3 units of time and out over the last 3: 1.5 after the start gives
  // 0.5. Before the start and after the end it is 0 and nothing is drawn.
  const double f = Clamp(std::min(elapsed, remaining) / 3, 0, 1);
  if (f <= 0) return;
  // Sizes are shares of U, which is capped by the height so that a wide, low scene doesn't get
  // huge visitors: 1600 by 500 gives 600.
  const double U = std::min(W, 1.2 * H), F = events.Floor() * H;
  const auto water = AquariumScene::WaterColours(sea, night);
  const auto top = water.first, bottom = water.second;
  // Left edge of a visitor of width w that crosses the whole scene, starting and ending just out
  // of view. With W 800, w 100 and Dir > 0 it runs from -100 through 350 to 800.
  const auto pathX = [&](double w) { return e.Dir > 0 ? (W + w) * p - w : W - (W + w) * p; };
  const int k = static_cast<int>(elapsed / (e.Kind == EventKind::Jelly ? 1.0 : 0.6)) % 2;
  const bool mirror = e.Dir > 0;
  const auto at = [&](const std::string& name, double left, double y, double w, bool mirrored, bool anchored) {
    Sprite(c, size, name, left, y, w, mirrored, top, bottom, e.Tint(), f, night, cell, anchored);
  };
  const std::string frame = std::to_string(k);
  switch (e.Kind) {
    case EventKind::Whale: {
      // The picture has 9 rows to about 29 columns, so half its height is near 0.155 S; a centre
      // at 0.18 S plus a cell keeps its back below the top edge.
      const double S = 1.15 * U, left = pathX(S), y = std::max(0.18 * S + cell, e.Y * H);
      // The tail takes up one end of the picture, so the shadow sits under the body, off the
      // middle; 0.57 and 0.43 mirror each other.
      const double sx = left + (e.Dir > 0 ? 0.57 : 0.43) * S;
      Shadow(c, sx, F + 3 * cell, 0.34 * S, 0.016 * S, cell, 0.07 * f);
      Shadow(c, sx, F + 3 * cell, 0.24 * S, 0.01 * S, cell, 0.07 * f);
      at("whale", left, y, S, mirror, false);
      for (int i = 0; i < 24; ++i) {
        // The scatter depends on i alone, so each rider keeps its place from one repaint to the
        // next. Rider 0 gets u = 0.11 and v = 0.124.
        const double u = ((37 * i + 11) % 100) / 100.0;
        // v is the distance from the head as a share of S: riders 0 to 14 sit between 0.10 and
        // 0.32, the rest between 0.44 and 0.60.
        const double v = i > 14 ? 0.44 + 0.16 * u : 0.10 + 0.22 * u;
        const double a = v - 0.27;
        const double rl = left + (e.Dir < 0 ? v * S : (1 - v) * S) + 2 * cell * std::sin(1.9 * now + 1.7 * i);
        // The parabola follows the belly, lowest at v = 0.27 and rising to both sides: 0.089 S
        // below the centre there, about 0.050 S at v = 0.60, before the scatter and the sway.
        const double ry = y + (0.089 - 0.36 * a * a + 0.03 * ((53 * i + 7) % 100) / 100.0) * S +
                          1.5 * cell * std::cos(2.3 * i + 1.5 * now);
        Sprite(c, size, "rider", rl, ry, ((i % 3) * 0.005 + 0.026) * U, mirror, top, bottom, 0.3, f, night, cell, false);
      }
      break;
    }
    case EventKind::Turtle: {
      const double T = 0.16 * U;
      // A Y below 2 is a height in the scene; from 2 on it means a walk along the floor, with
      // slower steps.
      if (e.Y < 2) at("turtle" + frame, pathX(T), e.Y * H + cell * std::sin(0.8 * now), T, mirror, false);
      else at("turtle" + std::to_string(static_cast<int>(elapsed / 1.1) % 2), pathX(T), F - 0.2 * T, T, mirror, false);
      break;
    }
    case EventKind::Jelly: {
      const int n = e.Seed % 2 + 1;
      for (int i = 0; i < n; ++i) {
        const double left = (((37 * e.Seed + 41 * i) % 50) / 100.0 + 0.25) * W + 4 * cell * std::sin(i + 0.3 * now) - 0.04 * U;
        // The first one rises from 0.08 H above the floor to 0.03 H above the top edge; a second
        // trails 0.06 H lower and, by k + i, shows the other frame.
        const double y = (events.Floor() - 0.08 - (events.Floor() - 0.05) * p + 0.06 * i) * H;
        at("jelly" + std::to_string((k + i) % 2), left, y, 0.08 * U, false, false);
      }
      break;
    }
    case EventKind::Duck: {
      const double D = 0.22 * U;
      // Anchored by its top at y 0, the duck hangs from the scene's upper edge.
      at("duck" + frame, pathX(D), 0, D, mirror, true);
      break;
    }
    case EventKind::Leaf: {
      const double angle = AquariumScene::R(std::sin(1 + 9 * p) * 40 / 15) * 15;
      const double x = ((e.Seed % 60) / 100.0 + 0.2) * W + 0.05 * U * std::sin(9 * p);
      const double y = (F - 4 * cell) * p;
      Pushed turn(c);
      // Turns about the leaf's middle: left is x minus half the width, and y is the centre as the
      // sprite isn't anchored.
      turn.Rotation(QPointF(x, y), angle);
      at("leaf", x - 0.025 * U, y, 0.05 * U, false, false);
      break;
    }
    case EventKind::Frog: {
      const double G = 0.14 * U;
      const double h = std::fmod(elapsed, 1.6), j = std::min(1.0, h);
      // A hop lasts 1.6: the frog moves during the first 1, fast then slowing, and sits still for
      // the other 0.6. At elapsed 2.1 one hop is done and j is 0.5, so 1.75 hops count. This runs
      // ahead of the clock, hence the clamp for the last hop.
      const double q = Clamp((std::floor(elapsed / 1.6) + 1 - (1 - j) * (1 - j)) * 1.6 / e.Duration(), 0, 1);
      const double left = e.Dir > 0 ? (W + G) * q - G : W - (W + G) * q;
      at(h < 0.5 ? "frog_leap" : "frog_rest", left, e.Y * H, G, mirror, false);
      break;
    }
  }
}

}  // namespace Pylonar::Play::Fish
