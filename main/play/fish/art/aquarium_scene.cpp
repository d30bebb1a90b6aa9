/*
 * Paints the tank from a Tank's state and the time now, turning positions given as fractions of
 * the view into shapes on a Canvas. DrawBackground covers the whole area with opaque water, so it
 * has to run before Draw, which adds fish, pellets and puffs on top. Motion is computed from now
 * or read from the Tank, and the only thing kept between frames is the AquariumBg the caller
 * passes in. Background shapes sit on a grid of square cells, and SandRow gives sand, weeds,
 * stones and rocks one common ground line.
 */
#include "main/play/fish/art/aquarium_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <QPainter>

#include "main/play/fish/aquarium_pick.h"
#include "main/play/fish/art/fish_sprites.h"

namespace Pylonar::Play::Fish {

namespace {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pushed;

// Being a plain function of doubles, it takes mixed int and double arguments, which std::clamp
// would reject.
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// Column and row count in cells, not pixels, with rows growing downwards.
void Cell(Canvas& c, double col, double row, double cell, uint32_t colour) {
  c.Fill(QRectF(col * cell, row * cell, cell, cell), Brush::Solid(colour));
}

QPainterPath Box(double x0, double y0, double x1, double y1) {
  QPainterPath p;
  p.addRect(QRectF(QPointF(x0, y0), QPointF(x1, y1)));
  return p;
}

constexpr uint32_t RayDay = 0xFFFFFFE0u, RayNight = 0xFFB8C8FFu;
// Indexed with i % 3, so the fourth and fifth weed reuse the first two colours.
constexpr std::array<uint32_t, 3> SeaWeedColours = {0xFF2E8B57u, 0xFF3CA070u, 0xFF8A5A9Eu};
constexpr std::array<uint32_t, 3> PondWeedColours = {0xFF4A8A2Au, 0xFF6AA838u, 0xFF3D7A4Au};
constexpr uint32_t SeaSand = 0xFFE2CC94u, PondSand = 0xFF9C8660u;
constexpr uint32_t Stone0 = 0xFF8A8C90u, Stone1 = 0xFFA08770u;
// Rock colours: outline, shade, body, light, sparkle.
constexpr std::array<uint32_t, 5> RockColours = {0xFF2E3038u, 0xFF585C66u, 0xFF7A7F8Au, 0xFF9CA2AEu, 0xFFD8DEE8u};

// Each pair is the position across the view and the height as a fraction of the view's height.
constexpr std::array<std::pair<double, double>, 5> SeaWeeds = {{{0.03, 0.15}, {0.06, 0.10}, {0.09, 0.07}, {0.94, 0.14}, {0.97, 0.09}}};
constexpr std::array<std::pair<double, double>, 5> PondWeeds = {{{0.03, 0.15}, {0.06, 0.11}, {0.10, 0.07}, {0.93, 0.14}, {0.96, 0.09}}};
// For each row from the top, the empty cells on the left and right. Row 0 of the first rock is 16
// wide with 5 and 6 empty, so it fills columns 5 to 9. RockWidths must stay in step with these
// rows.
const std::array<std::vector<std::pair<int, int>>, 3> RockRows = {{
    {{5, 6}, {3, 4}, {2, 2}, {1, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}},
    {{4, 8}, {2, 4}, {1, 1}, {0, 0}, {0, 0}, {1, 0}},
    {{2, 2}, {1, 0}, {0, 0}, {0, 0}},
}};
constexpr std::array<int, 3> RockWidths = {16, 22, 7};
// Each pair is a rock shape and the fraction of the columns at which its centre stands.
constexpr std::array<std::pair<int, double>, 3> RockSpots = {{{0, 0.13}, {1, 0.8}, {2, 0.91}}};

void DrawRock(Canvas& c, int shape, int a, int floorRow, uint32_t sand, uint32_t sandLight, bool night, double cell) {
  const auto& rows = RockRows[static_cast<size_t>(shape)];
  const int n = static_cast<int>(rows.size());
  const int wd = RockWidths[static_cast<size_t>(shape)];
  const int g = a - wd / 2;
  const int b = AquariumScene::SandRow(floorRow, a);
  std::array<uint32_t, 5> k{};
  for (size_t i = 0; i < 5; ++i) k[i] = AquariumScene::Dim(RockColours[i], night);
  // Puts the last row two rows below the sand's top row b, so the rock looks sunk. With 9 rows it
  // spans b - 6 to b + 2.
  const auto rowOf = [&](int r) { return b + r - n + 3; };
  for (int r = 0; r < n; ++r) {
    const auto [li, ri] = rows[static_cast<size_t>(r)];
    const int e = wd - ri - 1;
    for (int i = li; i <= e; ++i) {
      uint32_t colour;
      bool outline = i == li || i == e || r == 0;
      if (!outline && r > 0) {
        const auto [pl, pr] = rows[static_cast<size_t>(r - 1)];
        // A cell with nothing above it is also outline, which draws the steps of the silhouette.
        // In the first rock, row 1 spans 3 to 11 and row 0 spans 5 to 9, so 3, 4, 10 and 11 are
        // outline.
        outline = i < pl || i > wd - pr - 1;
      }
      // The order of the cases matters: outline wins, then light on the upper left, then body, and
      // what remains is shade. Row 2 of the first rock has light at 3 to 7, body at 8 to 10, shade
      // at 11 and outline at 12 and 13.
      if (outline) colour = k[0];
      else if (r <= 2 && i <= li + 0.5 * (e - li)) colour = k[3];
      else if (i < e - std::max(2, (e - li) / 4) && r < n - 2) colour = k[2];
      else colour = k[1];
      Cell(c, g + i, rowOf(r), cell, colour);
    }
    // Painted after the row's cells, since it covers one of them. The test keeps the sparkle off
    // the right outline.
    if (r == 1 && li + 2 < e) Cell(c, g + li + 2, rowOf(r), cell, k[4]);
    if (r == 2 && li + 1 < e) Cell(c, g + li + 1, rowOf(r), cell, k[4]);
  }
  // The largest rock by rows gets a crack of three cells in a zigzag, starting at column 9 of its
  // 16.
  if (shape == 0) {
    const int j = g + static_cast<int>(0.6 * wd);
    for (auto [dr, dc] : std::array<std::pair<int, int>, 3>{{{3, 0}, {4, 1}, {5, 0}}}) Cell(c, j + dc, rowOf(dr), cell, k[0]);
  }
  const auto [li, ri] = rows.back();
  // Sand covers two of every three cells in the bottom row, so the rock's edge breaks up into the
  // ground. It has to follow the body, which it paints over.
  for (int i = li; i <= wd - ri - 1; ++i)
    if (i % 3 != 1) Cell(c, g + i, rowOf(n - 1), cell, sand);
  Cell(c, g + li - 1, rowOf(n - 1), cell, sandLight);
  Cell(c, g + wd - ri, rowOf(n - 1), cell, sandLight);
}

QImage RenderLayer(int w, int h, double scaling, const std::function<void(Canvas&)>& action) {
  // The image is sized in device pixels, rounded up so that no edge is cut off. The pixel ratio
  // set below lets the action keep drawing in logical units.
  QImage img(static_cast<int>(std::ceil(w * scaling)), static_cast<int>(std::ceil(h * scaling)),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scaling);
  // A new QImage holds undefined pixels, and the sand layer leaves its upper part unpainted for
  // the water to show through.
  img.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is returned.
    QPainter p(&img);
    Designs::PainterCanvas c(p);
    action(c);
  }
  return img;
}

}  // namespace

// nearbyint follows the current rounding mode, by default ties to even: 0.5 gives 0, 1.5 gives 2
// and 2.5 gives 2.
int AquariumScene::R(double x) { return static_cast<int>(std::nearbyint(x)); }

std::pair<uint32_t, uint32_t> AquariumScene::WaterColours(bool sea, bool night) {
  if (sea) return night ? std::pair{0xFF0B2748u, 0xFF030B1Au} : std::pair{0xFF2A8FD0u, 0xFF0B3C78u};
  return night ? std::pair{0xFF12301Eu, 0xFF050F0Au} : std::pair{0xFF5FA878u, 0xFF1F5538u};
}

// Works on all four bytes, alpha included, so two opaque colours stay opaque. Keep t within 0 to
// 1, as a channel outside 0 to 255 would wrap at the mask. From 255 to 0 at t 0.08 gives 234.6,
// stored as 234.
uint32_t AquariumScene::Blend(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    const int v = static_cast<int>(std::trunc(ca + (cb - ca) * t));
    out |= (static_cast<uint32_t>(v) & 0xFFu) << shift;
  }
  return out;
}

// Replaces the colour's own alpha instead of multiplying it; x 0.5 gives 127.
uint32_t AquariumScene::WithAlpha(uint32_t c, double x) {
  const auto alpha = static_cast<uint32_t>(Clamp(255 * x, 0, 255));
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

void AquariumScene::DrawFish(Canvas& c, const FishKind& kind, QPointF centre, double width, double opacity,
                             bool facesRight, bool gold, double phase, double beat, std::optional<uint32_t> tint,
                             double h) {
  // Screen units per pixel of the kind's sprite: the tail beat moves the strips in these steps.
  const double s = width / std::max(1, FishSprites::SizeOf(kind.Id, false).width());
  // Rounding comes before the scaling by s, so strips move by whole sprite pixels. The tail swings
  // the full beat and lags the middle by 0.9 radians. At beat 1 the middle's 0.5 at most rounds to
  // 0, so only the tail moves.
  const double a1 = R(0.5 * beat * std::sin(phase)), a2 = R(beat * std::sin(phase - 0.9));
  // The two sets of edges mirror each other, with the still head strip 0.45 of the width. The
  // offsets are reversed as well, so the tail is always the strip that swings most.
  const std::array<double, 4> edges = facesRight ? std::array{0.0, 0.3, 0.55, 1.0} : std::array{0.0, 0.45, 0.7, 1.0};
  const std::array<double, 3> offsets = facesRight ? std::array{a2 * s, a1 * s, 0.0} : std::array{0.0, a1 * s, a2 * s};
  const double left = centre.x() - width / 2;
  for (size_t i = 0; i < 3; ++i) {
    // The outer strips reach one full width further out, so anything drawn beyond the fish's
    // nominal width is not clipped away.
    const double x0 = left + edges[i] * width - (i == 0 ? width : 0);
    const double x1 = left + edges[i + 1] * width + (i == 2 ? width : 0);
    Pushed strip(c);
    strip.Clip(Box(x0, centre.y() - h, x1, centre.y() + h)).Transform(QTransform::fromTranslate(0, offsets[i]));
    // The pictures face left: one facing right is mirrored. Without an atlas the kind's vector
    // fish stands in.
    FishSprites::DrawCentered(c, kind, centre, width, opacity, facesRight, gold);
    // The tint is a second drawing at a fixed 0.55 over the first, inside the same clip and shift
    // so that both bend alike.
    if (tint) FishSprites::DrawCentered(c, kind, centre, width, 0.55, facesRight, false, tint);
  }
}

void AquariumScene::Draw(Canvas& c, QSizeF size, const Tank& tank, double now, double scale, bool night, double cell,
                         bool sea) {
  const double W = size.width(), H = size.height();
  const double crowd = tank.Crowd();
  const auto [top, bottom] = WaterColours(sea, night);
  // Points at the first rare fish that is not away, so at most one fish gets the halo. The tank
  // owns it, and the pointer is used only during this call.
  const Swimmer* featured = nullptr;
  for (const auto& s : tank.Swimmers)
    if (s->Rare && s->Away <= 0) {
      featured = s.get();
      break;
    }
  for (const auto& sp : tank.Swimmers) {
    const Swimmer& s = *sp;
    if (s.Away > 0) continue;
    const bool far = s.Band == AquariumPick::Far;
    // A far fish of 96 px at scale 1 and crowd 1.25 comes to 96 * 1.25 * 0.8 = 96.
    const double L = AquariumPick::SizePx(s.Kind) * scale * crowd * (far ? 0.8 : 1.0);
    const auto [squash, facesRight] = s.TurnPose();
    const double opacity = night && !s.Rare && !far ? 0.8 : 1.0;
    std::optional<uint32_t> tint;
    // The depth is rounded to eighths, so the tint changes in steps like the water bands: Y 0.4
    // gives 3.2, then 3, and a blend of 0.375.
    if (far) tint = Blend(top, bottom, R(8 * Clamp(s.Y, 0, 1)) / 8.0);
    // Runs from 1 at rest to 2 at a speed of 0.2 or more; a speed of 0.1 gives 1.5.
    const double beat = std::min(1.0, std::sqrt(s.Vx * s.Vx + s.Vy * s.Vy) / 0.2) + 1;
    // The angle snaps to steps of 3.5 degrees: a Tilt of 0.4 gives 5.6, which becomes 7. The sign
    // follows the drawn side, because the picture is mirrored.
    const double tilt = R(s.Tilt * (s.Band == AquariumPick::Bottom ? 6 : 14) * (facesRight ? 1 : -1) / 3.5) * 3.5;
    const double gulp = Clamp(s.EatPause / 0.3, 0, 1);
    for (int j = 0; j < s.School; ++j) {
      const double x = L * j * s.Facing * 0.75 + L * (j % 2) * 0.15 + W * s.X;
      // The first term spreads a school over five depths: j from 0 to 4 gives -2, 0, 2, -1 and 1
      // times 0.22 of the length. The sines add a slow bob that differs between members.
      const double y = L * (((7 * j) % 5) - 2) * 0.22 + L * 0.04 * std::sin(j + 2 * now) + H * s.Y +
                       0.5 * std::sin(j + 3 * now + s.Phase);
      const bool lead = j == 0 && &s == featured;
      if (lead) {
        Brush halo = Brush::Radial({{0, WithAlpha(Halo, 0.25)}, {1, 0x00FFFFFFu}});
        c.Ellipse(QRectF(x - 0.75 * L, y - 0.75 * L, 1.5 * L, 1.5 * L), &halo);
      }
      {
        // Moving to the fish and back makes it tilt and stretch about its own centre; without that
        // it would swing round the view's corner. A full gulp makes it 10 % longer and 8 %
        // flatter.
        QTransform t;
        t.translate(x, y);
        t.rotate(tilt);
        t.scale(1 + 0.1 * gulp, 1 - 0.08 * gulp);
        t.translate(-x, -y);
        Pushed pose(c);
        pose.Transform(t);
        // The width stays at least 1 when a turn squeezes the fish edge-on. The 1.3 * j keeps a
        // school from beating in unison, and only its first member is gold.
        DrawFish(c, s.Kind, QPointF(x, y), std::max(1.0, L * squash), opacity, facesRight, s.Gold && j == 0,
                 1.3 * j + s.SwimPhase, beat, tint, H);
      }
      if (lead)
        for (int m = 0; m < 2; ++m) {
          const double k = 0.5 * (1 + std::sin(4 * now + 2 * m));
          // The two twinkles trail behind the tail, so their side flips with the facing. They are
          // drawn outside the pose block and do not tilt with the fish.
          const QPointF at(x + (facesRight ? -1 : 1) * (0.5 * L + 6 + 7 * m), y + 5 * m - 5);
          const Brush b = Brush::Solid(WithAlpha(Twinkle, 0.3 + 0.6 * k));
          c.Fill(QRectF(at.x() - 3, at.y() - 0.75, 6, 1.5), b);
          c.Fill(QRectF(at.x() - 0.75, at.y() - 3, 1.5, 6), b);
        }
    }
  }
  for (const auto& p : tank.Pellets) {
    // A pellet fades over its last 1.5 s of Life. Its position snaps down to the cell grid: with
    // cells of 3, x 100 is drawn at 99.
    const double a = Clamp(p->Life / 1.5, 0, 1);
    const double x = std::floor(W * p->X / cell) * cell, y = std::floor(H * p->Y / cell) * cell;
    c.Fill(QRectF(x, y, cell, cell), Brush::Solid(WithAlpha(Pellet, a)));
    c.Fill(QRectF(x, y, cell / 2, cell / 2), Brush::Solid(WithAlpha(PelletLight, a)));
  }
  for (const Puff& f : tank.Puffs) {
    const double x = std::floor(f.X * W / cell) * cell, y = std::floor(f.Y * H / cell) * cell;
    if (f.Splash) {
      const double w = Clamp(f.Age / 0.3, 0, 1);
      if (w >= 1) continue;
      // The ring of eight cells widens in jumps of 1, 2 and 3 cells during its 0.3 s, while its
      // alpha falls from 0.6 to 0.
      const double step = cell * (1 + R(2 * w));
      const Brush b = Brush::Solid(WithAlpha(0xFFFFFFFFu, 0.6 * (1 - w)));
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx != 0 || dy != 0) c.Fill(QRectF(x + dx * step, y + dy * step, cell, cell), b);
    } else {
      const double w = Clamp(f.Age / 0.35, 0, 1);
      if (w < 1) {
        const Brush b = Brush::Solid(WithAlpha(Pellet, 1 - w));
        for (auto [dx, dy] : std::array<std::pair<double, double>, 3>{{{-1, -1}, {1, -0.5}, {0, 1}}})
          c.Fill(QRectF(x + cell * std::floor(3 * w * dx), y + cell * std::floor(3 * w * dy), cell, cell), b);
      }
      // The bubble lasts 0.5 s, longer than the crumbs' 0.35 s, so it stands outside their test.
      // It rises 20 cells per second: at 0.4 s it is 8 cells up with alpha 0.12.
      const double bubble = 0.6 * Clamp(1 - 2 * f.Age, 0, 1);
      if (bubble > 0)
        c.Fill(QRectF(x, y - cell * std::floor(20 * f.Age), cell, cell), Brush::Solid(WithAlpha(0xFFFFFFFFu, bubble)));
    }
  }
}

int AquariumScene::SandRow(int base, int column) {
  // The sines add up to at most 3, so the result stays within 3 rows of base. DrawSand counts on
  // this when it starts its flat part at F + 3.
  return base + R(std::sin(0.37 * column + 1) + 2 * std::sin(0.11 * column));
}

void AquariumScene::DrawBackground(Canvas& c, AquariumBg& bg, QSizeF size, bool sea, bool night, double now,
                                   double cell, double scaling, bool calm) {
  const int w = std::max(1, static_cast<int>(std::ceil(size.width())));
  const int h = std::max(1, static_cast<int>(std::ceil(size.height())));
  // Anything that changes DrawWater or DrawSand has to be part of this key, or an old layer stays
  // on screen. The time is left out because neither uses it.
  const std::string key = std::to_string(w) + "|" + std::to_string(h) + "|" + (sea ? "1" : "0") + "|" +
                          (night ? "1" : "0") + "|" + std::to_string(cell) + "|" + std::to_string(scaling);
  if (key != bg.Key || !bg.Back || !bg.Front) {
    bg.Back = RenderLayer(w, h, scaling, [&](Canvas& l) { DrawWater(l, size, sea, night, cell); });
    bg.Front = RenderLayer(w, h, scaling, [&](Canvas& l) { DrawSand(l, size, sea, night, cell); });
    bg.Key = key;
    ++bg.Renders;
  }
  const QRectF target(0, 0, w, h);
  // The source rectangle is in the image's device pixels and the target in logical units, so a
  // scaled layer still fills the view exactly.
  c.Image(*bg.Back, QRectF(QPointF(0, 0), QSizeF(bg.Back->size())), target);
  DrawRays(c, size, night, now, cell);
  DrawWeeds(c, size, sea, night, now, cell);
  // The sand goes over the weeds to hide their roots, which start below its surface.
  c.Image(*bg.Front, QRectF(QPointF(0, 0), QSizeF(bg.Front->size())), target);
  if (calm) DrawBubbles(c, size, night, now, cell);
}

void AquariumScene::DrawWater(Canvas& c, QSizeF size, bool sea, bool night, double cell) {
  const double w = size.width(), h = size.height();
  const auto [top, bottom] = WaterColours(sea, night);
  const int n = static_cast<int>(std::ceil(h / cell)), m = static_cast<int>(std::ceil(w / cell));
  std::array<uint32_t, 16> band{};
  for (int i = 0; i < 16; ++i) band[static_cast<size_t>(i)] = Blend(top, bottom, i / 15.0);
  for (int i = 0; i < 16; ++i) {
    // Multiplying before dividing spreads the remainder over the bands: 100 rows give bands of 6,
    // 6, 6, 7 and so on. The extra pixel of height below hides seams, and the next band covers it.
    const int r0 = n * i / 16, r1 = n * (i + 1) / 16;
    c.Fill(QRectF(0, r0 * cell, w, (r1 - r0) * cell + 1), Brush::Solid(band[static_cast<size_t>(i)]));
  }
  for (int i = 1; i < 16; ++i) {
    const int t = n * i / 16;
    const uint32_t colour = Blend(band[static_cast<size_t>(i - 1)], band[static_cast<size_t>(i)], 0.5);
    for (int col = 0; col < m; ++col) {
      // Three rows around each border are sprinkled with the middle colour, in every fourth, every
      // second and again every fourth cell, so the bands blend without a smooth gradient.
      if (col % 4 == 0) Cell(c, col, t - 2, cell, colour);
      if (col % 2 == 0) Cell(c, col, t - 1, cell, colour);
      if (col % 4 == 2) Cell(c, col, t, cell, colour);
    }
  }
}

void AquariumScene::DrawRays(Canvas& c, QSizeF size, bool night, double now, double cell) {
  const double w = size.width(), h = size.height();
  std::vector<std::pair<double, double>> rays;
  if (!night) rays.emplace_back(0.22, 0.05);
  rays.emplace_back(0.62, 0.035);
  const double f = 2 * cell;
  const int n = std::max(1, static_cast<int>(0.4 * h / f));
  for (auto [g, k] : rays) {
    const double sway = std::sin(7 * g + 0.4 * now);
    for (int j = 0; j < n; ++j) {
      // Each strip shifts right by 0.34 of its height, which slants the ray, and the whole ray
      // sways by up to two cells.
      const double col = std::floor((g * w + 2 * cell * sway + 0.34 * f * j) / cell);
      const double o = 1 - static_cast<double>(j) / n;
      // The square makes the light fade quickly: 0.06 at the surface, 0.015 halfway down.
      const double alpha = 0.06 * o * o * (night ? 0.7 : 1);
      const int r = R(k * w * (1 - 0.3 * j / n) / cell);
      c.Fill(QRectF(col * cell, j * f, std::max(1, r) * cell, f), Brush::Solid(WithAlpha(night ? RayNight : RayDay, alpha)));
    }
  }
}

void AquariumScene::DrawWeeds(Canvas& c, QSizeF size, bool sea, bool night, double now, double cell) {
  const double w = size.width(), h = size.height();
  // Takes the day colours even at night, because the mixed weed colour is dimmed afterwards as a
  // whole.
  const auto [top, bottom] = WaterColours(sea, false);
  const uint32_t water = Blend(top, bottom, 0.7);
  const auto& colours = sea ? SeaWeedColours : PondWeedColours;
  const auto& weeds = sea ? SeaWeeds : PondWeeds;
  // Must stay the same formula as F in DrawSand, or the weeds leave the ground line.
  const int F = static_cast<int>(std::floor(0.88 * h / cell));
  const int m = static_cast<int>(w / cell) + 1;
  for (size_t i = 0; i < weeds.size(); ++i) {
    const auto [g, q] = weeds[i];
    const int n = std::max(6, R(q * h / cell));
    uint32_t C = Blend(colours[i % 3], water, 0.35);
    if (night) C = Dim(C, true);
    const uint32_t light = Blend(C, 0xFFFFFFFFu, 0.22);
    const int c0 = R(g * m);
    const int r0 = SandRow(F, c0) + 2;
    int last = c0;
    for (int k = 0; k < n; ++k) {
      const int row = r0 - k;
      // The swing grows with k / n, from nothing at the root to almost three cells at the top, and
      // i shifts the phase so that the weeds do not move together.
      const int ck = R(3 * (static_cast<double>(k) / n) * std::sin(0.12 * k + 1.2 * now + static_cast<double>(i)) + c0);
      c.Fill(QRectF(ck * cell, row * cell, 2 * cell, cell), Brush::Solid(C));
      Cell(c, ck, row, cell, light);
      // Sea weeds carry leaves six cells wide at k 4, 13, 22 and so on, but not in the top three
      // rows.
      if (sea && k % 9 == 4 && k < n - 3) c.Fill(QRectF((ck - 2) * cell, row * cell, 6 * cell, cell), Brush::Solid(C));
      last = ck;
    }
    Cell(c, last, r0 - n, cell, C);
    Cell(c, last, r0 - n - 1, cell, light);
  }
}

void AquariumScene::DrawSand(Canvas& c, QSizeF size, bool sea, bool night, double cell) {
  const double w = size.width(), h = size.height();
  const int T = static_cast<int>(std::ceil(h / cell));
  const int F = static_cast<int>(std::floor(0.88 * h / cell));
  const int m = static_cast<int>(w / cell) + 1;
  const int k = T - (F + 3);
  const uint32_t S = Dim(sea ? SeaSand : PondSand, night);
  const uint32_t L = Blend(S, 0xFFFFFFFFu, 0.12), D = Blend(S, 0xFF000000u, 0.08);
  c.Fill(QRectF(0, (F + 3) * cell, w, h - (F + 3) * cell), Brush::Solid(S));
  for (int col = 0; col < m; ++col) {
    const int t = SandRow(F, col);
    // Each column reaches one row into the flat part and is a pixel wider than its cell, so no
    // gaps show between the pieces.
    c.Fill(QRectF(col * cell - 0.5, t * cell, cell + 1, (F + 4 - t) * cell), Brush::Solid(S));
    c.Fill(QRectF(col * cell - 0.5, t * cell, cell + 1, cell), Brush::Solid(L));
  }
  // The lower two thirds of the flat sand are darker, and the two sprinkled rows above soften the
  // edge.
  const int E = F + 3 + k / 3;
  c.Fill(QRectF(0, E * cell, w, h - E * cell), Brush::Solid(D));
  for (int col = 0; col < m; ++col) {
    if (col % 2 == 0) Cell(c, col, E - 1, cell, D);
    if (col % 4 == 1) Cell(c, col, E - 2, cell, D);
  }
  const uint32_t grain = Blend(S, 0xFF000000u, 0.18);
  // The grains look random but depend only on i, so a new rendering puts them in the same places.
  // max(k, 4) keeps the divisor positive when hardly any sand rows are left.
  for (int i = 0; i < 2 * m; ++i)
    Cell(c, (((i * i) % 97) * 7 + 131 * i) % m, F + 3 + ((i * (31 * i + 17)) % std::max(k, 4)), cell, grain);
  constexpr std::array<double, 3> stones = {0.3, 0.58, 0.7};
  for (int s = 0; s < 3; ++s) {
    const int col = R(m * stones[static_cast<size_t>(s)]);
    const int r = SandRow(F, col) + (s % 2) + 2;
    const uint32_t K = Dim(s == 1 ? Stone1 : Stone0, night);
    c.Fill(QRectF(col * cell, r * cell, 2 * cell, cell), Brush::Solid(K));
    Cell(c, col, r - 1, cell, Blend(K, 0xFFFFFFFFu, 0.3));
  }
  // The rocks come last, so they cover grains and stones. They get the sand's own colours to blend
  // in their bottom rows.
  for (auto [shape, fraction] : RockSpots) DrawRock(c, shape, R(fraction * m), F, S, L, night, cell);
}

void AquariumScene::DrawBubbles(Canvas& c, QSizeF size, bool night, double now, double cell) {
  const double w = size.width(), h = size.height();
  const Brush b = Brush::Solid(WithAlpha(0xFFFFFFFFu, night ? 0.25 : 0.5));
  // The bubbles repeat every 25 s. One takes about 7.5 s to climb from 0.88 to 0.06 of the height,
  // so the rest of each round is empty.
  const double x = std::fmod(now, 25);
  for (int i = 0; i < 3; ++i) {
    const double g = x - 0.35 * i;
    if (g < 0) continue;
    const double y = 0.88 * h - 0.11 * h * g;
    if (y < 0.06 * h) continue;
    const double l = std::floor((cell * std::sin(i + 3 * g) + 0.15 * w) / cell) * cell;
    const double t = std::floor(y / cell) * cell;
    if (i % 2 == 0) {
      c.Fill(QRectF(l, t, 2 * cell, 2 * cell), b);
    } else {
      // The second bubble is a 3 by 3 ring with an open middle and a missing top right cell; the
      // other two are solid 2 by 2 blocks.
      for (auto [dx, dy] : std::array<std::pair<int, int>, 7>{{{0, 0}, {1, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}})
        c.Fill(QRectF(l + dx * cell, t + dy * cell, cell, cell), b);
    }
  }
}

}  // namespace Pylonar::Play::Fish
