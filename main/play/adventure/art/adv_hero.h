// The three heroes: a look made from the state's gear (regions, rarities, look codes, cape,
// forge level), the pixel grid of a look and pose (template, gear overlays, rarity marks,
// shading and outline, per-class palette), cached bitmaps, and the drawing with the cape, the
// golden glow of a top-rarity item and the sparkle of a forged weapon.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

namespace AdvHero {

struct Look {
  int Class = 0;
  std::array<int, 5> Regions{};
  std::array<int, 5> Rarities{};
  std::array<int, 5> Codes{40, 40, 40, 40, 40};
  bool Cape = false;
  int Enhance = 0;
  uint32_t CapeColor = 0xFFE0A526u;
  uint32_t CapeEdge = 0xFF9A6A10u;
  std::string Key;

  Look() { Key = MakeKey(); }
  Look(int heroClass, std::array<int, 5> regions, std::array<int, 5> rarities, std::array<int, 5> codes, bool cape,
       int enhance, uint32_t capeColor, uint32_t capeEdge);
  bool Glow() const;
  bool operator==(const Look&) const = default;
  // The look's pixels for a pose, from the cache; `white` makes every visible pixel white.
  QImage Bitmap(int frame, bool white) const;

 private:
  std::string MakeKey() const;
};

inline constexpr uint32_t SparkForged = 0xFFFFF0A0u;  // forge levels 5..9
inline constexpr uint32_t SparkMaster = 0xFF9AF0FFu;  // 10 and above

// The key grid's width (a row of AdvHeroPic::Keys); for tests.
int GridWidth(int heroClass);
int SpriteWidth(int heroClass);
int SpriteHeight(int heroClass);
int BodyWidth(int heroClass);
int Bob(int frame);

// A null state gives a look of the clamped class with every slot empty and no cape.
Look LookOf(const AdvState* state, int hero);
struct CapeCell {
  int x = 0, y = 0;
  bool edge = false;
  bool operator==(const CapeCell&) const = default;
};
std::vector<CapeCell> CapeCells(int heroClass, int frame);

void Draw(Designs::Canvas& c, const Look& look, int frame, double x, double y, double scale, bool mirror, bool flash,
          double alpha, double t);
void DrawFit(Designs::Canvas& c, const Look& look, const QRectF& r);

}  // namespace AdvHero

namespace AdvHeroPic {
// (width + 2) x (height + 2) ARGB pixels, row by row, 0 transparent; throws on a class or pose
// outside the artwork.
std::vector<uint32_t> Pixels(int heroClass, const std::array<int, 5>& regions, const std::array<int, 5>& rarities,
                             const std::array<int, 5>& codes, int frame);
// The composed key grid before shading (overlays and marks applied), row by row: for tests,
// which read what the overlays put where.
std::string Keys(int heroClass, const std::array<int, 5>& regions, const std::array<int, 5>& rarities, int frame);
}  // namespace AdvHeroPic

}  // namespace Pylonar::Play
