// The design-aware colours of windows and panels: the glass design's opaque gradient and its
// translucent backdrop, surface brushes, the rail gradient, and the designed heading that
// home and vault screens put above their content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <QBrush>
#include <QString>
#include <QWidget>

#include "main/kit/tone.h"
#include "main/kit/ui_timer.h"

class QLabel;

namespace Pylonar::Designs {

class DesignLooks {
 public:
  // Opaque blend from `base` towards `colour` by f, each channel truncated; alpha 255.
  static uint32_t Mix(uint32_t colour, double f, uint32_t base);
  // a × 255 truncated: 0.8 gives 204, 0.86 gives 219.
  static int AlphaByte(double a);
  // The glass design's diagonal gradient over the window background (none in other designs),
  // with every stop at `alpha` when given.
  static std::optional<QBrush> GlassGradient(const std::string& design, bool light, uint32_t background,
                                             std::optional<int> alpha = std::nullopt);
  // The alpha of surfaces in the design: translucent in the glass design, else the tone's own.
  static int AccentAlpha(const std::string& design, bool light, int toneAlpha);
  static bool HasRailGradient(const std::string& design);
  static QBrush RailGradient(const std::string& design);

  // A surface tone as the current design paints it: translucent in the glass design, else at
  // the tone's own alpha.
  static QColor Surface(const UI::Tone& tone);
  // The fill of a pane of the main window with its tone. While the current design paints a
  // backdrop behind the window (AnimalBackdrop::Wanted) the pane lets it show: a clear pane
  // paints nothing (alpha 0), any other takes the glass design's translucency.
  static QColor Pane(const UI::Tone& tone, bool clear);
};

// A terminal design's blinking cursor: hidden and lit every 450 ms, lit for good after ten
// ticks; restarts when shown and when its window is restored from minimised.
class BlinkCursor final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int TickMs = 450, Ticks = 10;
  BlinkCursor(double fontSize, QWidget* parent = nullptr);
  void Restart();
  bool Lit() const { return lit_; }
  int Count() const { return count_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Tick();
  UI::UiTimer timer_;
  int count_ = 0;
  bool lit_ = true;
  QWidget* watched_ = nullptr;
};

class DesignHeading {
 public:
  static constexpr const char* Prompt = "~$ ";
  static constexpr const char* PetalSuffix = " \u2740";
  // The heading for the current design. onColour: it stands on a coloured background (white
  // text, no marks). size: its font size (21, or 22 on colour, when none).
  static QWidget* Make(const QString& text, bool onColour, std::optional<double> size = std::nullopt);
  static QWidget* MakeFor(const std::string& design, bool light, const QString& text, bool onColour,
                          std::optional<double> size);
  // The heading's text block inside what Make returned.
  static QLabel* TextOf(QWidget* heading);
};

}  // namespace Pylonar::Designs
