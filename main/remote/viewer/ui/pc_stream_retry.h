// A stream view's reconnects: after a broken attempt the view connects again after 1, 3 and
// 7 s, and no more; a stream that ran for 10 s starts the count again, and an attempt that
// broke before its picture ran is tried again only when the view started it itself. UI
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "main/kit/ui_timer.h"

namespace Pylonar::Companion {

class PcStreamRetry {
 public:
  static constexpr int Delays[3] = {1, 3, 7};
  static constexpr int64_t StreamUpResetMs = 9999;

  // `due`: whether the attempt `generation` is still the view's and ended; `reconnect` makes
  // a new attempt and gives its generation.
  PcStreamRetry(std::string pcName, std::function<bool(uint64_t generation)> due, std::function<uint64_t()> reconnect);

  // The attempt `generation` is in `state` (0 connecting, 1 running, 2 ended), `broken` when
  // it ended by a fault; `lastState` is what the view showed before.
  void Check(uint64_t generation, int state, bool broken, int lastState);
  // The countdown line while a reconnect of the attempt `generation` waits.
  std::optional<QString> Text(uint64_t generation) const;
  // Stops a waiting reconnect; `reset` starts the count again.
  void Cancel(bool reset);
  int Count() const { return count_; }
  bool Pending() const { return timer_.Running(); }

 private:
  const std::string pcName_;
  const std::function<bool(uint64_t)> due_;
  const std::function<uint64_t()> reconnect_;
  int count_ = 0;
  UI::UiTimer timer_;
  int64_t runningSince_ = 0;
  // The attempt already handled, the one the last reconnect made, the one the timer waits for.
  uint64_t handled_ = 0, started_ = 0, waitingFor_ = 0;
};

}  // namespace Pylonar::Companion
