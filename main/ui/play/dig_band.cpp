#include "main/ui/play/dig_band.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/fossil_art.h"
#include "main/play/dig/art/dig_sprites.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/play/dig_museum.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;
using Play::Fossils::DigGame;
using Play::Fossils::DigLog;
namespace DigInk = Play::Fossils::DigInk;
namespace DigKinds = Play::Fossils::DigKinds;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct Pair {
  uint32_t dark, light;
  uint32_t Of(bool d) const { return d ? dark : light; }
};
constexpr Pair Back{0xFF2C241Eu, 0xFFF6EEE2u}, TitleInk{0xFFF0E6D6u, 0xFF3E2C1Cu}, StatusInk{0xFFB3A28Eu, 0xFF8A7058u},
    Track{0xFF3E342Cu, 0xFFE6D9C4u};

}  // namespace

DigBand::DigBand(std::shared_ptr<DigGame> game, QWidget* parent)
    : QWidget(parent), game_(std::move(game)), created_(Sys::TickMs()) {
  dark_ = Look::Current()->Scheme() == Look::Dark;
  setObjectName("DigBand");
  setCursor(Qt::PointingHandCursor);
  setContentsMargins(0, 4, 0, 4);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setOffset(0, 2);
  shadow->setBlurRadius(8);
  shadow->setColor(QColor(0, 0, 0, 30));
  setGraphicsEffect(shadow);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8 + 4, 12, 8 + 4);
  row->setSpacing(0);
  scene_ = new Picture([this](QPainter& p, QRectF) {
    Designs::PainterCanvas c(p);
    {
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
  });
  scene_->setFixedSize(38, 38);
  row->addWidget(scene_, 0, Qt::AlignVCenter);

  auto* stack = new QVBoxLayout;
  stack->setContentsMargins(10, 0, 0, 0);
  stack->setSpacing(0);
  auto* first = new QHBoxLayout;
  title_ = Ui::Text(QString(), 14, Tone::Fixed(TitleInk.Of(dark_)), 800);
  title_->setObjectName("DigTitle");
  status_ = Ui::Text(QString(), 12, Tone::Fixed(StatusInk.Of(dark_)), 700);
  status_->setObjectName("DigStatus");
  first->addWidget(title_, 0, Qt::AlignVCenter);
  first->addWidget(status_, 1, Qt::AlignVCenter);
  stack->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setContentsMargins(0, 5, 0, 0);
  bar_ = new Picture([this](QPainter& p, QRectF r) {
    Designs::PainterCanvas c(p);
    const double w = r.width(), h = r.height();
    c.Fill(QRectF(0, 0, w, h), Designs::Brush::Solid(Track.Of(dark_)), h / 2);
    if (const double f = Fill(); f > 0)
      c.Fill(QRectF(0, 0, f * w, h),
             Designs::Brush::LinearAt({0, 0}, {std::max(1.0, w), 0}, {{0, DigInk::Ramp[1]}, {1, DigInk::BarEnd}}), h / 2);
  });
  bar_->setObjectName("DigBar");
  bar_->setFixedHeight(8);
  second->addWidget(bar_, 1, Qt::AlignVCenter);
  count_ = Ui::Text(QString(), 12, Tone::Fixed(TitleInk.Of(dark_)), 700);
  count_->setObjectName("DigCount");
  count_->setContentsMargins(10, 0, 0, 0);
  second->addWidget(count_, 0, Qt::AlignVCenter);
  stack->addLayout(second);
  row->addLayout(stack, 1);

  // The game's notice may come on any thread: the refresh is posted to this one.
  std::weak_ptr<bool> alive = alive_;
  listener_ = game_->Subscribe([this, alive] {
    UiTimer::Post([this, alive] {
      if (alive.lock()) Refresh();
    });
  });
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_->start(33);
  Refresh();
}

DigBand::~DigBand() {
  *alive_ = false;
  alive_.reset();
  game_->Unsubscribe(listener_);
}

void DigBand::Refresh() {
  active_ = game_->IsActive();
  const DigLog log = game_->Current();
  capped_ = log.ForDay(game_->TodayKey()).DayCapReached();
  const std::string era = DigKinds::EraName(std::clamp(log.NextEra(), 1, 4));
  title_->SetFullText(capped_   ? Tr("오늘의 발굴 끝")
                      : active_ ? Q(Lang::TrFormat("{0} 발굴 중", era))
                                : Tr("화석 발굴"));
  status_->SetFullText(QString(" · ") + (capped_   ? Tr("내일 다시 발굴할 수 있어요.")
                                         : active_ ? Q(Lang::TrFormat("다음 발굴까지 {0}분", std::max(1, log.MinutesToDig())))
                                                   : Tr("원격 세션을 여는 동안 발굴이 이어져요.")));
  count_->SetFullText(log.SumKinds() <= 0
                          ? Q(Lang::TrFormat("{0}/{1}종", log.CountKinds(), DigKinds::Count))
                          : Q(Lang::TrFormat("{0}/{1}종 · 조각 {2}", log.CountKinds(), DigKinds::Count, log.SumKinds())));
  scene_->update();
  bar_->update();
}

double DigBand::Fill() const {
  if (capped_) return 0;
  const DigLog log = game_->Current();
  const double part = active_ ? double(std::clamp<int64_t>(Sys::TickMs() - game_->LastTickMs, 0, 60000)) / 60000 : 0;
  return std::clamp((log.Minutes + part) / log.CostOfNext(), 0.0, 1.0);
}

int DigBand::TimerInterval() const { return timer_->interval(); }

void DigBand::Tick() {
  QWidget* win = window();
  const bool visible = !win || win == this || (win->isVisible() && !win->isMinimized());
  const int64_t now = Sys::TickMs();
  if (lastRefresh_ < 0 || now - lastRefresh_ > 4999) {
    lastRefresh_ = now;
    Refresh();
  }
  const bool animate = visible && active_;
  timer_->setInterval(animate ? 33 : 5000);
  if (animate) {
    scene_->update();
    bar_->update();
  }
}

void DigBand::DrawScene(QPainter& p, double t) const {
  Designs::PainterCanvas c(p);
  Play::Fossils::DigSprites::Draw(c, 16, QRectF(6, 18, 20, 16));
  const double a = active_ ? std::sin(3 * t) : 0;
  if (active_)
    for (int i = 0; i < 4; ++i) {
      const double d = std::fmod(0.25 * i + 0.9 * t, 1.0);
      c.Disc({(i - 1.5) * 3 + 6 * a + 18, 20 - 12 * d}, 1.4 - d,
             Designs::Brush::Solid(DigInk::Dust, std::clamp(1 - d, 0.0, 1.0)));
    }
  Designs::FossilArt::Spade(c, {6 * a + 18, 20}, 24, 12 * a + 28, 1);
}

void DigBand::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  QWidget* win = window();
  if (win && win != this) DigMuseum::Open(win, game_);
}

void DigBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  c.Fill(QRectF(rect()).adjusted(0, 4, 0, -4), Designs::Brush::Solid(Back.Of(dark_)), 14);
}

}  // namespace Pylonar::UI
