// The media library's capture and encoder sessions as a browser desk drives them, and the
// real one over ScreenStreamNative.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/video/video_rules.h"

namespace Pylonar::Web {

// The media library's capture and encoder sessions as the browser video uses them.
class ScreenEncoder {
 public:
  using N = Companion::ScreenStreamNative;
  using Handle = N::Session;
  // The start flags the browser video uses.
  static constexpr uint32_t FlagRelayed = 0x1, FlagPushed = 0x8, FlagNotRelayed = 0x2000, FlagH264 = 0x800;
  // A window share: the stream sends pictures of the window it is asked to capture alone.
  static constexpr uint32_t FlagWindowOnly = 0x8000;
  virtual ~ScreenEncoder() = default;
  virtual Handle Start(int32_t monitor, Video::Size size, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
                       N::FrameFn fn, void* user, std::string* error) = 0;
  virtual void Stop(Handle h) = 0;
  virtual void SetBitrate(Handle h, int32_t kbps) = 0;
  virtual void SetFps(Handle h, int32_t fps) = 0;
  virtual void KeyFrame(Handle h) = 0;
  virtual void Resize(Handle h, Video::Size size) = 0;
  virtual Video::Size Encoded(Handle h) = 0;
  virtual N::Rect Captured(Handle h) = 0;
  virtual void OnPointer(Handle h, N::PointerFn fn) = 0;
  virtual bool Hardware(Handle h) = 0;
  virtual std::string CaptureName(Handle h) = 0;
  virtual bool CanHevc() = 0;
  virtual int MonitorCount() = 0;
  // A monitor's rectangle; empty when there is no such monitor.
  virtual N::Rect MonitorRect(int index) = 0;
  // The encoder's latest probe that the normal desktop is drawn, and the same asked of the
  // screen without a session.
  virtual bool Drawing(Handle h) { return h != nullptr; }
  virtual bool ScreenDrawn() { return true; }
  // A picture for a session started with FlagPushed.
  virtual void Push(Handle h, const uint8_t* bgra, int32_t width, int32_t height) { (void)h, (void)bgra, (void)width, (void)height; }
  // Game mode: the average encode time since the last reading (negative: unknown), the
  // long-term reference to predict the next frame from, and whether references are kept.
  virtual int32_t EncodeUs(Handle h) { (void)h; return -1; }
  virtual void UseReference(Handle h, int32_t slot) { (void)h, (void)slot; }
  virtual bool UsesReferences(Handle h) { (void)h; return false; }
  // Window capture: takes a window (0: the display again; 1 when taken), its state (0 none,
  // 1 capturing, 2 ended or failed) and the desktop rectangle the picture shows now.
  virtual int32_t CaptureWindow(Handle h, uint64_t window) { (void)h, (void)window; return 0; }
  virtual int32_t WindowState(Handle h) { (void)h; return 0; }
  virtual N::Rect View(Handle h) { return Captured(h); }
};

// The real one, over ScreenStreamNative.
std::shared_ptr<ScreenEncoder> LibraryEncoder();

// Runs a call on the running stream under the desk's video lock; -1 without a stream.
using WithStreamFn = std::function<int32_t(const std::function<int32_t(ScreenEncoder::Handle)>&)>;

}  // namespace Pylonar::Web
