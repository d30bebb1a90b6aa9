/*
 * Keeps a tank of caught fish moving and paints it. The timer's Tick asks for a repaint and now
 * and then has Refresh compare the fishing game with what was last synced; the movement itself
 * happens in paintEvent, where tank time drives the visitors, then the tank, then the drawing.
 * NewTank throws away the tank and its signature, so a Refresh has to follow to fill it. The timer
 * runs while the view is shown and not paused.
 */
#include "main/ui/play/aquarium_view.h"

#include <algorithm>
#include <ctime>

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "main/play/fish/aquarium_pick.h"
#include "main/play/fish/art/aquarium_visitors.h"
#include "main/play/fish/art/fish_sprites.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Play::Fish::AquariumPick;
using Play::Fish::AquariumScene;
using Play::Fish::Swimmer;

namespace {
constexpr double Floor = 0.88;
// A real signature contains two bars, even "||" for an empty selection, so this value matches none
// and forces the first sync of a new tank.
constexpr const char* NoSignature = "-";

int LocalHour() {
  const std::time_t t = static_cast<std::time_t>(Sys::UnixMs() / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour;
}
}  // namespace

// A handler switches events on as well. eventsOn_ reads the member handler_, which is set by then
// because it is declared earlier in the class; keep that order.
AquariumView::AquariumView(std::shared_ptr<Play::Fish::FishGame> game, bool sea, int cap, double scale,
                           FishHandler handler, bool events, QWidget* parent)
    : QWidget(parent),
      Hour(LocalHour),
      game_(std::move(game)),
      sea_(sea),
      cap_(cap),
      scale_(scale),
      handler_(std::move(handler)),
      eventsOn_(events || handler_),
      start_(Sys::TickMs()) {
  setObjectName("AquariumView");
  // Qt no longer clears the background, so paintEvent has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking Qt sends moves only while a button is held, and the cursor would not change
  // over a fish.
  setMouseTracking(static_cast<bool>(handler_));
  NewTank();
  Refresh();
}

void AquariumView::NewTank() {
  tank_ = std::make_unique<Play::Fish::Tank>(Floor);
  // A fish is as high as its sprite for its length.
  tank_->Aspect = [](const Play::Fish::FishKind& k) { return Play::Fish::FishSprites::Aspect(k.Id); };
  events_ = eventsOn_ ? std::make_unique<Play::Fish::TankEvents>(sea_, Floor) : nullptr;
  signature_ = NoSignature;
  syncedOnce_ = false;
}

void AquariumView::SetSea(bool sea) {
  if (sea == sea_) return;
  // Must be set before NewTank, which builds the events for the water in sea_.
  sea_ = sea;
  NewTank();
  Refresh();
  update();
}

void AquariumView::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    timer_.Stop();
    pauseStart_ = Sys::TickMs();
  } else {
    // Moves the start by the length of the pause: paused at 1 s for ten minutes, tank time goes on
    // from 1 s.
    start_ += Sys::TickMs() - pauseStart_;
    if (isVisible()) StartTimer(interval_);
  }
}

// During a pause the time stands at its start, so a repaint then shows the same moment.
double AquariumView::Now() const { return static_cast<double>((paused_ ? pauseStart_ : Sys::TickMs()) - start_) / 1000.0; }

void AquariumView::Refresh() {
  if (cap_ <= 0 || !game_) return;
  const Play::Fish::FishLog log = game_->Current();
  const std::vector<int> picks = game_->AquariumPicks();
  const std::vector<int> kinds = AquariumPick::Pick(log, picks, sea_, 100);
  const auto join = [](const std::vector<int>& ids) {
    std::string s;
    for (int id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
  };
  std::vector<int> gold;
  for (const auto& [id, entry] : log.Entries)
    if (entry.Shiny > 0) gold.push_back(id);
  // Kinds 3 and 8 with 8 picked and no gold give "3,8|8|". Other changes to the log, such as a
  // higher count, leave it equal and cause no sync.
  const std::string signature = join(kinds) + "|" + join(picks) + "|" + join(gold);
  if (signature == signature_) return;
  signature_ = signature;
  tank_->Sync(kinds, picks, cap_, log, syncedOnce_);
  syncedOnce_ = true;
}

std::pair<double, double> AquariumView::HitExtent(const Swimmer& s) const {
  const double length = AquariumPick::SizePx(s.Kind) * scale_ * tank_->Crowd();
  const double aspect = Play::Fish::FishSprites::Aspect(s.Kind.Id);
  // Half extents as fractions of the view, with 12 px of slack: a length of 100 in a width of 600
  // gives 62 / 600. The floor of 1 avoids dividing by zero.
  return {(0.5 * length + 12) / std::max(1, width()), (0.5 * aspect * length + 12) / std::max(1, height())};
}

std::shared_ptr<Swimmer> AquariumView::FishAt(QPointF point) const {
  if (!handler_ || width() <= 0) return nullptr;
  return tank_->FishAt(point.x() / width(), point.y() / height(),
                       [this](const Swimmer& s) { return HitExtent(s); });
}

void AquariumView::StartTimer(int interval) {
  // Remembered so that showing the view or ending a pause resumes at the same rate.
  interval_ = interval;
  timer_.Start(interval, interval, [this] { Tick(); });
}

void AquariumView::Tick() {
  // 30 ticks are 990 ms at the normal rate and 1.5 s at the idle one.
  if (++ticks_ % 30 == 0) Refresh();
  update();
  if (eventsOn_ && !handler_) {
    const int want = tank_->IsBusy() ? FrameMs : IdleFrameMs;
    if (want != interval_) StartTimer(want);
  }
}

void AquariumView::showEvent(QShowEvent*) {
  if (!paused_) StartTimer(interval_);
}

void AquariumView::hideEvent(QHideEvent*) { timer_.Stop(); }

void AquariumView::paintEvent(QPaintEvent*) {
  const double now = Now();
  const bool night = AquariumScene::IsNight(Hour ? Hour() : LocalHour());
  const double cell = std::max(2.0, 3 * scale_);
  tank_->Width = width();
  tank_->Height = height();
  tank_->Scale = scale_;
  if (events_) {
    events_->Big = std::min(width(), height()) >= 480;
    // Runs before Step, so the tank knows of a passing whale in the same frame.
    tank_->WhalePassing = events_->Tick(now);
  } else {
    tank_->WhalePassing = false;
  }
  tank_->Step(now);
  // A child widget usually has no window handle of its own, so the top-level one is asked; before
  // either exists the scaling is 1.
  const QWindow* window = windowHandle() ? windowHandle() : (this->window() ? this->window()->windowHandle() : nullptr);
  const double scaling = window ? window->devicePixelRatio() : 1.0;
  QPainter p(this);
  Designs::PainterCanvas c(p);
  const QSizeF size(width(), height());
  AquariumScene::DrawBackground(c, bg_, size, sea_, night, now, cell, scaling, !events_ || !events_->Current());
  // Drawn between background and fish, so the fish pass in front of the visitors.
  if (events_) Play::Fish::TankVisitors::Draw(c, size, *events_, now, sea_, night, cell);
  AquariumScene::Draw(c, size, *tank_, now, scale_, night, cell, sea_);
}

void AquariumView::mouseMoveEvent(QMouseEvent* e) {
  if (!handler_) return;
  setCursor(FishAt(e->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AquariumView::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (!handler_ || e->button() != Qt::LeftButton || height() <= 0) return;
  if (auto fish = FishAt(e->position())) {
    e->accept();
    handler_(fish);
    return;
  }
  const double y = e->position().y() / height();
  // Food falls strictly between the two limits: at a height of 400 that is from 48 to 352 px.
  if (y > 0.12 && y < 0.88) tank_->Feed(e->position().x() / width(), y);
}

}  // namespace Pylonar::UI
