/*
 * Turns the bug hunt's current state into a strip of texts, a small moving picture and a progress
 * bar. Refresh stores the local hour and whether the hunt is active, and words the texts from the
 * log; the painting callbacks handed to GameBand use those stored values. The bar instead reads
 * the log again whenever it is painted, so it can move between two refreshes, while day and night
 * in the picture change only with a refresh.
 */
#include "main/ui/play/bug_band.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QPainter>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/ui/play/bug_room.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace BugColors = Play::Bugs::BugColors;
using Play::Bugs::BugLog;
using Play::Bugs::BugSprites;

namespace {

using Pair = GameBand::Pair;
constexpr Pair Back{0xFF22302Au, 0xFFF1F6EAu}, TitleInk{0xFFE8F0E0u, 0xFF25402Cu}, SubInk{0xFF9FB3A2u, 0xFF5F7A64u},
    Track{0xFF33443Au, 0xFFDCE8D2u}, FillInk{0xFF8CD08Au, 0xFF4E9A52u};
constexpr uint32_t NightFrame = 0xFF1A2440u, DayFrame = 0xFFCFE8F4u;

int LocalHour() {
  std::time_t t = Sys::UnixMs() / 1000;
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour;
}


}  // namespace

// The base is built before game_ is set, so these callbacks, which reach game_ through this, must
// not run until construction is over.
BugBand::BugBand(std::shared_ptr<Play::Bugs::BugGame> game, QWidget* parent)
    : GameBand(
          "BugBand", {Back, TitleInk, SubInk}, true,
          [this](QPainter& p, QRectF) {
            const bool night = BugLog::PhaseOfHour(hour_) == 3;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(night ? NightFrame : DayFrame));
            p.drawRoundedRect(QRectF(0, 0, 38, 38), 10 * Look::CornerScale(), 10 * Look::CornerScale());
            DrawIcon(p, double(Sys::TickMs() - created_) / 1000);
          },
          [this](QPainter& p, QRectF r) {
            Designs::PainterCanvas c(p);
            const double h = r.height();
            c.Fill(QRectF(0, 0, r.width(), h), Designs::Brush::Solid(Track.Of(dark_)), h / 2);
            if (const double f = Fill(); f > 0)
              c.Fill(QRectF(0, 0, r.width() * f, h), Designs::Brush::Solid(FillInk.Of(dark_)), h / 2);
          },
          parent),
      game_(std::move(game)) {
  // The unsubscriber holds its own pointer to the game, so it needs nothing from the band when it
  // runs.
  Listen([this](std::function<void()> changed) { return game_->Subscribe(std::move(changed)); },
         [game = game_](int id) { game->Unsubscribe(id); });
}

void BugBand::Refresh() {
  hour_ = LocalHour();
  active_ = game_->IsActive();
  const BugLog log = game_->Current();
  const int phase = BugLog::PhaseOfHour(hour_);
  // Phase 2 is worded two ways: an hour above 11 counts as evening, an earlier one as morning.
  const std::string phaseName = phase == 1   ? Base::Lang::Tr("낮")
                                : phase == 2 ? (hour_ > 11 ? Base::Lang::Tr("저녁") : Base::Lang::Tr("아침"))
                                             : Base::Lang::Tr("밤");
  Show(active_ ? Q(Base::Lang::TrFormat("{0}의 곤충 채집", {phaseName})) : Q(Base::Lang::Tr("곤충 채집")),
       QString(" · ") + (active_ ? Q(Base::Lang::TrFormat("다음 채집까지 {0}분", {std::max(1, log.MinutesToRoll())}))
                                 : Q(Base::Lang::Tr("원격 세션을 여는 동안 곤충을 모아요"))),
       Q(Base::Lang::TrFormat("{0}/{1}종", {log.KindsCaught(), Play::Bugs::BugKinds::Count})));
}

// The first roll needs 3 minutes, later ones 20. The running minute's part is added to the whole
// minutes: 5 minutes and a half after an earlier roll give 5.5 / 20 = 0.275.
double BugBand::Fill() const {
  const BugLog log = game_->Current();
  const double needed = log.Rolls != 0 ? 20 : 3;
  return std::clamp((MinutePart(game_->LastTickMs) + log.Minutes) / needed, 0.0, 1.0);
}

// While active, the net sways 8 either way around 28 and the critter circles near (19, 11);
// otherwise both hold still and t has no effect.
void BugBand::DrawIcon(QPainter& p, double t) const {
  Designs::PainterCanvas c(p);
  c.Line({9, 38}, {13, 24}, Designs::Pen::Of(BugColors::Band1, 2.2));
  c.Line({15, 38}, {14, 27}, Designs::Pen::Of(BugColors::Band2, 2));
  const double sway = active_ ? 8 * std::sin(1.6 * t) : 0;
  BugSprites::DrawNet(c, {23, 15}, 26, 28 + sway, 1);
  const bool lit = BugLog::PhaseOfHour(hour_) == 3;
  if (active_)
    BugSprites::DrawCritter(c, {19 + 9 * std::sin(1.1 * t), 11 + 5 * std::sin(2.2 * t) * std::cos(0.7 * t)}, 3.2, lit, t, 1);
  else
    BugSprites::DrawCritter(c, {11, 22}, 3.2, lit, 0.3, 1);
}

std::function<void(QWidget*)> BugBand::GameOpener() const {
  return [game = game_](QWidget* window) { BugRoom::Open(window, game); };
}

}  // namespace Pylonar::UI
