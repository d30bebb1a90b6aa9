// The scenes that show the person's own program state: what they show is a value snapshot
// (images and numbers) that the program takes on the UI thread before the splash starts, so
// the splash thread never touches a game. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QRectF>

#include "main/designs/art/canvas.h"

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

// Everything the state scenes show; empty parts draw the scene's plain form.
struct StateSnapshot {
  AdventureShot adventure;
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

}  // namespace Pylonar::UI::Splash
