/*
 * Passes the ScreenEncoder interface on to the static functions of ScreenStreamNative and keeps no
 * state of its own: what belongs to a session sits behind the handle that Start returns. The calls
 * that need no session (Start, CanHevc, the monitor queries and ScreenDrawn) catch N::LoadError
 * and turn it into an ordinary answer. The calls that take a handle let it through, since their
 * handle comes out of a Start that got past loading.
 */
#include "main/webremote/video/screen_encoder.h"

#include <algorithm>

namespace Pylonar::Web {

namespace {

using N = Companion::ScreenStreamNative;

class NativeEncoder final : public ScreenEncoder {
 public:
  Handle Start(int32_t monitor, Video::Size size, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
               N::FrameFn fn, void* user, std::string* error) override {
    try {
      return N::Start(monitor, size.width, size.height, fps, kbps, codec, flags, fn, user, error);
    } catch (const N::LoadError& e) {
      // The null handle reports the failure either way; the text goes out only where the caller
      // passed a string for it.
      if (error) *error = e.what();
      return nullptr;
    }
  }
  void Stop(Handle h) override { N::Stop(h); }
  void SetBitrate(Handle h, int32_t kbps) override { N::qvs_bitrate(h, kbps); }
  void SetFps(Handle h, int32_t fps) override { N::qvs_fps(h, fps); }
  void KeyFrame(Handle h) override { N::qvs_keyframe(h); }
  void Resize(Handle h, Video::Size size) override { N::qvs_resize(h, size.width, size.height); }
  Video::Size Encoded(Handle h) override { return {N::qvs_width(h), N::qvs_height(h)}; }
  N::Rect Captured(Handle h) override { return N::qvs_rect(h); }
  void OnPointer(Handle h, N::PointerFn fn) override { N::qvs_on_pointer(h, fn); }
  bool Hardware(Handle h) override { return N::qvs_hardware(h) != 0; }
  std::string CaptureName(Handle h) override { return N::CaptureName(h); }
  bool CanHevc() override {
    try {
      return N::qvs_hevc() != 0;
    } catch (const N::LoadError&) {
      return false;
    }
  }
  int MonitorCount() override {
    int n = 0;
    try {
      N::Rect r;
      while (n < 16 && N::qvs_monitor_rect(n, &r)) ++n;
    } catch (const N::LoadError&) {
    }
    // The count stops at the first index without a rectangle, at 16, or at a load error, and is
    // then raised to at least one: n = 0 gives 1, n = 3 stays 3.
    return std::max(n, 1);
  }
  N::Rect MonitorRect(int index) override {
    N::Rect r;
    try {
      if (N::qvs_monitor_rect(index, &r)) return r;
    } catch (const N::LoadError&) {
    }
    return {};
  }
  bool Drawing(Handle h) override { return N::qvs_drawing(h) != 0; }
  bool ScreenDrawn() override {
    try {
      return N::qvs_screen_drawn() != 0;
    } catch (const N::LoadError&) {
      // With no library to ask, the screen counts as drawn; SecureDesk::Pace would otherwise never
      // leave the secure frames on this answer.
      return true;
    }
  }
  void Push(Handle h, const uint8_t* bgra, int32_t width, int32_t height) override { N::qvs_push(h, bgra, width, height); }
  int32_t EncodeUs(Handle h) override { return N::qvs_encode_us(h); }
  void UseReference(Handle h, int32_t slot) override { N::qvs_ltr_use(h, slot); }
  bool UsesReferences(Handle h) override { return N::qvs_ltr(h) != 0; }
  int32_t CaptureWindow(Handle h, uint64_t window) override { return N::qvs_window(h, window); }
  int32_t WindowState(Handle h) override { return N::qvs_window_state(h, nullptr); }
  N::Rect View(Handle h) override { return N::qvs_view(h); }
};

}  // namespace

std::shared_ptr<ScreenEncoder> LibraryEncoder() { return std::make_shared<NativeEncoder>(); }

}  // namespace Pylonar::Web
