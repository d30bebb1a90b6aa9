// The area map of the records window: two rows of four areas on a dashed path, each area a
// sprite (cleared or not) with a glow behind a cleared one, a ring around the current area and
// another around the hunting area; under each its number, name and recommended level (or the
// hunt mark). Every area opens its area window. UI thread only.
#pragma once

#include <array>
#include <functional>

#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::UI {

class AdvMapRow : public QWidget {
 public:
  static constexpr uint32_t GlowColour = 0xFFFFC94Au;
  static constexpr int Height = 46;

  AdvMapRow(const Play::AdvState& s, int first, int count = 4);
  // 8 once the last area's boss is beaten, else the areas cleared.
  static int Reached(const Play::AdvState& s);
  // The current area: none (-1) once the last area's boss is beaten.
  static int Current(const Play::AdvState& s);
  static void Draw(Designs::Canvas& c, const QRectF& bounds, const Play::AdvState& s, int first, int count);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Play::AdvState state_;
  int first_, count_;
};

class AdvMap {
 public:
  static constexpr std::array<int, 8> Recommended{1, 12, 25, 40, 55, 70, 90, 110};
  // The map with its labels and footnote; releasing on an area calls `openArea`, then `refresh`.
  static QWidget* Panel(const Play::AdvState& s, bool dark, std::function<void(int area)> openArea,
                        std::function<void()> refresh);
  // Whether the hero has a level to show (the footnote's choice).
  static bool HasLevel(const Play::AdvState& s) { return s.Ascended || s.HeroLevel > 0; }
};

}  // namespace Pylonar::UI
