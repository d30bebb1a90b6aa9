// The framebuffer control of the VNC view: two bitmaps filled by the reader thread, drawn
// scaled to fit and centred with the remote cursor, and local input turned into RFB events.
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/base/prefs.h"
#include "main/vnc/ui/vnc_view.h"

namespace Pylonar::Vnc {

namespace {

// Delay in milliseconds between a change of the widget's size and the request for a new remote
// size.
constexpr int64_t FitMs = 600;

bool ResizeRemoteOn() { return Base::Prefs::GetBool("vncResizeRemote", true); }

// Turns a scaled position into a pixel index: 12.9 gives 12, a negative value gives 0. The limits
// are tested first because converting a double outside the range of int is undefined.
int ToRemote(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return int(v);
}

}  // namespace

VncView::Surface::Surface(VncView* view) : QWidget(view), view_(view) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt reports moves only while a button is held, and the remote pointer would
  // stand still.
  setMouseTracking(true);
  // paintEvent fills the whole widget itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(1, 1);
}

VncView::Surface::~Surface() = default;

// Called from the view's destructor once the attempt threads are joined. Redraws and timer calls
// still queued then find the token expired and do nothing.
void VncView::Surface::Detach() {
  fitTimer_.Stop();
  alive_.reset();
  view_ = nullptr;
}

// Called from the reader thread, so the picture is replaced under the lock that painting takes
// too. A size below 1 keeps the old picture.
void VncView::Surface::Resize(int width, int height) {
  if (width < 1 || height < 1) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    frame_ = QImage(width, height, QImage::Format_RGB32);
    frame_.fill(Qt::black);
  }
  Invalidate();
}

void VncView::Surface::Update(const RfbClient& client, int x, int y, int width, int height) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The row arithmetic below relies on both pictures having the same size; damage reported for
    // another size is dropped.
    if (frame_.isNull() || frame_.width() != client.Width() || frame_.height() != client.Height()) return;
    // Only the part of the region that lies in both pictures is copied.
    int64_t right = std::min(frame_.width(), client.Width()), bottom = std::min(frame_.height(), client.Height());
    int64_t x0 = std::clamp<int64_t>(x, 0, right), y0 = std::clamp<int64_t>(y, 0, bottom);
    // The sums are made in 64 bits so that a large x plus width cannot overflow. With a 320 wide
    // frame, x 300 and width 100 give x0 300 and x1 320, so 20 pixels are copied per row.
    int64_t x1 = std::clamp<int64_t>(int64_t(x) + width, x0, right), y1 = std::clamp<int64_t>(int64_t(y) + height, y0, bottom);
    if (x1 == x0 || y1 == y0) return;
    const uint32_t* src = client.Framebuffer();
    // Rows are copied one at a time, since the source holds exactly Width() pixels per row while a
    // QImage row is addressed through scanLine.
    for (int64_t r = y0; r < y1; ++r) {
      auto* dst = reinterpret_cast<uint32_t*>(frame_.scanLine(int(r))) + x0;
      std::memcpy(dst, src + size_t(r) * size_t(client.Width()) + size_t(x0), size_t(x1 - x0) * 4);
    }
  }
  Invalidate();
}

void VncView::Surface::SetCursor(const uint32_t* pixels, int width, int height, int hotX, int hotY) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The old shape goes first, so null pixels or an empty size leave no remote cursor and the
    // local arrow is shown again.
    cursor_ = QImage();
    if (pixels && width > 0 && height > 0) {
      cursor_ = QImage(width, height, QImage::Format_ARGB32);
      for (int r = 0; r < height; ++r) std::memcpy(cursor_.scanLine(r), pixels + size_t(r) * size_t(width), size_t(width) * 4);
      hotX_ = hotX;
      hotY_ = hotY;
    }
  }
  Invalidate();
}

QImage VncView::Surface::Picture() const {
  std::lock_guard<std::mutex> g(lock_);
  // A deep copy made under the lock, which later drawing by the reader thread does not change.
  return frame_.copy();
}

void VncView::Surface::Invalidate() {
  // Many updates share one posted redraw: while the flag is 1, further calls return here.
  if (redrawPending_.exchange(1) == 1) return;
  std::weak_ptr<int> alive = alive_;
  UI::UiTimer::Post([this, alive] {
    if (alive.expired() || !view_) return;
    // Cleared before the repaint is requested, so that damage arriving from now on posts a redraw
    // of its own.
    redrawPending_ = 0;
    update();
    UpdateCursorShape();
  });
}

// Scales the picture to fit and centres it. A 1600x900 frame in an 800x600 widget gets s =
// min(0.5, 0.667) = 0.5, is drawn 800x450 and starts at ox 0, oy 75.
VncView::Surface::Layout VncView::Surface::ComputeLayout(double w, double h, int bw, int bh, double renderScale,
                                                         bool resizeInEffect) {
  Layout l;
  if (bw <= 0 || bh <= 0 || w <= 0) return l;
  l.s = std::min(w / bw, h / bh);
  // Unless the remote size follows the widget, a remote pixel is not enlarged beyond one physical
  // pixel; at a device ratio of 2 the scale stops at 0.5.
  if (!resizeInEffect) l.s = std::min(l.s, 1.0 / (renderScale > 0 ? renderScale : 1.0));
  l.ox = (w - bw * l.s) / 2;
  l.oy = (h - bh * l.s) / 2;
  return l;
}

// The caller must hold `lock_`, because the frame's size is read here.
VncView::Surface::Layout VncView::Surface::CurrentLayout() const {
  double r = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : devicePixelRatioF();
  return ComputeLayout(width(), height(), frame_.width(), frame_.height(), r,
                       view_ && ResizeRemoteOn() && view_->CanResize());
}

void VncView::Surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  std::lock_guard<std::mutex> g(lock_);
  if (frame_.isNull()) return;
  Layout l = CurrentLayout();
  QRectF target(l.ox, l.oy, frame_.width() * l.s, frame_.height() * l.s);
  // Smoothing is for shrunken pictures; at full size it would only blur them.
  p.setRenderHint(QPainter::SmoothPixmapTransform, l.s < 0.999);
  p.drawImage(target, frame_);
  // The remote cursor is painted only while the local one is hidden, so two are not seen together.
  // Subtracting the hot spot puts the cursor's active pixel at the pointer position.
  if (!cursor_.isNull() && inside_ && hidden_) {
    p.drawImage(QRectF(l.ox + (remoteX_ - hotX_) * l.s, l.oy + (remoteY_ - hotY_) * l.s, cursor_.width() * l.s,
                       cursor_.height() * l.s),
                cursor_);
  }
}

void VncView::Surface::UpdateCursorShape() {
  bool hide;
  {
    std::lock_guard<std::mutex> g(lock_);
    Layout l = CurrentLayout();
    // The local cursor is hidden only over the picture itself; in the black margins the arrow
    // stays.
    hide = !frame_.isNull() && !cursor_.isNull() && inside_ && localX_ >= l.ox && localX_ < l.ox + frame_.width() * l.s &&
           localY_ >= l.oy && localY_ < l.oy + frame_.height() * l.s;
  }
  if (hide == hidden_) return;
  hidden_ = hide;
  setCursor(hide ? Qt::BlankCursor : Qt::ArrowCursor);
}

// The common gate for pointer, wheel and key input: a live view, a client and no view-only mode.
bool VncView::Surface::Sends() const { return view_ && view_->Client() && !view_->ViewOnly(); }

void VncView::Surface::Pointer(QMouseEvent* e) {
  Qt::MouseButtons b = e->buttons();
  // RFB button mask: 1 left, 2 middle, 4 right, so left and right together give 5.
  buttons_ = ((b & Qt::LeftButton) ? 1 : 0) | ((b & Qt::MiddleButton) ? 2 : 0) | ((b & Qt::RightButton) ? 4 : 0);
  bool haveCursor;
  {
    std::lock_guard<std::mutex> g(lock_);
    Layout l = CurrentLayout();
    remoteX_ = ToRemote((e->position().x() - l.ox) / l.s);
    remoteY_ = ToRemote((e->position().y() - l.oy) / l.s);
    localX_ = e->position().x();
    localY_ = e->position().y();
    inside_ = true;
    haveCursor = !cursor_.isNull();
  }
  if (Sends()) view_->Client()->SendPointer(remoteX_, remoteY_, buttons_);
  // A remote cursor is part of the painted picture, so each move needs a redraw, which also
  // updates the local shape. Without one the shape check is enough.
  if (haveCursor) {
    Invalidate();
  } else {
    UpdateCursorShape();
  }
}

void VncView::Surface::mouseMoveEvent(QMouseEvent* e) { Pointer(e); }
void VncView::Surface::mousePressEvent(QMouseEvent* e) {
  setFocus();
  Pointer(e);
  e->accept();
}
void VncView::Surface::mouseReleaseEvent(QMouseEvent* e) {
  Pointer(e);
  e->accept();
}

void VncView::Surface::leaveEvent(QEvent*) {
  {
    std::lock_guard<std::mutex> g(lock_);
    inside_ = false;
    localX_ = localY_ = 0;
  }
  UpdateCursorShape();
}

void VncView::Surface::wheelEvent(QWheelEvent* e) {
  // Accepted even when nothing is sent, so that the wheel does not reach a parent widget.
  e->accept();
  if (!Sends()) return;
  QPoint d = e->angleDelta();
  bool horizontal = d.y() == 0;
  // One wheel notch is 120 units. Fine-grained devices send less, and the remainder is kept per
  // axis: two steps of 60 add up to 0.5, then 1.0, and only the second sends a notch.
  double delta = (horizontal ? d.x() : d.y()) / 120.0;
  double& acc = horizontal ? wheelX_ : wheelY_;
  // A change of direction drops the remainder, which would otherwise swallow the start of the new
  // movement.
  if ((acc < 0) != (delta < 0)) acc = 0;
  acc += delta;
  int n = int(std::trunc(acc));
  acc -= n;
  int bit = horizontal ? (n > 0 ? 64 : 32) : (n > 0 ? 8 : 16);
  // RFB has no wheel event; a notch is a press and release of a button bit, with the held buttons
  // kept in both messages.
  for (int i = 0; i < std::abs(n); ++i) {
    view_->Client()->SendPointer(remoteX_, remoteY_, buttons_ | bit);
    view_->Client()->SendPointer(remoteX_, remoteY_, buttons_);
  }
}

// Maps a Qt key to an X keysym, from the most specific rule to the most general, and returns 0
// when none fits. F5, for example, becomes 0xFFBE + 4 = 0xFFC2.
uint32_t VncView::Surface::KeyToKeysym(int key, Qt::KeyboardModifiers mods, const QString& text, bool keypad) {
  static const std::map<int, uint32_t> table = {
      {Qt::Key_Backspace, 0xFF08}, {Qt::Key_Tab, 0xFF09},      {Qt::Key_Backtab, 0xFF09},  {Qt::Key_Return, 0xFF0D},
      {Qt::Key_Enter, 0xFF0D},     {Qt::Key_Pause, 0xFF13},    {Qt::Key_CapsLock, 0xFFE5}, {Qt::Key_Escape, 0xFF1B},
      {Qt::Key_Space, 0x20},       {Qt::Key_PageUp, 0xFF55},   {Qt::Key_PageDown, 0xFF56}, {Qt::Key_End, 0xFF57},
      {Qt::Key_Home, 0xFF50},      {Qt::Key_Left, 0xFF51},     {Qt::Key_Up, 0xFF52},       {Qt::Key_Right, 0xFF53},
      {Qt::Key_Down, 0xFF54},      {Qt::Key_Print, 0xFF61},    {Qt::Key_Insert, 0xFF63},   {Qt::Key_Delete, 0xFFFF},
      {Qt::Key_Super_L, 0xFFEB},   {Qt::Key_Super_R, 0xFFEC},  {Qt::Key_Menu, 0xFF67},     {Qt::Key_NumLock, 0xFF7F},
      {Qt::Key_ScrollLock, 0xFF14}, {Qt::Key_Shift, 0xFFE1},   {Qt::Key_Control, 0xFFE3},  {Qt::Key_Alt, 0xFFE9},
      {Qt::Key_AltGr, 0xFFEA},
  };
  if (auto it = table.find(key); it != table.end()) return it->second;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 0xFFBE + uint32_t(key - Qt::Key_F1);
  // Letters are handled before the text, because with Ctrl held the text is a control character
  // that the test for 32 below would reject.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    return (mods & Qt::ShiftModifier) ? uint32_t('A' + (key - Qt::Key_A)) : uint32_t('a' + (key - Qt::Key_A));
  }
  if (text.size() >= 1) {
    std::u32string cps = text.toStdU32String();
    // Keysyms equal the code point up to 255; above that 0x01000000 is added, so U+AC00 becomes
    // 0x0100AC00. Text of several characters has no single keysym and is passed over.
    if (cps.size() == 1 && cps[0] >= 32) return cps[0] < 256 ? uint32_t(cps[0]) : 0x01000000u + uint32_t(cps[0]);
  }
  // Reached when the text gave no printable character, as with Ctrl and a digit.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint32_t('0' + (key - Qt::Key_0));
  (void)keypad;
  return 0;
}

bool VncView::Surface::event(QEvent* e) {
  // Tab and Backtab go to the server, not to the focus chain.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    auto* k = static_cast<QKeyEvent*>(e);
    // While input is not sent, Tab keeps its usual job of moving the focus.
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && Sends()) {
      if (e->type() == QEvent::KeyPress) {
        keyPressEvent(k);
      } else {
        keyReleaseEvent(k);
      }
      return true;
    }
  }
  return QWidget::event(e);
}

namespace {
// Keys kept for the application: F11 and Ctrl+Shift with a letter. The handlers ignore them, so Qt
// offers them to the parent widgets.
bool Kept(const QKeyEvent* e) {
  if (e->key() == Qt::Key_F11) return true;
  bool ctrlShift = (e->modifiers() & Qt::ControlModifier) && (e->modifiers() & Qt::ShiftModifier);
  return ctrlShift && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z;
}
// The right-hand modifier keys by their X key codes (Qt gives one key value for both sides).
uint32_t SideAware(const QKeyEvent* e, uint32_t keysym) {
  quint32 code = e->nativeScanCode();
  if (keysym == 0xFFE1 && code == 62) return 0xFFE2;
  if (keysym == 0xFFE3 && code == 105) return 0xFFE4;
  if (keysym == 0xFFE9 && code == 108) return 0xFFEA;
  return keysym;
}
}  // namespace

void VncView::Surface::keyPressEvent(QKeyEvent* e) {
  if (!Sends() || Kept(e)) {
    e->ignore();
    return;
  }
  uint32_t ks = SideAware(e, KeyToKeysym(e->key(), e->modifiers(), e->text(), e->modifiers() & Qt::KeypadModifier));
  if (ks == 0) {
    e->ignore();
    return;
  }
  // The keysym is remembered under the physical key so that the release names the same one. If
  // Shift+A sent 'A' and Shift is let go first, the release still says 'A' and not 'a'. Without a
  // scan code the Qt key serves as the id.
  pressed_[int(e->nativeScanCode() ? e->nativeScanCode() : quint32(e->key()))] = ks;
  view_->Client()->SendKey(ks, true);
  e->accept();
}

void VncView::Surface::keyReleaseEvent(QKeyEvent* e) {
  if (!Sends() || Kept(e)) {
    e->ignore();
    return;
  }
  int id = int(e->nativeScanCode() ? e->nativeScanCode() : quint32(e->key()));
  uint32_t ks = 0;
  if (auto it = pressed_.find(id); it != pressed_.end()) {
    ks = it->second;
    pressed_.erase(it);
  } else {
    // A release whose press was not recorded here is worked out anew.
    ks = SideAware(e, KeyToKeysym(e->key(), e->modifiers(), e->text(), false));
  }
  if (ks == 0) {
    e->ignore();
    return;
  }
  view_->Client()->SendKey(ks, false);
  e->accept();
}

void VncView::Surface::focusOutEvent(QFocusEvent*) {
  // The releases of held keys would go to another widget, leaving the keys down on the server.
  // View-only mode is not asked, so keys pressed before it was switched on are released too.
  if (view_ && view_->Client()) {
    for (auto& [id, ks] : pressed_) view_->Client()->SendKey(ks, false);
  }
  pressed_.clear();
}

// Gaining focus offers the local clipboard to the server (what was copied meanwhile).
void VncView::Surface::focusInEvent(QFocusEvent*) {
  if (view_) view_->SendClipboard();
}

void VncView::Surface::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  RestartFitTimer();
}

void VncView::Surface::RestartFitTimer() {
  if (!view_) return;
  std::weak_ptr<int> alive = alive_;
  // The token is captured weakly, so a pending call does nothing once Detach has run.
  fitTimer_.Start(FitMs, 0, [this, alive] {
    if (alive.expired()) return;
    fitTimer_.Stop();
    FitRemoteSize();
  });
}

// Rounds down to even numbers and returns nothing when the widget is too small or the remote size
// is near enough. A 1001x701 widget gives 1000x700; a 1004x700 framebuffer is within 8 pixels and
// stays as it is.
std::optional<std::pair<int, int>> VncView::Surface::FitSize(double w, double h, int fbw, int fbh) {
  if (w < 200 || h < 150) return std::nullopt;
  int ww = int(w) & ~1, wh = int(h) & ~1;
  if (std::abs(ww - fbw) <= 8 && std::abs(wh - fbh) <= 8) return std::nullopt;
  return std::make_pair(ww, wh);
}

void VncView::Surface::FitRemoteSize() {
  RfbClient* c = view_ ? view_->Client() : nullptr;
  // Checked when the timer fires, since the setting or the client may have changed during the
  // delay.
  if (!ResizeRemoteOn() || !c || !c->CanResize()) return;
  if (auto size = FitSize(width(), height(), c->Width(), c->Height())) c->SetDesktopSize(size->first, size->second);
}

}  // namespace Pylonar::Vnc
