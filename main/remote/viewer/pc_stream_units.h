// The video units of a stream on their way to the view's sink or the decoder: units rebuilt
// from the link's chunks (at most MaxUnit bytes; a longer one is skipped and a key frame asked
// for), and frames rebuilt from datagrams under their epoch: those of another epoch are held
// from a key frame on until the host announces it, then replayed. Frames the host marks are
// acknowledged when it offered loss recovery.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "main/remote/viewer/pc_stream_hooks.h"
#include "main/remote/viewer/pc_stream_meter.h"
#include "main/remote/viewer/pc_stream_outbox.h"
#include "main/remote/viewer/stream_decoder.h"

namespace Pylonar::Companion {

class StreamUnits {
 public:
  static constexpr size_t MaxUnit = 8388608;
  static constexpr size_t MaxPending = 120;

  // `decoder`: the client's decoder once made (units go there when the sink does not take them).
  StreamUnits(const PcStreamHooks& hooks, StreamOutbox& outbox, StreamMeter& meter,
              std::function<StreamDecoder*()> decoder);

  // One link chunk of a unit, its header first (receive loop only).
  void AddPiece(const uint8_t* data, size_t n);
  // A frame rebuilt from datagrams.
  void OnFrame(const std::vector<uint8_t>& data, int64_t id, bool key, int32_t epoch, int32_t flags, int64_t stamp);
  // The epoch the host announced with a new picture format.
  void SwitchEpoch(int32_t epoch);
  void SetLossRecovery(bool on);
  bool LossRecovery() const;
  // Whether any unit arrived yet.
  bool Seen() const;
  int32_t Epoch() const;
  size_t PendingFrames() const;

 private:
  void Deliver(const std::vector<uint8_t>& unit, bool key, int64_t stamp);

  const PcStreamHooks& hooks_;
  StreamOutbox& outbox_;
  StreamMeter& meter_;
  std::function<StreamDecoder*()> decoder_;

  // The unit being put together from link chunks (receive loop only).
  std::vector<uint8_t> unitBuffer_;
  bool skipping_ = false;

  // The rest under lock_.
  mutable std::recursive_mutex lock_;
  bool ackFrames_ = false;
  bool firstUnitSeen_ = false;
  int32_t epoch_ = -1;
  struct Held {
    std::vector<uint8_t> Data;
    int64_t Stamp = 0;
    int32_t Epoch = 0;
    bool Key = false;
  };
  std::vector<Held> pending_;
  size_t pendingBytes_ = 0;
  bool pendingHasKey_ = false;
};

}  // namespace Pylonar::Companion
