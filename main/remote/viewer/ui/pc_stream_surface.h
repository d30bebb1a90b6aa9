// The drawn picture of a stream (after the presenter failed), the host's pointer in both modes,
// and the geometry that drawing, input and the pop-up windows share.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include "main/remote/viewer/key_compose.h"
#include "main/remote/viewer/pc_stream_mouse.h"
#include "main/remote/viewer/stream_decoder.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Companion {
class PcStreamClient;
}
#include "main/remote/viewer/ui/pc_stream_pointer.h"
#include "main/kit/picture_fit.h"

namespace Pylonar::Companion {

class PcStreamView;

using UI::FitVideo;
using UI::VideoRect;

// Wheel deltas in notches (120 units of the toolkit) become whole steps; the fraction waits
// for the next delta of the same sign (a change of direction drops it).
struct WheelSteps {
  double Rest = 0;
  int Add(double notches);
};

class PcStreamSurface : public QWidget {
 public:
  static constexpr int MaxPointerSide = 256;
  static constexpr int64_t ClipMs = 30;
  // When the keyboard is taken from the desktop (its shortcuts go to the PC): "always", or
  // "fullscreen" (the default) while the main window is full screen; anything else never.
  // Remote desktop sessions read the same setting: the RDP page's key-combination row sets it.
  static constexpr const char* KeyboardKey = "rdpKeyboardCapture";
  static constexpr const char* KeyboardAlways = "always";
  static constexpr const char* KeyboardFullScreen = "fullscreen";

  explicit PcStreamSurface(PcStreamView* view);
  ~PcStreamSurface() override;

  // Decoder thread: copies the picture into the frame and asks for one redraw.
  void OnPicture(int32_t width, int32_t height, const StreamDecoder::Copier& copy);
  // Client thread: the host's pointer as fractions of the picture.
  void SetPointer(double x, double y, bool visible);
  // A PNG of the host's pointer; false (ignored) when its header or picture is not usable.
  bool SetPointerImage(const std::vector<uint8_t>& png, int hotX, int hotY);
  // Whether a PNG header says a size of 1..256 on each side (the bytes at least 24 long).
  static bool PointerHeaderFits(const std::vector<uint8_t>& png);

  VideoRect CurrentVideoRect() const;
  // A point of the surface as fractions of the picture (the centre without a picture).
  std::pair<double, double> Normalize(QPointF p) const;
  void UpdatePointerOverlay();
  QCursor MakeCursor() const;
  // Captured mode: the cursor hidden and held inside the surface, the raw mouse sent as
  // relative motion, buttons and wheel; Ctrl+Alt+Shift+Z, the window losing activation and
  // the stream ending leave it.
  void Capture();
  void ReleaseCapture();
  void SetCaptured(bool captured) { captured ? Capture() : ReleaseCapture(); }
  bool Captured() const { return captured_; }
  // Key-up for every key sent down, button-up for every button held.
  void ReleaseAllKeys();
  void Dispose();
  // Takes or gives back the keyboard as the setting, the mode, the focus and full screen say.
  void UpdateKeyboardGrab();
  // Whether this surface holds the X keyboard and pointer grabs.
  bool KeyboardGrabbed() const { return keyboardGrabbed_; }
  bool PointerGrabbed() const { return pointerGrabbed_; }
  PcStreamMouse& Mouse() { return mouse_; }

  // Read by the view and the tests.
  QImage FrameCopy() const;
  QSize FrameSize() const;
  int HotX() const { return hotX_; }
  int HotY() const { return hotY_; }
  const QImage& PointerImage() const { return pointerImage_; }
  PcStreamPointer& PointerWindow() { return pointer_; }
  // Whether the last paint scaled the picture with filtering.
  bool LastPaintFiltered() const { return lastFiltered_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  // The pointer in the absolute mode: moves, the three buttons and the wheel go to the PC as
  // fractions of the picture (nothing while captured or while the stream is not running).
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  // Keys before any child sees them (and before shortcuts and focus moves take them).
  bool event(QEvent* e) override;
  // What an input method (Korean, Japanese, Chinese) of this PC commits goes to the PC as text.
  // Where the toolkit's input method is its own composing, the view takes none: it composes
  // the dead keys and Compose itself, in the order of the keys.
  void inputMethodEvent(QInputMethodEvent* e) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  PcStreamClient* AbsoluteClient() const;
  PcStreamClient* RunningClient() const;
  void PostRedraw();
  bool OnKey(QKeyEvent* e, bool down);
  // A key press through this view's dead keys and Compose: true when it was used up (a step of
  // a sequence, or its end, sent as text).
  bool Composed(PcStreamClient& c, const QKeyEvent& e);
  // The letter's code ('A' to 'Z') a shortcut's key shows here, where shortcuts go by their
  // letters; 0 for any other key (it goes by its place).
  int32_t ShortcutLetter(const QKeyEvent& e) const;
  // The characters as text, with every Shift and AltGr held here let go at the PC first.
  void SendText(PcStreamClient& c, const QString& text);
  // The Shift and AltGr keys held here, down at the PC before a key that goes by its place.
  void SendLevelKeys(PcStreamClient& c);
  // Whether the X server of this view sends a held key's repeats as presses alone (asked once).
  bool ServerRepeatsOnlyPresses();
  void ClipTick();
  bool GrabPointer();
  void UngrabPointer();

  PcStreamView* view_;
  mutable std::mutex frameLock_;
  QImage frame_;
  std::atomic<double> pointerX_{0.5}, pointerY_{0.5};
  WheelSteps wheelY_, wheelX_;
  std::atomic<bool> pointerVisible_{false};
  QImage pointerImage_;
  int hotX_ = 0, hotY_ = 0;
  std::atomic<int> updatePending_{0};
  bool captured_ = false, disposed_ = false;
  bool keyboardGrabbed_ = false, pointerGrabbed_ = false;
  bool repeatAsked_ = false, detectableRepeat_ = false;
  // Native key code to the code sent for it, and whether it went by its letter.
  struct PressedKey {
    int32_t code = 0;
    bool letter = false;
  };
  std::map<uint32_t, PressedKey> pressedKeys_;
  // Shift and AltGr held here (native key code): the code, whether the PC has it down now,
  // and whether a text was typed with it.
  struct LevelKey {
    int32_t code = 0;
    bool sent = false, used = false;
  };
  std::map<uint32_t, LevelKey> levelKeys_;
  // This view's composing, where the toolkit's input method is the toolkit's own on X (on a
  // Wayland desktop the compositor's input method may take the keys: the view leaves it be).
  const bool composesHere_ = KeyComposer::ToolkitComposes() && QGuiApplication::platformName() == QStringLiteral("xcb");
  KeyComposer composer_;
  // Keys the view used itself (F11, the release combination): their releases are not sent.
  std::set<uint32_t> ownKeys_;
  // Buttons sent down in the absolute mode.
  std::set<std::string> absoluteButtons_;
  // Buttons held in the captured mode (the raw mouse's threads change it).
  std::mutex heldLock_;
  std::set<std::string> heldButtons_;
  // Captured, and the surface's window is the active one: read by the raw mouse.
  std::atomic<bool> rawActive_{false};
  UI::UiTimer clipTimer_;
  PcStreamMouse mouse_;
  bool lastFiltered_ = false;
  PcStreamPointer pointer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One pop-up of the host shown as a still picture over the video; the pointer over it goes
// back to the host.
class PcStreamPopWin : public QWidget {
 public:
  PcStreamPopWin(PcStreamView* view, int id);
  ~PcStreamPopWin() override;
  int PopupId() const { return id_; }
  double RectX = 0, RectY = 0, RectW = 0, RectH = 0;
  // Base64 of an image file; false (the picture kept) when it does not decode.
  bool SetImage(const std::string& base64);
  void Place();
  // A point of the window as fractions of the host's picture.
  std::pair<double, double> HostPoint(QPointF p) const;
  const QImage& Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  PcStreamView* view_;
  int id_;
  QImage picture_;
  WheelSteps wheel_;
};

}  // namespace Pylonar::Companion
