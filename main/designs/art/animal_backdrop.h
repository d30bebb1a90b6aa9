// The layer behind the main window's content: the design's colour wash and its painter's
// backdrop; for the animal designs (whose rows in the dispatcher draw DrawExtras and
// DrawMiniExtras) their stars, paw prints, moon and butterfly, and the same in a design tile. The extras come from fixed seeds, so every
// paint of one size is the same picture. The wash and the seasonal painters live above this
// library; the program's wiring lends them with SetUpperLayers. UI thread only.
#pragma once

#include <functional>
#include <string>

#include <QSizeF>
#include <QWidget>

#include "main/kit/ui_timer.h"

class QPainter;

namespace Pylonar::Designs {

class Canvas;

class AnimalBackdrop final : public QWidget {
 public:
  static constexpr int RepaintMs = 60'000;
  static constexpr uint32_t SpaceMote = 0xFF8C7CF0u, PawLight = 0xFFC8946Au, PawDark = 0xFFF6C48Fu,
                            Moon = 0xFFFFE9A8u, MoonLight = 0xFFF0B84Au, DotLight = 0xFFB48CF0u, DotDark = 0xFFE0CCFFu;

  // What the painters below this library cannot see: whether a design has a wash or a
  // seasonal backdrop, and the painting of those layers.
  struct UpperLayers {
    std::function<bool(const std::string& design, bool light)> covers;
    std::function<void(QPainter&, QSizeF, const std::string& design, bool light)> paint;
    // The seasonal painters' small backdrop in a design tile.
    std::function<void(QPainter&, QSizeF, const std::string& design, bool light)> mini;
  };
  static void SetUpperLayers(UpperLayers layers);
  // What those painters draw in a design tile of (0, 0, size); nothing when none was lent.
  static void PaintUpperMini(QPainter& p, QSizeF size, const std::string& design, bool light);

  // Whether the current look paints anything behind the window.
  static bool Wanted();
  static bool WantedFor(const std::string& design, bool light);
  // The animal designs' extras over (0, 0, size), as their backdrop and small backdrop.
  static void DrawExtras(Canvas& c, QSizeF size, const std::string& design, bool light);
  static void DrawMiniExtras(Canvas& c, QSizeF size, const std::string& design, bool light);

  explicit AnimalBackdrop(QWidget* parent = nullptr);
  // The 60 s timer's work: the sky design follows the hour.
  void Repaint();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  UI::UiTimer timer_;
};

}  // namespace Pylonar::Designs
