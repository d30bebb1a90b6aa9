// The scenes of the play records window for the plant and the fossil dig designs. PlantSill: a
// room corner before a window whose sky follows the hour, the potted plant on the table at its
// stage, and a watering can that pours for four seconds whenever the plant's growth rose while
// the window is open. DigSiteScene: a pixel dig site in square cells (sky, hills, soil layers,
// the pit with its strings, stakes, bucket and, after dark, a lantern), the digger's tool while
// the dig counts time, and a fresh find rising from the pit and flying to the catch card. Both
// paint through static routines of their arguments. UI thread only.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "main/designs/art/canvas.h"
#include "main/ui/play/play_clock.h"
#include "main/ui/play/records_services.h"

namespace Pylonar::UI {

class PlantSill final : public PlayClock {
 public:
  static constexpr double PourSeconds = 4;
  using DrawPlant =
      std::function<void(::Pylonar::Designs::Canvas&, QPointF topLeft, double size, double stage, double sway)>;

  explicit PlantSill(RecordsServices services, QWidget* parent = nullptr);
  int Growth = 0;
  double GrewAt = -100;
  void Render(::Pylonar::Designs::Canvas& c);
  // 0 night (before 6 or from 19 on), 1 evening (17, 18), 2 day.
  static int TimeOfDay(int hour);
  static void Draw(::Pylonar::Designs::Canvas& c, QSizeF size, double t, int hour, double stage, double sinceRise,
                   const DrawPlant& plant);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  RecordsServices s_;
};

class DigSiteScene final : public PlayClock {
 public:
  using DrawFossil = std::function<void(::Pylonar::Designs::Canvas&, int kind, QRectF box, std::optional<uint32_t> mask,
                                        double opacity, uint32_t ghost)>;
  static constexpr uint32_t Ghost = 0x3AEEDFBCu;
  static constexpr uint32_t Wood = 0xFFC79A5Eu, Dust = 0xFFE6CFA6u;

  // The cell grid of a box: cell side, columns, rows, horizon and depth, and the pit.
  struct Grid {
    int S = 3, Cols = 0, Rows = 0, Horizon = 0, Depth = 0;
    int Top = 0, C = 0, D = 0, E = 0, End = 0;
    static Grid Of(double w, double h);
  };

  explicit DigSiteScene(RecordsServices services, QWidget* parent = nullptr);
  void Render(::Pylonar::Designs::Canvas& c);
  // 0 day (6..16), 1 evening (17..19), 2 night.
  static int PhaseOf(int hour);
  static uint32_t Shade(uint32_t colour, int phase);
  static int Stratum(const Grid& g, int x, int b);
  static void Draw(::Pylonar::Designs::Canvas& c, QSizeF size, double t, int hour, int kind, uint32_t pieces,
                   bool digging, double sinceFind, const std::array<uint32_t, 4>& soil, const DrawFossil& fossil);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  RecordsServices s_;
};

}  // namespace Pylonar::UI
