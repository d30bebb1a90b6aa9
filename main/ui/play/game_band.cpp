/*
 * Lays out a strip, keeps its texts and pictures current and opens the game's window on a click.
 * The subclass supplies the paint functions, Refresh and GameOpener, and sets things going with
 * Listen. From then on the game's notices and Tick both lead to Refresh, which reads the game and
 * sets active_; that flag decides how fast Tick runs and whether the bar gains its part of a
 * minute. The shared alive_ flag ties posted refreshes to the strip's lifetime.
 */
#include "main/ui/play/game_band.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "main/designs/art/canvas.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"

namespace Pylonar::UI {

GameBand::GameBand(const QString& name, Inks inks, bool scaledCorner, Paint picture, Paint bar, QWidget* parent)
    : QWidget(parent), created_(Sys::TickMs()), inks_(inks), scaledCorner_(scaledCorner) {
  // Read once: the text inks and the back follow this value for as long as the strip lives.
  dark_ = Look::Current()->Scheme() == Look::Dark;
  setObjectName(name);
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
  picture_ = new Picture(std::move(picture));
  picture_->setFixedSize(38, 38);
  row->addWidget(picture_, 0, Qt::AlignVCenter);

  auto* stack = new QVBoxLayout;
  stack->setContentsMargins(10, 0, 0, 0);
  stack->setSpacing(0);
  auto* first = new QHBoxLayout;
  title_ = Ui::Text(QString(), 14, Tone::Fixed(inks_.title.Of(dark_)), 800);
  // chopped(4) drops the name's last four characters, so "DigBand" gives "DigTitle", and likewise
  // for the status, bar and count.
  title_->setObjectName(name.chopped(4) + "Title");
  status_ = Ui::Text(QString(), 12, Tone::Fixed(inks_.status.Of(dark_)), 700);
  status_->setObjectName(name.chopped(4) + "Status");
  first->addWidget(title_, 0, Qt::AlignVCenter);
  first->addWidget(status_, 1, Qt::AlignVCenter);
  stack->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setContentsMargins(0, 5, 0, 0);
  bar_ = new Picture(std::move(bar));
  bar_->setObjectName(name.chopped(4) + "Bar");
  bar_->setFixedHeight(8);
  second->addWidget(bar_, 1, Qt::AlignVCenter);
  count_ = Ui::Text(QString(), 12, Tone::Fixed(inks_.title.Of(dark_)), 700);
  count_->setObjectName(name.chopped(4) + "Count");
  count_->setContentsMargins(10, 0, 0, 0);
  second->addWidget(count_, 0, Qt::AlignVCenter);
  stack->addLayout(second);
  row->addLayout(stack, 1);
}

GameBand::~GameBand() {
  *alive_ = false;
  // Dropping the strong reference expires the weak one held by posted refreshes, so one still
  // queued does nothing instead of calling into a deleted strip.
  alive_.reset();
  if (unsubscribe_) unsubscribe_(listener_);
}

void GameBand::Listen(const std::function<int(std::function<void()>)>& subscribe, std::function<void(int)> unsubscribe) {
  // The game's notice may come on any thread: the refresh is posted to this one.
  std::weak_ptr<bool> alive = alive_;
  listener_ = subscribe([this, alive] {
    UiTimer::Post([this, alive] {
      if (alive.lock()) Refresh();
    });
  });
  unsubscribe_ = std::move(unsubscribe);
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_->start(33);
  Refresh();
}

double GameBand::MinutePart(int64_t lastTickMs) const {
  // 15,000 ms after lastTickMs gives 0.25; a time ahead of the clock gives 0, and more than a
  // minute stays at 1.
  return active_ ? double(std::clamp<int64_t>(Sys::TickMs() - lastTickMs, 0, 60000)) / 60000 : 0;
}

void GameBand::Show(const QString& title, const QString& status, const QString& count) {
  title_->SetFullText(title);
  status_->SetFullText(status);
  count_->SetFullText(count);
  picture_->update();
  bar_->update();
}

int GameBand::TimerInterval() const { return timer_ ? timer_->interval() : 0; }

void GameBand::Tick() {
  QWidget* win = window();
  const bool visible = !win || win == this || (win->isVisible() && !win->isMinimized());
  const int64_t now = Sys::TickMs();
  // The start value of -1 makes the first tick refresh. This comes before animate is worked out,
  // since Refresh may change active_ and with it the interval chosen below.
  if (lastRefresh_ < 0 || now - lastRefresh_ > 4999) {
    lastRefresh_ = now;
    Refresh();
  }
  const bool animate = visible && active_;
  timer_->setInterval(animate ? 33 : 5000);
  if (animate) {
    picture_->update();
    bar_->update();
  }
}

void GameBand::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  QWidget* win = window();
  // A strip without a host is its own window, so there is no window to open the game over.
  if (!win || win == this) return;
  // The game's window runs a loop of its own. It opens once this click has been delivered, so
  // that the home screen may replace its strips while the window is open (they are remade on
  // each refresh) without deleting this strip under its own event.
  QMetaObject::invokeMethod(win, [open = GameOpener(), win] { open(win); }, Qt::QueuedConnection);
}

void GameBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  c.Fill(QRectF(rect()).adjusted(0, 4, 0, -4), Designs::Brush::Solid(inks_.back.Of(dark_)),
         14 * (scaledCorner_ ? Look::CornerScale() : 1));
}

}  // namespace Pylonar::UI
