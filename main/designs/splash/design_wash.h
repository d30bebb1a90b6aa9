// The soft background tints of the designs: one to three translucent layers (a band that
// fades down from the top edge, a radial glow, a vertical gradient, a slanted stripe) per
// design and colour-mode variant, the painter that lays them over a rectangle, and a small
// control that shows a fixed wash over its bounds. UI thread for the control; the table and
// the painter on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPainter>
#include <QRectF>
#include <QWidget>

namespace Pylonar::UI {

class DesignWash {
 public:
  struct Layer {
    enum Kind { TopBand = 0, Glow = 1, Gradient = 2, Stripe = 3 };
    int kind = TopBand;
    std::optional<std::string> colour;  // none: the painter's fallback colour
    // Band: [height fraction]; glow: [cx, cy, rx, ry]; gradient: stop offsets; stripe:
    // [left fraction, width fraction, angle in degrees].
    std::vector<double> numbers;
    std::vector<std::string> colours;  // gradient stops
    double opacity = 1;
  };
  using Wash = std::vector<Layer>;

  // The wash of a design; `light` picks the light-mode variant. Empty for no design.
  static Wash LayersOf(const std::string& design, bool light);
  // The current look's wash.
  static Wash Current();
  // Lays the wash over `r`, in order; no clip of its own.
  static void Paint(QPainter& p, const QRectF& r, const Wash& wash, uint32_t fallback);
  // The colour with alpha = opacity × 255, rounded half to even and limited to 255.
  static uint32_t WithOpacity(uint32_t argb, double opacity);

  // Paints its wash over its whole bounds (its corners rounded by `radius` at scale 1); lets
  // every pointer event through.
  class View : public QWidget {
   public:
    View(Wash wash, uint32_t fallback, double radius = 0, QWidget* parent = nullptr);

   protected:
    void paintEvent(QPaintEvent*) override;

   private:
    Wash wash_;
    uint32_t fallback_;
    double radius_;
  };
};

}  // namespace Pylonar::UI
