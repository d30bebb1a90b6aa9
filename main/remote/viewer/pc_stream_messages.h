// The host's control messages to the viewer, each handed to the piece or hook it is for: the
// pointer's place and shape, pop-up windows, a gamepad's rumble, the lanes' answer, stats, a
// new picture format (and epoch), the sound format, notices, the end of the stream, the host's
// public address, its window list and clipboard. A field of the wrong JSON kind throws; the
// receive loop skips that message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/remote/viewer/pc_stream_controls.h"
#include "main/remote/viewer/pc_stream_hooks.h"
#include "main/remote/viewer/pc_stream_meter.h"
#include "main/remote/viewer/pc_stream_outbox.h"
#include "main/remote/viewer/pc_stream_sound.h"
#include "main/remote/viewer/pc_stream_terms.h"
#include "main/remote/viewer/pc_stream_units.h"
#include "main/remote/viewer/pc_stream_video.h"
#include "main/remote/viewer/stream_decoder.h"

namespace Pylonar::Companion {

class HostMessages {
 public:
  static constexpr size_t MaxPointerImage = 524287;

  // What the messages reach besides the pieces: the client's decoder and sound player once
  // made, and the end of the stream with its reason.
  struct Ways {
    std::function<StreamDecoder*()> decoder;
    std::function<PcStreamSound*()> sound;
    std::function<void(const std::string&)> stop;
  };

  HostMessages(const PcStreamHooks& hooks, StreamTerms& terms, StreamOutbox& outbox, StreamUnits& units,
               VideoPaths& video, StreamMeter& meter, StreamControls& controls, Ways ways);

  void Dispatch(const nlohmann::json& m);

 private:
  void OnStats(const nlohmann::json& m);
  void OnFormat(const nlohmann::json& m);
  void OnNotice(const nlohmann::json& m);
  void OnEnd(const nlohmann::json& m);

  const PcStreamHooks& hooks_;
  StreamTerms& terms_;
  StreamOutbox& outbox_;
  StreamUnits& units_;
  VideoPaths& video_;
  StreamMeter& meter_;
  StreamControls& controls_;
  Ways ways_;
};

}  // namespace Pylonar::Companion
