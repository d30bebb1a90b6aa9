// The viewer's side of one stream of another PC of the account: it asks for a stream channel
// to that PC, negotiates (start, confirmation, acceptance or refusal), then runs the session:
// control messages as JSON on the channel both ways, video units and sound as kind-2 frames.
// The session's jobs are parts of their own that callers reach directly: its state
// (StreamAttempt), the terms agreed (StreamTerms), what goes to the host (StreamOutbox, with the
// lanes), the person's input (StreamInput), the stream's controls with the host's windows and
// clipboard (StreamControls), the units on their way to the view (StreamUnits), the UDP and
// WebRTC video paths (VideoPaths), the measures and the tick (StreamMeter), and the reading of
// the host's messages (HostMessages). Units go to the presenter's sink or to the client's
// StreamDecoder, sound to its PcStreamSound.
//
// One object per attempt: once stopped, a new one is made to restart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/link/link.h"
#include "main/remote/viewer/pc_stream_controls.h"
#include "main/remote/viewer/pc_stream_hooks.h"
#include "main/remote/viewer/pc_stream_input.h"
#include "main/remote/viewer/pc_stream_messages.h"
#include "main/remote/viewer/pc_stream_meter.h"
#include "main/remote/viewer/pc_stream_outbox.h"
#include "main/remote/viewer/pc_stream_request.h"
#include "main/remote/viewer/pc_stream_sound.h"
#include "main/remote/viewer/pc_stream_attempt.h"
#include "main/remote/viewer/pc_stream_terms.h"
#include "main/remote/viewer/pc_stream_units.h"
#include "main/remote/viewer/pc_stream_video.h"
#include "main/remote/viewer/stream_decoder.h"

namespace Pylonar::Companion {

class PcStreamClient {
 public:
  using Json = nlohmann::json;
  using ChannelPtr = Link::PylonarLink::ChannelPtr;
  // The phone-link service's stream channel to the PC: waits at most `timeoutMs`; none on a
  // time-out, an exception on any other failure.
  using ChannelSource = std::function<ChannelPtr(int64_t timeoutMs, bool directFirst)>;

  static constexpr int64_t ChannelWaitMs = 25000;
  static constexpr int64_t AnswerWaitMs = 30000;
  static constexpr int64_t StopDelayMs = 300;
  static constexpr size_t RtcSendLimit = 196608;

  PcStreamClient(std::string peerName, ChannelSource source);
  ~PcStreamClient();
  PcStreamClient(const PcStreamClient&) = delete;
  PcStreamClient& operator=(const PcStreamClient&) = delete;

  // ---- filled in by the view before Start ----
  StreamChoices Choice;
  PcStreamHooks Hook;
  // Tests drive the meter's Tick themselves.
  bool RunTickLoop = true;

  // Negotiates on a thread of its own. The display size is that of a virtual display made for
  // the view (0: the stream's size).
  void Start(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t fps,
             int32_t displayWidth = 0, int32_t displayHeight = 0);
  // Sends the goodbye and stops 300 ms later without an end reason.
  void End();

  // ---- the parts ----
  StreamAttempt& Attempt() { return attempt_; }
  StreamTerms& Terms() { return terms_; }
  StreamOutbox& Outbox() { return outbox_; }
  StreamInput& Input() { return input_; }
  StreamControls& Controls() { return controls_; }
  StreamUnits& Units() { return units_; }
  VideoPaths& Video() { return video_; }
  StreamMeter& Meter() { return meter_; }
  // Made at the acceptance.
  StreamDecoder* Decoder() const { return decoder_.get(); }
  PcStreamSound* Sound() const { return sound_.get(); }

 private:
  void RunStart(const StartSizes& sizes);
  Json WaitAnswer();
  void Accept(const Json& answer);
  void Refuse(const Json& answer);
  void Stop(std::optional<std::string> reason);
  void Lost(const std::string& reason);
  void ReceiveLoop();
  void SendLoop();
  ChannelPtr Channel();
  void DisposeChannel();

  std::string peerName_;
  ChannelSource source_;
  ChannelPtr channel_;
  std::mutex channelLock_;
  int64_t startedAt_ = 0;

  StreamAttempt attempt_;
  StreamTerms terms_;
  StreamOutbox outbox_;
  StreamMeter meter_;
  StreamInput input_;
  StreamControls controls_;
  StreamUnits units_;
  VideoPaths video_;
  HostMessages messages_;
  std::unique_ptr<StreamDecoder> decoder_;
  std::unique_ptr<PcStreamSound> sound_;

  std::thread starter_, stopper_, receive_, send_;
};

}  // namespace Pylonar::Companion
