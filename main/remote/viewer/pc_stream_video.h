// The paths a stream's pictures may take besides the link itself: the raw UDP path the host
// offers (with the public end point STUN finds, the host's own public address, and an ICMP
// echo that keeps a quiet path to a private address open) and the WebRTC video channel the
// host's token names. Their datagrams are rebuilt into frames by one VideoAssembler, whose
// losses ask the host to invalidate (with loss recovery) or for a key frame. A watch thread
// follows which path carries the video, and asks for a key frame when it changes or when no
// video came within NoUnitMs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/link.h"
#include "main/link/rtc_peer.h"
#include "main/remote/viewer/pc_stream_hooks.h"
#include "main/remote/viewer/pc_stream_meter.h"
#include "main/remote/viewer/pc_stream_outbox.h"
#include "main/remote/viewer/pc_stream_attempt.h"
#include "main/remote/viewer/pc_stream_units.h"

namespace Pylonar::Link {
class VideoAssembler;
class RawVideoClient;
}  // namespace Pylonar::Link

namespace Pylonar::Companion {

class VideoPaths {
 public:
  static constexpr int64_t NoUnitMs = 2000;
  static constexpr int64_t WatchMs = 20;
  static constexpr int64_t RtcOpenMs = 5000;
  // A UDP path to a private address that is quiet this long gets an ICMP echo every as long.
  static constexpr int64_t KeepAliveMs = 1000;
  static constexpr int EchoWaitMs = 500;
  static constexpr const char* RawTag = "udp";
  static constexpr const char* RtcTag = "webrtc";

  // `soundStats`: the sound player's line for the path's log.
  VideoPaths(const PcStreamHooks& hooks, const StreamAttempt& status, StreamOutbox& outbox, StreamUnits& units,
             StreamMeter& meter, std::function<std::string()> soundStats);
  ~VideoPaths();
  VideoPaths(const VideoPaths&) = delete;
  VideoPaths& operator=(const VideoPaths&) = delete;

  // The paths the acceptance offers over `channel`, and the lanes with the UDP path.
  void SetUp(const nlohmann::json& acceptance, const Link::PylonarLink::ChannelPtr& channel);
  // The host's own public address: one more place to reach it.
  void AddCandidate(const nlohmann::json& m);
  // The last frame the host sent, from its stats.
  void NoteSent(int64_t frame);
  // The assembler's and the UDP path's numbers for the status report, with `kbps`.
  void AddStats(nlohmann::json& m, int32_t kbps);
  // RawTag, RtcTag, or empty while video comes on the channel.
  std::string VideoPath() const;
  void Close();
  void Join();

 private:
  void OnDatagram(const std::vector<uint8_t>& d, std::atomic<int64_t>& counter);
  void Watch(std::shared_ptr<Link::VideoAssembler> assembler);
  void OpenRtc(Link::RtcPeer* peer, std::string token, std::shared_ptr<Link::VideoAssembler> assembler);
  void KeepAlive(std::shared_ptr<Link::RawVideoClient> raw);

  const PcStreamHooks& hooks_;
  const StreamAttempt& attempt_;
  StreamOutbox& outbox_;
  StreamUnits& units_;
  StreamMeter& meter_;
  std::function<std::string()> soundStats_;

  // Under lock_. The assembler delivers its frames under its own lock: it is never called with
  // lock_ held, save from its own loss report.
  mutable std::recursive_mutex lock_;
  std::shared_ptr<Link::VideoAssembler> assembler_;
  std::shared_ptr<Link::RawVideoClient> raw_;
  Link::RtcPeer::PipePtr rtcVideo_;
  std::optional<std::string> videoPath_;
  std::atomic<int64_t> lastRawDatagram_{0}, rawBytes_{0}, rtcBytes_{0};

  std::thread watch_, rtcOpener_, keepAlive_;
};

}  // namespace Pylonar::Companion
