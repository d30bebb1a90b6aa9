/*
 * Shows the stream's picture and turns this PC's keys, pointer and wheel into input for the linked
 * one. With the pointer free, positions go out as fractions of the video rectangle and typed
 * characters as text; while captured, mouse_ delivers relative moves and keys go by their place.
 * Pictures are copied into frame_ under frameLock_ and painted by a posted redraw, unless the
 * presenter draws them itself. Records of held keys and buttons let a loss of focus or of the
 * capture send the releases still owed. The pop-up windows map their own pointer into the same
 * fractions.
 */
#include "main/remote/viewer/ui/pc_stream_surface.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/remote/viewer/x_grabs.h"
#include "main/rdp/key_map.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Companion {

namespace {

void* XDisplay() {
  // Null when Qt does not run on X11 or no application exists yet; GrabPointer and
  // UpdateKeyboardGrab then take nothing.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? static_cast<void*>(x11->display()) : nullptr;
}

// The characters a key typed on this PC's keyboard (after its dead keys and Compose), when it
// goes to the PC as text: not with Ctrl, Alt or Super held (a shortcut, which goes by its
// place), nor a control character, the space bar or a keypad key (the same on every layout).
QString TypedText(const QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier)) return {};
  if (e.key() == Qt::Key_Space) return {};
  const QString text = e.text();
  for (const QChar ch : text)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || ch.category() == QChar::Other_Control) return {};
  return text;
}

// Shift and AltGr: the keys that choose a key's level.
bool IsLevelKey(const QKeyEvent& e) {
  return e.key() == Qt::Key_Shift || e.key() == Qt::Key_AltGr || e.key() == Qt::Key_Mode_switch;
}

// The capture hint is shown once in the program's life.
std::atomic<bool> captureHintShown{false};

// The window that holds the captured pointer inside the surface (an input-only child of the
// top-level window, over the surface, mapped only while captured).
struct ConfineWindow {
  unsigned long Id = 0;
};
// Dispose erases a surface's entry, so a later surface at the same address does not inherit its
// window.
std::map<const PcStreamSurface*, ConfineWindow>& ConfineWindows() {
  static std::map<const PcStreamSurface*, ConfineWindow> m;
  return m;
}

}  // namespace

PcStreamSurface::PcStreamSurface(PcStreamView* view) : QWidget(view), view_(view) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // The handlers below use rawActive_, which is atomic, heldButtons_ under its lock and the client
  // from CurrentClient, and none of the surface's unlocked fields.
  mouse_.IsActive = [this] { return rawActive_.load(); };
  mouse_.SideButtonsOn = [this] {
    auto c = view_->CurrentClient();
    return c && c->Terms().ExtraButtonsOk();
  };
  mouse_.OnMove = [this](int32_t dx, int32_t dy) {
    if (auto c = view_->CurrentClient()) c->Input().SendRelativeMove(dx, dy);
  };
  mouse_.OnButton = [this](const std::string& name, bool down) {
    {
      std::lock_guard hold(heldLock_);
      // Remembered so that ReleaseCapture can let go of a button still down when the capture ends.
      if (down) heldButtons_.insert(name);
      else heldButtons_.erase(name);
    }
    if (auto c = view_->CurrentClient()) c->Input().SendExtraButton(name, down);
  };
  mouse_.OnWheel = [this](int32_t notches, bool horizontal) {
    // The horizontal count changes its sign, as in wheelEvent: 2 notches are sent as -2.
    if (auto c = view_->CurrentClient()) c->Input().SendWheel(horizontal ? -notches : notches, horizontal);
  };
}

PcStreamSurface::~PcStreamSurface() { Dispose(); }

void PcStreamSurface::Dispose() {
  if (disposed_) return;
  // Both calls return at once when disposed_ is set, so they have to come before it.
  // UpdateKeyboardGrab comes after it, because the flag is what makes it give the keyboard back.
  ReleaseCapture();
  ReleaseAllKeys();
  disposed_ = true;
  UpdateKeyboardGrab();
  mouse_.Dispose();
  pointer_.Dispose();
  if (auto it = ConfineWindows().find(this); it != ConfineWindows().end()) {
    XGrabs::DestroyWindow(XDisplay(), it->second.Id);
    ConfineWindows().erase(it);
  }
}

PcStreamClient* PcStreamSurface::RunningClient() const {
  return !disposed_ && view_->Running() ? view_->Client() : nullptr;
}

bool PcStreamSurface::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride:
      // While the stream runs every key belongs to the PC, not to the program's shortcuts.
      if (RunningClient()) {
        e->accept();
        return true;
      }
      break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (OnKey(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress)) return true;
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

bool PcStreamSurface::OnKey(QKeyEvent* e, bool down) {
  auto* c = RunningClient();
  if (!c) return false;
  const uint32_t native = e->nativeScanCode();
  // The release of a key the program kept for itself is swallowed, so the PC gets no release
  // without a press. Matching by scan code works even when the modifiers were let go first.
  if (!down && ownKeys_.erase(native)) {
    e->accept();
    return true;
  }
  if (down && e->key() == Qt::Key_F11) {
    ownKeys_.insert(native);
    // Holding F11 down switches full screen once, not at each repeat.
    if (!e->isAutoRepeat()) view_->FullscreenRequested();
    e->accept();
    return true;
  }
  const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  if (down && e->key() == Qt::Key_Z && (e->modifiers() & all) == all) {
    ownKeys_.insert(native);
    // The way out: the pointer and the keyboard go back to the desktop.
    ReleaseCapture();
    // ReleaseCapture keeps the grab when the setting still asks for it, so the keyboard is let go
    // here whatever the setting says. A later UpdateKeyboardGrab, for example on the next focus,
    // may take it again.
    if (keyboardGrabbed_) {
      XGrabs::UngrabKeyboard(XDisplay());
      keyboardGrabbed_ = false;
      Base::App::Log("Stream view: the keyboard is the desktop's again");
    }
    e->accept();
    return true;
  }
  // A held key repeats as further downs; the repeat's releases are not sent. The toolkit takes
  // a release followed by a press of the key at the same moment for the X server's repeat,
  // which a fast typist or a typing program makes too ("Hello" in one burst): on X, where the
  // server sends no repeat releases (detectable auto-repeat), every release is sent.
  if (!down && e->isAutoRepeat() && !ServerRepeatsOnlyPresses()) {
    e->accept();
    return true;
  }
  // What the person's keyboard shows is what arrives, whatever the PC's layout: a key that types
  // characters sends them as text, and Shift and AltGr reach the PC only with a key that goes
  // by its place (a shortcut, an arrow, a click), or alone when nothing was typed with them. In
  // the captured mode (games, which take keys by their place) every key goes by its place.
  if (down) {
    if (!captured_ && IsLevelKey(*e)) {
      const int32_t code = Rdp::KeyMap::StreamCode(native);
      if (code == 0) return false;
      // A repeat of a held Shift leaves its record as it is, with the marks for sent and used.
      levelKeys_.try_emplace(native, LevelKey{code});
      e->accept();
      return true;
    }
    // Asked before TypedText, so the letter that ends a sequence is not also sent as itself.
    if (!captured_ && Composed(*c, *e)) {
      e->accept();
      return true;
    }
    if (const QString text = captured_ ? QString() : TypedText(*e); !text.isEmpty()) {
      SendText(*c, text);
      e->accept();
      return true;
    }
    // A dead key or Compose that no input method here took composes nothing at the PC either.
    if (!captured_ && ((e->key() >= Qt::Key_Dead_Grave && e->key() <= Qt::Key_Dead_Longsolidusoverlay) ||
                       e->key() == Qt::Key_Multi_key)) {
      e->accept();
      return true;
    }
    const int32_t code = Rdp::KeyMap::StreamCode(native);
    if (code == 0) return false;
    // The held level keys go first, so Shift+Left arrives as Shift down, then Left down.
    SendLevelKeys(*c);
    const int32_t letter = ShortcutLetter(*e);
    const PressedKey pressed{letter != 0 ? letter : code, letter != 0};
    // The release has to repeat what the press sent. Ctrl+C sends 67 as a letter; if Ctrl is let
    // go first, asking ShortcutLetter again at the release would give 0 and leave the letter down
    // at the PC.
    pressedKeys_[native] = pressed;
    c->Input().SendKey(pressed.code, true, pressed.letter);
    e->accept();
    return true;
  }
  if (const auto level = levelKeys_.find(native); level != levelKeys_.end()) {
    const LevelKey k = level->second;
    levelKeys_.erase(level);
    // A level key the PC has down is released. One that was held back and took no part in text is
    // sent now as a short tap, as for Shift pressed alone. One used for text sends nothing, since
    // the characters already carried its effect.
    if (k.sent) {
      c->Input().SendKey(k.code, false);
    } else if (!k.used) {
      c->Input().SendKey(k.code, true);
      c->Input().SendKey(k.code, false);
    }
    e->accept();
    return true;
  }
  // The release of a key whose press the PC never had (a text's, a dead key's, one pressed
  // before the picture had the keyboard) is not sent.
  if (const auto it = pressedKeys_.find(native); it != pressedKeys_.end()) {
    c->Input().SendKey(it->second.code, false, it->second.letter);
    pressedKeys_.erase(it);
  }
  e->accept();
  return true;
}

// True means the key is used up, either in the middle of a sequence or as its end. A key that
// starts none or breaks one gives false and goes on through the later steps of OnKey.
bool PcStreamSurface::Composed(PcStreamClient& c, const QKeyEvent& e) {
  if (!composesHere_ || !composer_.Usable()) return false;
  // A shortcut's key composes nothing and breaks no sequence.
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  std::string text;
  switch (composer_.Feed(e.nativeVirtualKey(), text)) {
    case KeyComposer::Step::Composing: return true;
    case KeyComposer::Step::Composed: SendText(c, QString::fromStdString(text)); return true;
    case KeyComposer::Step::None:
    case KeyComposer::Step::Broken:
    default: return false;
  }
}

// Gives the letter's code for a shortcut, or 0 when the key should go by its place. Sending the
// letter keeps Ctrl+Z the same shortcut on a PC whose layout has Z elsewhere: 90 is sent, not the
// key's position.
int32_t PcStreamSurface::ShortcutLetter(const QKeyEvent& e) const {
  if (captured_ || !(e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return 0;
  if (Base::Prefs::GetString(PcStreamMenu::ShortcutsKey, PcStreamMenu::ShortcutsByLetter) ==
      PcStreamMenu::ShortcutsByPlace)
    return 0;
  // The toolkit names a letter's key by its capital whatever the level: 'A' to 'Z' are the
  // letters' virtual keys too.
  return e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z ? static_cast<int32_t>(e.key()) : 0;
}

void PcStreamSurface::SendText(PcStreamClient& c, const QString& text) {
  // A Shift the PC still holds, say from Shift+Left, could alter the text, so it is lifted first.
  // Clearing sent makes the next SendLevelKeys press it again, and used keeps its own release from
  // becoming a tap.
  for (auto& [native, k] : levelKeys_) {
    if (k.sent) c.Input().SendKey(k.code, false);
    k.sent = false;
    k.used = true;
  }
  c.Input().SendText(text.toStdString());
}

void PcStreamSurface::SendLevelKeys(PcStreamClient& c) {
  for (auto& [native, k] : levelKeys_)
    if (!k.sent) {
      c.Input().SendKey(k.code, true);
      k.sent = true;
    }
}

void PcStreamSurface::inputMethodEvent(QInputMethodEvent* e) {
  // Just the committed text is sent; text still being composed stays with the input method.
  if (auto* c = RunningClient(); c && !e->commitString().isEmpty()) SendText(*c, e->commitString());
  e->accept();
}

QVariant PcStreamSurface::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    // The input method is off while captured and where the surface composes by itself, so a key is
    // not handled twice. Capture and ReleaseCapture call update(Qt::ImEnabled) to make Qt ask
    // again.
    case Qt::ImEnabled: return !captured_ && !composesHere_ && RunningClient() != nullptr;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    case Qt::ImCursorRectangle:
      // The input method's window shows by the pointer, where the person looks.
      return QRect(mapFromGlobal(QCursor::pos()), QSize(1, 16)).intersected(rect());
    default:
      return QWidget::inputMethodQuery(query);
  }
}

bool PcStreamSurface::ServerRepeatsOnlyPresses() {
  if (!repeatAsked_) {
    // Asked at the first need and kept for the life of the surface.
    repeatAsked_ = true;
    detectableRepeat_ = XGrabs::DetectableAutoRepeat(XDisplay());
  }
  return detectableRepeat_;
}

// Sends the releases still owed for keys, level keys and absolute buttons. The records are emptied
// even without a client, so nothing held in one stream is released into the next.
void PcStreamSurface::ReleaseAllKeys() {
  if (disposed_ || (pressedKeys_.empty() && levelKeys_.empty() && absoluteButtons_.empty())) return;
  auto c = view_->CurrentClient();
  for (const auto& [native, k] : pressedKeys_)
    if (c) c->Input().SendKey(k.code, false, k.letter);
  pressedKeys_.clear();
  for (const auto& [native, k] : levelKeys_)
    if (c && k.sent) c->Input().SendKey(k.code, false);
  levelKeys_.clear();
  // No mouse event is at hand, so the buttons go up at the position last given to SetPointer.
  for (const auto& name : absoluteButtons_)
    if (c) c->Input().SendPointer("up", name, pointerX_, pointerY_);
  absoluteButtons_.clear();
}

void PcStreamSurface::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  UpdateKeyboardGrab();
  view_->Clipboard().ToPc();
}

void PcStreamSurface::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  composer_.Reset();
  // The real releases will go to another window from now on, so everything held is let go at the
  // PC first.
  ReleaseAllKeys();
  ReleaseCapture();
  UpdateKeyboardGrab();
}

void PcStreamSurface::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  ReleaseCapture();
}

void PcStreamSurface::UpdateKeyboardGrab() {
  void* d = XDisplay();
  QWidget* top = window();
  const std::string setting = Base::Prefs::GetString(KeyboardKey, KeyboardFullScreen);
  // The first line is the wish, from the capture or the setting; the second is whether it can be
  // had, with a display, the focus, an active window and a running stream. A capture takes the
  // keyboard whatever the setting.
  bool want = !disposed_ && (captured_ || setting == KeyboardAlways || (setting == KeyboardFullScreen && view_->FullScreen()));
  want = want && d && top && hasFocus() && top->isActiveWindow() && RunningClient();
  if (want == keyboardGrabbed_ || !d) return;
  if (want) {
    // A refused grab leaves the flag false, so the next call tries again.
    keyboardGrabbed_ = XGrabs::GrabKeyboard(d, top->winId());
    Base::App::Log(std::string("Stream view: ") + (keyboardGrabbed_ ? "the keyboard is taken" : "the keyboard cannot be taken"));
  } else {
    XGrabs::UngrabKeyboard(d);
    keyboardGrabbed_ = false;
    Base::App::Log("Stream view: the keyboard is the desktop's again");
  }
}

bool PcStreamSurface::GrabPointer() {
  void* d = XDisplay();
  QWidget* top = window();
  if (!d || !top) return false;
  ConfineWindow& cw = ConfineWindows()[this];
  const double dpr = devicePixelRatioF();
  const QPoint at = mapTo(top, QPoint(0, 0));
  const int x = static_cast<int>(at.x() * dpr), y = static_cast<int>(at.y() * dpr);
  // X refuses a window with a zero side, so each is at least 1.
  const unsigned w = static_cast<unsigned>(std::max(1.0, width() * dpr)), h = static_cast<unsigned>(std::max(1.0, height() * dpr));
  // ClipTick repeats this while captured: the confining window is placed anew each time, while the
  // grab is taken once and tried again only if it was refused.
  cw.Id = XGrabs::PlaceConfine(d, top->winId(), cw.Id, x, y, w, h);
  if (!pointerGrabbed_) pointerGrabbed_ = XGrabs::GrabPointer(d, top->winId(), cw.Id);
  return pointerGrabbed_;
}

void PcStreamSurface::UngrabPointer() {
  const auto it = ConfineWindows().find(this);
  // The confining window's entry stays in the map for the next capture; Dispose destroys the
  // window.
  XGrabs::UngrabPointer(XDisplay(), it != ConfineWindows().end() ? it->second.Id : 0);
  pointerGrabbed_ = false;
}

void PcStreamSurface::Capture() {
  if (disposed_ || captured_ || !RunningClient()) return;
  // Set before the calls below, because the input method query and UpdateKeyboardGrab read it.
  captured_ = true;
  composer_.Reset();
  // Every key goes by its place now, the level keys held among them; no input method takes
  // the keys meanwhile.
  SendLevelKeys(*RunningClient());
  QGuiApplication::inputMethod()->update(Qt::ImEnabled);
  rawActive_ = window() && window()->isActiveWindow();
  mouse_.SetCapturing(true);
  setCursor(Qt::BlankCursor);
  setFocus(Qt::OtherFocusReason);
  GrabPointer();
  UpdateKeyboardGrab();
  clipTimer_.Start(ClipMs, ClipMs, [this] { ClipTick(); });
  Base::App::Log(std::string("Stream view: the pointer is captured") + (pointerGrabbed_ ? "" : " (not held: another grab)"));
  view_->CaptureChanged();
  PostRedraw();
  if (!captureHintShown.exchange(true)) view_->ShowNotice(QString::fromStdString(Base::Lang::Tr("Ctrl+Alt+Shift+Z로 마우스를 놓습니다.")));
}

void PcStreamSurface::ClipTick() {
  QWidget* top = window();
  if (!captured_) return;
  // Catches a lost window activation or an ended stream within one tick, even if no event here
  // told of it.
  if (!top || !top->isActiveWindow() || !RunningClient()) {
    ReleaseCapture();
    return;
  }
  rawActive_ = true;
  // The window may have moved or changed size: the pointer follows the surface.
  GrabPointer();
  UpdatePointerOverlay();
}

void PcStreamSurface::ReleaseCapture() {
  if (!captured_ || disposed_) return;
  // Cleared first, so that UpdateKeyboardGrab falls back to the setting alone and the input method
  // query answers for the free pointer.
  captured_ = false;
  QGuiApplication::inputMethod()->update(Qt::ImEnabled);
  rawActive_ = false;
  mouse_.SetCapturing(false);
  std::set<std::string> held;
  {
    std::lock_guard hold(heldLock_);
    // Taken whole under the lock and sent outside it, so the raw mouse's handlers do not wait for
    // the sending.
    held.swap(heldButtons_);
  }
  if (auto c = view_->CurrentClient())
    for (const auto& name : held) c->Input().SendExtraButton(name, false);
  clipTimer_.Stop();
  UngrabPointer();
  UpdateKeyboardGrab();
  setCursor(MakeCursor());
  Base::App::Log("Stream view: the pointer is free");
  view_->CaptureChanged();
  PostRedraw();
  UpdatePointerOverlay();
}

void PcStreamSurface::OnPicture(int32_t width, int32_t height, const StreamDecoder::Copier& copy) {
  {
    // Held through the copy, so paintEvent cannot draw a half-written picture. The buffer is made
    // anew only when the size changes; if it cannot be allocated the picture is dropped.
    std::lock_guard<std::mutex> hold(frameLock_);
    if (frame_.isNull() || frame_.width() != width || frame_.height() != height)
      frame_ = QImage(width, height, QImage::Format_RGB32);  // BGRA in memory, opaque
    if (frame_.isNull()) return;
    copy(frame_.bits(), static_cast<int32_t>(frame_.bytesPerLine()));
  }
  PostRedraw();
}

void PcStreamSurface::PostRedraw() {
  // Pictures that arrive before the posted call has run share that one redraw.
  if (updatePending_.exchange(1) != 0) return;
  std::weak_ptr<int> alive = alive_;
  UI::UiTimer::Post([this, alive] {
    // The surface may be gone by the time the call runs; alive_ goes with it and the weak pointer
    // then gives nothing.
    if (!alive.lock()) return;
    // Cleared before the update, so a picture arriving from here on posts a redraw of its own.
    updatePending_ = 0;
    update();
    UpdatePointerOverlay();
  });
}

QImage PcStreamSurface::FrameCopy() const {
  std::lock_guard<std::mutex> hold(frameLock_);
  // A deep copy made under the lock, so the caller's pixels do not change with the next picture.
  return frame_.copy();
}

QSize PcStreamSurface::FrameSize() const {
  std::lock_guard<std::mutex> hold(frameLock_);
  return frame_.size();
}

VideoRect PcStreamSurface::CurrentVideoRect() const {
  int w = 0, h = 0;
  PcStreamPresenter* p = view_->Presenter();
  // The presenter's pictures do not pass through frame_, so their size comes from the presenter
  // once it has shown one. Until then, and in surface mode, frame_ gives the size.
  if (!view_->SurfaceMode() && p && p->VideoWidth() > 0) {
    w = p->VideoWidth();
    h = p->VideoHeight();
  } else {
    std::lock_guard<std::mutex> hold(frameLock_);
    w = frame_.width();
    h = frame_.height();
  }
  return FitVideo(width(), height(), w, h);
}

std::pair<double, double> PcStreamSurface::Normalize(QPointF p) const {
  const VideoRect r = CurrentVideoRect();
  // Without a picture every point counts as the middle. With a rectangle at top 75 and 450 high, y
  // = 300 gives (300 - 75) / 450 = 0.5, and y = 50, in the black bar, is held at 0.
  if (r.Empty()) return {0.5, 0.5};
  return {std::clamp((p.x() - r.left) / r.width, 0.0, 1.0), std::clamp((p.y() - r.top) / r.height, 0.0, 1.0)};
}

void PcStreamSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  // The presenter draws over this widget while the stream runs, so black is enough underneath.
  if (!view_->SurfaceMode() && view_->Running()) return;
  std::lock_guard<std::mutex> hold(frameLock_);
  if (frame_.isNull()) return;
  const VideoRect r = FitVideo(width(), height(), frame_.width(), frame_.height());
  // Smoothing is off when one picture pixel falls on about one screen pixel, within 1 percent: a
  // ratio of 1.25 with a scale of 0.8 gives 1 and stays sharp, while a scale of 0.5 at ratio 1 is
  // smoothed.
  lastFiltered_ = std::abs(devicePixelRatioF() * r.scale - 1) >= 0.01;
  p.setRenderHint(QPainter::SmoothPixmapTransform, lastFiltered_);
  p.drawImage(QRectF(r.left, r.top, r.width, r.height), frame_);
  // The desktop's cursor is blank while captured, so the PC's pointer is drawn in the picture. The
  // hot spot scales with it: at 0.5 of a width of 800, a hot spot of 10 at scale 0.5 puts the
  // image's left edge 395 from the picture's.
  if (captured_ && pointerVisible_ && !pointerImage_.isNull())
    p.drawImage(QRectF(r.left + r.width * pointerX_ - hotX_ * r.scale, r.top + r.height * pointerY_ - hotY_ * r.scale,
                       pointerImage_.width() * r.scale, pointerImage_.height() * r.scale),
                pointerImage_);
}

void PcStreamSurface::SetPointer(double x, double y, bool visible) {
  pointerX_ = x;
  pointerY_ = y;
  pointerVisible_ = visible;
  if (captured_) PostRedraw();
}

// Reads the width and height from a PNG's first 24 bytes, where they stand big-endian at 16 and
// 20: 00 00 00 20 is 32. Checking them before decoding keeps a header that claims a huge image
// from costing memory.
bool PcStreamSurface::PointerHeaderFits(const std::vector<uint8_t>& png) {
  if (png.size() < 24) return false;
  auto be = [&](size_t at) {
    return static_cast<uint32_t>(png[at]) << 24 | static_cast<uint32_t>(png[at + 1]) << 16 |
           static_cast<uint32_t>(png[at + 2]) << 8 | png[at + 3];
  };
  const uint32_t w = be(16), h = be(20);
  return w >= 1 && w <= MaxPointerSide && h >= 1 && h <= MaxPointerSide;
}

bool PcStreamSurface::SetPointerImage(const std::vector<uint8_t>& png, int hotX, int hotY) {
  if (!PointerHeaderFits(png)) return false;
  QImage img;
  if (!img.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) return false;
  if (img.width() > MaxPointerSide || img.height() > MaxPointerSide) return false;
  // A hot spot outside the image is moved to its edge: 40 in an image 32 wide becomes 31.
  hotX_ = std::clamp(hotX, 0, img.width() - 1);
  hotY_ = std::clamp(hotY, 0, img.height() - 1);
  pointerImage_ = img;
  // While captured the cursor stays blank; ReleaseCapture sets the new shape later.
  if (!captured_) setCursor(MakeCursor());
  PostRedraw();
  return true;
}

QCursor PcStreamSurface::MakeCursor() const {
  if (pointerImage_.isNull()) return QCursor(Qt::ArrowCursor);
  QPixmap pm = QPixmap::fromImage(pointerImage_);
  if (pm.isNull()) return QCursor(Qt::ArrowCursor);
  return QCursor(pm, hotX_, hotY_);
}

// Shows the PC's pointer in a window of its own while the presenter draws, since its native window
// would cover anything painted on the surface. In all other cases the overlay is hidden.
void PcStreamSurface::UpdatePointerOverlay() {
  QWidget* top = window();
  const bool ok = captured_ && !view_->SurfaceMode() && view_->Running() && isVisible() && pointerVisible_ &&
                  !pointerImage_.isNull() && top && top->isActiveWindow();
  if (ok) {
    const VideoRect r = CurrentVideoRect();
    if (!r.Empty()) {
      const QPoint at = mapToGlobal(QPointF(r.left + r.width * pointerX_ - hotX_ * r.scale,
                                            r.top + r.height * pointerY_ - hotY_ * r.scale)
                                        .toPoint());
      pointer_.Show(top, pointerImage_, at.x(), at.y(), r.scale * devicePixelRatioF());
      return;
    }
  }
  pointer_.Hide();
}

// ---- pop-up windows ----

PcStreamPopWin::PcStreamPopWin(PcStreamView* view, int id)
    : QWidget(view->window(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      view_(view),
      id_(id) {
  // Together with the window flags this leaves the focus where it is, so typing goes on into the
  // surface while a pop-up shows.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setWindowTitle(QStringLiteral("Pylonar pop-up"));
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
}

PcStreamPopWin::~PcStreamPopWin() = default;

bool PcStreamPopWin::SetImage(const std::string& base64) {
  QImage img;
  const auto bytes = Base::Sealing::Base64Decode(base64);
  // A picture that does not decode leaves the earlier one in place.
  if (!bytes || !img.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()))) {
    Base::App::Log("Stream pop-up " + std::to_string(id_) + ": the picture does not decode");
    return false;
  }
  picture_ = img;
  update();
  return true;
}

void PcStreamPopWin::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!picture_.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), picture_);
  }
}

// Puts the pop-up at its fractions of the video rectangle, or hides it when the view is hidden,
// minimized or has no picture. It runs at each message and timer tick, so it moves, resizes and
// shows the window only on a change.
void PcStreamPopWin::Place() {
  QWidget* top = view_->window();
  PcStreamSurface* s = view_->Surface();
  const VideoRect r = s ? s->CurrentVideoRect() : VideoRect{};
  if (view_->isVisible() && top && top != view_ && !top->isMinimized() && !r.Empty()) {
    const double scale = top->devicePixelRatioF();
    const QPoint corner = s->mapToGlobal(QPointF(r.left, r.top).toPoint());
    // Device pixels: the rectangle's corner plus the pop-up's offset (half to even).
    auto sat = [](double v) {
      return static_cast<int>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
    };
    // With the corner at 100, a scale of 1.5, a width of 800 and RectX 0.25, this is 150 + 300 =
    // 450 device pixels, which the next step turns back into 300 for Qt.
    const int px = sat(corner.x() * scale + std::nearbyint(scale * r.width * RectX));
    const int py = sat(corner.y() * scale + std::nearbyint(r.height * RectY * scale));
    const QPoint pos(static_cast<int>(px / scale), static_cast<int>(py / scale));
    const double w = std::max(4.0, r.width * RectW), h = std::max(4.0, r.height * RectH);
    if (pos != this->pos()) move(pos);
    // The window has whole sides while the wanted ones may be fractions: 200.4 is shown as 200
    // and, being within half a pixel, is not resized again at the next tick.
    if (std::abs(w - width()) > 0.5 || std::abs(h - height()) > 0.5)
      resize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
    if (isHidden()) show();
  } else if (!isHidden()) {
    hide();
  }
}

// Turns a point in the pop-up into a fraction of the whole picture: with RectX 0.25 and RectW 0.5,
// the middle of the window is 0.5. The divisor is at least 1, so a window without size does not
// divide by zero.
std::pair<double, double> PcStreamPopWin::HostPoint(QPointF p) const {
  return {RectX + std::clamp(p.x() / std::max(1, width()), 0.0, 1.0) * RectW,
          RectY + std::clamp(p.y() / std::max(1, height()), 0.0, 1.0) * RectH};
}

namespace {
const char* ButtonName(Qt::MouseButton b) {
  if (b == Qt::MiddleButton) return "middle";
  if (b == Qt::RightButton) return "right";
  return "left";
}
bool SideButton(Qt::MouseButton b) { return b == Qt::BackButton || b == Qt::ForwardButton; }
const char* SideName(Qt::MouseButton b) { return b == Qt::BackButton ? "x1" : "x2"; }
}  // namespace

int WheelSteps::Add(double notches) {
  if (notches == 0) return 0;
  // Turning the other way drops the saved fraction, so the new direction does not first have to
  // undo it. In one direction fractions add up: three calls of 0.4 give 0, 0 and 1, with about 0.2
  // kept.
  if ((Rest < 0) != (notches < 0)) Rest = 0;
  Rest += notches;
  const int n = static_cast<int>(Rest);
  Rest -= n;
  return n;
}

PcStreamClient* PcStreamSurface::AbsoluteClient() const {
  // Null while captured, so the toolkit's mouse events do not repeat what mouse_ already sends.
  return !captured_ && view_->Running() ? view_->Client() : nullptr;
}

void PcStreamSurface::mouseMoveEvent(QMouseEvent* e) {
  auto* c = AbsoluteClient();
  if (!c) return;
  // The toolbar shows when the pointer is within the top 4 pixels.
  view_->Toolbar().Reveal(e->position().y() < 4);
  const auto [x, y] = Normalize(e->position());
  c->Input().SendPointer("move", "left", x, y);
}

void PcStreamSurface::mousePressEvent(QMouseEvent* e) {
  // Done before the client is asked for, so a click gives the surface the focus even when no
  // stream runs.
  setFocus(Qt::MouseFocusReason);
  e->accept();
  auto* c = AbsoluteClient();
  // The side buttons go only to a host that takes them (never as a left click).
  if (!c) return;
  if (SideButton(e->button())) {
    if (c->Terms().ExtraButtonsOk()) c->Input().SendExtraButton(SideName(e->button()), true);
    return;
  }
  SendLevelKeys(*c);  // Shift+click
  const auto [x, y] = Normalize(e->position());
  // Recorded so that ReleaseAllKeys can send the release if the focus goes while the button is
  // down.
  absoluteButtons_.insert(ButtonName(e->button()));
  c->Input().SendPointer("down", ButtonName(e->button()), x, y);
}

void PcStreamSurface::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  // The base handler marks the event as ignored, so it is accepted after that call.
  e->accept();
  auto* c = AbsoluteClient();
  if (!c) return;
  if (SideButton(e->button())) {
    if (c->Terms().ExtraButtonsOk()) c->Input().SendExtraButton(SideName(e->button()), false);
    return;
  }
  const auto [x, y] = Normalize(e->position());
  absoluteButtons_.erase(ButtonName(e->button()));
  c->Input().SendPointer("up", ButtonName(e->button()), x, y);
}

void PcStreamSurface::wheelEvent(QWheelEvent* e) {
  e->accept();
  auto* c = AbsoluteClient();
  if (!c) return;
  SendLevelKeys(*c);  // Shift turns the wheel sideways
  // Qt reports 120 for one notch. A fine wheel's 60 is half a notch: the first sends nothing and
  // the second sends 1.
  if (const int n = wheelY_.Add(e->angleDelta().y() / 120.0)) c->Input().SendWheel(n, false);
  // The horizontal wheel turns the other way on the PC.
  if (const int n = wheelX_.Add(e->angleDelta().x() / 120.0)) c->Input().SendWheel(-n, true);
}

void PcStreamPopWin::mouseMoveEvent(QMouseEvent* e) {
  const auto [x, y] = HostPoint(e->position());
  if (auto* c = view_->Client()) c->Input().SendPopupPointer(id_, "move", "left", x, y);
}

void PcStreamPopWin::mousePressEvent(QMouseEvent* e) {
  e->accept();
  const auto [x, y] = HostPoint(e->position());
  if (auto* c = view_->Client()) c->Input().SendPopupPointer(id_, "down", ButtonName(e->button()), x, y);
}

void PcStreamPopWin::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  e->accept();
  const auto [x, y] = HostPoint(e->position());
  if (auto* c = view_->Client()) c->Input().SendPopupPointer(id_, "up", ButtonName(e->button()), x, y);
}

void PcStreamPopWin::wheelEvent(QWheelEvent* e) {
  e->accept();
  const int n = wheel_.Add(e->angleDelta().y() / 120.0);
  if (n == 0) return;
  const auto [x, y] = HostPoint(e->position());
  if (auto* c = view_->Client()) {
    // SendWheel takes no position, so the pointer is moved over the pop-up first.
    c->Input().SendPopupPointer(id_, "move", "left", x, y);
    c->Input().SendWheel(n, false);
  }
}

}  // namespace Pylonar::Companion
