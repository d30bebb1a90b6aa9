// The bug meadow as pixel art: a sky for the day phase with the sun, or the moon and stars,
// drifting clouds, two hill lines, bushes, the ground with flowers and grass tufts, butterflies
// by day or fireflies by night, the shown bug flying a figure of eight, the swinging net and a
// ring of sparkles after a catch. MeadowPixel paints one frame into a canvas; BugPixelScene
// keeps a canvas a quarter of its box and paints again only when what it shows changes.
// UI thread only.
#pragma once

#include <QImage>
#include <QPointF>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/designs/art/canvas.h"
#include "main/designs/art/pixel_canvas.h"

namespace Pylonar::UI {

namespace MeadowPixel {

struct Pal {
  std::vector<uint32_t> Sky;
  uint32_t Sun, SunGlint;
  bool Night;
  uint32_t Cloud, CloudShade, FarHill, FarHillTop, NearHill, NearHillTop, Bush, Ground, GroundTop, Grass, GrassTip;
  bool Flowers;
  float Light;
};

// Day, twilight, night.
const Pal& Palette(int index);
const ::Pylonar::Designs::Px& NetSprite();
uint32_t StarColour();
uint32_t SparkleColour();

// One frame; phase 1 day, 2 twilight, 3 night (others clamped), `since` the seconds since the
// last catch (large when there was none).
void Paint(::Pylonar::Designs::Px& c, int phase, float time, const ::Pylonar::Designs::Px* sprite, bool netShown,
           float since);
// A hill line: per column the fill from its top row down and the top colour on it; the rows.
std::vector<int> Hills(::Pylonar::Designs::Px& c, float base, float height, float f1, float f2, float phase,
                       uint32_t fill, uint32_t top);
QPointF FlightPos(const ::Pylonar::Designs::Px& c, float t);
// The net's angle in degrees for the seconds since the catch and the 0.1 s step.
float NetAngle(float since, float h);
int StarCount(const ::Pylonar::Designs::Px& c);

}  // namespace MeadowPixel

class BugPixelScene {
 public:
  // Draws the meadow for a width × height box into (0, 0, 4 × cw, 4 × ch), cw and ch the
  // box's quarters rounded up (at least 1).
  void Draw(::Pylonar::Designs::Canvas& c, double width, double height, double time, int phase, int kind, bool netShown,
            double since);
  // The kind's sprite cut from the bug sheet; none for kinds below 1 or without a sheet. Kept
  // per sheet cell, so ids from outside never grow the cache past the sheet.
  const ::Pylonar::Designs::Px* SpriteFor(int kind);
  int Paints() const { return paints_; }
  const QImage& Picture() const { return bitmap_; }
  QSize CanvasSize() const { return canvas_ ? QSize(canvas_->Width, canvas_->Height) : QSize(); }

 private:
  std::unique_ptr<::Pylonar::Designs::Px> canvas_;
  QImage bitmap_;
  std::string key_;
  std::map<int, std::unique_ptr<::Pylonar::Designs::Px>> sprites_;
  int paints_ = 0;
};

}  // namespace Pylonar::UI
