/*
 * Supplies the common strip with the fossil dig's texts, small picture and progress bar. Refresh
 * copies the game's state into the active and capped flags and sets the texts, and the painting
 * code then works from those flags. The bar also reads the log and the last tick whenever it is
 * painted, so it can advance between two refreshes.
 */
#include "main/ui/play/dig_band.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/fossil_art.h"
#include "main/kit/qt_text.h"
#include "main/play/dig/art/dig_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/dig_museum.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;
using Play::Fossils::DigGame;
using Play::Fossils::DigLog;
namespace DigInk = Play::Fossils::DigInk;
namespace DigKinds = Play::Fossils::DigKinds;

namespace {

using Pair = GameBand::Pair;
// Each pair holds the dark look's colour first and the light look's second.
constexpr Pair Back{0xFF2C241Eu, 0xFFF6EEE2u}, TitleInk{0xFFF0E6D6u, 0xFF3E2C1Cu}, StatusInk{0xFFB3A28Eu, 0xFF8A7058u},
    Track{0xFF3E342Cu, 0xFFE6D9C4u};

}  // namespace

DigBand::DigBand(std::shared_ptr<DigGame> game, QWidget* parent)
    : GameBand(
          "DigBand", {Back, TitleInk, StatusInk}, false,
          [this](QPainter& p, QRectF) {
            Designs::PainterCanvas c(p);
            {
              // The inner block ends the rounded clip before the scene is drawn, so the clip
              // applies to the tile's background alone.
              Designs::Pushed clip(c);
              QPainterPath tile;
              tile.addRoundedRect(QRectF(0, 0, 38, 38), 10, 10);
              clip.Clip(tile);
              c.Fill(QRectF(0, 0, 38, 38), Designs::Brush::Vertical({{0, DigInk::Ramp[0]},
                                                                     {1.0 / 3, DigInk::Ramp[1]},
                                                                     {2.0 / 3, DigInk::Ramp[2]},
                                                                     {1, DigInk::Ramp[3]}}));
            }
            DrawScene(p, double(Sys::TickMs() - created_) / 1000);
          },
          [this](QPainter& p, QRectF r) {
            Designs::PainterCanvas c(p);
            const double w = r.width(), h = r.height();
            c.Fill(QRectF(0, 0, w, h), Designs::Brush::Solid(Track.Of(dark_)), h / 2);
            // The gradient spans the whole track and not just the filled part, so a colour keeps
            // its place while the bar grows. The minimum of 1 keeps the gradient's axis from
            // shrinking to nothing.
            if (const double f = Fill(); f > 0)
              c.Fill(QRectF(0, 0, f * w, h),
                     Designs::Brush::LinearAt({0, 0}, {std::max(1.0, w), 0}, {{0, DigInk::Ramp[1]}, {1, DigInk::BarEnd}}),
                     h / 2);
          },
          parent),
      game_(std::move(game)) {
  // The unsubscribing callback holds its own shared pointer, because game_ is already destroyed
  // when the base class part goes.
  Listen([this](std::function<void()> changed) { return game_->Subscribe(std::move(changed)); },
         [game = game_](int id) { game->Unsubscribe(id); });
}

void DigBand::Refresh() {
  active_ = game_->IsActive();
  const DigLog log = game_->Current();
  // The cap belongs to today's key and outranks the active state: once it is reached, the strip
  // says so even while play time counts.
  capped_ = log.ForDay(game_->TodayKey()).DayCapReached();
  const std::string era = DigKinds::EraName(std::clamp(log.NextEra(), 1, 4));
  Show(capped_   ? Tr("오늘의 발굴 끝")
       : active_ ? Q(Lang::TrFormat("{0} 발굴 중", era))
                 : Tr("화석 발굴"),
       QString(" · ") + (capped_   ? Tr("내일 다시 발굴할 수 있어요.")
                         : active_ ? Q(Lang::TrFormat("다음 발굴까지 {0}분", std::max(1, log.MinutesToDig())))
                                   : Tr("원격 세션을 여는 동안 발굴이 이어져요.")),
       log.SumKinds() <= 0
           ? Q(Lang::TrFormat("{0}/{1}종", log.CountKinds(), DigKinds::Count))
           : Q(Lang::TrFormat("{0}/{1}종 · 조각 {2}", log.CountKinds(), DigKinds::Count, log.SumKinds())));
}

// With 10 minutes banked, half a minute running and a cost of 20, the bar shows 10.5 / 20 = 0.525.
// The clamp holds it at full when the time overshoots the cost, and a capped day shows an empty
// bar.
double DigBand::Fill() const {
  if (capped_) return 0;
  const DigLog log = game_->Current();
  return std::clamp((log.Minutes + MinutePart(game_->LastTickMs)) / log.CostOfNext(), 0.0, 1.0);
}

void DigBand::DrawScene(QPainter& p, double t) const {
  Designs::PainterCanvas c(p);
  Play::Fossils::DigSprites::Draw(c, 16, QRectF(6, 18, 20, 16));
  // Swings between −1 and 1 about every 2.1 seconds, which moves the spade 6 to either side and
  // tilts it between 16 and 40 degrees. At rest it stays 0.
  const double a = active_ ? std::sin(3 * t) : 0;
  if (active_)
    for (int i = 0; i < 4; ++i) {
      // The four specks run a quarter of a cycle apart. As d goes from 0 to 1, in about 1.1
      // seconds, a speck rises by 12, shrinks from 1.4 to 0.4 and fades out.
      const double d = std::fmod(0.25 * i + 0.9 * t, 1.0);
      c.Disc({(i - 1.5) * 3 + 6 * a + 18, 20 - 12 * d}, 1.4 - d,
             Designs::Brush::Solid(DigInk::Dust, std::clamp(1 - d, 0.0, 1.0)));
    }
  Designs::FossilArt::Spade(c, {6 * a + 18, 20}, 24, 12 * a + 28, 1);
}

std::function<void(QWidget*)> DigBand::GameOpener() const {
  return [game = game_](QWidget* window) { DigMuseum::Open(window, game); };
}

}  // namespace Pylonar::UI
