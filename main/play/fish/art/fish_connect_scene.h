// The fish design's connecting scene: the pixel lake with kind 1, its companions and an angler
// on the shore, painted into a 74 × 54 canvas and shown three times larger in a rounded frame;
// and its step marker, a pixel float that dips on the current step. The lake is painted again
// only when the canvas size, the day phase, the angler's pose, the frame (10 a second, 30
// during a bite) or the bite changes; every other repaint draws the kept picture. UI thread.
#pragma once

#include <string>

#include <QImage>
#include <QPointF>

#include "main/designs/art/canvas.h"

namespace Pylonar::Play::Fish {

class FishConnectScene {
 public:
  static constexpr int Width = 74, Height = 54;
  static constexpr int Scale = 3;
  static constexpr double Top = 30;
  static constexpr int FigureRows = 14;
  static constexpr int FloatRows = 7;
  static constexpr double FloatPixel = 2.4;

  // The float's colours for done and current steps, for pending ones, and the ripples'.
  static constexpr uint32_t FloatDone[4] = {0xFF2B2B2Bu, 0xFFE04A3Au, 0xFFB8322Au, 0xFFF4F4F4u};  // k r R w
  static constexpr uint32_t FloatPending[4] = {0xFF6A6A6Au, 0xFFA8A8A8u, 0xFF8A8A8Au, 0xFFD4D4D4u};
  static constexpr uint32_t RippleDone = 0xFF7FC8E8u, RipplePending = 0xFFB0B8C0u;

  // t: seconds since the scene began; alt: the angler's second pose; since: seconds since the
  // scene's event, negative for none. The hour is the local hour unless one is given.
  static void Draw(Designs::Canvas& c, double t, bool alt, double since);
  static void Draw(Designs::Canvas& c, double t, bool alt, double since, int hour);
  // The marker of step `index` while step `current` runs.
  static void DrawStep(Designs::Canvas& c, QPointF centre, int index, int current, double t);

  // The key of the kept picture and the picture (tests).
  static const std::string& CacheKey();
  static const QImage& Picture();
};

}  // namespace Pylonar::Play::Fish
