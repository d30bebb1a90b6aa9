// The try button on each design card of the looks page: tapping it plays the design's splash
// for about 2.2 s without choosing the design, and 2.6 s after the tap the connecting card's
// two demonstrations over the settings window. A tap within 2.8 s of the last accepted one
// is ignored. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QWidget>

namespace Pylonar::UI {

class DesignTry {
 public:
  // A design card's four colours c0..c3, ARGB: c1 the button's face, c2 its rim, c3 its glyph
  // and the preview's accent; c0 goes to the splash only.
  using Swatch = std::array<uint32_t, 4>;
  static constexpr int64_t GateMs = 2800;
  static constexpr int64_t PreviewAfterMs = 2600;

  // What a try-out starts; an empty member stands for the program's splash and the connecting
  // card's preview.
  struct Neighbours {
    std::function<void(const std::string& design, const Swatch& swatch, const std::string& mode)> splash;
    std::function<void(QWidget* host, int form, const std::string& design, QColor accent, std::function<void()> done)>
        preview;
  };

  // A grid holding the card and, over its lower left corner, the try button, whose try-outs
  // start through `neighbours`.
  static QWidget* Overlay(QWidget* card, std::function<QWidget*()> host, const std::string& design,
                          const std::string& mode, const Swatch& swatch, Neighbours neighbours);
  static void Run(const Neighbours& neighbours, QWidget* host, const std::string& design, const std::string& mode,
                  const Swatch& swatch);
  // Forgets the last try-out (tests).
  static void ResetGate();
};

}  // namespace Pylonar::UI
