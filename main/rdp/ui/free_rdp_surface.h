// The control that owns one RDP session: it shows the desktop shrunk to fit (never enlarged
// beyond one device pixel per desktop pixel), turns keys, input-method commits and the mouse
// into RDP input, shows the server's pointer, and takes part in the shared clipboard sync.
// UI thread only, except where a member says otherwise.
#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/macros/macro.h"
#include "main/rdp/clipboard_sync.h"
#include "main/rdp/free_rdp_native.h"
#include "main/rdp/local_shortcuts.h"
#include "main/rdp/paint_gate.h"
#include "main/rdp/pointer_input.h"
#include "main/rdp/screen_reading.h"
#include "main/rdp/ui/surface_input.h"
#include "main/rdp/ui/surface_reading.h"

namespace Pylonar::Rdp {

class MeteredNet;
class RemoteClipboard;

class FreeRdpSurface : public QWidget {
 public:
  enum class CertKind : int32_t { Matched = 0, New = 1, Changed = 2 };
  struct Monitor {
    PixelRect Rect;
    bool Primary = false;
  };

  explicit FreeRdpSurface(QWidget* parent = nullptr);
  ~FreeRdpSurface() override;

  bool HasSession() const { return session_ != nullptr; }
  // The native session and the user pointer its callbacks carry (the RemoteApp side's hook).
  FreeRdpNative::Session NativeSession() const { return session_; }
  const void* NativeUser() const { return link_.get(); }
  bool Set(const std::string& name, const std::string& value);
  bool ExpectCertificate(const std::string& host, int32_t port, const std::string& fingerprint);
  int32_t ApplyArgs(const std::vector<std::string>& args);
  int32_t SetMonitors(const std::vector<Monitor>& monitors);
  void SetFrameCap(int32_t fps);
  // A new desktop size for the running session (display control).
  void Resize(int32_t width, int32_t height, int32_t scale);
  int32_t Connect();
  void Free();
  std::optional<std::vector<int64_t>> ReadStats();

  QSize FrameSize() const { return frame_.size(); }
  QSize DesktopSize() const;
  const QImage& Frame() const { return frame_; }
  int64_t FrameCount() const;
  int64_t PaintJobs() const { return paintJobs_; }
  std::optional<PointerShape> LastPointer() const { return lastPointer_; }
  // The desktop pixel of a control point.
  QPoint ToRemote(QPointF point) const;

  // The input it sends: to the surfaces typing together, recorded, or to itself alone.
  SurfaceInput& Input() { return input_; }

  // That rectangle of the desktop, packed (width x 4 bytes a row); none without a session,
  // for an empty rectangle or one starting left of or above the desktop, or when the library
  // could not copy. Any thread (a copy and the session's end wait for each other).
  std::optional<std::vector<uint8_t>> CopyRegion(PixelRect rect);
  // Called on the library's thread with every updated rectangle of the desktop (none: no
  // watcher); it must not set the watcher itself.
  void SetFrameWatch(std::function<void(PixelRect)> watcher);

  // What the picture says (QR codes, copies, sampled grids, recognised text).
  SurfaceReading& Reading() { return reading_; }
  const SurfaceReading& Reading() const { return reading_; }
  // Where the files the server copies go (none: they are only logged).
  void SetServerFiles(std::shared_ptr<RemoteClipboard> files);
  // Whether the network is metered, for the frame cap of such networks (none: no cap); set
  // before the session starts.
  void SetMetered(std::shared_ptr<MeteredNet> metered) { metered_ = std::move(metered); }

  std::string Title;
  bool ClipboardOn = true;
  std::optional<QSize> MainSize;
  ShortcutBindings Bindings;

  // What the surface tells its view (UI thread).
  struct Events {
    std::function<void()> Connected;
    std::function<void(bool)> Reconnecting;
    std::function<void(uint32_t, const std::string&)> Ended;
    std::function<void()> ResizeReady;
    std::function<void(const std::string&, int32_t, const std::string&, const std::string&, CertKind)> CertificateSeen;
    std::function<void(ShortcutHit)> ShortcutPressed;
    std::function<void(const PointerShape&)> PointerChanged;
  };
  Events On;
  bool CanResize = false;

  static std::vector<FreeRdpSurface*>& All();
  static FreeRdpSurface* Active();
  // The main window is full screen (the keyboard-capture setting may take the keyboard then).
  static void SetFullScreen(bool on);
  static bool FullScreen();
  // This surface holds the window's keyboard grab.
  bool KeyboardGrabbed() const { return grabbed_; }
  // The view asks for the grab whatever the setting says, while its window is active.
  void SetCaptured(bool on);
  // The sync of every surface, over the desktop clipboard (created on first use).
  static ClipboardSync& Clipboard();
  // Waits until every session freed so far is released (program end and tests).
  static void WaitForFrees();

  // Test and tool access: the frame path as the library's thread drives it.
  struct Link;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void inputMethodEvent(QInputMethodEvent*) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery) const override;
  bool event(QEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  friend struct Link;
  void Paint();
  void EnsureFrame(int32_t width, int32_t height);
  void ApplyPointer(const PointerShape& shape);
  void Key(QKeyEvent* e, bool down);
  void OnEvent(int32_t kind, int32_t a, int32_t b);
  void UpdateGrab();

  FreeRdpNative::Session session_ = nullptr;
  std::shared_ptr<Link> link_;
  QImage frame_;
  SurfaceReading reading_{frame_};
  SurfaceInput input_{*this};
  int32_t frameCap_ = -1;
  std::shared_ptr<MeteredNet> metered_;
  int64_t meteredWatch_ = 0;
  int64_t paintJobs_ = 0;
  bool freed_ = false;
  bool grabbed_ = false;
  bool captured_ = false;
  std::optional<PointerShape> lastPointer_;
  LocalShortcuts shortcuts_;
};

}  // namespace Pylonar::Rdp
