/*
 * Shows the other PC's picture and turns local mouse, wheel and key events into input for the
 * session. OnFrame stores a picture under frameLock_ and asks for a repaint, and paintEvent draws
 * picture, remote pointer and ink in that order. Mouse positions pass through ToPicture, which
 * uses the same CurrentLayout as painting, so a click lands on what is seen there. A press is
 * claimed by panning, then by drawing, and otherwise sent on. Keys are sent only while connected,
 * and losing focus releases them on the other side.
 */
#include <QCursor>
#include <QKeyEvent>
#include <QPixmap>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/ui/helper_tab.h"
#include "main/remote/viewer/x_grabs.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

namespace C = ChannelProtocol;
constexpr const char* LeftButton = "left";
constexpr const char* RightButton = "right";
constexpr const char* MiddleButton = "middle";

// Null when the application does not run on X11; UpdateKeyboardGrab then never takes the keyboard.
void* XDisplay() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? static_cast<void*>(x11->display()) : nullptr;
}

// Buttons other than middle and right count as left. Press and release both use this mapping, so
// their names match.
const char* ButtonName(Qt::MouseButton b) {
  if (b == Qt::MiddleButton) return MiddleButton;
  if (b == Qt::RightButton) return RightButton;
  return LeftButton;
}

}  // namespace

HelperSurface::HelperSurface(HelperTab& tab) : QWidget(&tab), tab_(tab) {
  setObjectName("helperSurface");
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt reports moves only while a button is held, and the remote pointer would
  // not follow plain hovering.
  setMouseTracking(true);
  // Tells Qt not to clear the background first; this relies on paintEvent filling the whole
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

HelperSurface::~HelperSurface() {
  // A keyboard grab belongs to the X connection, not to this widget, so it has to be given back
  // here.
  if (keyboardGrabbed_) XGrabs::UngrabKeyboard(XDisplay());
}

// Compares what should hold now with keyboardGrabbed_ and acts only on a difference, so it can be
// called as often as needed. Whatever changes one of the conditions (focus, full screen, phase,
// view-only, the setting) takes effect at the next call.
void HelperSurface::UpdateKeyboardGrab() {
  void* d = XDisplay();
  QWidget* top = window();
  const std::string setting = Base::Prefs::GetString(KeyboardKey, KeyboardFullScreen);
  bool want = setting == KeyboardAlways || (setting == KeyboardFullScreen && tab_.FullScreen);
  want = want && d && top && hasFocus() && top->isActiveWindow() && Session().GetPhase() == SupportHelper::Phase::Connected &&
         !Session().State().ViewOnly;
  if (want == keyboardGrabbed_ || !d) return;
  if (want) {
    // A failed grab leaves the flag false, so the next call tries again.
    keyboardGrabbed_ = XGrabs::GrabKeyboard(d, top->winId());
    Base::App::Log(std::string("Support tab: ") + (keyboardGrabbed_ ? "the keyboard is taken" : "the keyboard cannot be taken"));
  } else {
    XGrabs::UngrabKeyboard(d);
    keyboardGrabbed_ = false;
    Base::App::Log("Support tab: the keyboard is the desktop's again");
  }
}

SupportHelper& HelperSurface::Session() const { return tab_.Session(); }

double HelperSurface::Scaling() const { return devicePixelRatioF() > 0 ? devicePixelRatioF() : 1; }

bool HelperSurface::HasFrame() const {
  std::lock_guard lock(frameLock_);
  return !frame_.isNull();
}

void HelperSurface::Forget() {
  {
    // The frame is replaced under the lock, which is let go before the rest is reset.
    std::lock_guard lock(frameLock_);
    frame_ = QImage();
  }
  pointerVisible_ = false;
  cursor_ = QImage();
  ink_.ClearLocal();
  update();
}

void HelperSurface::OnFrame(QImage frame) {
  {
    std::lock_guard lock(frameLock_);
    frame_ = std::move(frame);
  }
  RequestRender();
}

void HelperSurface::RequestRender() {
  // Many requests before the event loop runs again become one repaint: only the first finds the
  // flag false and queues the call. Going through the queue also keeps update() on the widget's
  // own thread, whichever thread asks.
  if (renderPending_.exchange(true)) return;
  ++requests_;
  QPointer<HelperSurface> self = this;
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        // Cleared before update(), so a request that comes later queues a new repaint instead of
        // being lost.
        self->renderPending_ = false;
        self->update();
      },
      Qt::QueuedConnection);
}

// Takes frameLock_ itself, so call it without holding that lock, as paintEvent does. Without a
// frame the layout is empty, which callers notice by its W.
HelperZoom::Layout HelperSurface::CurrentLayout() const {
  std::lock_guard lock(frameLock_);
  if (frame_.isNull() || width() <= 0) return {};
  return zoom_.LayoutFor({static_cast<double>(width()), static_cast<double>(height())},
                         {static_cast<double>(frame_.width()), static_cast<double>(frame_.height())}, Scaling());
}

QPointF HelperSurface::ToPicture(QPointF point) const {
  const HelperZoom::Layout l = CurrentLayout();
  // With no picture there is nothing to divide by, so the middle is returned.
  if (l.W <= 0 || l.H <= 0) return {0.5, 0.5};
  // The pointer stands on a pixel of the screen, which shows the part of the picture around its
  // middle: its top left corner would place every click, stroke and mark up and to the left by
  // half a pixel of this view, a pixel and more of a larger screen's.
  const double half = 0.5 / Scaling();
  // The result is a fraction of the picture, independent of zoom and size: x = 300 at a scaling of
  // 1, with the picture from 100 and 800 wide, gives 200.5 / 800, about 0.25. Points on the black
  // border are moved to the nearest edge.
  return {std::clamp((point.x() + half - l.X) / l.W, 0.0, 1.0), std::clamp((point.y() + half - l.Y) / l.H, 0.0, 1.0)};
}

HelperRules::ViewSize HelperSurface::ViewportSize() const { return HelperRules::ViewportSize(width(), height(), Scaling()); }

void HelperSurface::SetRemotePointer(double x, double y, bool visible) {
  pointerX_ = x;
  pointerY_ = y;
  pointerVisible_ = visible;
  // The remote pointer is painted only in view-only mode, so otherwise a repaint would change
  // nothing.
  if (Session().State().ViewOnly) RequestRender();
}

void HelperSurface::SetRemoteCursor(const std::vector<uint8_t>& png, int hotX, int hotY) {
  QImage image;
  // An image that cannot be decoded leaves the previous cursor in place.
  if (!image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG") || image.isNull()) return;
  cursor_ = std::move(image);
  // The image is at least one pixel wide and high here, so the clamp's range is valid and the hot
  // spot stays inside it.
  cursorHotX_ = std::clamp(hotX, 0, cursor_.width() - 1);
  cursorHotY_ = std::clamp(hotY, 0, cursor_.height() - 1);
  PickCursor();
  RequestRender();
}

// Drawing takes precedence over the remote cursor's shape. In view-only mode the arrow stays,
// because paintEvent draws the remote cursor at its own place.
void HelperSurface::PickCursor() {
  if (Session().Drawing().DrawAllowed()) setCursor(Qt::CrossCursor);
  else if (!Session().State().ViewOnly && !cursor_.isNull()) setCursor(QCursor(QPixmap::fromImage(cursor_), cursorHotX_, cursorHotY_));
  else setCursor(Qt::ArrowCursor);
}

void HelperSurface::ClearInk(bool tellPeer) {
  if (tellPeer) ink_.Clear(Session());
  else ink_.ClearLocal();
  RequestRender();
}

void HelperSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const HelperZoom::Layout l = CurrentLayout();
  int frameWidth = 0;
  {
    // The lock is held while drawing, so OnFrame cannot replace the image in the middle of it.
    std::lock_guard lock(frameLock_);
    frameWidth = frame_.width();
    if (!frame_.isNull()) {
      // Smoothing is left out when a picture pixel covers one device pixel, which keeps text
      // sharp: a Scale of 1 / 1.5 at a scaling of 1.5 gives 1.
      p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(Scaling() * l.Scale - 1) >= 0.01);
      p.drawImage(QRectF(l.X, l.Y, l.W, l.H), frame_);
    }
  }
  if (Session().State().ViewOnly && pointerVisible_ && l.W > 0 && !cursor_.isNull()) {
    // The cursor shrinks with the picture: a 1920 wide frame shown 960 wide gives 0.5, applied to
    // the hot spot too so that its tip stays on the spot.
    const double scale = l.W / std::max(1.0, static_cast<double>(frameWidth));
    p.drawImage(QRectF(l.X + l.W * pointerX_ - cursorHotX_ * scale, l.Y + l.H * pointerY_ - cursorHotY_ * scale,
                       cursor_.width() * scale, cursor_.height() * scale),
                cursor_);
  } else if (Session().State().ViewOnly && pointerVisible_ && l.W > 0) {
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(255, 77, 79));
    p.drawEllipse(QPointF(l.X + l.W * pointerX_, l.Y + l.H * pointerY_), 6, 6);
  }
  ink_.Render(p, l.X, l.Y, l.W, l.H, Sys::TickMs());
}

void HelperSurface::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  sizeTimer_.Start(HelperRules::ViewportDebounceMs, 0, [this] { ReportSize(); });
}

void HelperSurface::ReportSize() {
  // A direct call also cancels the delayed one, which would have nothing more to report.
  sizeTimer_.Stop();
  const auto size = ViewportSize();
  // reported_ is set only once connected, so a size seen earlier is not mistaken for one already
  // sent.
  if (size == reported_ || Session().GetPhase() != SupportHelper::Phase::Connected) return;
  reported_ = size;
  Session().Input().SetViewSize(size.W, size.H);
}

void HelperSurface::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  // Ctrl with the left button pans the view; neither this press nor its release is sent.
  if ((e->modifiers() & Qt::ControlModifier) && e->button() == Qt::LeftButton) {
    panning_ = true;
    panFrom_ = e->position();
    return e->accept();
  }
  const QPointF at = ToPicture(e->position());
  // DrawAllowed and DrawMode are separate: in drawing mode without permission, or with another
  // button, the press neither draws nor reaches the other side.
  if (Session().Drawing().DrawAllowed() && e->button() == Qt::LeftButton) {
    drawing_ = true;
    ink_.Begin(Session(), at.x(), at.y());
    RequestRender();
    // Ink fades without further events, so a timer repaints every 50 ms. It asks for a repaint
    // before checking whether to stop, so the last faded marks are still wiped from the screen.
    if (!inkTimer_.Running())
      inkTimer_.Start(50, 50, [this] {
        RequestRender();
        if (!ink_.IsAnimating(Sys::TickMs())) inkTimer_.Stop();
      });
  } else if (!Session().Drawing().DrawMode()) {
    Session().Input().SendPoint(C::PressKind, ButtonName(e->button()), at.x(), at.y());
  }
  e->accept();
}

void HelperSurface::mouseMoveEvent(QMouseEvent* e) {
  if (panning_) {
    if (HasFrame()) {
      const QPointF d = e->position() - panFrom_;
      zoom_.AddPan(d.x(), d.y());
      QSize picture;
      {
        std::lock_guard lock(frameLock_);
        picture = frame_.size();
      }
      // Clamped after each step, so dragging past the edge does not pile up a pan that must first
      // be undone.
      zoom_.ClampPan({double(width()), double(height())}, {double(picture.width()), double(picture.height())}, Scaling());
      // The start moves along, because AddPan gets the distance since the last event and not since
      // the press.
      panFrom_ = e->position();
      RequestRender();
    }
    return;
  }
  const QPointF at = ToPicture(e->position());
  if (drawing_) {
    // Permission may be withdrawn during a stroke; the points then stop, but moves are still not
    // sent as mouse input.
    if (Session().Drawing().DrawAllowed()) ink_.Move(Session(), at.x(), at.y());
    RequestRender();
  } else if (!Session().Drawing().DrawMode()) {
    Session().Input().SendPoint(C::MoveKind, LeftButton, at.x(), at.y());
  }
}

void HelperSurface::mouseReleaseEvent(QMouseEvent* e) {
  if (panning_) {
    panning_ = false;
    return e->accept();
  }
  const QPointF at = ToPicture(e->position());
  if (drawing_ && e->button() == Qt::LeftButton) {
    // Cleared even when drawing is no longer allowed, or later moves would count as part of this
    // stroke.
    drawing_ = false;
    if (Session().Drawing().DrawAllowed()) ink_.End(Session(), at.x(), at.y());
    RequestRender();
  } else if (!Session().Drawing().DrawMode()) {
    Session().Input().SendPoint(C::ReleaseKind, ButtonName(e->button()), at.x(), at.y());
  }
  e->accept();
}

void HelperSurface::wheelEvent(QWheelEvent* e) {
  // Qt reports 120 for one notch of a usual wheel; finer devices send less, such as 60 for half a
  // step.
  const QPointF delta = QPointF(e->angleDelta()) / 120.0;
  if ((e->modifiers() & Qt::ControlModifier) && HasFrame()) {
    QSize picture;
    {
      std::lock_guard lock(frameLock_);
      picture = frame_.size();
    }
    zoom_.ZoomAt(delta.y(), {e->position().x(), e->position().y()}, {double(width()), double(height())},
                 {double(picture.width()), double(picture.height())}, Scaling());
    RequestRender();
    // The zoom has changed, so the toolbar is built anew.
    tab_.RebuildToolbar();
    return e->accept();
  }
  // Each axis keeps its own fraction, so two events of 60 send one step and sideways movement does
  // not disturb it.
  if (delta.y() != 0)
    if (int whole = wheelV_.Add(delta.y())) Session().Input().SendWheel(whole, false);
  if (delta.x() != 0)
    if (int whole = wheelH_.Add(delta.x())) Session().Input().SendWheel(-whole, true);
  e->accept();
}

void HelperSurface::HandleKey(QKeyEvent* e, bool down) {
  if (Session().GetPhase() != SupportHelper::Phase::Connected) return;
  const bool ctrl = e->modifiers() & Qt::ControlModifier, shift = e->modifiers() & Qt::ShiftModifier;
  if (HelperRules::KeptLocally(e->key(), ctrl, shift)) return;
  const bool right = HelperRules::IsRightModifier(e->nativeScanCode());
  int code = 0;
  if (down) {
    code = HelperRules::KeyToVk(e->key(), e->modifiers() & Qt::KeypadModifier, right);
    // Such a key sends no key-down, so its release finds no code either and ends below without
    // sending.
    if (code == 0) {
      // A key the channel has no code for types its text instead.
      const std::string text = HelperRules::TypedText(e->text().toStdString(), ctrl, e->modifiers() & Qt::AltModifier);
      if (!text.empty() && Session().Input().SendText(text)) e->accept();
      return;
    }
    // Remembered so that the release sends the code of the press, even if the modifiers have
    // changed in between.
    pressed_[e->key()] = code;
  } else {
    auto it = pressed_.find(e->key());
    // Qt may name the key differently on release: Shift+1 can arrive as Key_Exclam and, with Shift
    // let go first, leave as Key_1. Mapping the release itself gives 49 for both.
    code = it != pressed_.end() ? it->second : HelperRules::KeyToVk(e->key(), e->modifiers() & Qt::KeypadModifier, right);
    if (it != pressed_.end()) pressed_.erase(it);
    if (code == 0) return;
  }
  Session().Input().SendKey(code, down);
  e->accept();
}

void HelperSurface::keyPressEvent(QKeyEvent* e) {
  // Ctrl+Alt+Pause (Ctrl+Break) toggles full screen; its release is not sent either.
  const auto mods = e->modifiers();
  if ((mods & Qt::ControlModifier) && (mods & Qt::AltModifier) && (e->key() == Qt::Key_Pause || e->key() == Qt::Key_Cancel)) {
    // Holding the keys down must not switch back and forth, so repeats are swallowed without
    // toggling.
    if (!e->isAutoRepeat()) tab_.FullscreenRequested();
    swallowed_ = e->key();
    return e->accept();
  }
  HandleKey(e, true);
}

void HelperSurface::keyReleaseEvent(QKeyEvent* e) {
  // Qt sends a release with every automatic repeat; dropping those lets the other side see
  // repeated presses and one release at the end.
  if (e->isAutoRepeat()) return e->accept();
  if (swallowed_ != 0 && e->key() == swallowed_) {
    swallowed_ = 0;
    return e->accept();
  }
  HandleKey(e, false);
}

void HelperSurface::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  Session().Input().SendClipboard(false);
  UpdateKeyboardGrab();
}

void HelperSurface::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  // Releases after this point go to another widget, so held keys are let go on the other side now;
  // otherwise a Ctrl held while switching windows would stay down there.
  pressed_.clear();
  Session().Input().ReleaseKeys();
  UpdateKeyboardGrab();
}

}  // namespace Pylonar::Companion
