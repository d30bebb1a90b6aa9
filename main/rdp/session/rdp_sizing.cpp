/*
 * Decides which desktop size and scale the remote session should have and asks for them when they
 * change. DesktopSize picks the source, ZoomPercent the scale, and Resize compares the size with
 * lastSent_ before it calls the view through ways_. The setters change their state first and then
 * call Resize, which reads that state back.
 */
#include "main/rdp/session/rdp_sizing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "main/base/app.h"
#include "main/base/prefs.h"

namespace Pylonar::Rdp {

using Base::Prefs;

// NaN counts as 0 and huge values saturate before the minimum applies; the last bit is then
// cleared to make both sides even. 1001 logical pixels at 1.25 give 1251, then 1250.
std::pair<int32_t, int32_t> RdpSizing::PixelsOf(double w, double h, double scaling) {
  auto sat = [](double v) -> int32_t {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
  };
  int32_t pw = std::max(sat(w * scaling), MinWidth), ph = std::max(sat(h * scaling), MinHeight);
  return {pw & ~1, ph & ~1};
}

std::pair<int32_t, int32_t> RdpSizing::ViewPixels() const {
  auto [w, h] = ways_.viewSize();
  return PixelsOf(w, h, ways_.pixelRatio());
}

// The preset becomes the shorter side and the longer one keeps the view's proportions, rounded
// down to a multiple of 4: 1366x768 with "1080" gives 1920x1080. An unknown preference or an empty
// view returns the view's size unchanged.
std::pair<int32_t, int32_t> RdpSizing::PresetSize(std::pair<int32_t, int32_t> v, const std::string& pref) {
  int64_t n = pref == "720" ? 720 : pref == "1080" ? 1080 : pref == "1440" ? 1440 : 0;
  if (!n || v.first < 1 || v.second < 1) return v;
  if (v.first >= v.second) return {static_cast<int32_t>(n * v.first / v.second / 4 * 4), static_cast<int32_t>(n)};
  return {static_cast<int32_t>(n), static_cast<int32_t>(n * v.second / v.first / 4 * 4)};
}

std::pair<int32_t, int32_t> RdpSizing::WantedSize() const {
  return PresetSize(ViewPixels(), Prefs::GetString(ResolutionKey, ResolutionFollow));
}

std::pair<int32_t, int32_t> RdpSizing::DesktopSize() const {
  if (auto [fitted, w, h] = DeviceSize(); fitted) return {w, h};
  if (fixedSize_) return *fixedSize_;
  return WantedSize();
}

int RdpSizing::ZoomPercent() const {
  if (deviceZoom_) return *deviceZoom_;
  if (fixedZoom_) return *fixedZoom_;
  int64_t pref = Prefs::GetInt(ZoomKey, 0);
  if (pref > 0) return static_cast<int>(pref);
  return static_cast<int>(std::lround(ways_.pixelRatio() * 100));
}

void RdpSizing::SetZoom(bool set, int32_t percent) {
  std::optional<int32_t> z = set ? std::optional(percent) : std::nullopt;
  if (z == fixedZoom_) return;
  fixedZoom_ = z;
  // Resize compares only the size, so without this a change of zoom alone would not be sent.
  Forget();
  Resize(true);
}

void RdpSizing::SetFixedSize(bool set, int32_t w, int32_t h) {
  std::optional<std::pair<int32_t, int32_t>> f = set ? std::optional(std::pair{w, h}) : std::nullopt;
  if (f == fixedSize_) return;
  fixedSize_ = f;
  Resize(true);
}

void RdpSizing::FitToDevice(int32_t w, int32_t h, int32_t percent, bool native, std::function<void(PixelRect)> dirty) {
  // Both sides share one atomic value, so a reader on another thread cannot mix two fits. The
  // unsigned cast keeps the height out of the width's half.
  deviceFit_ = static_cast<int64_t>(w) << 32 | static_cast<uint32_t>(h);
  deviceZoom_ = native ? 100 : percent;
  ways_.watchFrames(std::move(dirty));
  Forget();
  Resize(true);
}

void RdpSizing::EndDeviceFit() {
  ways_.watchFrames(nullptr);
  // The exchange tells whether a fit was set; without one there is no size to restore and no
  // request is made.
  if (!deviceFit_.exchange(0)) return;
  deviceZoom_.reset();
  Forget();
  Resize(true);
}

std::tuple<bool, int32_t, int32_t> RdpSizing::DeviceSize() const {
  const int64_t fit = deviceFit_.load();
  return {fit != 0, static_cast<int32_t>(fit >> 32), static_cast<int32_t>(fit & 0xffffffff)};
}

// Within 4 s of a state change, 1920x1080 to 1920x1050 is skipped, while 1920x1040 or any new
// width is sent.
bool RdpSizing::SkipResize(std::pair<int32_t, int32_t> size, std::pair<int32_t, int32_t> last, int64_t sinceStateMs) {
  return size.first == last.first && std::abs(size.second - last.second) <= 32 && sinceStateMs < 4000;
}

void RdpSizing::Resize(bool force) {
  // Nothing is recorded in lastSent_ here, so the size still counts as unsent once the session is
  // live.
  if (!ways_.live()) return;
  if (!force && Prefs::GetString(ResolutionKey, ResolutionFollow) != ResolutionFollow && !fixedSize_) return;
  auto size = DesktopSize();
  if (size == lastSent_) return;
  if (!force && SkipResize(size, lastSent_, ways_.sinceStateMs())) return;
  lastSent_ = size;
  int32_t scale = ZoomPercent();
  if (ways_.multiMonitor()) return;  // the monitor layout stays as connected
  ways_.resize(size.first, size.second, scale);
  Base::App::Log("RDP resize " + std::to_string(size.first) + "x" + std::to_string(size.second) + " @" +
                 std::to_string(scale));
}

}  // namespace Pylonar::Rdp
