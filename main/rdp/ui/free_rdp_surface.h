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

  // Input that goes to every surface of Targets (recorded when Recorder is set).
  void SendMouse(int32_t flags, QPoint desktop, bool extended);
  void SendUnicode(const QString& text);
  // A left click at a control point.
  void ClickAt(QPointF point);
  std::vector<FreeRdpSurface*> Targets();
  // Input to this surface only, not recorded (macro playback).
  void SendVirtualKey(uint16_t vk, bool down);
  void SendMouseClamped(int32_t flags, int32_t x, int32_t y);
  // One scan-code or Unicode key event to this surface only, not recorded (typing); any thread.
  void SendScan(int32_t scan, bool extended, bool down);
  void SendUnicodeKey(char16_t c, bool down);

  // That rectangle of the desktop, packed (width x 4 bytes a row); none without a session,
  // for an empty rectangle or one starting left of or above the desktop, or when the library
  // could not copy. Any thread (a copy and the session's end wait for each other).
  std::optional<std::vector<uint8_t>> CopyRegion(PixelRect rect);
  // Called on the library's thread with every updated rectangle of the desktop (none: no
  // watcher); it must not set the watcher itself.
  void SetFrameWatch(std::function<void(PixelRect)> watcher);

  // The texts of the QR codes in the current frame.
  std::vector<std::string> ReadQr() const;
  // The texts of the QR codes in a picture (a copy of a frame; any thread); none for an empty
  // picture.
  static std::optional<std::vector<std::string>> ReadQr(const QImage& picture);
  // A copy of the whole current picture; none before the first frame.
  std::optional<QImage> CopyFrame() const;
  // The sampled grid of a region of the current picture (x, y inside it; a width or height of
  // 0 or less runs to the edge); `previous` is reused when its length fits. The geometry of
  // the last grid is kept for DescribeChange.
  std::vector<int32_t> SampleGrid(int32_t x, int32_t y, int32_t w, int32_t h, std::vector<int32_t> previous = {});
  static bool GridChanged(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    return ScreenReading::GridChanged(a, b);
  }
  // Which cells changed between two grids of the last sampled geometry, and their bounds.
  std::string DescribeChange(const std::vector<int32_t>& a, const std::vector<int32_t>& b) const {
    return ScreenReading::DescribeChange(a, b, grid_);
  }
  // The words of a region of a picture (a copy of a frame; any thread) in desktop coordinates,
  // recognised by the engine; none without an engine or picture, or when recognition failed.
  static std::optional<std::vector<OcrWord>> OcrWords(Ocr::IOcrEngine* ocr, const QImage& picture, int32_t x,
                                                      int32_t y, int32_t w, int32_t h);
  // The recognised lines of a region, joined by line feeds; none when recognition failed.
  std::optional<std::string> ReadText(int32_t x, int32_t y, int32_t w, int32_t h) const;
  // The centre of a text in the region (desktop pixels); none when it is not there.
  std::optional<QPoint> FindText(const std::string& text, int32_t x = 0, int32_t y = 0, int32_t w = 0,
                                 int32_t h = 0) const;
  // The text recognition the program offers (none: recognition is not available); set before
  // the session starts, read from any thread after.
  void SetOcr(Ocr::IOcrEngine* engine) { ocr_ = engine; }
  Ocr::IOcrEngine* OcrEngine() const { return ocr_; }
  // Where the files the server copies go (none: they are only logged).
  void SetServerFiles(std::shared_ptr<RemoteClipboard> files);
  // Whether the network is metered, for the frame cap of such networks (none: no cap); set
  // before the session starts.
  void SetMetered(std::shared_ptr<MeteredNet> metered) { metered_ = std::move(metered); }

  std::string Title;
  bool ClipboardOn = true;
  std::optional<QSize> MainSize;
  ShortcutBindings Bindings;
  // Macro recording: receives each key and (non-extended) pointer event sent.
  std::function<void(const Macros::MacroStep&)> Recorder;

  // Events (UI thread).
  std::function<void()> Connected;
  std::function<void(bool)> Reconnecting;
  std::function<void(uint32_t, const std::string&)> Ended;
  std::function<void()> ResizeReady;
  std::function<void(const std::string&, int32_t, const std::string&, const std::string&, CertKind)>
      CertificateSeen;
  std::function<void(ShortcutHit)> ShortcutPressed;
  std::function<void(const PointerShape&)> PointerChanged;
  bool CanResize = false;

  static std::vector<FreeRdpSurface*> Broadcast;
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
  void Record(const Macros::MacroStep& step);

  FreeRdpNative::Session session_ = nullptr;
  std::shared_ptr<Link> link_;
  QImage frame_;
  Ocr::IOcrEngine* ocr_ = nullptr;
  int32_t frameCap_ = -1;
  std::shared_ptr<MeteredNet> metered_;
  int64_t meteredWatch_ = 0;
  int64_t paintJobs_ = 0;
  bool freed_ = false;
  bool grabbed_ = false;
  bool captured_ = false;
  std::optional<PointerShape> lastPointer_;
  std::optional<GridGeometry> grid_;
  LocalShortcuts shortcuts_;
};

}  // namespace Pylonar::Rdp
