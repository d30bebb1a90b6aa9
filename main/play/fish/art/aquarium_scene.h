// The aquarium's painters: the colour helpers the whole aquarium shares, the tank's contents
// (fish bent in three strips, schools, the halo of the first rare fish, pellets and puffs) and
// the pixel-art background (water bands, light rays, weeds, sand with grains, stones and three
// half-buried rocks, rising bubbles), whose still layers are rendered once per size, water,
// day or night, cell size and display scaling. Painters keep no state. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include "main/designs/art/canvas.h"
#include "main/play/fish/aquarium_tank.h"

namespace Pylonar::Play::Fish {

// The cached still layers of one view's background.
struct AquariumBg {
  std::string Key = "-";
  std::optional<QImage> Back, Front;
  int Renders = 0;  // how many times the layers were rendered
};

class AquariumScene {
 public:
  static bool IsNight(int hour) { return hour < 5 || hour >= 20; }
  // (surface, bottom) colours of the water.
  static std::pair<uint32_t, uint32_t> WaterColours(bool sea, bool night);
  // Each channel a + (b - a) t, cut toward zero.
  static uint32_t Blend(uint32_t a, uint32_t b, double t);
  static uint32_t WithAlpha(uint32_t c, double x);
  static Designs::Brush SolidBrush(uint32_t c) { return Designs::Brush::Solid(c); }
  static uint32_t Dim(uint32_t colour, bool night) { return night ? Blend(0xFF000000u, colour, 0.4) : colour; }
  // Rounds halves to even.
  static int R(double x);

  // The fish, then the pellets, then the puffs.
  static void Draw(Designs::Canvas& c, QSizeF size, const Tank& tank, double now, double scale, bool night,
                   double cell, bool sea);
  static void DrawFish(Designs::Canvas& c, const FishKind& kind, QPointF centre, double width, double opacity,
                       bool facesRight, bool gold, double phase, double beat, std::optional<uint32_t> tint, double h);

  // The whole background; calm: no visitor is on screen (then bubbles rise).
  static void DrawBackground(Designs::Canvas& c, AquariumBg& bg, QSizeF size, bool sea, bool night, double now,
                             double cell, double scaling, bool calm);
  static int SandRow(int base, int column);
  static void DrawWater(Designs::Canvas& c, QSizeF size, bool sea, bool night, double cell);
  static void DrawSand(Designs::Canvas& c, QSizeF size, bool sea, bool night, double cell);
  static void DrawRays(Designs::Canvas& c, QSizeF size, bool night, double now, double cell);
  static void DrawWeeds(Designs::Canvas& c, QSizeF size, bool sea, bool night, double now, double cell);
  static void DrawBubbles(Designs::Canvas& c, QSizeF size, bool night, double now, double cell);

  static constexpr uint32_t Pellet = 0xFFC8783Cu, PelletLight = 0xFFF0C080u;
  static constexpr uint32_t Halo = 0xFFFFE9A0u, Twinkle = 0xFFFFF6D0u;
};

}  // namespace Pylonar::Play::Fish
