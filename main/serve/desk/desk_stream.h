// The screen stream a device watches (its start with the request's size, rate and bit rate, its
// rate report every two seconds, the pointer on the rectangle it shows) and the extended monitor
// made for the device, which is streamed while it lives. One for each desk; its own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/desk/desk_record.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class DeskStream : public std::enable_shared_from_this<DeskStream> {
 public:
  using Json = nlohmann::json;
  static constexpr int Fps = 60, Kbps = 20'000;
  static constexpr int ExtendedScaleMin = 100, ExtendedScaleMax = 200, ExtendedKbpsMin = 2000, ExtendedKbpsMax = 60'000;
  static constexpr int64_t RatePeriodMs = 2000;

  // `deviceId` owns the extended monitors made for it.
  DeskStream(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, std::string deviceName, std::string deviceId);

  // A stream of `target` as the request `m` asks (the one before ends first); the device hears
  // its port and token, or the error.
  void Start(const Json& m, const MonitorRect& target);
  void Stop();
  void SetBitrate(int kbps);
  void KeyFrame();
  // The pointer at a point of the streamed rectangle (0..1 each way).
  void Pointer(const Json& m);

  // An extended monitor of the request's size and scale, made off the UI thread; a creation
  // that ends after a newer request, a close, or once `wanted` says no is thrown away. The
  // same request again streams the display there is.
  void OpenExtended(const Json& m, std::function<bool()> wanted);
  // Removes the extended monitor and ends its stream.
  void CloseExtended();
  bool ExtendedOpen() const;
  // No stream or display after this.
  void Close();

 private:
  void Ended(const std::shared_ptr<ScreenStream>& stream);
  void ReportRate(const std::shared_ptr<ScreenStream>& stream);
  std::shared_ptr<ScreenStream> Current() const;

  const DeviceDeskNeighboursPtr n_;
  const DeskSendFn send_;
  const std::string deviceName_;
  const std::string deviceId_;
  std::atomic<bool> closed_{false};

  mutable std::mutex lock_;
  // The stream, the rectangle it shows, and its rate report.
  std::shared_ptr<ScreenStream> stream_;
  MonitorRect rect_;
  uint64_t lastBytes_ = 0;
  std::unique_ptr<Sys::Timer> rateTimer_;
  // The extended monitor, the request it was made for (width, height, scale), and the
  // generation of requests.
  std::shared_ptr<ExtendedScreen> extended_;
  std::array<int, 3> extendedAsked_{0, 0, 0};
  std::atomic<uint64_t> extendedGeneration_{0};
};

}  // namespace Pylonar::Companion
