// The painters of the animal designs (the cat, the dog, the butterfly design, and the space
// design's mark): the seated cat, the cat's and the dog's faces, the dog peeking over its
// paws, the butterfly and the paw print; the design marks beside the title; the connecting
// steps' paw prints, caterpillar, chrysalis and butterfly, and the yarn ball. Each figure draws
// in a design box of its own mapped by one transform (reference point to the origin, uniform
// scale, rotation in degrees clockwise, move to the position) and pops all it pushed. The
// caller passes every time-dependent value. No state; UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QPainterPath>
#include <QPointF>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Designs {

class AnimalArt {
 public:
  // The design identifiers of the design table.
  static constexpr const char* Cat = "cat";
  static constexpr const char* Dog = "pet";
  static constexpr const char* Space = "orbit";
  static constexpr const char* Butterfly = "butterfly";

  static const std::vector<uint32_t>& WingsA();
  static const std::vector<uint32_t>& WingsB();
  static const std::vector<uint32_t>& ChrysalisShades();
  static constexpr uint32_t DogFur = 0xFFE8B879u, DogEar = 0xFFA86B3Cu, DogMuzzle = 0xFFFFF1DCu, DogDark = 0xFF3A2A20u;
  static constexpr uint32_t YarnBall = 0xFFF28CB1u, YarnStrand = 0xFFC25A86u;
  static const QPainterPath& CatBodyPath();
  static const QPainterPath& CatTailPath();
  static const QPainterPath& WingFrontPath();
  static const QPainterPath& WingBackPath();
  static const QPainterPath& PawPath();

  // A linear gradient from (0, 0) to (100, 80) of the figure's box: one stop per colour, the
  // middle of three at 0.55, else evenly spread.
  static Brush Gradient(const std::vector<uint32_t>& colours, double opacity);
  static void Oval(Canvas& c, double cx, double cy, double rx, double ry, uint32_t colour, double angle, double opacity);

  static void DrawCat(Canvas& c, QPointF foot, double height, uint32_t body, uint32_t eye, double tailSwing,
                      double opacity, bool withTail);
  static void DrawCatFace(Canvas& c, QPointF centre, double size, double blink, double tilt);
  static void DrawDogFace(Canvas& c, QPointF centre, double size, double tilt, double earSwing);
  static void DrawDogPeek(Canvas& c, QPointF foot, double width);
  // flap is held inside 0.08..1; colours holds at least one colour.
  static void DrawButterfly(Canvas& c, QPointF centre, double size, const std::vector<uint32_t>& colours, double flap,
                            double angle, double opacity);
  static void DrawPaw(Canvas& c, QPointF centre, double size, uint32_t colour, double angle, double opacity);

  // The design's mark beside the title: a fixed-size control (in a holder with its margins).
  struct MarkLook {
    int width, height;
    int left, bottom;
  };
  static MarkLook MarkOf(const std::string& design);
  static void DrawMark(Canvas& c, const std::string& design, QRectF box, bool light);
  static QWidget* Mark(const std::string& design);

  // Connecting steps: reached before the current step, pending after it.
  static void PawStep(Canvas& c, QPointF centre, int index, int current, uint32_t reached, uint32_t pending, double t);
  static void ButterflyStep(Canvas& c, QPointF centre, int index, int current, uint32_t pending, double t);
  static void DrawYarn(Canvas& c, QPointF centre, double radius, double angle);
};

}  // namespace Pylonar::Designs
