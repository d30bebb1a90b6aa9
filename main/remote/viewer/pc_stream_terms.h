// The terms of a running stream: the route of its channel, what the viewer asked (bit rate,
// frame rate) and what the host accepted (picture size, codec, monitors, the input and the
// clipboard it takes), with the picture size it changed to since. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class StreamTerms {
 public:
  // The host's acceptance as read.
  struct Acceptance {
    int32_t Width = 0, Height = 0, MaxFps = 120;
    size_t Monitors = 0;
    bool Pads = false, ExtraButtons = false, Clipboard = false, AllMonitors = false;
    std::string Codec;
  };
  // Throws on a field of another JSON kind.
  static Acceptance Read(const nlohmann::json& acceptance);
  // A picture size the viewer takes: 2..8192 each way.
  static bool SizeFits(int32_t width, int32_t height);

  void SetRoute(const std::string& route);
  void Ask(int32_t kbps, int32_t fps);
  void SetBitrate(int32_t kbps) { bitrate_ = kbps; }
  void Take(const Acceptance& a);
  void SetSize(int32_t width, int32_t height);

  // The link route of the channel (the link's route texts), empty before it opened.
  std::string Route() const;
  std::string Codec() const;
  int32_t Width() const { return width_.load(); }
  int32_t Height() const { return height_.load(); }
  int32_t Bitrate() const { return bitrate_.load(); }
  int32_t StartFps() const { return startFps_.load(); }
  // From the host's acceptance.
  int32_t MaxFps() const { return maxFps_.load(); }
  int32_t MonitorCount() const { return monitorCount_.load(); }
  bool AllMonitorsOffered() const { return allMonitors_.load(); }
  bool ExtraButtonsOk() const { return extraButtons_.load(); }
  bool ClipboardOk() const { return clipboardOk_.load(); }
  bool PadsOk() const { return padsOk_.load(); }

 private:
  mutable std::mutex textLock_;
  std::string route_, codec_;
  std::atomic<int32_t> width_{0}, height_{0}, bitrate_{0}, startFps_{0};
  std::atomic<int32_t> maxFps_{120}, monitorCount_{0};
  std::atomic<bool> allMonitors_{false}, extraButtons_{false}, padsOk_{false}, clipboardOk_{false};
};

}  // namespace Pylonar::Companion
