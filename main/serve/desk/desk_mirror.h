// This PC's monitors as a device sees them in the monitors mode: the list with the monitor the
// device chose, and the mirror of that monitor (JPEG pictures, each sent only when it changed,
// paced by the session's byte budget). One for each desk; its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "main/serve/desk/desk_record.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class DeskMirror : public std::enable_shared_from_this<DeskMirror> {
 public:
  static constexpr int SizeMin = 320, SizeMax = 2560, SizeDefault = 1280;
  static constexpr int64_t PauseMin = 250, PauseMax = 2000;
  static constexpr int QualityCap = 60;

  // Pictures of the neighbours' screen (none: no monitors), sent with `send` within `budget`.
  DeskMirror(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, DeskBudgetFn budget, std::string deviceName);

  // The picture's size for the longest side `longest`, never larger than the monitor.
  static std::pair<int, int> PictureSize(const MonitorRect& rect, int longest);
  // The pause after a picture of `jpegBytes` at `byteBudget` bytes a second.
  static int64_t Pause(size_t jpegBytes, int byteBudget);

  // Sends the monitor list; the first time (or when the chosen one went) the primary monitor
  // is chosen.
  void SendList();
  // The device chose a monitor (an index out of range: all of them): the list again, and a
  // running mirror follows.
  void Select(int index);
  // The chosen monitor's rectangle (all monitors for -1, the primary before a choice).
  MonitorRect SelectedRect() const;

  // The mirror at `size` pixels on its longest side (restarted when it runs), and its end.
  void On(int size);
  void Off();
  bool Running() const;
  // No picture after this.
  void Close();

 private:
  void SendList(const std::vector<MonitorRect>& list);
  void Step(uint64_t generation);
  void ScheduleStep(uint64_t generation, int64_t after);

  const DeviceDeskNeighboursPtr n_;
  const DeskSendFn send_;
  const DeskBudgetFn budget_;
  const std::string deviceName_;
  // The chosen monitor's index (-1: all, -2: none chosen yet).
  std::atomic<int> selected_{-2};
  std::atomic<bool> closed_{false};

  // A chain of timers, each one picture; a new generation stops the old chain.
  mutable std::mutex lock_;
  std::atomic<uint64_t> generation_{0};
  bool on_ = false;
  int size_ = SizeDefault;
  std::pair<int, int> lastSize_{0, 0};
  std::vector<uint8_t> lastPicture_;
  int64_t pause_ = PauseMin;
  std::unique_ptr<Sys::Timer> timer_;
};

}  // namespace Pylonar::Companion
