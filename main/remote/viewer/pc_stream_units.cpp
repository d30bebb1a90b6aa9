#include "main/remote/viewer/pc_stream_units.h"

#include "main/remote/viewer/pc_stream_client_shared.h"

namespace Pylonar::Companion {

StreamUnits::StreamUnits(const PcStreamHooks& hooks, StreamOutbox& outbox, StreamMeter& meter,
                         std::function<StreamDecoder*()> decoder)
    : hooks_(hooks), outbox_(outbox), meter_(meter), decoder_(std::move(decoder)) {
  unitBuffer_.reserve(262144);
}

void StreamUnits::AddPiece(const uint8_t* d, size_t n) {
  const bool last = (d[0] & P::ChunkLast) != 0;
  if (skipping_) {
    if (last) {
      skipping_ = false;
      outbox_.RequestKeyFrame();
    }
    return;
  }
  unitBuffer_.insert(unitBuffer_.end(), d + P::ChunkHeader, d + n);
  if (unitBuffer_.size() > MaxUnit) {
    unitBuffer_.clear();
    if (last)
      outbox_.RequestKeyFrame();
    else
      skipping_ = true;
    return;
  }
  if (!last) return;
  uint64_t stamp = 0;
  for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | d[i];
  std::vector<uint8_t> unit(unitBuffer_.begin(), unitBuffer_.end());
  unitBuffer_.clear();
  Deliver(unit, (d[0] & P::ChunkKey) != 0, static_cast<int64_t>(stamp));
}

void StreamUnits::Deliver(const std::vector<uint8_t>& unit, bool key, int64_t stamp) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  firstUnitSeen_ = true;
  if (hooks_.FrameSink && hooks_.FrameSink(unit, key, stamp)) return;
  if (auto* d = decoder_()) d->Push(unit, key, stamp);
}

void StreamUnits::OnFrame(const std::vector<uint8_t>& data, int64_t id, bool key, int32_t epoch, int32_t flags,
                          int64_t stamp) {
  meter_.Received();
  bool ack = false;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (epoch_ == -1) epoch_ = epoch;
    if (epoch != epoch_) {
      if (key) pendingHasKey_ = true;
      if (!pending_.empty() && pending_.front().Epoch != epoch) {
        pending_.clear();
        pendingBytes_ = 0;
      }
      if ((!pending_.empty() || key) && pending_.size() < MaxPending && pendingBytes_ + data.size() < MaxUnit + 1) {
        pending_.push_back(Held{data, stamp, epoch, key});
        pendingBytes_ += data.size();
      }
      return;
    }
    ack = (flags & 0x2) != 0 && ackFrames_;
  }
  Deliver(data, key, stamp);
  if (ack) outbox_.Send(Json{{P::Type, P::ReferenceAck}, {P::Frame, id}});
}

void StreamUnits::SwitchEpoch(int32_t epoch) {
  bool replayed = false, hadKey = false;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    epoch_ = epoch;
    if (!pending_.empty() && pending_.front().Epoch == epoch && pending_.front().Key && decoder_()) {
      Log("replaying " + std::to_string(pending_.size()) + " held frames");
      for (const auto& f : pending_) Deliver(f.Data, f.Key, f.Stamp);
      replayed = true;
    }
    pending_.clear();
    pendingBytes_ = 0;
    hadKey = pendingHasKey_;
    pendingHasKey_ = false;
  }
  if (!replayed && hadKey) outbox_.RequestKeyFrame();
}

void StreamUnits::SetLossRecovery(bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ackFrames_ = on;
}

bool StreamUnits::LossRecovery() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return ackFrames_;
}

bool StreamUnits::Seen() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return firstUnitSeen_;
}

int32_t StreamUnits::Epoch() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return epoch_;
}

size_t StreamUnits::PendingFrames() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return pending_.size();
}

}  // namespace Pylonar::Companion
