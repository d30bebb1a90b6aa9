#include "main/remote/viewer/pc_stream_meter.h"

#include <chrono>

#include "main/remote/viewer/pc_stream_client_shared.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

StreamMeter::StreamMeter(const PcStreamHooks& hooks, const StreamAttempt& status, StreamOutbox& outbox,
                         VideoStats videoStats, std::function<int64_t()> pictures,
                         std::function<void(const std::string&)> lost)
    : hooks_(hooks),
      attempt_(status),
      outbox_(outbox),
      videoStats_(std::move(videoStats)),
      pictures_(std::move(pictures)),
      lost_(std::move(lost)) {}

StreamMeter::~StreamMeter() { Join(); }

void StreamMeter::Begin() {
  lastReceive_ = hooks_.Now();
  lastStatsAt_ = hooks_.Now();
}

void StreamMeter::Received() { lastReceive_ = hooks_.Now(); }

void StreamMeter::Tick() {
  if (!attempt_.Live()) return;
  ++ticks_;
  const int64_t unixMs = Sys::UnixMs();
  if (outbox_.LanesOpen() && ticks_ % 2 == 0) outbox_.Send(Json{{P::Type, P::Ping}, {P::Echo, unixMs}});
  Json status = {{P::Type, P::StatsReport}, {P::Echo, unixMs}, {P::RoundTrip, rtt_.load()}};
  if (videoStats_) videoStats_(status, kbps_.load());
  outbox_.Send(status);
  const int64_t now = hooks_.Now();
  if (now - lastStatsAt_ >= 1000) {
    const int64_t pictures = pictures_ ? pictures_() : 0;
    const int64_t elapsed = now - lastStatsAt_;
    fps_ = static_cast<int32_t>(std::max<int64_t>(0, (pictures - lastPictures_) * 1000 / elapsed));
    kbps_ = static_cast<int32_t>(bytesIn_.exchange(0) * 8 / elapsed);
    lastPictures_ = pictures;
    lastStatsAt_ = now;
    hooks_.RaiseChanged();
  }
  if (now - lastReceive_ > NoDataMs) lost_(Lang::Tr("그 PC에서 데이터가 오지 않습니다."));
}

void StreamMeter::StartLoop() {
  loop_ = std::thread([this] {
    Name("stream-tick");
    while (attempt_.Live()) {
      for (int i = 0; i < TickMs / 50 && attempt_.Live(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Tick();
    }
  });
}

void StreamMeter::Join() { StreamClientDetail::Join(loop_); }

}  // namespace Pylonar::Companion
