/*
 * Turns identifiers of means of travel and cities into the character grids that the trip scene
 * paints. Ride frames are written out by hand, while landmarks are stamped from boxes of
 * characters onto a blank grid. Ride characters become colours in InkOf, so one sprite serves all
 * three lightings. Lookups go through positions in ModeIds and CityIds, so those lists, the tables
 * and the literal indices have to change together. The tables are built on first use and stay
 * constant, so the pointers handed out remain valid.
 */
#include <algorithm>
#include <map>

#include "main/designs/art/bug_pixel.h"
#include "main/designs/art/pixel_trip.h"

namespace Pylonar::Designs {

namespace {
using Rows = std::vector<std::string>;
using BugPixel::ParseColor;

// Lets two frames share one part and differ in the other: WalkerTop has 9 rows and each leg
// variant 3, so both walking frames come out 12 rows high.
Rows Join(const Rows& a, const Rows& b) {
  Rows out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Ride sprites. '#' dark, '+' detail, 'W' highlight, 'b'/'c' body, 'd' shade, 'w' window;
// g green, k skin, m metal, n hair and wood, p cloth (darkened at night); h, o, r lamps.
const Rows WalkerTop = {
    "..nnn..", ".nkkkn.", "..kkk..", "..bbb..", ".bbbbb.", "k.bbb.k", "..ddd..", "..ppp..", "..p.p..",
};
const Rows WalkerStride = {".p...p.", ".p...p.", "##...##"};
const Rows WalkerStep = {"..p.p..", "..p.p..", "..#.#.."};

const Rows RunnerA = {
    "...nnn..", "..nkkk..", "...kkk..", "...cc...", "..bbbb..", ".k.bbbk.",
    "...bb...", "...dd...", "..p..p..", ".p....p.", ".p.....p", "##.....#",
};
const Rows RunnerB = {
    "...nnn..", "..nkkk..", "...kkk..", "...cc...", "..bbbb..", "..kbbk..",
    "...bb...", "...dd...", "...pp...", "...pp...", "...p.p..", "...#.#..",
};

const Rows Scooter = {
    "....nnn..", "...nkkk..", "....kkk..", "....bb..m", "...bbbbkm", "..k.bb..m",
    "....dd..m", "....pp..m", "....pp..m", "....p.p.m", "...##.##m", "mmmmmmmmm",
};

const Rows Bicycle = {
    "......nnn......", ".....nkkkn.....", "......kkk......", ".......bb......",
    "......bbbb.....", ".....bb.bbkk...", "......ddd..m...", "......ppp..m...",
    "....m#ppp.#m...", "...m...pmm..m..", "..m...m.p....m.", "..m..m.......m.",
};

// The three empty rows at the bottom count towards the height of 11; the ride table gives this
// sprite wheels of radius 3 and a Lift of 3.
const Rows Cart = {
    "..ddddddddddd..", ".dbbbbbbbbbbbd..", ".bwwbbwwbbwwbb..", ".bwwbbwwbbwwbbnn",
    ".bbbbbbbbbbbbbnk", ".cccccccccccccn.", ".dddddddddddddh.", ".#............#.",
    "................", "................", "................",
};

const Rows CamelTop = {
    "...........nn..", "..........nkkn.", "...........kk..", "......nnn.bb.nn",
    ".....nnnnnbbnnn", "...nnnnnnnnnnn.", "..nnnnnnnnnnnn.", ".nnnnnnnnnnnn..",
    "n.nnnnnnnnnnn..", "...nnnnnnnnnn..", "...nn.....nn...", "...n.n....n.n..",
};
const Rows CamelA = {"..n...n..n...n.", "..n...n..n...n.", "..#...#..#...#."};
const Rows CamelB = {"...n.n....n.n..", "...n.n....n.n..", "...#.#....#.#.."};

const Rows Bus = {
    "..+++++++++++++++++++++++++++++..", ".dbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
    ".bwwwbwwwwbwwwwbwwwwbwwwwbwwwwbbb", ".bwwwbwwwwbwwwwbwwwwbwwwwbwwwwbwb",
    ".bwwwbbbbbbbbbbbbbbbbbbbbbbbbbbwb", ".bbbbbccccccccccccccccccccccccbbb",
    ".cccccccccccccccccccccccccccccccch", "rddddddddddddddddddddddddddddddddh",
    ".dd...ddddddddddddddddddddd...ddd", "..................................",
};

const Rows Car = {
    "......+++++......", ".....dbbbbbd.....", "....dbwwbwwbd....", "...dbbwwbwwbbd...",
    ".dbbbbbbbbbbbbbbd", "dbbbbbbbbbbbbbbbh", "rccccccccccccccch", "ddddddddddddddddd",
    ".dd.....ddd....dd", ".................",
};

const Rows Racer = {
    "..........++++++..........", ".........dbwwwwbd.........", "......ddbbwwwwbbbbdd......",
    "..dbbbbbbbbbbbbbbbbbbbbbbd", "rbbbbbbbbbccccbbbbbbbbbbbh", "dccccccccccccccccccccccccc",
    "ddddddddddddddddddddddddd.", ".ddd...ddddddddddd...ddd..",
};

const Rows Ferry = {
    "..............#...............", ".............##...............", "............#d#...............",
    "............#d#.......r.......", "........+++++++++++++++.......", ".......dwwbwwbwwbwwbwwbd......",
    ".......dbbbbbbbbbbbbbbbbd......", ".....++++++++++++++++++++++....", "....dwwbwwbwwbwwbwwbwwbwwbd...",
    "..dddddddddddddddddddddddddddd.", ".dbbbbbbbbbbbbbbbbbbbbbbbbbbbbd", "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
    "...WWWWWWWWWWWWWWWWWWWWWWWWWW..", "....dddddddddddddddddddddddd...",
};

const Rows Balloon = {
    ".....bbbbbb.....", "...bbccbbccbb...", "..bccbbccbbccb..", ".bbccbbccbbccbb.",
    ".bccbbccbbccbbb.", "bbccbbccbbccbbcb", "bccbbccbbccbbccb", "bbccbbccbbccbbcb",
    "bccbbccbbccbbccb", ".bccbbccbbccbbd.", ".bbccbbccbbccbd.", "..bccbbccbbccd..",
    "...dcbbccbbcd...", "....dbbccbbd....", ".....m.dd.m.....", ".....m....m.....",
    "......m..m......", "......m..m......", ".....nnnnnn.....", ".....nkppkn.....",
    ".....nnnnnn.....", "......nnnn......",
};

// The airship's two frames differ in this one row, where the red lamp changes ends; AirshipBase is
// joined below both, giving 9 rows each.
const Rows AirshipTopA = {"..r.....++++++++++++..........."};
const Rows AirshipTopB = {"........++++++++++++.....r....."};
const Rows AirshipBase = {
    "......bbbbbbbbbbbbbbbbb........", "...bbbcccccccccccccccccbbb..d..", ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbdd",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbd", ".ddbbbbbbbbbbbbbbbbbbbbbbbbbbdd", "...ddddddddddddddddddddddd..d..",
    "..........dwwwwwwwd............", "...........ddddddd.............",
};

const Rows Plane = {
    "...................dd....", "..................dbd....", ".................dbbd....",
    "....ddddddddddddddbbbd...", "...dbwbwbwbwbwbwbwbbbbdd.", "..dbbbbbbbbbbbbbbbbbbbbbd",
    "hbbbbbbbbbbbbbbbbbbbbbbd.", ".ddbbbbbbbbbbbbbbbbbbdd..", "...dddd+++++++ddddddd....",
    ".........dbbbbd..........", "..........dbbbbd.........", "...........ddddd.........",
    "............r............",
};

// Landmark shapes. '#' and 'k' stone, '+' detail, 'W' highlight, 'o' lit window, '~' ground.
Rows Blank(int w, int h) { return Rows(size_t(h), std::string(size_t(w), '.')); }

// Later boxes overwrite earlier ones, so the order of calls in the builders decides what stays
// visible. Parts outside the grid are dropped: y = -1 with h = 3 fills rows 0 and 1.
void Box(Rows& r, int x, int y, int w, int h, char ch) {
  for (int i = std::max(0, y); i < std::min(int(r.size()), y + h); ++i)
    for (int j = std::max(0, x); j < std::min(int(r[size_t(i)].size()), x + w); ++j) r[size_t(i)][size_t(j)] = ch;
}

// A tower: a shaft with windows, a spire and a wider foot.
Rows Tower(int h, int shaft, bool spire) {
  // Starting the shaft at column 3 leaves three columns on either side for the foot. Without a
  // spire the top two rows stay empty but still count in the height. Tower(22, 3, true) is 9 wide
  // and its shaft starts at row 7.
  const int w = shaft + 6;
  Rows r = Blank(w, h);
  const int x = 3, top = spire ? h / 3 : 2;
  // The spire gains a cell on both sides after every four rows: with top = 7 it is 1 wide on rows
  // 0 to 3 and 3 wide on rows 4 to 6.
  if (spire)
    for (int i = 0; i < top; ++i) Box(r, w / 2 - i / 4, i, 1 + 2 * (i / 4), 1, i == 0 ? '+' : '#');
  Box(r, x, top, shaft, h - top, '#');
  Box(r, x - 1, top, shaft + 2, 1, '+');
  // Ends above the foot, which would cover the windows: at height 22 with a spire they stand on
  // rows 9, 12, 15 and 18. A shaft of 2 still gets windows one cell wide.
  for (int y = top + 2; y < h - 3; y += 3) Box(r, x + 1, y, std::max(1, shaft - 2), 1, 'o');
  Box(r, 0, h - 3, w, 3, 'k');
  Box(r, 1, h - 3, w - 2, 1, 'W');
  return r;
}

// A dome on a drum, with two slim towers beside it.
Rows Dome(int h, int w, bool minarets) {
  Rows r = Blank(w, h);
  // Dome(18, 19, false) gives radius 5, centre column 9 and drum row 12; the curved rows run from
  // 4 to 9 and the drum's wall starts right below, on row 10.
  const int radius = w / 4 + 1, cx = w / 2, drum = h - h / 3;
  for (int y = 0; y <= radius; ++y) {
    // A parabola in whole numbers: for radius 5 the half widths are 0, 2, 4, 5, 5, 5 from the top
    // down.
    const int half = std::max(0, radius - (radius - y) * (radius - y) / std::max(radius, 1));
    Box(r, cx - half, drum - radius - 1 + y - radius / 2, 2 * half + 1, 1, y == 0 ? '+' : '#');
  }
  Box(r, cx - radius, drum - 2, 2 * radius + 1, h - drum + 2, 'k');
  for (int x = cx - radius + 1; x < cx + radius; x += 3) Box(r, x, drum, 1, 2, 'o');
  if (minarets) {
    Box(r, 1, 2, 2, h - 2, '#');
    Box(r, w - 3, 2, 2, h - 2, '#');
    Box(r, 1, 1, 1, 1, '+');
    Box(r, w - 3, 1, 1, 1, '+');
  }
  Box(r, 0, h - 1, w, 1, 'W');
  return r;
}

// Stepped terraces: a pyramid, a ziggurat or a temple roof.
Rows Steps(int h, int w, bool roof) {
  Rows r = Blank(w, h);
  for (int y = 0; y < h; ++y) {
    // Whole-number division makes the terraces: with h = 16 and w = 17 the half width grows by one
    // every two rows, from 0 at the top to 8 at the bottom.
    const int half = (w / 2) * (y + 1) / h;
    Box(r, w / 2 - half, y, 2 * half + 1, 1, (y % 3 == 0) ? 'k' : '#');
  }
  if (roof) Box(r, 1, h / 2, w - 2, 1, '+');
  Box(r, w / 2, 0, 1, 1, 'W');
  return r;
}

// An arch or gate: two pillars under a beam.
Rows Gate(int h, int w) {
  // The pillars take three columns each, one cell in from the edges, so the opening is w - 8 wide
  // and w has to be above 8.
  Rows r = Blank(w, h);
  Box(r, 0, 0, w, 2, '+');
  Box(r, 1, 2, w - 2, 2, '#');
  Box(r, 1, 4, 3, h - 4, '#');
  Box(r, w - 4, 4, 3, h - 4, '#');
  Box(r, 4, 4, w - 8, 1, 'k');
  Box(r, w / 2 - 1, 2, 2, 1, 'o');
  Box(r, 0, h - 1, w, 1, 'W');
  return r;
}

// A bridge over water.
Rows Bridge(int h, int w) {
  Rows r = Blank(w, h);
  Box(r, 4, 0, 2, h - 3, '#');
  Box(r, w - 6, 0, 2, h - 3, '#');
  Box(r, 4, 0, 2, 1, '+');
  Box(r, w - 6, 0, 2, 1, '+');
  for (int x = 0; x < w; ++x) {
    const int sag = std::abs(x - w / 2) * 2 / std::max(1, w / (h / 2 + 1));
    if (x % 2 == 0) Box(r, x, std::min(h - 4, sag + 1), 1, 1, '+');
  }
  // Drawn over the towers and the cable dots, which reach down to this row; at height 12 the deck
  // is row 8 and the water fills rows 9 to 11.
  Box(r, 0, h - 4, w, 1, 'k');
  Box(r, 0, h - 3, w, 3, '~');
  return r;
}

// A row of houses with gables and lit windows.
Rows Houses(int h, int w) {
  Rows r = Blank(w, h);
  // Houses are 6 columns wide and their tops cycle through rows 1, 3 and 5. Box cuts off a last
  // house that does not fit.
  for (int x = 0, n = 0; x < w; x += 6, ++n) {
    const int top = 1 + (n % 3) * 2;
    for (int y = top; y < top + 3; ++y) Box(r, x + 2 - (y - top), y, 2 * (y - top) + 2, 1, '+');
    Box(r, x, top + 3, 6, h - top - 3, '#');
    // Ends before the last row, which the base line covers. A low house gets no windows: with h =
    // 9 and top = 5 the loop would start at row 9.
    for (int y = top + 4; y < h - 1; y += 2) Box(r, x + 1, y, 1, 1, 'o'), Box(r, x + 4, y, 1, 1, 'o');
  }
  Box(r, 0, h - 1, w, 1, 'W');
  return r;
}

// Sails or shells of a harbour building.
Rows Shells(int h, int w) {
  Rows r = Blank(w, h);
  for (int k = 0; k < 3; ++k) {
    // Each sail starts a quarter of the width further right and is two rows shorter: for 10 by 24
    // they start at columns 0, 6 and 12 with 7, 5 and 3 rows, all ending on row 6.
    const int base = k * w / 4, tall = h - 3 - k * 2;
    for (int y = 0; y < tall; ++y) Box(r, base + y / 2, h - 3 - tall + y, std::max(1, tall - y) / 2 + 1, 1, y == 0 ? 'W' : 'k');
  }
  Box(r, 0, h - 3, w, 1, '#');
  Box(r, 0, h - 2, w, 2, '~');
  return r;
}

// A great wheel on its stand.
Rows Wheel(int h) {
  const int w = h;
  Rows r = Blank(w, h);
  const int c = w / 2, rad = h / 2 - 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Squared distances within rad of rad * rad form a ring about one cell thick. Wheel(12) has
      // radius 4 around column 6, row 5, and takes 12 to 20; the ring spans rows 1 to 9, so it
      // needs no clipping.
      const int d2 = (x - c) * (x - c) + (y - rad - 1) * (y - rad - 1);
      if (d2 <= rad * rad + rad && d2 >= rad * rad - rad) r[size_t(y)][size_t(x)] = (x + y) % 4 == 0 ? 'o' : '#';
    }
  Box(r, c, rad + 1, 1, 1, '+');
  for (int y = rad + 1; y < h; ++y) Box(r, c - (y - rad - 1) / 2, y, 1, 1, '#'), Box(r, c + (y - rad - 1) / 2, y, 1, 1, '#');
  Box(r, 0, h - 1, w, 1, 'W');
  return r;
}

struct CityArt {
  int terrain;
  Rows landmark;
};

// In the trip's city order; the row counts are the landmarks' heights.
const std::vector<CityArt>& CityTable() {
  // Matched to CityIds by position alone, without a size check: an identifier with no entry here
  // would make LandmarkOf and TerrainOf read past the end.
  static const std::vector<CityArt> cities = {
      {0, Tower(22, 3, true)},   {0, Gate(22, 20)},          {2, Tower(22, 5, true)},  {2, Houses(15, 24)},
      {2, Tower(16, 4, false)},  {2, Steps(16, 17, true)},   {2, Gate(12, 16)},        {3, Tower(23, 3, true)},
      {3, Steps(12, 25, false)}, {1, Dome(13, 21, true)},    {1, Steps(13, 21, true)}, {1, Gate(10, 18)},
      {4, Houses(13, 18)},       {0, Gate(14, 22)},          {4, Houses(9, 24)},       {4, Tower(16, 4, true)},
      {0, Tower(22, 4, false)},  {0, Tower(19, 3, true)},    {1, Dome(18, 19, false)}, {1, Tower(12, 4, false)},
      {2, Steps(10, 15, false)}, {0, Tower(19, 3, false)},   {0, Tower(19, 2, true)},  {4, Tower(15, 4, true)},
      {1, Bridge(12, 28)},       {2, Wheel(12)},             {2, Shells(10, 24)},      {0, Tower(18, 2, true)},
      {0, Steps(10, 15, false)}, {0, Steps(10, 19, true)},
  };
  return cities;
}

const std::vector<std::pair<std::string, PixelTripArt::Ride>>& RideTable() {
  using R = PixelTripArt::Ride;
  using W = PixelTripArt::Wheel;
  auto one = [](const Rows& rows) { return std::vector<PixelTripArt::Sprite>{PixelTripArt::SpriteOf(rows)}; };
  auto two = [](const Rows& a, const Rows& b) {
    return std::vector<PixelTripArt::Sprite>{PixelTripArt::SpriteOf(a), PixelTripArt::SpriteOf(b)};
  };
  auto c = [](const char* t) { return ParseColor(t); };
  static const std::vector<std::pair<std::string, R>> rides = [&] {
    // Rides are attached by position in ModeIds, not by the wording of the identifier or sprite
    // name. Position 11 has no entry, which makes RideOf return null for it.
    const auto& ids = PixelTripArt::ModeIds();
    std::vector<std::pair<std::string, R>> out = {
        {ids[0], R{two(Join(WalkerTop, WalkerStride), Join(WalkerTop, WalkerStep)), {}, 0, 4, c("#5A86D8"), c("#3A5AA0")}},
        {ids[1], R{two(RunnerA, RunnerB), {}, 0, 8, c("#E0603A"), c("#A03A22")}},
        {ids[2], R{one(Scooter), {W{1, 1}, W{7, 1}}, 1, 4, c("#C2607A"), c("#8A3A54")}},
        {ids[3], R{one(Bicycle), {W{3, 2}, W{11, 2}}, 2, 4, c("#3F9FC9"), c("#236A8A")}},
        {ids[4], R{one(Cart), {W{3, 3}, W{11, 3}}, 3, 4, c("#2FA3B8"), c("#1A6A7A")}},
        {ids[5], R{two(Join(CamelTop, CamelA), Join(CamelTop, CamelB)), {}, 0, 6, c("#B0503A"), c("#7A3024")}},
        {ids[6], R{one(Bus), {W{7, 3}, W{28, 3}}, 2, 4, c("#B85C8A"), c("#7A3458")}},
        {ids[7], R{one(Car), {W{3, 3}, W{13, 3}}, 3, 4, c("#E0763A"), c("#A04A20")}},
        {ids[8], R{one(Racer), {W{6, 3}, W{20, 3}}, 2, 4, c("#D9534F"), c("#8A2A30")}},
        {ids[9], R{one(Ferry), {}, 0, 4, c("#2C6FB8"), c("#1A3F70")}},
        {ids[10], R{one(Balloon), {}, 0, 4, c("#E86A5A"), c("#A83A34")}},
        {ids[12], R{two(Join(AirshipTopA, AirshipBase), Join(AirshipTopB, AirshipBase)), {}, 0, 12, c("#5A6B8C"),
                    c("#3A4660")}},
        {ids[13], R{one(Plane), {}, 0, 4, c("#F2A93B"), c("#B0702A")}},
    };
    return out;
  }();
  return rides;
}

// Inks shared by all rides, unlike Body and Shade. InkOf pulls the five letter colours towards
// Dark by Tint and returns the two lamps unchanged.
const uint32_t LetterG = ParseColor("#3C8D4A"), LetterK = ParseColor("#F2C29B"), LetterM = ParseColor("#9AA3AD"),
               LetterN = ParseColor("#7A5236"), LetterP = ParseColor("#2E3A59"), LampH = ParseColor("#FFF4C0"),
               LampR = ParseColor("#FF4A3A");
}  // namespace

// Rows are not padded to Width, so code reading a column has to check the length of that row. An
// empty list gives a sprite of 0 by 0.
PixelTripArt::Sprite PixelTripArt::SpriteOf(std::vector<std::string> rows) {
  Sprite s;
  for (const auto& r : rows) s.Width = std::max(s.Width, int(r.size()));
  s.Height = int(rows.size());
  s.Rows = std::move(rows);
  return s;
}

// Rides, scenes and tracks are chosen by index, so new identifiers belong at the end. "train" at 8
// has a wheeled ride and a road, while "express" at 11 has rails and no ride.
const std::vector<std::string>& PixelTripArt::ModeIds() {
  static const std::vector<std::string> ids = {"walk",  "bike",  "canoe",   "sail",    "horse",   "camel",   "bus",
                                               "car",   "train", "ferry",   "balloon", "express", "airship", "plane"};
  return ids;
}

const std::vector<std::string>& PixelTripArt::CityIds() {
  static const std::vector<std::string> ids = {
      "seoul",  "beijing",    "taipei",  "manila", "singapore", "bangkok",  "mumbai",      "dubai",
      "cairo",  "istanbul",   "athens",  "rome",   "bern",      "berlin",   "copenhagen",  "stockholm",
      "london", "paris",      "madrid",  "lisbon", "saopaulo",  "buenosaires", "newyork",  "ottawa",
      "sanfrancisco", "honolulu", "sydney", "tokyo", "jeju",    "busan"};
  return ids;
}

const PixelTripArt::Ride* PixelTripArt::RideOf(std::string_view mode) {
  for (const auto& [id, ride] : RideTable())
    if (id == mode) return &ride;
  return nullptr;
}

// Dereferenced without a check, so positions 9 and 13 must keep their entries in the ride table.
const PixelTripArt::Ride& PixelTripArt::Ship() { return *RideOf(ModeIds()[9]); }
const PixelTripArt::Ride& PixelTripArt::Plane() { return *RideOf(ModeIds()[13]); }

int PixelTripArt::SceneOf(std::string_view mode) {
  const auto& ids = ModeIds();
  if (mode == ids[9]) return Sea;
  if (mode == ids[10] || mode == ids[12] || mode == ids[13]) return Air;
  return Land;
}

int PixelTripArt::TrackOf(std::string_view mode) {
  const auto& ids = ModeIds();
  // Positions that get a road. The others, except the rail mode at 11, have no track, and neither
  // has an unknown identifier.
  for (int i : {2, 3, 4, 6, 7, 8})
    if (mode == ids[size_t(i)]) return Road;
  return mode == ids[11] ? Rail : NoTrack;
}

const PixelTripArt::Sprite* PixelTripArt::LandmarkOf(std::string_view city) {
  // All sprites are built on the first call. std::less<> lets find compare the string_view
  // directly, without a temporary std::string.
  static const std::map<std::string, Sprite, std::less<>> landmarks = [] {
    std::map<std::string, Sprite, std::less<>> out;
    for (size_t i = 0; i < CityIds().size(); ++i) out[CityIds()[i]] = SpriteOf(CityTable()[i].landmark);
    return out;
  }();
  auto it = landmarks.find(city);
  return it == landmarks.end() ? nullptr : &it->second;
}

// An unknown city gives 0, just like a city with round trees; only a null from LandmarkOf tells
// the two apart.
int PixelTripArt::TerrainOf(std::string_view city) {
  const auto& ids = CityIds();
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == city) return CityTable()[i].terrain;
  return 0;
}

// '#', '+' and 'w' come straight from the palette, which already depends on the hour; body, shade
// and letter colours are mixed towards Dark by Tint, which is 0 by day.
uint32_t PixelTrip::InkOf(char ch, const TripPal& p, const PixelTripArt::Ride& ride) {
  const float t = p.Tint;
  switch (ch) {
    case '#': return p.Dark;
    case '+': return p.Detail;
    case 'W': return Mix(p.Light, p.Dark, t);
    case 'b':
    case 'c': return Mix(ride.Body, p.Dark, t);
    case 'd': return Mix(ride.Shade, p.Dark, t);
    case 'g': return Mix(LetterG, p.Dark, t);
    case 'k': return Mix(LetterK, p.Dark, t);
    case 'm': return Mix(LetterM, p.Dark, t);
    case 'n': return Mix(LetterN, p.Dark, t);
    case 'p': return Mix(LetterP, p.Dark, t);
    case 'h': return LampH;
    case 'o': return LampColor;
    case 'r': return LampR;
    case 'w': return p.Window;
    // '.' and any unlisted character give 0, the value the tests count as an unpainted cell.
    default: return 0;
  }
}

}  // namespace Pylonar::Designs
