/*
 * Keeps one frameless local widget in step with a remote window and carries input the other way.
 * Calls from the session side set place, state, icon, picture and crop; paintEvent then draws the
 * cropped picture at one picture pixel per device pixel. Mouse, wheel and key events go out
 * through the session, pointer positions having been turned from Qt's logical units into device
 * pixels. Two flags guard the way back: echoSuppressed_ holds back state changes the session
 * itself asked for, and closingFromSession_ cuts off calls into a session that may already be
 * gone.
 */
#include "main/rdp/remoteapp/rail_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "main/rdp/remoteapp/rail_session.h"
#include "main/rdp/view_helpers.h"
#include "main/kit/window_helpers.h"

namespace Pylonar::Rdp {

namespace {

// The living windows, as plain pointers that own nothing: the constructor adds each one and the
// destructor takes it out. The list is created on first use.
std::vector<RailWindow*>& Windows() {
  static std::vector<RailWindow*> windows;
  return windows;
}

}  // namespace

RailWindow::RailWindow(RailSession& session, uint32_t windowId, bool popup)
    : QWidget(nullptr, popup ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                             : Qt::Window | Qt::FramelessWindowHint),
      session_(session),
      windowId_(windowId),
      popup_(popup),
      composited_(UI::Chrome::Composited()) {
  // The remote window's see-through edges blend only with a compositing manager; without one
  // they are painted over the window's own background instead of showing black.
  setAttribute(Qt::WA_TranslucentBackground, composited_);
  setAttribute(Qt::WA_ShowWithoutActivating, popup);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMouseTracking(true);
  setFocusPolicy(popup ? Qt::NoFocus : Qt::StrongFocus);
  // Windows of one host and program share one class name, so the taskbar groups them apart
  // from the main program.
  setProperty("_q_xcb_wm_class", QString::fromStdString(session.AppUserModelId()));
  Windows().push_back(this);
}

RailWindow::~RailWindow() { Windows().erase(std::remove(Windows().begin(), Windows().end(), this), Windows().end()); }

const std::vector<RailWindow*>& RailWindow::All() { return Windows(); }

// The result is above zero in every case, since Place and paintEvent divide by it; 1.0 stands in
// when neither the widget nor its screen gives a ratio.
double RailWindow::Scaling() const {
  const double r = devicePixelRatioF();
  if (r > 0) return r;
  return screen() != nullptr && screen()->devicePixelRatio() > 0 ? screen()->devicePixelRatio() : 1.0;
}

// Turns device pixels into Qt's logical units, rounding to the nearest: at a scale of 1.5, x 300
// becomes 200 and a width of 1000 becomes 667. Sizes below 1 count as 1 before the division and
// again after it, because 1 / 3 would round to 0.
void RailWindow::Place(QPoint point, int32_t width, int32_t height) {
  const double scale = Scaling();
  const QPoint target(static_cast<int>(std::lround(point.x() / scale)), static_cast<int>(std::lround(point.y() / scale)));
  if (pos() != target) move(target);
  const QSize size(static_cast<int>(std::lround(std::max(width, 1) / scale)),
                   static_cast<int>(std::lround(std::max(height, 1) / scale)));
  if (this->size() != size) resize(std::max(size.width(), 1), std::max(size.height(), 1));
}

void RailWindow::SetState(int32_t state) {
  // Stored before the window changes, so that a state event arriving after echoSuppressed_ is
  // cleared still matches in changeEvent and is not sent back.
  requestedState_ = state == 2 ? 0 : state;
  const bool minimized = requestedState_ == 1;
  if (isMinimized() == minimized) return;
  echoSuppressed_ = true;
  if (minimized) {
    showMinimized();
  } else if (isVisible()) {
    showNormal();
  } else {
    // A hidden window only loses its minimized flag here; showNormal would make it visible, which
    // is left to ShowOwned.
    setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  echoSuppressed_ = false;
}

void RailWindow::SetIcon(const RailIconPicture& icon) {
  // Four bytes a pixel are needed, so a 16 x 16 icon takes at least 1024. The cast comes first so
  // that the product is computed in size_t rather than in 32 bits.
  if (icon.Width <= 0 || icon.Height <= 0 || icon.Pixels.size() < static_cast<size_t>(icon.Width) * icon.Height * 4) return;
  QImage image(icon.Pixels.data(), icon.Width, icon.Height, icon.Width * 4, QImage::Format_ARGB32);
  // The QImage only wraps the icon's buffer; the copy gives the pixmap pixels that do not depend
  // on it.
  setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
}

void RailWindow::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void RailWindow::SetShowInTaskbar(bool on) {
  if (popup_) return;
  const bool tool = windowFlags().testFlag(Qt::Tool);
  // Already as wanted. Changing a flag makes Qt hide a visible window until it is shown again, so
  // needless changes are avoided here and in SetTopmost.
  if (tool == !on) return;
  setWindowFlag(Qt::Tool, !on);
}

void RailWindow::SetTopmost(bool on) {
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != on) setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void RailWindow::ShowOwned(RailWindow* owner) {
  // A transient parent is set on the native window, which a widget not yet shown may lack.
  // Creating it now lets the link exist before the window appears.
  if (owner != nullptr && windowHandle() == nullptr) create();
  if (owner != nullptr && windowHandle() != nullptr && owner->windowHandle() != nullptr) {
    windowHandle()->setTransientParent(owner->windowHandle());
  }
  if (requestedState_ == 1) {
    showMinimized();
  } else {
    show();
  }
}

void RailWindow::BringToFront() {
  raise();
  activateWindow();
}

void RailWindow::CloseFromSession() {
  // Set first: hide and close raise events at once, and closeEvent accepts the close only with
  // this flag. As WA_DeleteOnClose is off, deleteLater is what frees the window, once control is
  // back in the event loop.
  closingFromSession_ = true;
  hide();
  close();
  deleteLater();
}

// Formats already laid out as four-byte BGRA are measured in place, others through a converted
// copy that lives until the measuring is done. The result is four cuts rather than a rectangle: X
// and Y from the left and top, Width and Height from the right and bottom.
RailRect RailWindow::MeasureEdges(const QImage& picture, RailRect crop) {
  const auto f = picture.format();
  const QImage bgra = f == QImage::Format_ARGB32 || f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied
                          ? picture
                          : picture.convertToFormat(QImage::Format_ARGB32);
  // The measure only reads the pixels.
  PictureRef ref{const_cast<uint8_t*>(bgra.constBits()), bgra.width(), bgra.height(),
                 static_cast<int32_t>(bgra.bytesPerLine())};
  auto m = EdgeLine::Measure(ref, {crop.X, crop.Y, crop.Width, crop.Height});
  return {m[0], m[1], m[2], m[3]};
}

int32_t RailWindow::WheelFlags(double delta, int32_t wheelFlag) {
  if (delta == 0) return 0;
  // Even a tiny delta sends 1 unit, and large ones stop at 255. A negative count is stored as its
  // low byte beside the sign bit 0x0100: with wheelFlag 0x0200, one notch up gives 0x0278 and one
  // notch down 0x0388.
  const int32_t units = static_cast<int32_t>(std::clamp<long>(std::lround(std::fabs(delta) * 120), 1, 255));
  return delta > 0 ? (wheelFlag | units) : (wheelFlag | 0x0100 | ((-units) & 0xFF));
}

void RailWindow::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  // What is left after cutting both sides: a picture 800 wide with cuts of 8 and 8 shows 784
  // pixels.
  const int sw = picture_.width() - crop_.X - crop_.Width, sh = picture_.height() - crop_.Y - crop_.Height;
  if (sw <= 0 || sh <= 0) return;
  QPainter p(this);
  if (composited_) {
    // Source mode replaces the window's pixels together with their alpha, so see-through parts do
    // not blend with what was painted before.
    p.setCompositionMode(QPainter::CompositionMode_Source);
  } else {
    p.fillRect(rect(), palette().window());
  }
  const double s = Scaling();
  p.drawImage(QRectF(0, 0, sw / s, sh / s), picture_, QRectF(crop_.X, crop_.Y, sw, sh));
}

void RailWindow::SendPointer(int32_t flags, QPointF local, bool extended) {
  if (closingFromSession_) return;
  const double s = Scaling();
  const QPoint global = mapToGlobal(QPoint(0, 0));
  // Device pixels of the screen: the window's origin and the event's offset in it.
  const QPoint device(static_cast<int>(std::lround(global.x() * s + local.x() * s)),
                      static_cast<int>(std::lround(global.y() * s + local.y() * s)));
  session_.SendPointer(flags, device, extended);
}

namespace {

struct Buttons {
  int32_t down, up;
  bool extended;
};

// The press value is the release value with 0x8000 added, as in 0x9000 and 0x1000. Buttons not
// listed give nullopt and send nothing.
std::optional<Buttons> ButtonFlags(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return Buttons{0x9000, 0x1000, false};
    case Qt::RightButton: return Buttons{0xA000, 0x2000, false};
    case Qt::MiddleButton: return Buttons{0xC000, 0x4000, false};
    case Qt::BackButton: return Buttons{0x8001, 0x0001, true};
    case Qt::ForwardButton: return Buttons{0x8002, 0x0002, true};
    default: return std::nullopt;
  }
}

}  // namespace

void RailWindow::mouseMoveEvent(QMouseEvent* e) {
  SendPointer(0x0800, e->position(), false);
  e->accept();
}

void RailWindow::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // Checked here as well as in SendPointer, because Activate uses the session directly. Activation
  // is called before the press is sent.
  if (closingFromSession_) return;
  if (!popup_) setFocus(Qt::MouseFocusReason);
  session_.Activate(windowId_);
  if (auto b = ButtonFlags(e->button())) SendPointer(b->down, e->position(), b->extended);
}

void RailWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (auto b = ButtonFlags(e->button())) SendPointer(b->up, e->position(), b->extended);
  e->accept();
}

void RailWindow::wheelEvent(QWheelEvent* e) {
  const QPointF at = e->position();
  if (int32_t f = WheelFlags(e->angleDelta().y() / 120.0, 0x0200)) SendPointer(f, at, false);
  // The horizontal delta changes sign: an x of 120 becomes -1 notch and sends 0x0588. A zero on
  // either axis sends nothing for it.
  if (int32_t f = WheelFlags(-e->angleDelta().x() / 120.0, 0x0400)) SendPointer(f, at, false);
  e->accept();
}

void RailWindow::keyPressEvent(QKeyEvent* e) {
  if (!closingFromSession_) session_.SendKey(e);
  e->accept();
}

void RailWindow::keyReleaseEvent(QKeyEvent* e) {
  if (!closingFromSession_) session_.SendKey(e);
  e->accept();
}

void RailWindow::leaveEvent(QEvent*) {
  // While this window holds the mouse grab it still receives the pointer's events, so leaving its
  // area does not count.
  if (!closingFromSession_ && QWidget::mouseGrabber() != this) session_.ParkPointerSoon();
}

void RailWindow::closeEvent(QCloseEvent* e) {
  if (closingFromSession_) {
    e->accept();
    return;
  }
  // The remote program decides; the window goes when the server deletes it.
  e->ignore();
  session_.Sender().Command(windowId_, 0xF060);
}

void RailWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange || echoSuppressed_ || closingFromSession_) return;
  const int32_t state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  // Only a state that differs from the last one the session set is reported. SetState stores 2 as
  // 0, so a local maximize always differs and is sent.
  if (state == requestedState_) return;
  session_.SysCommand(windowId_, state);
}

bool RailWindow::event(QEvent* e) {
  // Activation by any route, such as the taskbar, is passed on here; the event still goes to
  // QWidget afterwards.
  if (e->type() == QEvent::WindowActivate && !popup_ && !closingFromSession_) session_.Activate(windowId_);
  return QWidget::event(e);
}

}  // namespace Pylonar::Rdp
