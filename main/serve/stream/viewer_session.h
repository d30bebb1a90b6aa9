// One running viewer session of a link stream: negotiation, the encoder, intake, the sender,
// the monitor, sound, the control messages and clean-up. Private to the stream library; the
// process-wide hook that runs sessions is LinkStream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "main/serve/stream/host_stats.h"
#include "main/serve/stream/lane_host.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/long_term_slots.h"
#include "main/serve/stream/rate_control.h"
#include "main/serve/stream/rfi_map.h"
#include "main/serve/stream/session_console.h"
#include "main/serve/stream/session_game.h"
#include "main/serve/stream/session_pipe.h"
#include "main/serve/stream/session_pointer.h"
#include "main/serve/stream/session_sound.h"
#include "main/serve/stream/session_tap.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "platform/cancel.h"
#include "platform/clock.h"
#include "main/link/rtc_peer.h"
#include "main/link/udp/raw_video.h"

namespace Pylonar::Companion {

// What the session's files share: names, flags and small helpers.
namespace StreamSupport {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
using Json = nlohmann::json;
using N = ScreenStreamNative;
using Base::Lang;

inline constexpr uint32_t FlagPushed = 0x8, FlagChroma444 = 0x10, FlagIntraRefresh = 0x20, FlagAdaptive = 0x40,
                   FlagLongGop = 0x80, FlagLtr = 0x100, FlagSpeed = 0x200, FlagQuality = 0x400, FlagHigh = 0x800,
                   FlagRfi = 0x4000;

inline void Log(const std::string& line) { Base::App::Log("Link stream: " + line); }

inline int64_t Now() { return Sys::TickMs(); }

template <typename T>
T Get(const Json& j, const char* key, T def) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (it->is_boolean()) return it->get<bool>();
      if (it->is_number()) return it->get<double>() != 0;
      return def;
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (!it->is_number()) return def;
      const double v = it->get<double>();
      if (v != v) return def;
      const double lo = static_cast<double>(std::numeric_limits<T>::lowest()),
                   hi = static_cast<double>(std::numeric_limits<T>::max());
      return static_cast<T>(std::clamp(v, lo, hi));
    } else {
      return it->is_string() ? it->get<std::string>() : def;
    }
  } catch (...) {
    return def;
  }
}

inline bool ExplicitFalse(const Json& j, const char* key) { return Base::JsonFields::FoundFlag(j, key) == false; }

inline std::string RandomHex(size_t n) {
  std::vector<uint8_t> b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return Link::PylonarLink::ToHex(b.data(), b.size());
}

inline void SendError(Link::PylonarLink::Channel& ch, const char* code, const std::string& text) {
  namespace P = StreamProtocol;
  Json e = {{P::Type, P::Error}, {P::Message, text}};
  if (code != nullptr) e[P::Code] = code;
  try {
    Link::PylonarLink::SendJson(ch, e);
  } catch (...) {
  }
}

// A one-shot event.
class DoneEvent {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> hold(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(int64_t ms) {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The physical monitors of the last session that streamed without a virtual display: `seen`
// when it lists any (kept for later sessions), otherwise the ones kept; an array.
Json KnownMonitors(const Json& seen);

}  // namespace StreamSupport

// ---------------------------------------------------------------------------------------------
// One running viewer session.
class ViewerSession {
 public:
  using Json = nlohmann::json;
  using N = ScreenStreamNative;

  ViewerSession(LinkStream::ChannelPtr channel, const Json& request, StreamNeighbours n)
      : channel_(std::move(channel)), request_(request), n_(std::move(n)) {}

  void Run();

  // ---- the encoder's callbacks ----
  static void OnFrameFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
    auto* self = static_cast<ViewerSession*>(user);
    std::lock_guard<std::mutex> hold(self->frameLock_);
    try {
      self->Intake(data, static_cast<int32_t>(length), flags, stamp);
    } catch (...) {
    }
  }
  static void OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t w,
                          int32_t h, int32_t hx, int32_t hy) {
    try {
      static_cast<ViewerSession*>(user)->pointer_.Moved(x, y, visible, pixels, w, h, hx, hy);
    } catch (...) {
    }
  }

 private:
  // Negotiation and start.
  bool Negotiate();
  bool StartEncoder();
  void SendReady();
  // The running session: intake, sending, the monitor and sound.
  void Intake(const uint8_t* data, int32_t n, int32_t f, int64_t t);
  void MarkLongTermSlot(int32_t flags, int64_t id);
  void SendLoop();
  void MonitorLoop();
  // One monitor period's GPU scaling of a virtual display: a GPU that stays busy while the
  // stream falls short of its frame rate gets a smaller display, a calm one the size back.
  void GpuScale(int32_t frames, bool congestion);
  static constexpr const char* GpuReason = "gpu";
  void ControlLoop();
  friend struct ViewerControl;
  void Dispatch(const Json& m);
  void StatsReport(const Json& m);
  void KeyFrameRequest();
  void Invalidation(const Json& m);
  void ProbeRequest(const Json& m);
  void UdpAddresses(const Json& m);
  void Touch(const Json& m);
  void ReleaseHeld();
  void ResizeRequest(const Json& m);
  ViewRect ScreenRect() {
    return n_.screen ? n_.screen() : ViewRect{capture_.x, capture_.y, capture_.width, capture_.height};
  }
  ViewerInput& Input();
  void Cleanup();

  // Helpers.
  void Reply(const Json& m);
  void SendJson(const Json& m) { Link::PylonarLink::SendJson(*channel_, m); }
  // The desktop rectangle the picture shows (the captured window's, else the capture's).
  ViewRect PictureView();
  std::pair<int, int> MapPoint(const Json& m);
  bool DatagramPathLive(std::shared_ptr<Link::RtcPeer::MessagePipe>* pipe);
  int32_t EncoderKbps() {
    std::lock_guard<std::mutex> hold(rateLock_);
    return rate_.EncoderKbps();
  }
  template <typename F>
  void WithEncoder(F f) {
    std::lock_guard<std::mutex> hold(encoderLock_);
    if (encoder_ != nullptr) f(encoder_.load());
  }
  // True when what follows `sent` bytes may go now: pacing is off, it is less than 0.5 ms
  // early at `rate`, or the queue grew past what pacing lets wait (pacing then ends).
  bool PaceDue(double sent, double rate, double start, bool& pacing);
  void PaceWait(double sent, double rate, double start, bool& pacing);
  double ElapsedMs() const {
    return double(Sys::MeasureNs() - stopwatch_) / 1e6;
  }

  LinkStream::ChannelPtr channel_;
  Json request_;
  StreamNeighbours n_;
  StreamQueues queues_;
  int64_t stopwatch_ = Sys::MeasureNs();
  int64_t begun_ = StreamSupport::Now();

  // Encoder.
  std::atomic<void*> encoder_{nullptr};
  std::mutex encoderLock_, frameLock_, refLock_, rateLock_, inputLock_, seqLock_;
  RateControl rate_;  // under rateLock_
  // What the request and the encoder settled on.
  struct Setup {
    uint32_t flags = 0;
    bool useHevc = false, useAv1 = false, possible444 = false, in444 = false;
    int32_t maxHeight = 0;
    int64_t pixelRate = 0;
    int32_t width = 0, height = 0, target = 0, monitorNumber = 0;
    // The virtual display's size the viewer asked for, and the one set last.
    int32_t displayW = 0, displayH = 0;
    bool internalOnly = false;
    std::string token;
  } setup_;
  N::Rect capture_;

  // Intake state (frameLock_; the long-term slots under refLock_).
  struct Intake {
    int32_t frameW = 0, frameH = 0;
    bool hdr = false, c444 = false, formatAnnounced = true, keySinceFormat = false, congested = false,
         dropUntilKey = false;
    uint8_t generation = 0;
    int64_t lastCutAt = -100000;
    LongTermSlots ltr;
  } intake_;
  std::atomic<int64_t> queuedBytes_{0};
  std::atomic<bool> paused_{false}, stopped_{false}, goodbye_{false}, sleepAfter_{false}, pauseGame_{false};

  // Counters, read and reset by the monitor.
  struct Counters {
    std::atomic<int32_t> framesIn{0}, dropped{0}, cuts{0}, keyFrames{0}, bigFrames{0}, skipped{0};
    std::atomic<int64_t> keyBytes{0}, sentBytes{0}, datagramBytes{0}, ltrRecoveries{0}, droppedTotal{0};
    std::atomic<int64_t> lastBigOrKeyAt{-100000}, lastMessageAt{0}, lastKeyRequest{-100000}, lastInvalidated{-1},
        lastSentSeq{-1};
    std::atomic<bool> reportsArrive{false}, gotFrame{false};
    std::atomic<int32_t> probing{0};
    std::atomic<int64_t> probeId{0};
  } counters_;
  RfiMap rfi_;
  HostLatency latency_;

  // Paths.
  std::shared_ptr<Link::RawVideo> raw_;
  std::shared_ptr<LaneHost> lanes_;
  // Sends the host's public endpoint while the raw path lives (goes before it).
  boost::signals2::scoped_connection publicEndpoint_;
  SessionPipe pipe_{[this] { WithEncoder([](void* s) { N::qvs_keyframe(s); }); }};
  bool datagramPath_ = false;  // the sender's

  // The host's pointer.
  SessionPointer pointer_{{&queues_, [this] { return capture_; }, [this] { return lanes_; }, [this] { return Tap(); },
                           [this](const Json& m) { SendJson(m); }}};

  // Input: the routing of keys, buttons and moves, and the held ones.
  std::once_flag inputOnce_;
  std::unique_ptr<ViewerInput> input_;
  bool touchUsed_ = false, penUsed_ = false;

  // The windows of a streamed program.
  std::unique_ptr<SessionWindows> windows_;
  // The shared clipboard, when the viewer asked for it and this PC has one.
  std::unique_ptr<SessionClipboard> clipboard_;
  // The keep-awake hold is taken while the session streams.
  static constexpr const char* KeepAwakeName = "link stream";
  bool awake_ = false;
  std::shared_ptr<void> sideTasks_;
  StreamNeighbours::TextProbeFn textProbe_;
  // The game host's part.
  SessionGame game_{n_.game, this};
  // The capture beyond the first encoder session (the secure desktop's pictures).
  std::unique_ptr<SessionCapture> switches_;
  // The GPU scaling's load reader and the display's size at step 0 (the monitor thread's).
  bool gpuOpened_ = false;
  std::unique_ptr<GpuLoad> gpuLoad_;
  int32_t gpuDeviceW_ = 0, gpuDeviceH_ = 0;
  void OpenCapture();
  // The console moved onto the screen for this session, or the notices why it was not.
  SessionConsole console_{n_};
  // False once the session ended; shared with what outlives it.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // The watching tap.
  std::shared_ptr<StreamTap> Tap() const { return tap_.Get(); }
  void OpenTap();
  SessionTap tap_{n_};

  // Threads.
  Sys::CancelSource cancel_;
  std::thread sender_, monitor_;
  // The sound, with its own thread.
  SessionSound sound_{{&queues_, [this](const Json& m) { Reply(m); }, [this] { return Tap(); }, &paused_, &cancel_}};
  std::vector<std::thread> side_;
  std::mutex sideLock_;
};

}  // namespace Pylonar::Companion
