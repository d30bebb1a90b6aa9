// The forge window for one gear slot: the item on an anvil with a hammer that strikes three
// times and then a glow, smoke or a flash for the outcome; the item's lines, the level step with
// its power, the chance, the drops of bonus from failures, the cost and the wallet; and the forge
// button, held while the strike runs. One window at a time; UI thread only.
#pragma once

#include <memory>

#include <QRectF>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;

class AdvForgeWin {
 public:
  static constexpr int Width = 440;
  static constexpr int TickMs = 33;
  static constexpr int StrikeMs = 1800;
  static constexpr uint32_t GlowColour = 0xFFFFE08Au, SmokeColour = 0xFF9AA0A8u, TrackColour = 0x1F808080u;
  static constexpr uint32_t SuccessDark = 0xFF7CE08Au, SuccessLight = 0xFF2E8A45u;

  static void Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int slot);
  // The window, built and not shown; none while one is open (it is open until destroyed).
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int slot);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The picture at strike progress 0..1 (1 at rest) after an outcome (-1 none, 0 failure, 1
  // success, 2 double success).
  static void DrawScene(Designs::Canvas& c, const QRectF& bounds, const Play::AdvState& s, int slot, double phase,
                        int outcome, bool light);
  // The glow's radius and alpha after the reveal has come u of the way; none for no glow.
  static std::pair<double, int> Glow(int outcome, double u);
  // The share of the missing chance the failures have made up; none without a bonus.
  static std::optional<double> PityFraction(const Play::AdvState& s, int slot);
};

}  // namespace Pylonar::UI
