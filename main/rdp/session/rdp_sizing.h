// The size of an RDP view's remote desktop and its zoom: the view's own pixels (or the height
// the resolution setting presets), a size fixed from outside (a split's common size), or a
// device's fit; and the resize requests that follow them while the session takes them.
// UI thread, except DeviceSize.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "main/rdp/ui/free_rdp_surface.h"

namespace Pylonar::Rdp {

class RdpSizing {
 public:
  static constexpr int32_t MinWidth = 640, MinHeight = 480;
  static constexpr const char* ResolutionKey = "rdpResolution";  // "window", "720", "1080", "1440"
  static constexpr const char* ResolutionFollow = "window";
  static constexpr const char* ZoomKey = "rdpZoom";

  // What the sizing reads of its view and how it reaches the session.
  struct Ways {
    std::function<std::pair<double, double>()> viewSize;  // logical pixels
    std::function<double()> pixelRatio;                   // of the view's window
    std::function<bool()> live;                           // the session takes resizes
    std::function<bool()> multiMonitor;                   // the monitor layout stays as connected
    std::function<int64_t()> sinceStateMs;                // since the window's state last changed
    std::function<void(int32_t width, int32_t height, int32_t scale)> resize;
    std::function<void(std::function<void(PixelRect)> dirty)> watchFrames;  // none: stop
  };
  explicit RdpSizing(Ways ways) : ways_(std::move(ways)) {}

  std::pair<int32_t, int32_t> ViewPixels() const;
  // The size to ask of the server: a device's fit, a fixed size, else the view's pixels with
  // the resolution preset.
  std::pair<int32_t, int32_t> DesktopSize() const;
  // The view's pixels with the resolution preset, whatever size was fixed.
  std::pair<int32_t, int32_t> WantedSize() const;
  int ZoomPercent() const;
  void SetZoom(bool set, int32_t percent);
  void SetFixedSize(bool set, int32_t width, int32_t height);
  const std::optional<std::pair<int32_t, int32_t>>& FixedSize() const { return fixedSize_; }
  // A device's fit (see RdpView::FitToDevice); the caller checks that the session is live.
  void FitToDevice(int32_t width, int32_t height, int32_t percent, bool native, std::function<void(PixelRect)> dirty);
  void EndDeviceFit();
  // (fitted, width, height) of the device fit; any thread.
  std::tuple<bool, int32_t, int32_t> DeviceSize() const;
  // Sends the desktop size when it changed (`force`: also when the resolution is preset and
  // for small changes right after a change of the window's state).
  void Resize(bool force);
  // The next Resize sends even an unchanged size (the session is new or asks again).
  void Forget() { lastSent_ = {0, 0}; }

  static std::pair<int32_t, int32_t> PixelsOf(double width, double height, double scaling);
  static std::pair<int32_t, int32_t> PresetSize(std::pair<int32_t, int32_t> view, const std::string& preference);
  // Whether a change of the view's size is too small to follow (a window that just changed state).
  static bool SkipResize(std::pair<int32_t, int32_t> size, std::pair<int32_t, int32_t> last, int64_t sinceStateMs);

 private:
  Ways ways_;
  std::optional<std::pair<int32_t, int32_t>> fixedSize_;
  std::optional<int32_t> fixedZoom_;
  // The device fit: width << 32 | height, 0 when there is none; its zoom.
  std::atomic<int64_t> deviceFit_{0};
  std::optional<int32_t> deviceZoom_;
  std::pair<int32_t, int32_t> lastSent_{0, 0};
};

}  // namespace Pylonar::Rdp
