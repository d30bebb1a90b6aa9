/*
 * Polls the pointer on a timer and shows a borderless tool window over the side column's area when
 * the pointer touches its left edge. Each tick runs PeekWatch, which closes the peek on a lock or
 * loss of activity, then either tracks an open peek or tests the edge. OpenPeek builds a new
 * window and frame around one long-lived panel, and ClosePeek takes the panel out again before the
 * window dies. The window pointer and the leave time carry the state from tick to tick.
 */
#include "main/ui/devices/peek.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/prefs.h"
#include "main/security/pin_lock.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"
#include "main/ui/shell/layout_rules.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {
// The peek's frame: the band tone, a line on the right edge and a shadow cast to the right.
// Without a compositing manager the see-through shadow would show as a black band: the frame
// is then the box alone.
class PeekFrame : public QWidget {
 public:
  static constexpr int Shadow = 24;
  PeekFrame(QWidget* parent, int shadow) : QWidget(parent), shadow_(shadow) {
    setAttribute(Qt::WA_TranslucentBackground, shadow_ > 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QRect box = rect().adjusted(0, 0, -shadow_, 0);
    for (int i = 0; i < shadow_; i += 2) {
      // Integer steps fade the shadow outwards: with a shadow of 24 the alpha is 20 at i = 0 and 1
      // at i = 22.
      int a = 120 * (shadow_ - i) / shadow_ / 6;
      p.fillRect(QRect(box.right() + 1 + i, 0, 2, height()), QColor(0, 0, 0, a));
    }
    p.fillRect(box, Ui::BandTone.Color());
    p.fillRect(QRect(box.right(), 0, 1, height()), Ui::LineTone.Color());
  }

 private:
  int shadow_;
};
}  // namespace

SavedPeek::SavedPeek(MainWindow* window, std::function<QWidget*()> makePanel, Probe probe)
    : main_(window), makePanel_(std::move(makePanel)), probe_(std::move(probe)) {
  // Each probe left empty gets its own default, so a caller can replace just some of them.
  if (!probe_.cursor) probe_.cursor = []() -> std::optional<QPoint> { return QCursor::pos(); };
  if (!probe_.leftDown) probe_.leftDown = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
  if (!probe_.active) {
    probe_.active = [this] {
      QWidget* a = QApplication::activeWindow();
      return a && (a == main_.data() || (peekWindow_ && a == peekWindow_.data()));
    };
  }
  if (!probe_.locked) probe_.locked = [] { return Security::AppLock::Locked(); };
}

SavedPeek::~SavedPeek() {
  // Closing first detaches the panel from the window, which leaves it without a parent to delete
  // it.
  ClosePeek();
  delete peekPanel_;
}

void SavedPeek::Watch(bool on) {
  if (on) {
    if (!timer_.Running()) timer_.Start(WatchMs, WatchMs, [this] { PeekWatch(); });
  } else {
    timer_.Stop();
    ClosePeek();
  }
}

std::optional<QRect> SavedPeek::PeekZone() const {
  if (!main_) return std::nullopt;
  QWidget* column = main_->Panels().Column();
  if (!column || !column->isVisible() || column->width() < 10) return std::nullopt;
  QPoint tl = column->mapToGlobal(QPoint(0, 0));
  QPoint br = column->mapToGlobal(QPoint(column->width(), column->height()));
  return QRect(tl, QSize(br.x() - tl.x(), br.y() - tl.y()));
}

void SavedPeek::PeekWatch() {
  // The lock screen covers the window: the saved-computers list never shows over it.
  if (probe_.locked()) {
    ClosePeek();
    return;
  }
  if (!probe_.active()) {
    ClosePeek();
    return;
  }
  auto at = probe_.cursor();
  if (!at) return;
  auto zone = PeekZone();
  if (!zone) return;
  if (peekWindow_) {
    // A margin of 6 pixels on each side counts as inside, so a slight overshoot does not start the
    // leave time.
    QRect r(peekWindow_->pos() - QPoint(6, 6), peekWindow_->size() + QSize(12, 12));
    bool peekActive = QApplication::activeWindow() == peekWindow_.data();
    // A drag begun in the active peek may go outside it without closing it. Zero in peekLeftAt_
    // means the pointer has not left.
    if (r.contains(*at) || (peekActive && probe_.leftDown())) {
      peekLeftAt_ = 0;
    } else if (peekLeftAt_ == 0) {
      // The first tick outside only notes the time; with ticks at 120 ms the close comes about 360
      // ms later, on the third one after it.
      peekLeftAt_ = Sys::TickMs();
    } else if (Sys::TickMs() - peekLeftAt_ > LeaveMs) {
      ClosePeek();
    }
    return;
  }
  // The trigger strip is six pixels wide: for a zone at x = 100 it covers 98 to 103.
  if (at->y() >= zone->y() && at->y() < zone->y() + zone->height() && at->x() >= zone->x() - 2 &&
      at->x() <= zone->x() + 3)
    OpenPeek(*zone);
}

// Expects no open peek, as it overwrites peekWindow_; PeekWatch calls it only when that is null.
void SavedPeek::OpenPeek(QRect zone) {
  if (!main_) return;
  // The saved width is held to 240 to 560, so a stored 900 opens at 560.
  double width = std::clamp(Base::Prefs::GetNumber(MainWindow::SideWidthKey, SideRules::DefaultWidth), 240.0, 560.0);
  if (!peekPanel_ && makePanel_) peekPanel_ = makePanel_();
  auto* w = new QWidget(main_, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  w->setObjectName("SavedPeek");
  w->setWindowTitle("Pylonar peek");
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  const int shadow = Chrome::Composited() ? PeekFrame::Shadow : 0;
  w->setAttribute(Qt::WA_TranslucentBackground, shadow > 0);
  w->setFont(main_->font());
  w->setFixedSize(static_cast<int>(width) + shadow, zone.height());
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  auto* frame = new PeekFrame(w, shadow);
  auto* inner = new QVBoxLayout(frame);
  // Keeps the panel clear of the edge line and the shadow: a width of 300 leaves it 299.
  inner->setContentsMargins(0, 0, 1 + shadow, 0);
  if (peekPanel_) {
    peekPanel_->setParent(frame);
    inner->addWidget(peekPanel_);
    peekPanel_->show();
  }
  box->addWidget(frame);
  peekWindow_ = w;
  w->move(zone.topLeft());
  peekLeftAt_ = 0;
  w->show();
}

void SavedPeek::ClosePeek() {
  if (!peekWindow_) return;
  QPointer<QWidget> w = peekWindow_;
  peekWindow_ = nullptr;
  // The panel lives on for the next peek.
  if (peekPanel_) {
    // Must come before the window's deletion, since a widget deletes its children.
    peekPanel_->hide();
    peekPanel_->setParent(nullptr);
  }
  w->close();
  w->deleteLater();
}

}  // namespace Pylonar::UI
