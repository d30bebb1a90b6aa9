// The frames view of an RDP session for a device: the session fitted to the device, the areas
// of its picture that changed sent as JPEG tiles paced by the session's byte budget, its
// pointer shapes, the device's pointer on it, and the fit kept for a while after the device
// went away (so that a device that comes back finds its size). One for each desk; its own locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "main/serve/desk/desk_record.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class DeskFrames : public std::enable_shared_from_this<DeskFrames> {
 public:
  using Json = nlohmann::json;
  static constexpr std::array<int, 8> ScaleList{100, 125, 150, 175, 200, 225, 250, 300};
  static constexpr int FitMin = 200, FitMax = 3840;
  static constexpr int QualityFloor = 35, IntervalCap = 120;
  static constexpr int64_t RestoreDelayMs = 15'000;
  static constexpr const char* NativeFit = "native";

  // `deviceId` names the device whose fit a later desk of it finds again.
  DeskFrames(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, DeskBudgetFn budget, std::string deviceName,
             std::string deviceId);

  // A device's width or height for the fit: down to a multiple of 4, within FitMin..FitMax.
  static int FitSide(int side);
  // The scale in percent: the given percent within 100..500, else the entry of ScaleList
  // nearest to scale x 75 (the first on ties).
  static int FitPercent(std::optional<int> percent, double scale);
  // One second of the loop: (quality, interval) after `sentBytes` in `elapsedMs`.
  static std::pair<int, int> Adapt(int quality, int interval, int64_t sentBytes, int64_t elapsedMs,
                                   const DeskBudget& budget);
  // RDP views fitted to a device that went away, waiting for their restore.
  static size_t PendingRestores();

  // The view the device opened in the frames mode; Setup fits it to the request's size and
  // starts the tiles.
  void Open(std::shared_ptr<DeskView> rdp);
  void Setup(const Json& m);
  bool Running() const;
  // The device's pointer on the view (RDP pointer flags); a move to a new point is echoed.
  void Pointer(uint32_t flags, int x, int y);
  // Ends the tiles and lets the view go: its fit ends now, or after RestoreDelayMs when
  // `delayed` (the device went away).
  void Stop(bool delayed);
  // No tile after this.
  void Close();

 private:
  std::shared_ptr<DeskView> View() const;
  void AddDirty(DeskRect area);
  void Step(uint64_t generation, int quality, int interval, int64_t sent, int64_t windowStart);
  void Schedule(uint64_t generation, int64_t after, int quality, int interval, int64_t sent, int64_t windowStart);
  void SendPointerShape(const DeskPointerShape& shape);
  void CancelRestore(const std::shared_ptr<DeskView>& rdp);

  const DeviceDeskNeighboursPtr n_;
  const DeskSendFn send_;
  const DeskBudgetFn budget_;
  const std::string deviceName_;
  const std::string deviceId_;
  std::atomic<bool> closed_{false};

  mutable std::mutex viewLock_;
  std::shared_ptr<DeskView> view_;
  int lastX_ = -1, lastY_ = -1;
  // A chain of timers; a new generation ends the old chain.
  mutable std::mutex loopLock_;
  uint64_t generation_ = 0;
  std::unique_ptr<Sys::Timer> timer_;
  // The area changed since the last tile.
  std::mutex dirtyLock_;
  bool dirty_ = false;
  DeskRect dirtyArea_;
};

}  // namespace Pylonar::Companion
