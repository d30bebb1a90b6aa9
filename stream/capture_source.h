// Picture sources of a stream session. This build has the pushed-picture source; screen and
// window sources register a factory, and tests hand a session a source of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stream/colour_convert.h"
#include "stream/stream_codes.h"

namespace Pylonar::Stream {

enum class CaptureKind : int32_t { Duplication = 0, Wgc = 1, Gdi = 2, Push = 3, Window = 4 };

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

// What a source reports at set-up.
struct CaptureInfo {
  int32_t width = 0;   // capture size
  int32_t height = 0;
  Rect monitor;        // desktop rectangle shown
  bool allMonitors = false;
  // Whether the source delivers FP16 scRGB pictures for HDR; when HDR was asked and the
  // source cannot, `hdrOffText` says why.
  bool hdrCapable = false;
  std::string hdrOffText;
};

// One pointer report: position in capture pixels, visibility and, when the shape changed, the
// new straight-alpha BGRA picture (valid until the next report of the same source).
struct PointerReport {
  int32_t x = 0, y = 0, visible = 0;
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0, hotX = 0, hotY = 0;
};

// Counters of a screen source for the diagnostic line (read from any thread, never reset).
struct CaptureCounters {
  bool open = false;  // the primary (shared-memory) picture path is open
  uint32_t got = 0, waited = 0, failed = 0, lastFail = 0, reopenFailed = 0, lastReopen = 0;
  int32_t lost = 0;
  uint32_t redraws = 0, gdiFirst = 0, secondLooks = 0, fallbacks = 0, fallbackPictures = 0, fallbackNone = 0;
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  virtual CaptureKind Kind() const = 0;
  // Opens the source. `wantHdr`: the session would use FP16 pictures.
  virtual Code Setup(bool wantHdr, CaptureInfo& info) = 0;
  // Waits up to `timeoutMs` for a new picture and hands it to `convert` (which returns whether
  // the conversion succeeded). True when a new picture was converted.
  virtual bool Acquire(int32_t timeoutMs, const std::function<bool(const SourcePicture&)>& convert) = 0;
  // The next acquire hands over the picture as it is, changed or not (the conversion it went
  // into was set up again).
  virtual void Again() {}
  // Whether the pacing wait should poll this source rather than sleep.
  virtual bool Polling() const { return false; }
  // Pictures pushed by the caller (only the pushed source takes them).
  virtual bool Push(const uint8_t* /*bgra*/, int32_t /*width*/, int32_t /*height*/) { return false; }
  // Window capture. A request for `window` (0 = back to the monitor) gives the new window state
  // (0 none, 1 capturing, 2 refused or gone), or -1 when nothing changed.
  virtual int32_t ChangeWindow(uint64_t window) { return window != 0 ? 2 : -1; }
  // After an acquire: the window state when window capture ended by itself (2), else -1.
  virtual int32_t WindowEnded() { return -1; }
  // The desktop rectangle the capture shows while a window is captured.
  virtual bool View(Rect& /*view*/) { return false; }
  // The pointer report of this acquire; false when nothing is to be reported.
  virtual bool Pointer(PointerReport& /*report*/) { return false; }
  // Capture counters; false for a source that keeps none. Safe to call from any thread.
  virtual bool Counters(CaptureCounters& /*out*/) { return false; }
};

// Pictures pushed with qvs_push: BGRA of the capture size, copied under the push mutex.
std::unique_ptr<CaptureSource> MakePushSource(int32_t width, int32_t height);

// Screen capture and display queries, provided by the capture back end when it is built in.
struct ScreenBackend {
  // A source for the monitor target (>= 0, or -1 for all monitors); `flags` may gain
  // NoDuplication and GdiFallback. Null with `code` set when there is no such monitor.
  std::function<std::unique_ptr<CaptureSource>(int32_t target, uint32_t& flags, Code& code)> open;
  std::function<int32_t(int32_t index, int32_t* x, int32_t* y, int32_t* w, int32_t* h)> monitorRect;
  std::function<int32_t()> monitorCount;
  std::function<int32_t()> screenDrawn;
  std::function<bool(int32_t& w, int32_t& h)> primarySize;
  std::function<bool(uint64_t window)> isWindow;
};
void SetScreenBackend(ScreenBackend backend);
ScreenBackend GetScreenBackend();

}  // namespace Pylonar::Stream
