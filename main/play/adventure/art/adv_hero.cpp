/*
 * Builds the hero's picture from a look and a pose and draws it with its effects. LookOf turns
 * state into a Look, whose Key names its pixels; Bitmap uses that key to find a cached image or
 * has AdvHeroPic::Pixels make one. Pixels lets Compose stack the overlays on a template as a grid
 * of key characters, then picks a shade for each cell, adds an outline and looks the colours up in
 * the class palette. The image cache is shared by all looks and guarded by a mutex. Look clamps
 * its class, whereas Compose throws on a class or pose out of range.
 */
#include "main/play/adventure/art/adv_hero.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/art/adv_sprites.h"

namespace Pylonar::Play {

namespace {

#include "main/play/adventure/art/adv_hero_art.inc"

// These are sizes of the key grid without the outline, which adds one pixel on each side: class 0
// is 24 x 16 here and 26 x 18 as a sprite. Bodies is narrower than the grid and serves for
// placing, fitting and the glow.
constexpr int Widths[3] = {24, 24, 22};
constexpr int Heights[3] = {16, 15, 15};
constexpr int Bodies[3] = {18, 19, 17};
constexpr int CapeAnchor[3][2] = {{9, 2}, {8, 2}, {9, 2}};  // top row, right column
// Maps the eight poses to three weapon overlays: pose 5 uses the second, pose 6 the third, and the
// rest the first.
constexpr int WeaponFrameOf[8] = {0, 0, 0, 0, 0, 1, 2, 0};
constexpr size_t HeroCacheLimit = 64;

int Clamp3(int c) { return std::clamp(c, 0, 2); }

int Digit(char ch) {
  const char* at = std::strchr(DigitAlphabet, ch);
  // strchr also finds the terminating zero, so a zero character needs its own check or it would
  // count as a digit.
  if (!at || ch == 0) throw std::invalid_argument(std::string("overlay digit '") + ch + "'");
  return static_cast<int>(at - DigitAlphabet);
}

// Per key, the six shade lists.
using ClassPalette = std::map<char, std::array<std::vector<uint32_t>, 6>>;

// Entries are separated by '|'. Each has a key character, one character that is skipped, then up
// to six colour lists separated by ';', whose position is the shade code. An entry such as
// "a:X;;Y" fills codes 0 and 2 and leaves the others empty. Entries under two characters are
// ignored, and a repeated key replaces the earlier one.
ClassPalette ParseHeroPalette(const std::string& text) {
  ClassPalette out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    const std::string entry = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (entry.size() >= 2) {
      std::array<std::vector<uint32_t>, 6> lists;
      size_t s = 2;
      for (int code = 0; code < 6 && s <= entry.size(); ++code) {
        const size_t semi = entry.find(';', s);
        const std::string list = entry.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
        if (!list.empty()) lists[static_cast<size_t>(code)] = AdvSprites::ParsePalette(list);
        if (semi == std::string::npos) break;
        s = semi + 1;
      }
      out[entry[0]] = std::move(lists);
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

const std::array<ClassPalette, 3>& Palettes3() {
  static const std::array<ClassPalette, 3> p = {ParseHeroPalette(Palettes[0]), ParseHeroPalette(Palettes[1]),
                                                ParseHeroPalette(Palettes[2])};
  return p;
}

using Grid = std::vector<std::string>;  // rows

// Each triple is column digit, row digit and the key to write, with dy moving the rows down. Cells
// outside the grid are dropped, so a shifted overlay may run off the bottom, and a '.' as key
// clears the cell.
void Overlay(Grid& g, const char* triples, int dy) {
  const std::string t = triples;
  if (t.size() % 3 != 0) throw std::invalid_argument("overlay of " + std::to_string(t.size()) + " characters");
  for (size_t i = 0; i + 2 < t.size(); i += 3) {
    const int x = Digit(t[i]), y = Digit(t[i + 1]) + dy;
    if (y >= 0 && y < static_cast<int>(g.size()) && x >= 0 && x < static_cast<int>(g[0].size()))
      g[static_cast<size_t>(y)][static_cast<size_t>(x)] = t[i + 2];
  }
}

// Overlays go on in the slot order 2, 4, 0, 1, 3, and a later one overwrites an earlier one where
// they meet, so changing the order changes what is visible.
Grid Compose(int c, const std::array<int, 5>& regions, const std::array<int, 5>& rarities, int f) {
  if (c < 0 || c > 2) throw std::out_of_range("hero class " + std::to_string(c));
  if (f < 0 || f > 7) throw std::out_of_range("hero pose " + std::to_string(f));
  const int w = Widths[c], h = Heights[c];
  const std::string base = Templates[c][f];
  // The row cuts and the unchecked indexing below rely on exactly w * h characters.
  if (base.size() != static_cast<size_t>(w * h)) throw std::invalid_argument("hero template of the wrong size");
  Grid g;
  for (int y = 0; y < h; ++y) g.push_back(base.substr(static_cast<size_t>(y * w), static_cast<size_t>(w)));
  auto region = [&](int slot) { return std::clamp(regions[static_cast<size_t>(slot)], 0, 7); };
  // In pose 7 the overlays of slots 0 and 1 sit one row lower.
  const int low = f == 7 ? 1 : 0;
  Overlay(g, OverlayA[c][region(2)][f], 0);
  Overlay(g, OverlayB[c][region(4)][f], 0);
  Overlay(g, OverlayC[c][region(0)][WeaponFrameOf[f]], low);
  // Unlike the others, this overlay is a whole grid written row by row, where '.' leaves the cell
  // below as it is.
  const std::string d = OverlayD[c][region(1)];
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '.') continue;
    const int x = static_cast<int>(i) % w, y = static_cast<int>(i) / w + low;
    if (y < h) g[static_cast<size_t>(y)][static_cast<size_t>(x)] = d[i];
  }
  Overlay(g, OverlayE[c][region(3)][f], 0);

  // Rarity marks, gathered for every slot before any is written.
  const std::string keys = SlotKeyTexts[c];
  std::vector<std::tuple<int, int, char>> marks;
  for (int i = 0; i < 5; ++i) {
    const int rarity = std::clamp(rarities[static_cast<size_t>(i)], 0, 4);
    if (rarity < 2) continue;
    const char k = keys.at(static_cast<size_t>(i));
    // Finds the slot's rightmost cell, the upper one on a tie because only a larger x replaces it,
    // and the first row holding the key. A slot fully covered by other overlays leaves top at -1
    // and gets no marks.
    int jx = -1, jy = -1, top = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (g[static_cast<size_t>(y)][static_cast<size_t>(x)] != k) continue;
        if (top < 0) top = y;
        if (x > jx) jx = x, jy = y;
      }
    if (top < 0) continue;
    if (rarity >= 3) {
      int n = 0;
      for (int x = 0; x < w; ++x) {
        if (g[static_cast<size_t>(top)][static_cast<size_t>(x)] != k) continue;
        // From rarity 3 on, every second key cell of the top row becomes 'Y', except the cell
        // reserved for 'J'. With cells at x = 5, 6, 7 and 'J' at 7, only 5 is marked. Slots 3 and
        // 4 get no 'J', so rarity 2 leaves them unmarked.
        const bool isJ = i <= 2 && x == jx && top == jy;
        if (n % 2 == 0 && !isJ) marks.emplace_back(x, top, 'Y');
        ++n;
      }
    }
    if (i <= 2) marks.emplace_back(jx, jy, 'J');
  }
  for (auto [x, y, k] : marks) g[static_cast<size_t>(y)][static_cast<size_t>(x)] = k;
  return g;
}

}  // namespace

namespace AdvHeroPic {

std::string Keys(int heroClass, const std::array<int, 5>& regions, const std::array<int, 5>& rarities, int frame) {
  std::string out;
  for (const auto& row : Compose(heroClass, regions, rarities, frame)) out += row;
  return out;
}

// Works in three passes: shade codes for the filled cells, a one-pixel outline around them, then
// colours. The key and shade arrays are two cells wider and higher than the grid, so grid cell (x,
// y) is stored at (x + 1, y + 1).
std::vector<uint32_t> Pixels(int c, const std::array<int, 5>& regions, const std::array<int, 5>& rarities,
                             const std::array<int, 5>& codes, int f) {
  const Grid g = Compose(c, regions, rarities, f);
  const int w = Widths[c], h = Heights[c], W = w + 2, H = h + 2;
  auto at = [&](int x, int y) -> char {
    if (x < 0 || y < 0 || x >= w || y >= h) return '.';
    return g[static_cast<size_t>(y)][static_cast<size_t>(x)];
  };
  auto empty = [&](int x, int y) { return at(x, y) == '.'; };
  std::vector<char> keys(static_cast<size_t>(W * H), '.');
  std::vector<int> shade(static_cast<size_t>(W * H), 0);
  const std::string noShade = NoShadeKeys;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const char k = at(x, y);
      if (k == '.') continue;
      int code = 0;
      if (noShade.find(k) == std::string::npos) {
        // Open space above or left counts towards the light, open space below or right towards the
        // dark. A top left corner scores 2 and gets code 1, a bottom right corner -2 and code 2.
        // With a score of 0, a cell whose second cell below is empty is still darkened.
        const int score = int(empty(x, y - 1)) + int(empty(x - 1, y)) - int(empty(x, y + 1)) - int(empty(x + 1, y));
        code = score > 0 ? 1 : score < 0 ? 2 : (std::max(w, h) >= 16 && empty(x, y + 2) ? 2 : 0);
      }
      keys[static_cast<size_t>((y + 1) * W + x + 1)] = k;
      shade[static_cast<size_t>((y + 1) * W + x + 1)] = code;
    }
  // Runs one cell past the grid on every side to reach the border. It reads the grid and not the
  // arrays being filled, so outline cells do not grow outlines of their own; diagonal neighbours
  // do not count.
  for (int y = -1; y <= h; ++y)
    for (int x = -1; x <= w; ++x) {
      if (!empty(x, y)) continue;
      char k = '.';
      int code = 0;
      // The outline takes the key of its neighbour, tried in the order right, below, left, above.
      // The first two put it on the upper left side with code 5, the others on the lower right
      // with code 4.
      if (!empty(x + 1, y)) k = at(x + 1, y), code = 5;
      else if (!empty(x, y + 1)) k = at(x, y + 1), code = 5;
      else if (!empty(x - 1, y)) k = at(x - 1, y), code = 4;
      else if (!empty(x, y - 1)) k = at(x, y - 1), code = 4;
      if (k == '.') continue;
      keys[static_cast<size_t>((y + 1) * W + x + 1)] = k;
      shade[static_cast<size_t>((y + 1) * W + x + 1)] = code;
    }
  const auto& palette = Palettes3()[static_cast<size_t>(c)];
  const std::string slotKeys = SlotKeyTexts[c];
  std::vector<uint32_t> px(static_cast<size_t>(W * H), 0);
  for (size_t i = 0; i < px.size(); ++i) {
    const char k = keys[i];
    if (k == '.') continue;
    auto it = palette.find(k);
    if (it == palette.end()) continue;
    const auto& list = it->second.at(static_cast<size_t>(shade[i]));
    // An empty list leaves the pixel transparent, and a single colour holds for every look. A
    // longer list belongs to a gear slot and is indexed by that slot's look code, so it has to
    // reach code 40, the empty slot, or at() throws.
    if (list.empty()) continue;
    if (list.size() == 1) {
      px[i] = list[0];
      continue;
    }
    const size_t n = slotKeys.find(k);
    if (n == std::string::npos || n >= 5) throw std::invalid_argument(std::string("key '") + k + "' is no slot key");
    px[i] = list.at(static_cast<size_t>(codes[n]));
  }
  return px;
}

}  // namespace AdvHeroPic

namespace AdvHero {

namespace {
std::mutex cacheLock;
std::map<std::string, QImage>& Cache() {
  static std::map<std::string, QImage> cache;
  return cache;
}
}  // namespace

int GridWidth(int c) { return Widths[Clamp3(c)]; }
int SpriteWidth(int c) { return Widths[Clamp3(c)] + 2; }
int SpriteHeight(int c) { return Heights[Clamp3(c)] + 2; }
int BodyWidth(int c) { return Bodies[Clamp3(c)]; }
// Poses 2 and 4 lift the hero by one sprite pixel.
int Bob(int frame) { return frame == 2 || frame == 4 ? -1 : 0; }

Look::Look(int heroClass, std::array<int, 5> regions, std::array<int, 5> rarities, std::array<int, 5> codes, bool cape,
           int enhance, uint32_t capeColor, uint32_t capeEdge)
    : Class(Clamp3(heroClass)), Regions(regions), Rarities(rarities), Codes(codes), Cape(cape), Enhance(enhance),
      CapeColor(capeColor), CapeEdge(capeEdge) {
  // The key is built from the clamped class and the other fields, so it comes last. Changing a
  // field afterwards does not renew it, and Bitmap would then look under the old key.
  Key = MakeKey();
}

// Each slot adds region.rarity.code, so an empty slot made by LookOf reads "/0.0.40". Enhance and
// CapeEdge are left out: Draw applies them itself and the cached pixels do not depend on them.
std::string Look::MakeKey() const {
  std::string k = std::to_string(Class);
  for (int i = 0; i < 5; ++i)
    k += "/" + std::to_string(Regions[static_cast<size_t>(i)]) + "." + std::to_string(Rarities[static_cast<size_t>(i)]) +
         "." + std::to_string(Codes[static_cast<size_t>(i)]);
  if (Cape) k += "/c" + std::to_string(CapeColor);
  return k;
}

bool Look::Glow() const {
  return std::any_of(Rarities.begin(), Rarities.end(), [](int r) { return r > 3; });
}

QImage Look::Bitmap(int frame, bool white) const {
  const std::string key = Key + "#" + std::to_string(frame) + (white ? "w" : "");
  // The lock is held while the pixels are made, so two threads cannot build the same image at
  // once. If Pixels throws, the lock is released and nothing is stored.
  std::lock_guard lock(cacheLock);
  auto& cache = Cache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // The whole cache is dropped once it holds more than 64 images. Images already handed out stay
  // valid, because a QImage copy shares ownership of its pixels.
  if (cache.size() > HeroCacheLimit) cache.clear();
  std::vector<uint32_t> px = AdvHeroPic::Pixels(Class, Regions, Rarities, Codes, frame);
  if (white)
    for (auto& p : px)
      if (p) p = 0xFFFFFFFFu;
  QImage image = AdvSprites::MakeBitmap(SpriteWidth(Class), SpriteHeight(Class), px);
  cache[key] = image;
  return image;
}

Look LookOf(const AdvState* s, int hero) {
  const int c = Clamp3(hero);
  std::array<std::optional<Item>, 5> items{};
  if (s) {
    // Slot 0 is the weapon of the hero's own class; slots 1 to 4 come from the gear entries with
    // the same index.
    items[0] = s->Weapons[static_cast<size_t>(c)];
    for (int i = 1; i <= 4; ++i) items[static_cast<size_t>(i)] = s->Gear[static_cast<size_t>(i)];
  }
  std::array<int, 5> regions{}, rarities{}, codes{};
  for (size_t i = 0; i < 5; ++i) {
    regions[i] = items[i] ? std::clamp(items[i]->Region, 0, 7) : 0;
    rarities[i] = items[i] ? std::clamp(items[i]->Rarity, 0, 4) : 0;
    // Region 2 with rarity 3 gives 2 * 5 + 3 = 13. Items reach at most 7 * 5 + 4 = 39, so 40 is
    // free to mean an empty slot.
    codes[i] = items[i] ? regions[i] * 5 + rarities[i] : 40;
  }
  bool cape = s != nullptr;
  uint32_t colour = 0xFFE0A526u, edge = 0xFF9A6A10u;
  if (s) {
    // A decoration in place 0 supplies both cape colours; a negative result keeps the defaults.
    const int placed = AdvDeco::PlacedAt(*s, 0);
    if (placed >= 0) colour = AdvDeco::Color(placed, 0), edge = AdvDeco::Color(placed, 1);
  }
  return Look(c, regions, rarities, codes, cape, s ? s->Enhance[0] : 0, colour, edge);
}

std::vector<CapeCell> CapeCells(int heroClass, int frame) {
  std::vector<CapeCell> out;
  if (frame == 7) return out;
  const int c = Clamp3(heroClass);
  const int top = CapeAnchor[c][0], right = CapeAnchor[c][1];
  const bool flutter = frame == 2 || frame == 4;
  for (int i = 0; i <= 5; ++i) {
    // The cape widens to the left by one cell every two rows, and its last two rows by one more in
    // the raised poses. With right = 2, row 4 runs from -1 to 3, or from -2 when fluttering, so
    // cells may lie left of the sprite.
    const int start = right - 1 - i / 2 - (i >= 4 && flutter ? 1 : 0);
    for (int x = start; x <= right + 1; ++x) out.push_back({x, top + i, x == start || i == 5});
  }
  return out;
}

// Paints glow, cape, hero, white flash and sparkle in that order, each over the one before. The
// bob is added to y first so that all of them move together.
void Draw(Designs::Canvas& c, const Look& look, int frame, double x, double y, double scale, bool mirror, bool flash,
          double alpha, double t) {
  if (alpha <= 0.01) return;
  const int W = SpriteWidth(look.Class), H = SpriteHeight(look.Class), bw = BodyWidth(look.Class);
  y += Bob(frame) * scale;
  if (look.Glow() && alpha > 0.3) {
    // The body lies at the left of the sprite, so the glow's centre is measured from the right
    // edge when mirrored. The glow is drawn before the flip below and has to work this out itself.
    const double cx = mirror ? x + (W - bw * 0.5) * scale : x + bw * scale * 0.5;
    const double cy = y + H * scale * 0.55, r = H * scale * 0.62;
    // The strength swings between 0.12 and 0.32, times alpha.
    const double intensity = (std::sin(t * 2.4) * 0.1 + 0.22) * alpha;
    const uint32_t a = static_cast<uint32_t>(std::clamp(intensity, 0.0, 1.0) * 255);
    const Designs::Brush glow = Designs::Brush::Radial({{0, a << 24 | 0xFFD86Bu}, {1, 0x00FFD86Bu}});
    c.Disc(QPointF(cx, cy), r, glow);
  }
  x = AdvSprites::RoundEven(x);
  y = AdvSprites::RoundEven(y);
  const QRectF dest(x, y, W * scale, H * scale), source(0, 0, W, H);
  {
    Designs::Pushed pushed(c);
    if (mirror) {
      // Flips about the sprite's own middle, so it keeps its place; cape and flash lie inside the
      // same scope and turn with it.
      const double axis = x + W * scale / 2;
      pushed.Transform(QTransform::fromTranslate(-axis, 0) * QTransform::fromScale(-1, 1) * QTransform::fromTranslate(axis, 0));
    }
    {
      // The fade has its own scope, closed before the flash, so that the flash is drawn at alpha *
      // 0.5 and not multiplied by alpha twice.
      Designs::Pushed faded(c);
      if (alpha < 1) faded.Opacity(alpha);
      if (look.Cape) {
        const Designs::Brush white = Designs::Brush::Solid(0xFFFFFFFFu), main = Designs::Brush::Solid(look.CapeColor),
                             edge = Designs::Brush::Solid(look.CapeEdge);
        for (const CapeCell& cell : CapeCells(look.Class, frame))
          c.Fill(QRectF(x + cell.x * scale, y + cell.y * scale, scale, scale), flash ? white : cell.edge ? edge : main);
      }
      c.Image(look.Bitmap(frame, false), source, dest);
    }
    if (flash) {
      Designs::Pushed half(c);
      half.Opacity(alpha * 0.5);
      c.Image(look.Bitmap(frame, true), source, dest);
    }
  }
  // The sparkle repeats every 2 / 1.6 = 1.25 s and shows for the first 0.81 s of it.
  if (look.Enhance >= 5 && !flash && frame != 7 && std::fmod(t * 1.6, 2) < 1.3) {
    const uint32_t colour = look.Enhance >= 10 ? SparkMaster : SparkForged;
    // The flip has ended here, so the position is mirrored by hand: column W - 2 becomes column 1.
    const double px = mirror ? x + scale : x + (W - 2) * scale, py = y + 3 * scale;
    AdvSprites::DrawPlus(c, px, py, scale, colour, alpha, alpha * 0.6);
  }
}

void DrawFit(Designs::Canvas& c, const Look& look, const QRectF& r) {
  const int bw = BodyWidth(look.Class), sh = SpriteHeight(look.Class);
  // The scale is a whole number of at least 1, so a hero larger than r overflows it. For class 0
  // in 60 x 40, min(60 / 18, 40 / 18) = 2.2 becomes 2. Fitting and centring go by the body, so a
  // weapon may reach past the right edge.
  const double s = std::max(1.0, std::floor(std::min(r.width() / bw, r.height() / sh)));
  Draw(c, look, 0, r.x() + (r.width() - s * bw) / 2, r.y() + (r.height() - s * sh) / 2, s, false, false, 1, 0);
}

}  // namespace AdvHero
}  // namespace Pylonar::Play
