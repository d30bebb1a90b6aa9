/*
 * Turns key strings and palettes into bitmaps, computes sky and ground pixels by formula, and
 * paints both through a canvas. A sprite goes through Bitmap to DrawSheet, with DrawFit choosing a
 * scale and position first. A scene goes from DrawScene to SkyBitmap and GroundBitmap, which
 * compute pixels on a cache miss and convert them with MakeBitmap. Both layers split at SkyRows
 * and leave the other's part transparent, so the ground has to be painted after the sky. Two maps,
 * each behind its own mutex, are the state kept between calls. Zone numbers outside 0 to 7 are
 * clamped to the nearest end.
 */
#include "main/play/adventure/art/adv_sprites.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include <QPainterPath>

#include "main/play/adventure/adv_rules.h"

namespace Pylonar::Play::AdvSprites {

namespace {

// Rows of three cells, five rows a glyph, for FontAlphabet.
constexpr const char* Glyphs[13] = {
    "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
    "111100111001111", "111100111101111", "111001001010010", "111101111101111", "111101111001111",
    "000010111010000", "000000111000000", "010010010000010"};

// Held by Bitmap for its lookup, the building of a missing bitmap and the insert, so two threads
// asking for one sprite build it once.
std::mutex spriteLock;
// The function-local static is built on first use, so it does not depend on the initialisation
// order of other files. Nothing here removes entries: the map grows with each new mix of sprite,
// palette and silhouette.
std::map<std::string, QImage>& SpriteCache() {
  static std::map<std::string, QImage> cache;
  return cache;
}

// Separate from spriteLock, so building a large backdrop does not hold up sprite lookups.
std::mutex backdropLock;
std::map<std::string, QImage>& BackdropCache() {
  static std::map<std::string, QImage> cache;
  return cache;
}

// Compared before an insert, so the map peaks at one more than this: with 48 entries the next
// insert makes 49, and the one after that empties the map first.
constexpr size_t BackdropCacheLimit = 48;

// Reads one palette entry of one to eight digits, in either case. Eight digits fill the 32 bits
// exactly, so the shift below never loses a digit. Short entries count from the low end: "F" gives
// 0x0F, not a repeated digit.
uint32_t Hex(const std::string& part) {
  if (part.empty() || part.size() > 8) throw std::invalid_argument("palette entry \"" + part + "\" is not hexadecimal");
  uint32_t v = 0;
  for (char ch : part) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (d < 0) throw std::invalid_argument("palette entry \"" + part + "\" is not hexadecimal");
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

// One row per zone, in the field order of Bg: SkyTop, SkyLow, Hill, HillTop, Ground, Soil, Decor,
// Bloom. Each value carries its own FF alpha, because these colours go into the pixels as they
// stand.
constexpr Bg Light[8] = {
    {0xFFCBE6F2, 0xFFDDF0F7, 0xFFB4CC92, 0xFFC8DBA8, 0xFFA9BF6A, 0xFF93AB58, 0xFF7E9A45, 0xFFE2574C},
    {0xFFD5DEE6, 0xFFE4EAF0, 0xFF9FB0BE, 0xFFB9C6D1, 0xFF8C9E62, 0xFF7A8C52, 0xFF5F7A8C, 0xFFC9614F},
    {0xFFF2DCC4, 0xFFF7E8D6, 0xFFC89A72, 0xFFD8B08A, 0xFFB88A62, 0xFFA07650, 0xFF8A5E3A, 0xFF9CE0F8},
    {0xFFF7E6B8, 0xFFFAF0D2, 0xFFE0C080, 0xFFEAD09A, 0xFFE2C88A, 0xFFCFB172, 0xFFB08A4A, 0xFF8AA058},
    {0xFFDDEEFA, 0xFFECF6FD, 0xFFB8D0E8, 0xFFCCDEF0, 0xFFE8F0F8, 0xFFD2E0EE, 0xFF9AB8D8, 0xFFFFFFFF},
    {0xFFF4D2C0, 0xFFF9E2D4, 0xFFA85A48, 0xFFC07A66, 0xFF8A5A4A, 0xFF764A3C, 0xFF5A3A30, 0xFFFF7A2A},
    {0xFFCFE4FF, 0xFFE2EEFF, 0xFFFFFFFF, 0xFFF0F4FF, 0xFFA8C0E0, 0xFF90AAD0, 0xFF7A94C0, 0xFFF0D040},
    {0xFFD8D0E8, 0xFFE6E0F0, 0xFF8A80A8, 0xFF9E96BA, 0xFF7A7090, 0xFF6A6080, 0xFF54486E, 0xFFB08AE8}};
// Same zone and field order as Light. SkyPixels also reads this table in the light look, to blend
// towards night, so row z here must describe the same zone as row z there.
constexpr Bg Dark[8] = {
    {0xFF1C2140, 0xFF232A4E, 0xFF2E3A48, 0xFF283245, 0xFF3B4A2C, 0xFF324025, 0xFF4E6236, 0xFFE2574C},
    {0xFF181D33, 0xFF20263F, 0xFF2A3550, 0xFF313C58, 0xFF2C3A2A, 0xFF253222, 0xFF3E4F6A, 0xFFC9614F},
    {0xFF241A2A, 0xFF2E2234, 0xFF4A3434, 0xFF553C3A, 0xFF4A3628, 0xFF3E2E22, 0xFF6A4A34, 0xFF7CC0E0},
    {0xFF1E1A30, 0xFF28223C, 0xFF4A4030, 0xFF54482E, 0xFF5A4A30, 0xFF4A3E28, 0xFF7A6440, 0xFF7A9050},
    {0xFF141C34, 0xFF1A2440, 0xFF2A3A58, 0xFF34466A, 0xFF3A4A68, 0xFF32405C, 0xFF5A7090, 0xFFDDEEFF},
    {0xFF2A1218, 0xFF341820, 0xFF4A2024, 0xFF5A2A2A, 0xFF3A2224, 0xFF301C1E, 0xFF4A2A26, 0xFFFF6A2A},
    {0xFF1A1E44, 0xFF222858, 0xFF3A4478, 0xFF465090, 0xFF3A4470, 0xFF323C62, 0xFF4A5688, 0xFFF0D040},
    {0xFF120F1E, 0xFF18142A, 0xFF2A2440, 0xFF332C4C, 0xFF262038, 0xFF201A30, 0xFF3A3054, 0xFF8A6AD8}};

// Columns within one GroundPeriod where a decoration starts. The widest decorations reach three
// columns to the right, so the last ends at 65 and none crosses the seam at 85.
constexpr int DecorColumns[3] = {7, 33, 62};

// Keeps "no stars given" ("-") apart from an empty list (""). The comma after each number stops
// neighbours from running together: 1,23 and 12,3 give different keys.
std::string StarsKey(const std::optional<std::vector<uint32_t>>& stars) {
  if (!stars) return "-";
  std::string key;
  for (uint32_t s : *stars) key += std::to_string(s) + ",";
  return key;
}

// The lock stays held while make runs, and std::mutex is not recursive, so make must not call
// Cached or BackdropCacheSize. If make throws, nothing is stored and the guard releases the lock.
QImage Cached(const std::string& key, const std::function<QImage()>& make) {
  std::lock_guard lock(backdropLock);
  auto& cache = BackdropCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QImage made = make();
  // Emptying the whole map is harmless to callers: a QImage shares its pixels by reference count,
  // so images already handed out stay valid.
  if (cache.size() > BackdropCacheLimit) cache.clear();
  cache[key] = made;
  return made;
}

}  // namespace

// Follows the current floating-point rounding mode, and ties go to the even neighbour only in the
// default one: 10.5 gives 10 and 11.5 gives 12.
double RoundEven(double v) { return std::nearbyint(v); }

std::vector<uint32_t> ParsePalette(const std::string& text) {
  std::vector<uint32_t> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Setting the top byte makes each colour opaque, even when an eight-digit entry brings its own
    // alpha. An empty text or a trailing comma still yields one empty part, which Hex rejects.
    out.push_back(0xFF000000u | Hex(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

QImage MakeBitmap(int width, int height, const std::vector<uint32_t>& pixels) {
  // The signs are tested first, because a negative size cast to size_t would become huge. Surplus
  // pixels are accepted and ignored.
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
    throw std::invalid_argument("bitmap pixels do not fill " + std::to_string(width) + " x " + std::to_string(height));
  // The QImage allocates its own storage and the rows are copied into it, so the caller's vector
  // may go away afterwards.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    std::memcpy(image.scanLine(y), pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                static_cast<size_t>(width) * sizeof(uint32_t));
  return image;
}

QImage Bitmap(const Spr& sprite, const std::optional<std::string>& palette, bool silhouette) {
  // A palette passed in wins over the sprite's own. If neither exists the key holds "*", which
  // stands for the default palette.
  const std::optional<std::string> own = palette ? palette : sprite.Palette;
  // The key holds the sprite's keys themselves, so that two sprites never share an entry by a
  // reused address.
  const std::string key = std::to_string(sprite.Width) + "x" + std::to_string(sprite.Height) + ":" + sprite.Rows + "|" +
                          (own ? *own : std::string("*")) + (silhouette ? "|w" : "");
  std::lock_guard lock(spriteLock);
  auto& cache = SpriteCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Negative sizes count as zero here, so n cannot wrap around. Such a sprite passes the row check
  // with n = 0 and is then refused by MakeBitmap.
  const size_t n = static_cast<size_t>(std::max(0, sprite.Width)) * static_cast<size_t>(std::max(0, sprite.Height));
  if (sprite.Rows.size() < n)
    throw std::invalid_argument("sprite rows hold " + std::to_string(sprite.Rows.size()) + " keys for " + std::to_string(n));
  // The whole palette is parsed even for a silhouette or a colour no key uses, so one bad entry
  // makes the call throw. The throw comes before the insert, so a failure is not cached.
  const std::vector<uint32_t> colours = ParsePalette(own ? *own : std::string(AdvData::DefaultPalette));
  const std::string alphabet = AdvData::KeyAlphabet;
  // Starts fully transparent. Dots, keys outside the alphabet and keys past the palette's end are
  // left that way.
  std::vector<uint32_t> pixels(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const char ch = sprite.Rows[i];
    if (ch == '.') continue;
    // Tested before the alphabet lookup, so a key without a colour still belongs to the
    // silhouette.
    if (silhouette) {
      pixels[i] = 0xFFFFFFFFu;
      continue;
    }
    const size_t k = alphabet.find(ch);
    if (k != std::string::npos && k < colours.size()) pixels[i] = colours[k];
  }
  QImage image = MakeBitmap(sprite.Width, sprite.Height, pixels);
  cache[key] = image;
  return image;
}

// Three index ranges lead to three tables. A shiny creature borrows the sheet of its base and
// brings only its own palette: 128 uses entry 0 of ShinyBases and ShinyPalettes. The returned
// sheet points into the art tables and is not owned by the caller. The at() calls turn an index
// past a table's end into std::out_of_range.
Cell CellOf(int creature) {
  const auto& art = AdvData::Sprites();
  if (creature < 0) throw std::out_of_range("creature " + std::to_string(creature));
  if (creature < 112) {
    return {&art.CreatureSheets.at(static_cast<size_t>(AdvData::CreatureSheetOf.at(static_cast<size_t>(creature)))),
            art.CreaturePalettes.at(static_cast<size_t>(creature))};
  }
  if (creature < 128) return {&art.SpecialSheets.at(static_cast<size_t>(creature - 112)), std::nullopt};
  const size_t k = static_cast<size_t>(creature - 128);
  const int base = AdvData::ShinyBases.at(k);
  return {&art.CreatureSheets.at(static_cast<size_t>(AdvData::CreatureSheetOf.at(static_cast<size_t>(base)))),
          art.ShinyPalettes.at(k)};
}

// The inverse of the shiny branch in CellOf: a base found at position 5 gives 133, and CellOf(133)
// reads position 5 again.
int VariantOf(int creature) {
  for (size_t k = 0; k < AdvData::ShinyBases.size(); ++k)
    if (AdvData::ShinyBases[k] == creature) return 128 + static_cast<int>(k);
  return -1;
}

void DrawSheet(Designs::Canvas& c, const Spr& sprite, double x, double y, double scale,
               const std::optional<std::string>& palette, bool flash, double alpha, double squash) {
  if (alpha <= 0.01) return;
  const QImage normal = Bitmap(sprite, palette, false);
  // The squash shrinks the height but keeps the bottom edge. With height 6, scale 2 and squash
  // 0.5, h is 12 and dh is 6, so y = 20 becomes 26 and the bottom stays at 32.
  const double h = scale * sprite.Height, dh = squash * h;
  // Only the corner is rounded; width and height keep the exact product with the scale.
  const QRectF dest(RoundEven(x), RoundEven(y + h - dh), sprite.Width * scale, dh);
  const QRectF source(0, 0, sprite.Width, sprite.Height);
  {
    // The block ends this state before the flash is drawn, so the flash gets alpha x 0.5 alone:
    // alpha 0.5 gives 0.25.
    Designs::Pushed pushed(c);
    if (alpha < 1) pushed.Opacity(alpha);
    c.Image(normal, source, dest);
  }
  if (flash) {
    const QImage white = Bitmap(sprite, palette, true);
    Designs::Pushed pushed(c);
    pushed.Opacity(alpha * 0.5);
    c.Image(white, source, dest);
  }
}

void DrawFit(Designs::Canvas& c, const Spr& sprite, const QRectF& box, const std::optional<std::string>& palette,
             double alpha) {
  if (sprite.Width <= 0 || sprite.Height <= 0) return;
  // The largest whole scale that fits both ways, but at least 1, so a sprite bigger than the box
  // is centred and sticks out on both sides. A 14 x 14 sprite in a 20 x 100 box gets scale 1 and
  // lands at (3, 43).
  const double s = std::max(1.0, std::floor(std::min(box.width() / sprite.Width, box.height() / sprite.Height)));
  DrawSheet(c, sprite, box.x() + (box.width() - s * sprite.Width) / 2, box.y() + (box.height() - s * sprite.Height) / 2,
            s, palette, false, alpha, 1);
}

int DrawText(Designs::Canvas& c, const std::string& text, double x, double y, double scale, uint32_t colour,
             double alpha) {
  const Designs::Brush shadow = Designs::Brush::Solid(FontShadow, alpha * 0.55);
  const Designs::Brush ink = Designs::Brush::Solid(colour, alpha);
  const std::string alphabet = FontAlphabet;
  for (char ch : text) {
    const size_t g = alphabet.find(ch);
    // A character without a glyph draws nothing and moves on by two cells instead of four, which
    // makes it a narrow space.
    if (g == std::string::npos) {
      x += 2 * scale;
      continue;
    }
    // Rows run from top to bottom so that a lit cell's ink covers the shadow cast by the cell
    // above it. The other way round, shadows would darken the strokes.
    for (int j = 0; j < 5; ++j) {
      for (int k = 0; k < 3; ++k) {
        if (Glyphs[g][j * 3 + k] != '1') continue;
        c.Fill(QRectF(x + k * scale, y + (j + 1) * scale, scale, scale), shadow);
        c.Fill(QRectF(x + k * scale, y + j * scale, scale, scale), ink);
      }
    }
    x += 4 * scale;
  }
  return static_cast<int>(text.size());
}

// Four cells a character, less the gap after the last one: one character at scale 3 is 9 wide. An
// empty text gives -scale, which callers that centre text have to expect.
double TextWidth(const std::string& text, double scale) { return (static_cast<double>(text.size()) * 4 - 1) * scale; }

// x is the left edge and y the vertical centre: width 100 at y = 10 gives a box from 1 to 19.
void DrawShadow(Designs::Canvas& c, double x, double y, double width, bool light) {
  const Designs::Brush b = Designs::Brush::Solid(0xFF000000u, light ? 0.18 : 0.32);
  c.Ellipse(QRectF(x, y - width * 0.09, width, width * 0.18), &b);
}

void DrawSpark(Designs::Canvas& c, double x, double y, double size, double seconds) {
  // Counts thirds of a second and hides every third one, so the sparkle shows for two thirds and
  // is gone for one. 0.5 s gives 1 and is shown; 0.7 s gives 2 and is hidden.
  const int64_t n = static_cast<int64_t>(seconds * 3);
  if (n % 3 == 2) return;
  DrawPlus(c, x, y, size, SparkColour, 1, 0.7);
}

void DrawPlus(Designs::Canvas& c, double x, double y, double size, uint32_t colour, double alpha, double sideAlpha) {
  c.Fill(QRectF(x, y, size, size), Designs::Brush::Solid(colour, alpha));
  const Designs::Brush side = Designs::Brush::Solid(colour, sideAlpha);
  for (QPointF d : {QPointF(-size, 0), QPointF(size, 0), QPointF(0, -size), QPointF(0, size)})
    c.Fill(QRectF(x + d.x(), y + d.y(), size, size), side);
}

std::string HexRgb(uint32_t colour) {
  char text[8];
  // The mask limits the output to six digits, which with the terminator fit the eight bytes.
  // Without it an opaque colour would print eight digits and be cut off.
  std::snprintf(text, sizeof text, "%06X", colour & 0xFFFFFFu);
  return text;
}

std::string Bg::Printed() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "Bg{SkyTop=%08X, SkyLow=%08X, Hill=%08X, HillTop=%08X, Ground=%08X, Soil=%08X, Decor=%08X, Bloom=%08X}",
                SkyTop, SkyLow, Hill, HillTop, Ground, Soil, Decor, Bloom);
  return text;
}

const Bg& Palette(int zone, bool light) {
  const int z = std::clamp(zone, 0, 7);
  return light ? Light[z] : Dark[z];
}

int DayPhase(bool light) { return AdvSlots::DayPhaseNow(light); }

// Both layers call this for the row where the ground begins, so they meet without a gap. The
// product is truncated: 40 rows give 28.8, so 28.
int SkyRows(int rows) { return static_cast<int>(static_cast<float>(rows) * 0.72f); }

// Height in rows of the hill over one column, counted up from the ground line. Columns are
// expected from 0 up, since % of a negative number is negative and would break the repeating
// shapes.
int HillHeight(int zone, int x) {
  const double xd = x;
  switch (std::clamp(zone, 0, 7)) {
    case 0: return static_cast<int>(2.5 * std::sin(xd / 6) + 1.5 * std::sin(xd / 2.7 + 1) + 4);
    case 1: return std::max(2, static_cast<int>(9 - 1.6 * std::abs(x % 9 - 4)));
    case 2: return (x / 7) % 3 == 1 ? 8 : (x % 5) / 2 + 3;
    // Peaks of height 7 every 22 columns. The slope reaches below zero at column 0 (7 - 7.7), so
    // max keeps a floor of two rows.
    case 3: return std::max(2, static_cast<int>(7 - 0.7 * std::abs(x % 22 - 11)));
    case 4: return std::max(1, static_cast<int>(9 - 1.2 * std::abs(x % 14 - 7)));
    case 5: {
      const int m = x % 40;
      if (m >= 14 && m <= 26) return static_cast<int>(10 - 0.8 * std::abs(m - 20));
      return m >= 30 && m <= 35 ? 6 : 2;
    }
    case 6: return static_cast<int>(2 * (std::sin(xd / 3.5) + 1)) + (x % 30 >= 6 && x % 30 <= 18 ? 3 : 0);
    default: {
      const int m = x % 13;
      return m >= 4 && m <= 6 ? 10 : m == 3 || m == 7 ? 7 : 3;
    }
  }
}

// Ignores points outside the image, so clouds and decorations may run over an edge. The vector
// must already hold width x height values.
void SetPixel(int x, int y, uint32_t colour, int width, int height, std::vector<uint32_t>& pixels) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = colour;
}

std::vector<uint32_t> SkyPixels(int zone, bool light, int phase, int W, int H,
                                const std::optional<std::vector<uint32_t>>& stars) {
  const int z = std::clamp(zone, 0, 7);
  const Bg& P = Palette(z, light);
  const Bg& D = Dark[z];
  std::vector<uint32_t> px(static_cast<size_t>(std::max(0, W)) * static_cast<size_t>(std::max(0, H)), 0);
  if (W <= 0 || H <= 0) return px;
  // The dark look is night whatever the caller passes, which also selects stars instead of clouds
  // below.
  if (!light) phase = 3;
  uint32_t top = P.SkyTop, low = P.SkyLow, hill = P.Hill, hillTop = P.HillTop;
  if (light) std::tie(top, low) = AdvSlots::DaySky(phase, P.SkyTop, P.SkyLow, D.SkyTop, D.SkyLow);
  // Only a light night needs the blend: in the dark look P already is the dark palette.
  if (light && phase == 3) {
    hill = AdvSlots::Mix(P.Hill, D.Hill, 0.5);
    hillTop = AdvSlots::Mix(P.HillTop, D.HillTop, 0.5);
  }
  const int sky = SkyRows(H);
  // The upper two thirds of the sky get one flat colour and the rest the other: of 28 rows, 0 to
  // 17 use top and 18 to 27 use low.
  for (int y = 0; y < sky; ++y)
    for (int x = 0; x < W; ++x) SetPixel(x, y, y < sky * 2 / 3 ? top : low, W, H, px);
  for (int i = 0; i < W / 9; ++i) {
    // Fixed multipliers scatter the points without random numbers, so equal arguments give equal
    // pixels, as caching requires. Point 0 is at (11, 3). The max keeps the modulus from being
    // zero in a very low image.
    const int x = (i * 37 + 11) % W, y = (i * 13 + 3) % std::max(1, sky / 2);
    if (phase == 3) {
      // A given star list needs three colours, because the index cycles through 0, 1 and 2 and
      // at() throws on a shorter list.
      const uint32_t colour = stars ? stars->at(static_cast<size_t>(i % 3)) : i % 3 == 0 ? 0xFFFFE9A8u : 0xFFB8C0E0u;
      SetPixel(x, y, colour, W, H, px);
    } else {
      const uint32_t cloud = phase == 1 ? 0xFFFFE8E0u : phase == 2 ? 0xFFFFD8B8u : 0xFFFFFFFFu;
      SetPixel(x, y, cloud, W, H, px);
      SetPixel(x + 1, y, cloud, W, H, px);
      SetPixel(x + 2, y, cloud, W, H, px);
      SetPixel(x + 1, y - 1, cloud, W, H, px);
    }
  }
  // Hills come after stars and clouds so that they hide whatever lies behind them.
  for (int x = 0; x < W; ++x) {
    const int n = HillHeight(z, x);
    for (int y = sky - 1; y >= sky - n; --y) SetPixel(x, y, y == sky - n && z != 6 ? hillTop : hill, W, H, px);
  }
  // Dashes of three columns with gaps of three, drawn last so that they cross both hill and sky.
  if (z == 1)
    for (int x = 0; x < W; ++x)
      if ((x / 3) % 2 == 0) SetPixel(x, sky - 5, hillTop, W, H, px);
  return px;
}

std::vector<uint32_t> GroundPixels(int zone, bool light, int W, int H) {
  const int z = std::clamp(zone, 0, 7);
  const Bg& P = Palette(z, light);
  std::vector<uint32_t> px(static_cast<size_t>(std::max(0, W)) * static_cast<size_t>(std::max(0, H)), 0);
  if (W <= 0 || H <= 0) return px;
  const int g = SkyRows(H);
  auto put = [&](int c, int dx, int row, uint32_t colour) { SetPixel(c + dx, row, colour, W, H, px); };
  for (int c = 0; c < W; ++c) {
    const int m = c % GroundPeriod;
    if (m != DecorColumns[0] && m != DecorColumns[1] && m != DecorColumns[2]) continue;
    switch (z) {
      case 0:
        for (int d = 0; d <= 3; ++d) put(c, d, g - 1, P.Decor);
        for (int d = 1; d <= 2; ++d) put(c, d, g - 2, P.Decor);
        // Written after the Decor row because it replaces one of that row's pixels.
        put(c, 1, g - 1, P.Bloom);
        break;
      case 1:
        for (int d = 0; d <= 2; ++d) put(c, d, g - 3, P.Bloom);
        put(c, 1, g - 2, 0xFFE8DCC4u);
        put(c, 1, g - 1, 0xFFE8DCC4u);
        break;
      case 2:
        put(c, 0, g - 1, P.Decor);
        put(c, 1, g - 1, P.Decor);
        put(c, 1, g - 2, P.Decor);
        put(c, 2, g - 1, P.Decor);
        put(c, 2, g - 3, P.Bloom);
        break;
      case 3:
        for (int r = 1; r <= 4; ++r) put(c, 1, g - r, P.Bloom);
        put(c, 0, g - 3, P.Bloom);
        put(c, 2, g - 2, P.Bloom);
        break;
      case 4:
        put(c, 0, g - 1, P.Decor);
        put(c, 1, g - 1, P.Decor);
        put(c, 1, g - 2, P.Decor);
        put(c, 1, g - 3, P.Bloom);
        break;
      case 5:
        put(c, 0, g - 1, P.Bloom);
        put(c, 1, g - 1, P.Decor);
        put(c, 2, g - 1, P.Bloom);
        break;
      case 6:
        for (int d = 0; d <= 3; ++d) put(c, d, g - 6, 0xFFFFFFFFu);
        for (int d = 1; d <= 2; ++d) put(c, d, g - 7, 0xFFFFFFFFu);
        break;
      default:
        put(c, 1, g - 1, P.Decor);
        put(c, 1, g - 2, P.Decor);
        put(c, 1, g - 3, P.Bloom);
        break;
    }
  }
  for (int row = g; row < H; ++row) {
    for (int c = 0; c < W; ++c) {
      // Two rows of Ground, then Soil. The tests below override this in order, so a later match
      // wins.
      uint32_t colour = row <= g + 1 ? P.Ground : P.Soil;
      if (row == g && (c * 7 + g) % 5 == 0) colour = P.Decor;
      // The patterns repeat every 5 or 17 columns, and GroundPeriod is 85 = 5 x 17, so the ground
      // joins seamlessly when the scroll wraps. A new modulus must divide the period too.
      if (row > g + 2 && (c * 13 + row * 7) % 17 == 0) colour = P.Ground;
      if (z == 5 && row == g + 3 && (c * 5) % 17 == 0) colour = P.Bloom;
      SetPixel(c, row, colour, W, H, px);
    }
  }
  return px;
}

QImage SkyBitmap(int zone, bool light, int columns, int rows, const std::optional<std::vector<uint32_t>>& stars) {
  const int z = std::clamp(zone, 0, 7);
  // Read once, so the key and the pixels agree even if the hour changes in between. With the phase
  // in the key, a new phase leads to a new bitmap.
  const int phase = DayPhase(light);
  const std::string key = "sky|" + std::to_string(z) + "|" + (light ? "l" : "d") + "|" + std::to_string(phase) + "|" +
                          std::to_string(columns) + "x" + std::to_string(rows) + "|" + StarsKey(stars);
  return Cached(key, [&] { return MakeBitmap(columns, rows, SkyPixels(z, light, phase, columns, rows, stars)); });
}

QImage GroundBitmap(int zone, bool light, int columns, int rows) {
  const int z = std::clamp(zone, 0, 7);
  const std::string key = "ground|" + std::to_string(z) + "|" + (light ? "l" : "d") + "|" + std::to_string(columns) +
                          "x" + std::to_string(rows);
  return Cached(key, [&] {
    // One period wider than the view, so a window starting at any offset from 0 to 84 stays inside
    // the bitmap and scrolling needs no new one.
    return MakeBitmap(columns + GroundPeriod, rows, GroundPixels(z, light, columns + GroundPeriod, rows));
  });
}

size_t BackdropCacheSize() {
  std::lock_guard lock(backdropLock);
  return BackdropCache().size();
}

void DrawScene(Designs::Canvas& c, const QRectF& r, int zone, bool light, double scale, int scroll,
               const std::optional<std::vector<uint32_t>>& stars) {
  if (scale <= 0 || r.width() <= 0 || r.height() <= 0) return;
  // The extra column and row cover the remainder when the size is no multiple of the scale. The
  // picture then reaches past r, and the clip cuts it off.
  const int columns = static_cast<int>(r.width() / scale) + 1, rows = static_cast<int>(r.height() / scale) + 1;
  QPainterPath clip;
  clip.addRect(r);
  Designs::Pushed pushed(c);
  pushed.Clip(clip);
  const QRectF dest(r.x(), r.y(), columns * scale, rows * scale);
  c.Image(SkyBitmap(zone, light, columns, rows, stars), QRectF(0, 0, columns, rows), dest);
  // In C++ the remainder takes the sign of the dividend, so a period is added before the second %:
  // -1 gives 84, 85 gives 0.
  const int offset = ((scroll % GroundPeriod) + GroundPeriod) % GroundPeriod;
  c.Image(GroundBitmap(zone, light, columns, rows), QRectF(offset, 0, columns, rows), dest);
}

}  // namespace Pylonar::Play::AdvSprites
