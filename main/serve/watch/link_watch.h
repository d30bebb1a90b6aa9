// Watching a live stream from a second device of the account: the running viewer session
// publishes one feed; a device that sends a watch request on a device link of its own gets a
// watcher attached to that feed, and from then on receives the stream (or, when it asks for a
// picture of its own size and the PC can afford it, the output of a side encoder) until it
// leaves, another device takes over or the stream ends. The watcher controls nothing.
//
// Video leaves over the best path there is: the UDP video path, a WebRTC data channel, or the
// device link itself in chunks of at most 196 608 bytes behind a 9-byte header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/stream/stream_tap.h"
#include "main/link/link.h"
#include "main/link/rtc_peer.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/udp_neighbours.h"
#include "main/link/udp/watch_queue.h"
#include "platform/clock.h"

namespace Pylonar::Link::PylonarLink {
class NamedChannels;
}  // namespace Pylonar::Link::PylonarLink

namespace Pylonar::Companion {

// The message types, keys and reasons of the watch exchange; the device applications speak
// the same texts.
namespace WatchProtocol {
inline constexpr const char* Type = "type";
// Watcher to host.
inline constexpr const char* KeyFrame = "keyframe";
inline constexpr const char* Ping = "ping";
inline constexpr const char* SoundSwitch = "sound";
inline constexpr const char* OwnSize = "ownSize";
inline constexpr const char* UdpCandidates = "udpCandidates";
inline constexpr const char* Bye = "bye";
// Host to watcher.
inline constexpr const char* Refused = "watchRefused";
inline constexpr const char* Attached = "watching";
inline constexpr const char* Format = "format";
inline constexpr const char* SideState = "side";
inline constexpr const char* AudioFormat = "sound";
inline constexpr const char* Pong = "pong";
inline constexpr const char* UdpEndpoint = "udpEndpoint";
// Keys.
inline constexpr const char* Codecs = "codecs";
inline constexpr const char* Codec = "codec";
inline constexpr const char* Sound = "sound";
inline constexpr const char* SoundDatagrams = "soundDatagrams";
inline constexpr const char* Own = "own";
inline constexpr const char* Width = "width";
inline constexpr const char* Height = "height";
inline constexpr const char* Direct = "direct";
inline constexpr const char* Reason = "reason";
inline constexpr const char* Hdr = "hdr";
inline constexpr const char* Wide = "wide";
inline constexpr const char* Chroma444 = "chroma444";
inline constexpr const char* Fps = "fps";
inline constexpr const char* Kbps = "kbps";
inline constexpr const char* Side = "side";
inline constexpr const char* On = "on";
inline constexpr const char* Generation = "generation";
inline constexpr const char* Rate = "rate";
inline constexpr const char* PreSkip = "preSkip";
inline constexpr const char* Value = "value";
inline constexpr const char* LastFrame = "lastFrame";
inline constexpr const char* Token = "token";
inline constexpr const char* Udp = "udp";
inline constexpr const char* Port = "port";
inline constexpr const char* Key = "key";
inline constexpr const char* Candidates = "candidates";
inline constexpr const char* Address = "address";
inline constexpr const char* ExtraAddress = "extraAddress";
inline constexpr const char* ExtraPort = "extraPort";
// Codec names and the frames on the device link are the viewer stream's.
inline constexpr const char* H264 = StreamProtocol::H264;
inline constexpr const char* Hevc = StreamProtocol::Hevc;
inline constexpr const char* Av1 = StreamProtocol::Av1;
inline constexpr const char* Opus = StreamProtocol::OpusName;
// Refusal, bye and side-state reasons.
inline constexpr const char* SettingOff = "off";
inline constexpr const char* NothingToWatch = "noStream";
inline constexpr const char* CodecNotSupported = "codec";
inline constexpr const char* Replaced = "replaced";
inline constexpr const char* Left = "left";
inline constexpr const char* StreamEnded = "ended";
inline constexpr const char* FeedClosed = "closed";
inline constexpr const char* NotWorth = "notWorth";
inline constexpr const char* GpuBusy = "gpuBusy";
inline constexpr const char* GpuOverload = "gpuOverload";
inline constexpr const char* MainLoss = "mainLoss";
inline constexpr const char* EncoderBusy = "busy";
inline constexpr const char* Failed = "failed";
inline constexpr const char* Stopped = "stopped";
inline constexpr const char* SideEnded = "sideEnded";
inline constexpr const char* NoMore = "final";
inline constexpr uint8_t ChunkKey = StreamProtocol::ChunkKey;
inline constexpr uint8_t ChunkLast = StreamProtocol::ChunkLast;
inline constexpr uint8_t SoundChunk = StreamProtocol::ChunkSound;
inline constexpr size_t ChunkHeader = StreamProtocol::ChunkHeader;
inline constexpr uint8_t SoundDatagram = StreamProtocol::SoundDatagramMarker;
}  // namespace WatchProtocol

// The data-channel pipe as a watcher uses it.
class WatchPipe {
 public:
  virtual ~WatchPipe() = default;
  virtual bool Send(const uint8_t* data, size_t n) = 0;
  virtual int64_t Buffered() = 0;
  virtual bool IsOpen() = 0;
  virtual void Dispose() = 0;
  // Runs once when the pipe closes.
  virtual void OnClosed(std::function<void()> fn) = 0;
};
std::shared_ptr<WatchPipe> WrapDataChannel(Link::RtcPeer::PipePtr pipe);

// What watching uses of its neighbours; empty members take the real ones.
struct WatchNeighbours {
  // The side encoder of a running session (pylonar-stream's qvs_side_ family).
  std::function<void*(void* session, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                      uint32_t flags, ScreenStreamNative::FrameFn fn, void* user, std::string* error)>
      sideOpen;
  std::function<void(void*)> sideClose;
  std::function<bool(void*)> sideAlive;
  std::function<void(void*, int32_t)> sideBitrate;
  std::function<void(void*)> sideKeyframe;
  std::function<std::pair<int32_t, int32_t>(void*)> sideSize;
  // (valid, percent) of the GPU's load.
  std::function<std::pair<bool, int>()> gpuLoad;
  // Runs work off the caller's thread (the side encoder's start and close).
  std::function<void(std::function<void()>)> task;
  // Runs a function on the UI thread (the notice to the person at this PC).
  std::function<void(std::function<void()>)> post;
  Link::UdpNeighbours udp;
  bool udpOnLinkPort = true;
  // The program's table of data channels taken by key, where a watcher that may use the
  // viewer's data channel registers its token (none: no data-channel path is offered).
  std::shared_ptr<Link::PylonarLink::NamedChannels> channels;
};

class LinkWatch {
 public:
  using Json = nlohmann::json;
  using ChannelPtr = Link::PylonarLink::ChannelPtr;

  // What the stream session lends its feed.
  struct Source {
    std::function<void*()> Session;
    std::function<int32_t()> Fps;
    std::function<int32_t()> Kbps;
    uint32_t Flags = 0;
  };
  class Feed;
  class Watcher;

  // The watch setting (default on).
  static constexpr const char* WatchSetting = "linkWatch";
  static constexpr int64_t ByeWaitMs = 4000;

  // The neighbours with the stream library's side encoder for every part they leave empty.
  static WatchNeighbours WithSideEncoder(WatchNeighbours neighbours);
  static void Publish(const std::shared_ptr<Feed>& feed);
  static void Withdraw(const std::shared_ptr<Feed>& feed);
  static std::shared_ptr<Feed> Current();
  // The viewer session's tap: a feed made from the session's figures and published (its
  // watchers work with `neighbours`), and its withdrawal (StreamNeighbours::openTap and closeTap).
  static std::shared_ptr<StreamTap> OpenTap(const WatchNeighbours& neighbours, const StreamTapInfo& info);
  static void CloseTap(const std::shared_ptr<StreamTap>& tap);
  // Serves one watch request until the watcher leaves or the link fails; always true.
  static bool Handle(const ChannelPtr& link, const Json& request);
};

class LinkWatch::Feed final : public StreamTap, public std::enable_shared_from_this<LinkWatch::Feed> {
 public:
  static constexpr int64_t KeyThrottleMs = 1000;
  static constexpr int32_t SideMaxLong = 1920, SideMaxShort = 1080;
  static constexpr int32_t SideMinFps = 15, SideMaxFps = 60, SideMinKbps = 1000, SideMaxKbps = 15000;
  static constexpr int64_t NoSessionRetryMs = 4000, BusyRetryMs = 6000, NotWorthRetryMs = 10000, RetryMs = 60000;
  static constexpr int64_t Never = INT64_MAX;
  static constexpr int HarmfulFallbacks = 3;

  Feed(std::string owner, std::string codec, int32_t width, int32_t height, bool hdr, int32_t fps, int32_t kbps,
       std::function<void(bool)> keyRequest, Source source, WatchNeighbours neighbours = {});
  ~Feed() override;

  const std::string& Owner() const { return owner_; }
  // What the feed and its watchers use of the program (the side encoder's defaults filled in).
  const WatchNeighbours& Neighbours() const { return neighbours_; }
  const std::string& Codec() const { return codec_; }

  // ---- the stream session ----
  bool WantsMain() override;
  bool WantsAudio() override;
  void ForwardFrame(const uint8_t* data, size_t length, bool key, int64_t stampUs) override;
  void SetFormat(int32_t width, int32_t height, bool hdr, int32_t fps, int32_t kbps, bool chroma444) override;
  void SetAudioFormat(int32_t preSkip) override;
  void ForwardAudio(std::vector<uint8_t> packet) override;
  void SetPointer(const Json& message, bool shape) override;
  // Once per monitor tick of the main viewer's session: frames delivered, frames expected, and
  // the period's two kinds of loss.
  void Tick(int64_t delivered, int64_t expected, int64_t lossA, int64_t lossB) override;
  void Close();

  // ---- the watch handler and the watcher ----
  bool Attach(const std::shared_ptr<Watcher>& watcher);
  void Detach(const std::shared_ptr<Watcher>& watcher);
  void SetWatcherSize(const std::shared_ptr<Watcher>& watcher, bool own, int32_t width, int32_t height);
  void ResendAudio(const std::shared_ptr<Watcher>& watcher);
  void RequestKey(bool urgent);

  // The side encoder's size for a wish; `notWorth` when the wish is so close to the main size
  // (scale at least 2/3) that a second encoder is not worth it.
  struct SideSizing {
    int32_t width = 0, height = 0;
    bool notWorth = false;
  };
  static SideSizing SideSize(int32_t wantedWidth, int32_t wantedHeight, int32_t mainWidth, int32_t mainHeight);

  // Read-outs.
  bool SideActive();
  int64_t NextSideTry();
  int Fallbacks();

 private:
  static void SideFrameFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  void SideFrame(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  void StartSide();
  // `noMore`: the watcher is told that no side encoder comes again.
  void StopSide(const std::optional<std::string>& reason, bool noMore = false);
  void CloseSideLater(void* side, const std::string& why);
  Json FormatMessage(bool side, int32_t width, int32_t height);  // under the lock
  void SideState(const std::shared_ptr<Watcher>& w, bool on, int32_t width, int32_t height, const std::string& reason,
                 bool noMore = false);
  std::pair<bool, int> SampleGpu();

  std::function<void(bool)> keyRequest_;
  Source source_;
  std::string owner_, codec_;
  std::mutex lock_;
  std::shared_ptr<Watcher> watcher_;
  std::optional<Json> audioFormat_, pointerShape_, pointerPosition_;
  std::string sideReason_;
  bool gpuOpen_ = false;
  int64_t lastMainKey_ = -100000, lastSideKey_ = -100000;
  void* side_ = nullptr;
  int32_t sideWidth_ = 0, sideHeight_ = 0;
  int64_t nextSideTry_ = 0;
  int32_t width_, height_, fps_, kbps_, wantedWidth_ = 0, wantedHeight_ = 0;
  int badTicks_ = 0, fallbacks_ = 0;
  int32_t sideKbps_ = 0;
  bool hdr_, chroma444_ = false;
  bool closed_ = false, sideActive_ = false, ownSize_ = false, startPending_ = false;
  std::string lastNotWorthSent_;
  const WatchNeighbours neighbours_;
};

class LinkWatch::Watcher : public std::enable_shared_from_this<LinkWatch::Watcher> {
 public:
  static constexpr int64_t QueueBytes = 5242880;
  static constexpr int32_t QueueFrames = 120;
  static constexpr size_t MaxChunk = 196608;
  static constexpr size_t SoundDatagramBelow = 1200;
  static constexpr int64_t PipeBacklogBytes = 393216;
  static constexpr int ParityPercent = 25;
  static constexpr int64_t TakeWaitMs = 2000, StatsMs = 10000, CloseDelayMs = 3000;
  // Environment switches that keep a path out ("0" keeps it out).
  static constexpr const char* RtcVariable = "PYLONAR_WATCH_RTC";
  static constexpr const char* UdpVariable = "PYLONAR_WATCH_UDP";

  Watcher(ChannelPtr link, const Json& request, std::vector<std::string> codecs, const WatchNeighbours& neighbours = {});
  ~Watcher();

  Link::WatchQueue& Queue() { return queue_; }
  const ChannelPtr& Link() const { return link_; }
  const std::vector<std::string>& Codecs() const { return codecs_; }
  std::string Name() const;
  void SetKeyAction(std::function<void()> action);
  void KeyAction();
  void DescribeTransports(Json& message);
  void StartUdp();
  void SendUdpInfo(const Link::Endpoint4& endpoint);
  void AddCandidates(const Json& message);
  Json Pong(const Json& value);
  void OnPipe(std::shared_ptr<WatchPipe> pipe);
  // The sender thread.
  void StartSender();
  bool WaitSender(int64_t ms);
  void Run();
  void Close(const std::string& reason);
  void DisposeTransports();
  bool IsClosed() const { return closed_.load(); }
  const std::optional<std::string>& RtcToken() const { return token_; }

  std::atomic<bool> SoundWanted{false}, OwnSizeWanted{false}, SoundDatagrams{false};
  std::atomic<int32_t> WantedWidth{0}, WantedHeight{0};

 private:
  enum class Path { None, Link, Udp, Pipe };
  void SendOnLink(const std::vector<uint8_t>& frame, bool key, int64_t stamp);
  void SendSound(const std::vector<uint8_t>& packet, Path path, const std::shared_ptr<WatchPipe>& pipe);
  void EndSender();

  Link::WatchQueue queue_{QueueBytes, QueueFrames};
  ChannelPtr link_;
  std::vector<std::string> codecs_;
  std::mutex keyLock_;
  std::function<void()> keyAction_;
  std::optional<std::string> token_;
  // Where the token is registered while the watcher lasts.
  std::shared_ptr<Link::PylonarLink::NamedChannels> channels_;
  std::shared_ptr<Link::RawVideo> udp_;
  std::mutex pipeLock_;
  std::shared_ptr<WatchPipe> pipe_;
  std::atomic<int64_t> lastFrameIndex_{-1};
  std::atomic<bool> closed_{false}, transportsDisposed_{false};
  // The sender's.
  Path lastPath_ = Path::None;
  uint8_t generation_ = 0;
  uint32_t frameIndex_ = 0;
  bool dropping_ = false;
  uint16_t soundSequence_ = 0;
  std::vector<uint8_t> previousSound_;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(1048);
  std::thread sender_;
  std::mutex doneLock_;
  std::condition_variable doneCv_;
  bool senderDone_ = false, senderStarted_ = false;
  std::unique_ptr<Sys::Timer> closeTimer_;
  boost::signals2::scoped_connection udpInfo_;
};

}  // namespace Pylonar::Companion
