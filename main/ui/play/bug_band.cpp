#include "main/ui/play/bug_band.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/art/canvas.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/play/bug_room.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace BugColors = Play::Bugs::BugColors;
using Play::Bugs::BugLog;
using Play::Bugs::BugSprites;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct Pair {
  uint32_t dark, light;
  uint32_t Of(bool d) const { return d ? dark : light; }
};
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

BugBand::BugBand(std::shared_ptr<Play::Bugs::BugGame> game, QWidget* parent)
    : QWidget(parent), game_(std::move(game)), created_(Sys::TickMs()) {
  dark_ = Look::Current()->Scheme() == Base::Prefs::DarkMode;
  setObjectName("BugBand");
  setCursor(Qt::PointingHandCursor);
  setContentsMargins(0, 4, 0, 4);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setOffset(0, 2);
  shadow->setBlurRadius(8);
  shadow->setColor(QColor(0, 0, 0, 0x1E));
  setGraphicsEffect(shadow);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8 + 4, 12, 8 + 4);
  row->setSpacing(0);
  icon_ = new Picture([this](QPainter& p, QRectF) {
    const bool night = BugLog::PhaseOfHour(hour_) == 3;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(night ? NightFrame : DayFrame));
    p.drawRoundedRect(QRectF(0, 0, 38, 38), 10 * Look::CornerScale(), 10 * Look::CornerScale());
    DrawIcon(p, double(Sys::TickMs() - created_) / 1000);
  });
  icon_->setFixedSize(38, 38);
  row->addWidget(icon_, 0, Qt::AlignVCenter);

  auto* stack = new QVBoxLayout;
  stack->setContentsMargins(10, 0, 0, 0);
  stack->setSpacing(0);
  auto* first = new QHBoxLayout;
  title_ = Ui::Text(QString(), 14, Tone::Fixed(TitleInk.Of(dark_)), 800);
  subtitle_ = Ui::Text(QString(), 12, Tone::Fixed(SubInk.Of(dark_)), 700);
  first->addWidget(title_, 0, Qt::AlignVCenter);
  first->addWidget(subtitle_, 1, Qt::AlignVCenter);
  stack->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setContentsMargins(0, 5, 0, 0);
  bar_ = new Picture([this](QPainter& p, QRectF r) {
    Designs::PainterCanvas c(p);
    const double h = r.height();
    c.Fill(QRectF(0, 0, r.width(), h), Designs::Brush::Solid(Track.Of(dark_)), h / 2);
    if (const double f = Fill(); f > 0) c.Fill(QRectF(0, 0, r.width() * f, h), Designs::Brush::Solid(FillInk.Of(dark_)), h / 2);
  });
  bar_->setFixedHeight(8);
  second->addWidget(bar_, 1, Qt::AlignVCenter);
  count_ = Ui::Text(QString(), 12, Tone::Fixed(TitleInk.Of(dark_)), 700);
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

BugBand::~BugBand() {
  *alive_ = false;
  alive_.reset();
  game_->Unsubscribe(listener_);
}

void BugBand::Refresh() {
  hour_ = LocalHour();
  active_ = game_->IsActive();
  const BugLog log = game_->Current();
  const int phase = BugLog::PhaseOfHour(hour_);
  const std::string phaseName = phase == 1   ? Base::Lang::Tr("낮")
                                : phase == 2 ? (hour_ > 11 ? Base::Lang::Tr("저녁") : Base::Lang::Tr("아침"))
                                             : Base::Lang::Tr("밤");
  title_->SetFullText(active_ ? Q(Base::Lang::TrFormat("{0}의 곤충 채집", {phaseName}))
                              : Q(Base::Lang::Tr("곤충 채집")));
  subtitle_->SetFullText(QString(" · ") +
                         (active_ ? Q(Base::Lang::TrFormat("다음 채집까지 {0}분", {std::max(1, log.MinutesToRoll())}))
                                  : Q(Base::Lang::Tr("원격 세션을 여는 동안 곤충을 모아요"))));
  count_->SetFullText(Q(Base::Lang::TrFormat("{0}/{1}종", {log.KindsCaught(), Play::Bugs::BugKinds::Count})));
  icon_->update();
  bar_->update();
}

double BugBand::Fill() const {
  const BugLog log = game_->Current();
  const double needed = log.Rolls != 0 ? 20 : 3;
  const double part = active_ ? double(std::clamp<int64_t>(Sys::TickMs() - game_->LastTickMs, 0, 60000)) / 60000 : 0;
  return std::clamp((part + log.Minutes) / needed, 0.0, 1.0);
}

int BugBand::TimerInterval() const { return timer_->interval(); }

void BugBand::Tick() {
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
    icon_->update();
    bar_->update();
  }
}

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

void BugBand::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  QWidget* win = window();
  if (win && win != this) BugRoom::Open(win, game_);
}

void BugBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  c.Fill(QRectF(rect()).adjusted(0, 4, 0, -4), Designs::Brush::Solid(Back.Of(dark_)), 14 * Look::CornerScale());
}

}  // namespace Pylonar::UI
