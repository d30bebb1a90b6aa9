// The adventure's pixel art: sprites of the constant tables turned into cached bitmaps and
// drawn at whole-number scales with hard edges (with opacity, a white flash and a squash), the
// creature index mapped to its sheet and palette, the 3 x 5 pixel font, the flat shadow, the
// blinking sparkle, and the generated backdrops (sky with hills, scrolling ground) of the
// eight zones. Drawing runs on the UI thread; the bitmap caches take their own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"

namespace Pylonar::Play::AdvSprites {

// The palette keys of a sprite (index = palette entry) and the pixel font.
inline constexpr const char* FontAlphabet = "0123456789+-!";
inline constexpr uint32_t FontShadow = 0xFF1B1B2Au;
inline constexpr uint32_t SparkColour = 0xFFFFF4B0u;

// "RRGGBB,RRGGBB,..." as opaque colours; every part, empty ones included, must be hex.
std::vector<uint32_t> ParsePalette(const std::string& text);
// width x height ARGB values, row by row, as a 32-bit unpremultiplied bitmap.
QImage MakeBitmap(int width, int height, const std::vector<uint32_t>& pixels);
// The sprite in the palette (none: its own, else the default one), or as a white silhouette.
// Cached by the sprite's size and keys, the palette text and the silhouette flag.
QImage Bitmap(const Spr& sprite, const std::optional<std::string>& palette, bool silhouette);

struct Cell {
  const Spr* sheet = nullptr;
  std::optional<std::string> palette;
};
// The sheet and palette of a creature index (0..111 regular, 112..127 elites and bosses, 128
// and up shiny variants); throws std::out_of_range outside the tables.
Cell CellOf(int creature);
// 128 + the creature's position among the shiny bases, or -1.
int VariantOf(int creature);

void DrawSheet(Designs::Canvas& c, const Spr& sprite, double x, double y, double scale,
               const std::optional<std::string>& palette = std::nullopt, bool flash = false, double alpha = 1,
               double squash = 1);
void DrawFit(Designs::Canvas& c, const Spr& sprite, const QRectF& box,
             const std::optional<std::string>& palette = std::nullopt, double alpha = 1);
// Pixel-font text with its top-left at (x, y); returns the number of characters.
int DrawText(Designs::Canvas& c, const std::string& text, double x, double y, double scale, uint32_t colour,
             double alpha = 1);
double TextWidth(const std::string& text, double scale);
void DrawShadow(Designs::Canvas& c, double x, double y, double width, bool light);
void DrawSpark(Designs::Canvas& c, double x, double y, double size, double seconds);
// A square at (x, y) with the four squares beside it at a weaker opacity.
void DrawPlus(Designs::Canvas& c, double x, double y, double size, uint32_t colour, double alpha, double sideAlpha);
// "RRGGBB" of a colour, its alpha dropped: a palette entry.
std::string HexRgb(uint32_t colour);

// Backdrops.
struct Bg {
  uint32_t SkyTop = 0, SkyLow = 0, Hill = 0, HillTop = 0, Ground = 0, Soil = 0, Decor = 0, Bloom = 0;
  bool operator==(const Bg&) const = default;
  std::string Printed() const;
};
inline constexpr int GroundPeriod = 85;
const Bg& Palette(int zone, bool light);
// The day phase the light look's sky shows now by the clock's local hour (0 day, 1 dawn,
// 2 dusk, 3 night); tests set the hour with the fake clock.
int DayPhase(bool light);
int SkyRows(int rows);
int HillHeight(int zone, int column);
void SetPixel(int x, int y, uint32_t colour, int width, int height, std::vector<uint32_t>& pixels);
std::vector<uint32_t> SkyPixels(int zone, bool light, int phase, int columns, int rows,
                                const std::optional<std::vector<uint32_t>>& stars);
std::vector<uint32_t> GroundPixels(int zone, bool light, int width, int rows);
QImage SkyBitmap(int zone, bool light, int columns, int rows, const std::optional<std::vector<uint32_t>>& stars);
QImage GroundBitmap(int zone, bool light, int columns, int rows);
size_t BackdropCacheSize();
void DrawScene(Designs::Canvas& c, const QRectF& r, int zone, bool light, double scale, int scroll,
               const std::optional<std::vector<uint32_t>>& stars = std::nullopt);

// Whole-number rounding with halves to the even neighbour.
double RoundEven(double v);

}  // namespace Pylonar::Play::AdvSprites
