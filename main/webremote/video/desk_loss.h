// The game frames' loss adaptation of a browser desk: the session browser's loss reports (alone
// or in a ping) set the parity share of its datagrams and may cut the rate; a friend's heavy
// loss cuts the one encode's rate and holds the pacing as well; a frame that failed asks for a
// recovery. Nothing counts outside game mode.
//
// Threads: reports come from the input thread and the friends' channels, the parity is read by
// the send thread, the hold by the pacing tick.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "main/webremote/video/video_rules.h"

namespace Pylonar::Web {

class DeskLoss {
 public:
  struct Parts {
    std::function<bool()> gameMode;
    std::function<void()> recover;
    // Cuts the running stream's rate for report `r`; nothing without a stream.
    std::function<void(const Video::LossReport& r)> cutRate;
  };

  explicit DeskLoss(Parts parts) : p_(std::move(parts)) {}

  // The three counters of a loss report (datagrams expected, lost, frames failed); none when
  // it is not an object.
  static std::optional<Video::LossReport> Read(const nlohmann::json& report);
  // A loss report of the session's browser.
  void Report(const nlohmann::json& report);
  // A friend's loss report on its own datagrams, whose parity the friend's lane keeps: an
  // unrepaired frame asks for recovery, and `cut` (its heavy loss) cuts the rate of the one
  // encode.
  void FriendLoss(const Video::LossReport& r, bool cut);
  bool RecentlyCut(int64_t now);
  int32_t Parity();

 private:
  void After(const Video::LossReport& r, bool cut);

  Parts p_;
  std::mutex mu_;
  Video::LossAdapter adapter_;
};

}  // namespace Pylonar::Web
