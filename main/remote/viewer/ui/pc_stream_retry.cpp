/*
 * Judges each state report from the view and, when a broken attempt may be tried again, waits on a
 * timer before calling reconnect_. handled_ makes an ended attempt count once however often it is
 * reported, and started_ remembers the attempt made here.
 */
#include "main/remote/viewer/ui/pc_stream_retry.h"

#include "main/base/app.h"
#include "main/base/lang.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& line) { Base::App::Log("Stream view: " + line); }
}  // namespace

PcStreamRetry::PcStreamRetry(std::string pcName, std::function<bool(uint64_t)> due, std::function<uint64_t()> reconnect)
    : pcName_(std::move(pcName)), due_(std::move(due)), reconnect_(std::move(reconnect)) {}

void PcStreamRetry::Check(uint64_t generation, int state, bool broken, int lastState) {
  const int64_t now = Sys::TickMs();
  if (state == 1 && lastState != 1) runningSince_ = now;
  if (state != 2 || !broken || handled_ == generation) return;
  if (lastState == 1) {
    // 10000 ms of running clears the count; 9999 ms does not.
    if (now - runningSince_ > StreamUpResetMs) count_ = 0;
  } else if (started_ != generation) {
    return;
  }
  if (count_ >= 3) {
    handled_ = generation;
    Log("no more reconnects to " + pcName_);
    return;
  }
  // The count before this try picks the delay: with one try spent it is 3 s, logged as "2 of 3".
  const int delay = Delays[count_];
  ++count_;
  handled_ = generation;
  waitingFor_ = generation;
  Log("reconnecting to " + pcName_ + " in " + std::to_string(delay) + " s (" + std::to_string(count_) + " of 3)");
  timer_.Start(delay * 1000LL, 0, [this] {
    timer_.Stop();
    if (!due_(waitingFor_)) return;
    started_ = reconnect_();
  });
}

std::optional<QString> PcStreamRetry::Text(uint64_t generation) const {
  if (!timer_.Running() || waitingFor_ != generation) return std::nullopt;
  return QString::fromStdString(Base::Lang::TrFormat("다시 연결하는 중… ({0}/{1})", std::to_string(count_), "3"));
}

void PcStreamRetry::Cancel(bool reset) {
  timer_.Stop();
  waitingFor_ = 0;
  if (reset) count_ = 0;
}

}  // namespace Pylonar::Companion
