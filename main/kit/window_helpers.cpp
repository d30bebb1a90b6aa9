/*
 * Lets a window without a system frame be moved and resized by handing the pointer grab to the
 * window system, and reports changes of size, screen and scaling. Presses and moves arrive through
 * event filters, which swallow a press only once the system has accepted the move or resize. Both
 * the cursor shape and the resize itself rest on the same edge test, so they agree on where a grip
 * lies.
 */
#include "main/kit/window_helpers.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "main/kit/ui_timer.h"
#include "platform/x11compositor/compositor.h"

namespace Pylonar::UI {

bool WindowDrag::Begin(QWidget* window, QMouseEvent* pressed) {
  // A null `pressed` skips the button check, so a caller without a mouse event can still start a
  // move.
  if (!window || (pressed && pressed->button() != Qt::LeftButton)) return false;
  QWindow* h = window->window()->windowHandle();
  return h && h->startSystemMove();
}

bool DragFilter::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress) {
    auto* w = qobject_cast<QWidget*>(o);
    auto* m = static_cast<QMouseEvent*>(e);
    // A press over a child widget is left to that child; only bare background drags.
    if (w && w->childAt(m->position().toPoint()) == nullptr) return WindowDrag::Begin(w, m);
  }
  return false;
}

// With width 200 and grip 6, x from 194 to 199 is the right edge; (197, 2) gives right and top
// together. A grip of 0 matches no point inside the window.
int ResizeEdges::EdgesAt(QSize size, QPoint pos, int grip) {
  int edges = 0;
  if (pos.x() < grip) edges |= Qt::LeftEdge;
  if (pos.x() >= size.width() - grip) edges |= Qt::RightEdge;
  if (pos.y() < grip) edges |= Qt::TopEdge;
  if (pos.y() >= size.height() - grip) edges |= Qt::BottomEdge;
  return edges;
}

namespace {
class GripFilter : public QObject {
 public:
  GripFilter(QWidget* w, QSize minimum, std::function<void(QSize)> resized, int grip)
      : QObject(w), w_(w), resized_(std::move(resized)), grip_(grip) {
    w->setMinimumSize(minimum);
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // on hover.
    w->setMouseTracking(true);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != w_) return false;
    if (e->type() == QEvent::MouseMove) {
      int edges = ResizeEdges::EdgesAt(w_->size(), static_cast<QMouseEvent*>(e)->position().toPoint(), grip_);
      Qt::CursorShape c = Qt::ArrowCursor;
      const int lt = Qt::LeftEdge | Qt::TopEdge, rb = Qt::RightEdge | Qt::BottomEdge;
      const int rt = Qt::RightEdge | Qt::TopEdge, lb = Qt::LeftEdge | Qt::BottomEdge;
      if (edges == lt || edges == rb) c = Qt::SizeFDiagCursor;
      else if (edges == rt || edges == lb) c = Qt::SizeBDiagCursor;
      else if (edges & (Qt::LeftEdge | Qt::RightEdge)) c = Qt::SizeHorCursor;
      else if (edges) c = Qt::SizeVerCursor;
      if (edges) w_->setCursor(c);
      else w_->unsetCursor();
    } else if (e->type() == QEvent::MouseButtonPress) {
      auto* m = static_cast<QMouseEvent*>(e);
      int edges = ResizeEdges::EdgesAt(w_->size(), m->position().toPoint(), grip_);
      if (edges && m->button() == Qt::LeftButton && w_->windowHandle())
        return w_->windowHandle()->startSystemResize(Qt::Edges(edges));
    } else if (e->type() == QEvent::Resize && resized_) {
      resized_(w_->size());
    }
    return false;
  }

 private:
  QWidget* w_;
  std::function<void(QSize)> resized_;
  int grip_;
};
}  // namespace

void ResizeEdges::Attach(QWidget* window, QSize minimum, std::function<void(QSize)> resized, int grip) {
  window->installEventFilter(new GripFilter(window, minimum, std::move(resized), grip));
}

void ResizeEdges::Attach(QWidget* window, std::function<void()> action) {
  // Grip 0 leaves just the resize notice, and passing the current minimum size back keeps it
  // unchanged.
  window->installEventFilter(new GripFilter(window, window->minimumSize(), [action](QSize) { action(); }, 0));
  ScreenFollow::Attach(window, action);
}

void ScreenFollow::Attach(QWidget* window, std::function<void()> action) {
  window->winId();  // makes the native window
  QWindow* h = window->windowHandle();
  if (!h) return;
  // On the UI thread Post calls the action at once, so it runs inside the signal.
  auto post = [action] { UiTimer::Post(action); };
  QObject::connect(h, &QWindow::screenChanged, window, [post, window](QScreen* s) {
    post();
    if (s) QObject::connect(s, &QScreen::logicalDotsPerInchChanged, window, post);
  });
  if (h->screen()) QObject::connect(h->screen(), &QScreen::logicalDotsPerInchChanged, window, post);
}

bool Chrome::RoundCorners(QWidget*, bool) { return false; }

bool Chrome::Composited() {
  // The compositor is queried only on xcb.
  return QGuiApplication::platformName() != QLatin1String("xcb") || Sys::CompositingManagerRunning();
}

}  // namespace Pylonar::UI
