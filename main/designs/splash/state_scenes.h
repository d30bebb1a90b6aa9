// The scenes that show the person's own program state: what they show is a value snapshot
// (images and numbers) that the program takes on the UI thread before the splash starts, so
// the splash thread never touches a game. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/weather/weather.h"

namespace Pylonar::UI::Splash {

// One square of a pixel figure drawn in a second colour (the hero's cape).
struct PixelCell {
  int x = 0, y = 0;
  bool edge = false;
};

// The adventure as the splash shows it. Images are in sprite pixels, drawn three units a pixel
// with hard edges; a null image is left out.
struct AdventureShot {
  static constexpr int Poses = 7;
  int stage = 0;  // 0..7
  // The sky and the ground strips of the stage for the dark (0) and light (1) card; the ground
  // is StripPeriod columns wider than the sky and repeats every StripPeriod columns.
  std::array<QImage, 2> sky, ground;
  QImage monster, monsterFlash, loot;
  // The lead hero's poses 0..6 (0 standing, 1..4 walking, 5 striking, 6 after the strike) and
  // the cape drawn behind each.
  std::array<QImage, Poses> hero;
  std::array<std::vector<PixelCell>, Poses> cape;
  bool caped = false;
  uint32_t capeColour = 0xFFE0A526u, capeEdge = 0xFF9A6A10u;
  int heroBody = 0;  // the hero's body width in pixels
};

// The bug hunt's sprite-sheet cell the bug scene shows and its shadow silhouette; null
// without a sheet.
struct BugShot {
  QImage bug, shadow;
};
// The dig game's fossil: revealed[k] with pieces 1..k shown and the rest in the cover colour,
// next[k] with only piece k + 1 shown. Empty while there is no dig game.
struct FossilShot {
  std::array<QImage, 7> revealed;
  std::array<QImage, 6> next;
};
// The fishing game's sheet cell the fish scene shows; null without a sheet (the vector fish
// stands in).
struct FishShot {
  QImage fish;
};

// The plant game's growth stage (0..4).
struct PlantShot {
  int stage = 0;
};

// The hour of the day (minutes included) and the weather reading when the splash started.
struct SkyShot {
  double hour = 12;
  std::optional<Weather::Wx> weather;
};

// Everything the state scenes show; empty parts draw the scene's plain form.
struct StateSnapshot {
  SkyShot sky;
  PlantShot plant;
  AdventureShot adventure;
  BugShot bug;
  FossilShot fossil;
  FishShot fish;
};

// The snapshot the scenes draw from now on (the UI thread sets it before showing a splash).
void SetStateSnapshot(StateSnapshot snapshot);
std::shared_ptr<const StateSnapshot> CurrentStateSnapshot();

inline constexpr int StripPeriod = 85;
inline constexpr int StripHeight = 34;
// The strips' width in pixels for a card of width w.
int StripWidth(double w);
// A copy with 0.6 added to every colour channel: the sprite turns almost white.
QImage Flashed(const QImage& image);
// The hero's pose at time t and the vertical bob of a pose.
int AdventurePose(double t);
int PoseBob(int pose);

// `adventure`: the stage's sky and scrolling ground, the hero walking in and striking the
// monster, which squashes, flashes and vanishes, three loot pieces flying into the logo and a
// pixel twinkle.
void DrawAdventureScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light,
                        const AdventureShot& shot);

// The bug scene's snapshot of a sheet cell (null: none).
BugShot BugShotOf(const QImage& cell);
// Every visible pixel in one colour, each keeping its alpha.
QImage Silhouette(const QImage& image, uint32_t colour);
// The fossil's cover colour while buried, ARGB.
inline constexpr uint32_t FossilCover = 0xC83B281Au;

// `bughunt`: a display case fading in, a bug flying in on an arc and settling in it with a
// soft shadow, and a pin dropping onto it.
void DrawBugScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, const BugShot& shot);
void DrawDisplayCase(Designs::Canvas& c, const QRectF& box, double alpha);
// The left edge of the display case: right of the centre, at least 14 units inside r.
double DisplayCaseX(const QRectF& r, double cx);
// `fossildig`: a pixel dig site with strata, pebbles and a frame, the fossil uncovered piece
// by piece under a sweeping brush throwing dust, and pixel sparkles.
void DrawFossilScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light,
                     const FossilShot& shot);
// The site's top left (the site is 140 × 96).
QPointF DigSiteAt(const QRectF& r, double cx, double cy);
// The pieces revealed at time t (0..6).
int FossilPieces(double t);
// `fishing`: drifting wave marks, a bobber cast from the top left that lands, bobs, jerks at
// the bite and is pulled under, and a fish leaping from beside it with droplets and a splash.
void DrawFishScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, const FishShot& shot);
// Where the bobber is at time t (its landing point from the end of the cast).
QPointF BobberAt(const QRectF& r, double t, double cx, double cy);
// The fish at `at`, `width` wide, heading in degrees, facing right; the vector fish without a
// sprite.
void DrawFish(Designs::Canvas& c, const QImage& sprite, QPointF at, double width, double heading, double alpha);
void DrawVectorFish(Designs::Canvas& c, QPointF at, double width, double heading, double alpha);

// `plant`: a water drop falling into a pot, then a sprout growing to the plant's stage: a stem,
// up to two pairs of leaves, a bud and, at the last stage, a six-petal flower in the colours of
// the month's season (1..12).
void DrawPlantScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light, int stage,
                    int month);
// The flower's petal and centre colours (ARGB) for the season of a month (1..12).
std::pair<uint32_t, uint32_t> FlowerColours(int month);
// One leaf with its stalk end at (x, y) pointing at `degrees` (clockwise from the right), its
// tip 1.1 · size away; nothing for sizes of 0.5 or less.
void FillLeaf(Designs::Canvas& c, double x, double y, double size, double degrees, uint32_t colour);

// `sky`: a night sky turning within a second into the sky of the hour and the weather: stars,
// a cloud, the sun or a crescent moon rising over a skyline with lit windows, and the weather
// layer (clouds, mist, rain, snow, lightning).
void DrawSkyScene(Designs::Canvas& c, const QRectF& r, double t, double cx, double cy, bool light,
                  const SkyShot& shot);
// Five round puffs on a flat base, centred on x, resting on y.
void DrawSkyCloud(Designs::Canvas& c, double x, double y, double size, uint32_t highlight, uint32_t body,
                  double alpha, int variant);
// The weather layer over r at intensity e.
void DrawSkyWeather(Designs::Canvas& c, const QRectF& r, const std::optional<Weather::Wx>& w, bool light, double e,
                    double t);
// How many drops or flakes the weather layer draws over r (12..280).
int PrecipitationCount(const QRectF& r, double intensity);
// `sunrise`: a sun rising over the sea with turning rays, shimmer, cloud streaks and three
// birds; `sea` is the sea's colour. It never ends.
void DrawSunriseScene(Designs::Canvas& c, const QRectF& r, double t, bool light, uint32_t sea);

}  // namespace Pylonar::UI::Splash
