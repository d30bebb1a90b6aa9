/*
 * Runs the host side of a viewer's screen stream, one at a time through `Handle`, where a newer
 * viewer takes over from an older one. A `ViewerSession` negotiates from the request, starts the
 * encoder and stays in its control loop until the link closes. Encoder, pointer and sound
 * callbacks fill `StreamQueues`, and one sender thread drains them onto UDP, a data channel or the
 * reliable channel. A monitor thread adjusts the rate from counters that the other threads leave
 * behind. `Cleanup` stops the parts in an order that lets the threads be joined before what they
 * use is released.
 */
#include "main/companion/stream/link_stream.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/rand.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/companion/stream/host_stats.h"
#include "main/companion/stream/lane_host.h"
#include "main/companion/stream/rate_control.h"
#include "main/companion/stream/rfi_map.h"
#include "main/companion/stream/screen_stream_native.h"
#include "main/companion/stream/stream_protocol.h"
#include "main/link/link_errors.h"
#include "main/link/rtc_peer.h"
#include "main/link/rtc_services.h"
#include "main/link/udp/link_probe.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/watch_queue.h"
#include "main/service_link/console_session.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
using Json = nlohmann::json;
using N = ScreenStreamNative;
using Base::Lang;

// Encoder flags used here.
constexpr uint32_t FlagPushed = 0x8, FlagChroma444 = 0x10, FlagIntraRefresh = 0x20, FlagAdaptive = 0x40,
                   FlagLongGop = 0x80, FlagLtr = 0x100, FlagSpeed = 0x200, FlagQuality = 0x400, FlagHigh = 0x800,
                   FlagRfi = 0x4000;

void Log(const std::string& line) { Base::App::Log("Link stream: " + line); }

int64_t Now() { return Sys::TickMs(); }

// Reads one value from the viewer's JSON and gives `def` instead of throwing when the key is
// missing, null or of the wrong type. A bool also accepts a number, with 0 as false. A number too
// large for the type is clamped: 1e12 read as int32_t becomes 2147483647.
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
      // NaN is the one value unequal to itself. It has to be caught before the clamp, which cannot
      // order it.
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

// True just for a literal `false`. A missing key, null or 0 does not count, so a request that
// leaves a sound field out keeps the default behaviour.
bool ExplicitFalse(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && !it->get<bool>();
}

std::string RandomHex(size_t n) {
  std::vector<uint8_t> b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return PL::ToHex(b.data(), b.size());
}

// Best effort: a failed send is swallowed, since the callers dispose the channel right afterwards
// anyway. With a null `code` the field is left out and the viewer gets the text alone.
void SendError(PL::Channel& ch, const char* code, const std::string& text) {
  Json e = {{P::Type, P::Error}, {P::Message, text}};
  if (code != nullptr) e[P::Code] = code;
  try {
    PL::SendJson(ch, e);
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
  // True once the event is set, at once if that happened before the call, and false after `ms`
  // without it. The flag stays set, so a late waiter cannot miss it.
  bool Wait(int64_t ms) {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A wait of real time that ends early when cancelled.
class Cancel {
 public:
  // False when cancelled.
  bool Sleep(int64_t ms) {
    // `wait_for` returns the predicate's value, so after `Fire` this sleep and later ones return
    // false without waiting. The thread loops use that as their end condition.
    std::unique_lock<std::mutex> hold(m_);
    return !cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return cancelled_; });
  }
  void Fire() {
    {
      std::lock_guard<std::mutex> hold(m_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }
  bool Fired() {
    std::lock_guard<std::mutex> hold(m_);
    return cancelled_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// One running viewer session.
class ViewerSession {
 public:
  // Native callbacks and the session's threads hold this object as a raw pointer, so it must stay
  // at one address until `Cleanup` has stopped them.
  ViewerSession(LinkStream::ChannelPtr channel, const Json& request, StreamNeighbours n)
      : channel_(std::move(channel)), request_(request), n_(std::move(n)) {}

  void Run();

  // ---- the encoder's callbacks ----
  static void OnFrameFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
    auto* self = static_cast<ViewerSession*>(user);
    // Held for the whole intake, so a capture switch can reset the intake state between two frames
    // but not in the middle of one. An exception is stopped here, because it must not run into the
    // native caller, and costs just this frame.
    std::lock_guard<std::mutex> hold(self->frameLock_);
    try {
      self->Intake(data, static_cast<int32_t>(length), flags, stamp);
    } catch (...) {
    }
  }
  static void OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t w,
                          int32_t h, int32_t hx, int32_t hy) {
    try {
      static_cast<ViewerSession*>(user)->Pointer(x, y, visible, pixels, w, h, hx, hy);
    } catch (...) {
    }
  }
  static void OnPcmFn(void* user, const int16_t* pcm, int32_t frames) {
    try {
      static_cast<ViewerSession*>(user)->Pcm(pcm, frames);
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
  void SoundStart();
  void SoundFormat(int32_t rate);
  void SoundLoop();
  void Pcm(const int16_t* pcm, int32_t frames);
  void Pointer(int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t w, int32_t h, int32_t hx,
               int32_t hy);
  void ControlLoop();
  void Dispatch(const Json& m);
  void StatsReport(const Json& m);
  void KeyFrameRequest();
  void Invalidation(const Json& m);
  void ProbeRequest(const Json& m);
  void UdpAddresses(const Json& m);
  void Touch(const Json& m);
  void ReleaseHeld();
  void ResizeRequest(const Json& m);
  // The area that pointer input is related to: the neighbours' screen when they supply one,
  // otherwise just the captured rectangle.
  ViewRect ScreenRect() {
    return n_.screen ? n_.screen() : ViewRect{capture_.x, capture_.y, capture_.width, capture_.height};
  }
  ViewerInput& Input();
  void Cleanup();
  void AttachPipe(Link::RtcPeer::PipePtr pipe);

  // Helpers.
  void Reply(const Json& m);
  void SendJson(const Json& m) { PL::SendJson(*channel_, m); }
  std::pair<int, int> MapPoint(const Json& m);
  bool DatagramPathLive(std::shared_ptr<Link::RtcPeer::MessagePipe>* pipe);
  // Takes `rateLock_` itself, and a std::mutex is not recursive, so it must not be called with
  // that lock held.
  int32_t EncoderKbps() {
    std::lock_guard<std::mutex> hold(rateLock_);
    return rate_.EncoderKbps();
  }
  // Runs `f` on the current encoder, or does nothing when there is none. The lock keeps a capture
  // switch or `Cleanup` from taking the encoder away during the call. `f` must not call
  // `WithEncoder` again, which would lock the same mutex twice.
  template <typename F>
  void WithEncoder(F f) {
    std::lock_guard<std::mutex> hold(encoderLock_);
    if (encoder_ != nullptr) f(encoder_.load());
  }
  void PaceWait(double sent, double rate, double start, bool& pacing);
  double ElapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopwatch_).count();
  }

  LinkStream::ChannelPtr channel_;
  Json request_;
  StreamNeighbours n_;
  StreamQueues queues_;
  std::chrono::steady_clock::time_point stopwatch_ = std::chrono::steady_clock::now();
  int64_t begun_ = Now();

  // Encoder.
  std::atomic<void*> encoder_{nullptr};
  // `frameLock_` guards the intake state, `refLock_` the long-term slots, `soundLock_` the Opus
  // encoder, and `encoderLock_` the use and replacement of `encoder_`. The intake runs inside the
  // encoder's own callback and reads the atomic pointer without `encoderLock_`.
  std::mutex encoderLock_, frameLock_, refLock_, soundLock_, rateLock_, inputLock_, seqLock_;
  RateControl rate_;  // under rateLock_
  uint32_t flags_ = 0;
  bool useHevc_ = false, useAv1_ = false, possible444_ = false, in444_ = false;
  int32_t maxHeight_ = 0;
  int64_t pixelRate_ = 0;
  int32_t width_ = 0, height_ = 0, target_ = 0, monitorNumber_ = 0;
  // The virtual display's size the viewer asked for, and the one set last.
  int32_t displayW_ = 0, displayH_ = 0;
  bool internalOnly_ = false;
  N::Rect capture_;
  std::string token_;

  // Intake state (frameLock_).
  int32_t frameW_ = 0, frameH_ = 0;
  // `formatAnnounced_` starts true because the ready message already carries the first size and
  // chroma. A later change clears it, and the next frame queues a format message.
  bool hdr_ = false, c444_ = false, formatAnnounced_ = true, keySinceFormat_ = false, congested_ = false,
       dropUntilKey_ = false;
  // Raised with each format message and sent along with datagram frames, so a frame can be matched
  // to its format. It wraps to 0 after 255.
  uint8_t generation_ = 0;
  // Far enough in the past that the first cut is not held back by the 500 ms spacing.
  int64_t lastCutAt_ = -100000;
  std::atomic<int64_t> queuedBytes_{0};
  std::atomic<bool> paused_{false}, stopped_{false}, goodbye_{false}, sleepAfter_{false};
  // The frame number in each of the encoder's two long-term reference slots, -1 for none. Recovery
  // may use a slot once the viewer has acknowledged that very frame; refilling the slot clears the
  // mark.
  int64_t ltrIds_[2] = {-1, -1};
  bool ltrAcked_[2] = {false, false};

  // Counters, read and reset by the monitor.
  std::atomic<int32_t> framesIn_{0}, dropped_{0}, cuts_{0}, keyFrames_{0}, bigFrames_{0}, skipped_{0};
  std::atomic<int64_t> keyBytes_{0}, sentBytes_{0}, datagramBytes_{0}, ltrRecoveries_{0}, droppedTotal_{0};
  std::atomic<int64_t> lastBigOrKeyAt_{-100000}, lastMessageAt_{0}, lastKeyRequest_{-100000},
      lastInvalidated_{-1}, lastSentSeq_{-1};
  std::atomic<bool> reportsArrive_{false}, gotFrame_{false};
  std::atomic<int32_t> probing_{0};
  // The start time of the newest probe. An older probe's delayed clean-up compares it with its own
  // and leaves a newer probe alone.
  std::atomic<int64_t> probeId_{0};
  RfiMap rfi_;
  HostLatency latency_;
  SoundTimes soundTimes_;

  // Paths.
  std::shared_ptr<Link::RawVideo> raw_;
  std::shared_ptr<LaneHost> lanes_;
  std::mutex pipeLock_;
  std::shared_ptr<Link::RtcPeer::MessagePipe> pipe_;
  bool datagramPath_ = false;  // the sender's
  std::atomic<bool> soundDatagrams_{false};

  // Sound.
  N::Capture capture_handle_ = nullptr;
  N::Opus opus_ = nullptr;  // soundLock_
  bool opusWanted_ = false;
  int32_t announcedRate_ = 0;

  // Cursor.
  int32_t cursorX_ = -1, cursorY_ = -1, cursorVisible_ = -1, shapeW_ = 0, shapeH_ = 0;

  // Input: the routing of keys, buttons and moves, and the held ones.
  std::once_flag inputOnce_;
  // Created on first use, so it is reached through `Input()` and not directly.
  std::unique_ptr<ViewerInput> input_;
  bool touchUsed_ = false, penUsed_ = false;

  // The windows of a streamed program.
  std::unique_ptr<SessionWindows> windows_;
  // The capture beyond the first encoder session (the secure desktop's pictures).
  std::unique_ptr<SessionCapture> switches_;
  void OpenCapture();
  void CheckRemoteSession();
  void ConsoleNotice();
  void EndConsole();

  // The console: moved for this session, a remote desktop's connection ended for it, and
  // whether this session was a remote desktop's at the start (and the viewer was told since).
  bool movedToConsole_ = false;
  // False once the session ended; shared with what outlives it.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> remoteEnded_{false};
  bool remoteAtStart_ = false;
  std::atomic<bool> remoteNoticeSent_{false};
  // The watching tap, and what its callbacks may still reach once the session ended.
  struct TapState {
    std::mutex m;
    ViewerSession* session = nullptr;  // under m
  };
  // An atomic load, because the encoder, sound, sender and monitor threads read the tap while the
  // session thread opens or closes it. The returned copy keeps the tap alive for as long as the
  // caller uses it.
  std::shared_ptr<StreamTap> Tap() { return std::atomic_load(&tap_); }
  void OpenTap();
  void CloseTap();
  std::shared_ptr<StreamTap> tap_;
  std::shared_ptr<TapState> tapState_ = std::make_shared<TapState>();

  // Threads.
  Cancel cancel_;
  std::thread sender_, monitor_, sound_;
  // The threads of bandwidth probes. They are kept until `Cleanup` joins them, since they use the
  // session's paths and encoder.
  std::vector<std::thread> side_;
  std::mutex sideLock_;
};

// ---------------------------------------------------------------------------------------------
// Process-wide state.

namespace {

// The process's one stream slot. `active`, `channel` and `done` change together under `lock`.
// `done` also serves as the owner's identity: a session clears the slot just when its own event is
// still in it.
struct Global {
  std::mutex lock;  // the stream lock
  bool active = false;
  LinkStream::ChannelPtr channel;
  std::shared_ptr<DoneEvent> done;
  bool stopping = false;
  StreamNeighbours neighbours;
  // The physical monitors of the last session that streamed without a virtual display.
  nlohmann::json monitors;
  std::atomic<int> running{0};
};

Global& G() {
  static Global g;
  return g;
}

}  // namespace

// Takes effect for sessions that start afterwards; a running one keeps the copy it was given.
void LinkStream::SetNeighbours(StreamNeighbours neighbours) {
  std::lock_guard<std::mutex> hold(G().lock);
  G().neighbours = std::move(neighbours);
}

void LinkStream::ResetForTests() {
  std::lock_guard<std::mutex> hold(G().lock);
  G().monitors = nullptr;
  G().active = false;
  G().channel = nullptr;
  G().done = nullptr;
  G().stopping = false;
}

int LinkStream::RunningSessions() { return G().running.load(); }

StreamNeighbours LinkStream::Neighbours() {
  std::lock_guard<std::mutex> hold(G().lock);
  return G().neighbours;
}

std::optional<std::string> LinkStream::CurrentViewer() {
  std::lock_guard<std::mutex> hold(G().lock);
  if (!G().active || !G().channel) return std::nullopt;
  return G().channel->PeerId();
}

bool LinkStream::Stopping() {
  std::lock_guard<std::mutex> hold(G().lock);
  return G().stopping;
}

// Returns true because the request has been answered, if only with a refusal. `Handle` returns
// false just when streaming is switched off.
bool LinkStream::Refuse(const ChannelPtr& channel) {
  Log("refused: streaming is stopping");
  SendError(*channel, P::Stopping, Lang::Tr("이 PC는 스트리밍을 끝내는 중입니다."));
  channel->Dispose();
  return true;
}

// Chooses the sentence by looking for known words in the raw error. The screen words are tried
// first, so an error that names both a display and an encoder is reported as a screen problem.
// Text without a known word is passed on unchanged.
std::string LinkStream::ExplainStartError(const std::string& error) {
  for (const char* marker : {"capture", "display", "XOpenDisplay"})
    if (error.find(marker) != std::string::npos)
      return Lang::Tr("이 PC의 화면을 읽지 못했습니다 (") + error + ")";
  if (error.find("encoder") != std::string::npos) return Lang::Tr("영상 인코더를 열지 못했습니다 (") + error + ")";
  return error;
}

std::string LinkStream::DescribeDisplay(void* session) {
  if (session == nullptr) return "(no display)";
  std::string text;
  N::qvs_refresh(session, &text, 128);
  return text;
}

std::string LinkStream::DescribeAudio(void* capture) {
  std::string name;
  int32_t reopens = 0;
  int64_t frames = 0;
  N::qva_info(capture, &name, &reopens, &frames);
  if (name.empty()) name = "(no device)";
  // Played time is counted at 48000 frames a second, so 480000 frames are shown as 10 s.
  return name + " reopened " + std::to_string(reopens) + " played " + std::to_string(frames / 48000) + " s";
}

// Runs the whole session on the calling thread and returns after it has ended. A new request
// claims the slot first and then makes the older session leave, so of several quick requests the
// last one owns the slot. False means that the request was left untouched.
bool LinkStream::Handle(const ChannelPtr& channel, const Json& request) {
  if (!Base::Prefs::GetBool(StreamingSetting, true)) return false;
  auto done = std::make_shared<DoneEvent>();
  bool wasActive = false;
  ChannelPtr old;
  std::shared_ptr<DoneEvent> oldDone;
  StreamNeighbours neighbours;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    if (G().stopping) {
      // Refuse outside the lock (it sends).
    } else {
      wasActive = G().active;
      old = G().channel;
      oldDone = G().done;
      G().active = true;
      G().channel = channel;
      G().done = done;
    }
    neighbours = G().neighbours;
    if (G().stopping) {
      return Refuse(channel);
    }
  }
  if (wasActive && old) {
    // The same device connecting again replaces its own stream without a takeover notice.
    if (old->PeerId() != channel->PeerId()) {
      Log("taken over: " + old->PeerName() + " -> " + channel->PeerName());
      auto notice = std::async(std::launch::async, [old, name = channel->PeerName()] {
        try {
          PL::SendJson(*old, Json{{P::Type, P::Notice}, {P::Kind, P::TakenOver}, {P::Name, name}});
        } catch (...) {
        }
      });
      notice.wait_for(std::chrono::milliseconds(LinkStream::TakeOverNoticeMs));
    }
    // Closing the old channel is what ends the older session: its control loop fails, it cleans
    // up, and its own `Handle` call then sets `oldDone`.
    old->Dispose();
    if (oldDone && !oldDone->Wait(LinkStream::TakeOverWaitMs)) {
      Log("the earlier session did not end in time");
      {
        std::lock_guard<std::mutex> hold(G().lock);
        // The earlier session is still running, so the slot goes back to it, unless another
        // request has claimed the slot in the meantime.
        if (G().active && G().done == done) {
          G().active = wasActive;
          G().channel = old;
          G().done = oldDone;
        }
      }
      SendError(*channel, P::Busy, Lang::Tr("다른 기기의 스트림이 아직 끝나지 않았습니다."));
      channel->Dispose();
      // A later request may already be waiting for this event, so it has to be set on the refused
      // path too.
      done->Set();
      return true;
    }
  }
  try {
    ViewerSession session(channel, request, neighbours);
    ++G().running;
    session.Run();
    --G().running;
  } catch (const std::exception& e) {
    --G().running;
    Log(std::string("session failed: ") + e.what());
  }
  done->Set();
  {
    std::lock_guard<std::mutex> hold(G().lock);
    // After a takeover the slot holds the newer session's event, and clearing it then would make a
    // running stream invisible to `CurrentViewer` and `Shutdown`.
    if (G().active && G().done == done) {
      G().active = false;
      G().channel = nullptr;
      G().done = nullptr;
    }
  }
  return true;
}

// Runs a session outside the process-wide slot: it ends no other stream, does not appear in
// `CurrentViewer` or `RunningSessions`, and `Shutdown` does not close it.
bool LinkStream::ServeOne(const ChannelPtr& channel, const Json& request) {
  StreamNeighbours neighbours;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    neighbours = G().neighbours;
  }
  ViewerSession session(channel, request, neighbours);
  session.Run();
  return true;
}

void LinkStream::Shutdown() {
  bool active = false;
  ChannelPtr channel;
  std::shared_ptr<DoneEvent> done;
  {
    // `stopping` is set together with the copy, so no new session can take the slot afterwards.
    // Closing and waiting happen without the lock, because the ending session needs it to ask
    // `Stopping()` and would otherwise stall until the wait ran out.
    std::lock_guard<std::mutex> hold(G().lock);
    G().stopping = true;
    active = G().active;
    channel = G().channel;
    done = G().done;
  }
  if (active && channel) {
    Log("shutting down the running session");
    channel->Dispose();
    if (done && !done->Wait(ShutdownWaitMs)) Log("the session did not end in time");
  }
  // An earlier session that ended without a goodbye may have left the console held for its
  // viewer's return.
  EndConsoleHold();
  TellServiceAtShutdown();
}

// ---------------------------------------------------------------------------------------------
// Negotiation and start.

bool ViewerSession::Negotiate() {
  const Json& r = request_;
  // Target and current rate begin at the same value: the viewer's maximum after clamping, or 20000
  // kbit/s when it names none.
  rate_.TargetKbps = rate_.CurrentKbps = RateControl::ClampKbps(Get<int64_t>(r, P::MaxBitrate, 20000));
  const std::string mode = Get<std::string>(r, P::Mode, "");
  rate_.RelaxedLatency = mode == P::RelaxedMode;
  rate_.FixedRate = Get<bool>(r, P::Fixed, false);
  rate_.NoRateBoost = Get<bool>(r, P::BoostOff, false);
  // Game mode needs the viewer's wish and this PC's setting, which is off unless someone turned it
  // on.
  rate_.GameMode = mode == P::GameMode && Base::Prefs::GetBool("gameHostFeatures", false);
  Log("mode " + (mode.empty() ? std::string("(default)") : mode) + (rate_.GameMode ? ", game mode" : ""));
  rate_.StartAt(Get<int32_t>(r, P::StartBitrate, 0));
  // Holds the rate down for the first `StartCapMs`. The first frame that `Intake` handles after
  // that time lifts the cap and asks for a key frame.
  rate_.StartCap = true;
  rate_.StartCapUntil = Now() + RateControl::StartCapMs;
  rate_.FecPercent = 20;

  std::vector<std::string> codecs;
  if (auto it = r.find(P::Codecs); it != r.end() && it->is_array())
    for (const auto& c : *it)
      if (c.is_string()) codecs.push_back(c.get<std::string>());
  auto decodes = [&](const char* name) { return std::find(codecs.begin(), codecs.end(), name) != codecs.end(); };
  const std::string codec = Get<std::string>(r, P::Codec, P::H264);
  const bool hdrWish = Get<bool>(r, P::HdrWish, false);
  // A wish for HDR also asks for HEVC, unless AV1 was chosen. Either codec is used just when the
  // viewer lists it as decodable and the native layer offers it; otherwise the session stays with
  // H.264.
  const bool hevcWanted = codec == P::Hevc || (hdrWish && codec != P::Av1);
  useHevc_ = hevcWanted && decodes(P::Hevc) && N::qvs_hevc() != 0;
  if (hevcWanted && !useHevc_) Log("HEVC asked for but not used");
  useAv1_ = codec == P::Av1 && decodes(P::Av1) && N::qvs_av1() != 0;
  if (codec == P::Av1 && !useAv1_) Log("AV1 asked for but not used");
  rate_.Fps = RateControl::ClampFps(Get<int64_t>(r, P::Fps, 60));
  if (auto it = r.find(P::Chroma444); it != r.end() && it->is_object()) {
    possible444_ = true;
    // Limits that the viewer leaves out become 0, which no positive picture size fits, so 4:4:4
    // then stays off for such a size.
    maxHeight_ = std::min<int32_t>(Get<int32_t>(*it, P::MaxHeight, 0), 8192);
    pixelRate_ = Get<int64_t>(*it, P::PixelRate, 0);
  }
  flags_ = FlagIntraRefresh | FlagHigh;
  if (rate_.GameMode) {
    flags_ |= FlagAdaptive;
    const int q = Get<int32_t>(r, P::Quality, 1);
    if (q == 0) flags_ |= FlagSpeed;
    if (q == 2) flags_ |= FlagQuality;
  }
  if (Get<bool>(r, P::UdpWish, false) && Base::Prefs::GetBool("linkStreamUdp", true)) {
    // The name under which the viewer may open a data channel for this session. `SendReady`
    // registers it and `Cleanup` removes it.
    token_ = RandomHex(16);
    flags_ |= FlagLongGop;
    // Reference invalidation builds on loss recovery, so the wish for it is ignored when loss
    // recovery was not asked for.
    if (Get<bool>(r, P::LossRecovery, false)) {
      flags_ |= FlagLtr;
      if (Get<bool>(r, P::InvalidationWish, false)) flags_ |= FlagRfi;
    }
    // A missing UDP path does not fail the session: `raw_` stays empty, and video goes over a data
    // channel if one attaches, otherwise over the reliable channel.
    try {
      raw_ = std::make_shared<Link::RawVideo>([](const std::string& line) { Log(line); }, n_.udpOnLinkPort, n_.udp);
    } catch (const std::exception& e) {
      Log(std::string("no UDP video path: ") + e.what());
    }
  }
  width_ = std::max(0, Get<int32_t>(r, P::Width, 0));
  height_ = std::max(0, Get<int32_t>(r, P::Height, 0));
  displayW_ = std::max(0, Get<int32_t>(r, P::DisplayWidth, width_));
  displayH_ = std::max(0, Get<int32_t>(r, P::DisplayHeight, height_));
  // The screen: a physical monitor (there is no virtual display on this system).
  const int32_t m = std::max(0, Get<int32_t>(r, P::Monitor, 0));
  monitorNumber_ = m;
  target_ = 0;
  if (m >= 1) {
    // The viewer counts monitors from 1 and uses 0 for no choice, while the native layer counts
    // from 0, so monitor 2 becomes index 1. A monitor that is gone falls back to index 0.
    const bool found = N::qvs_monitor_rect(m - 1, nullptr);
    target_ = found ? m - 1 : 0;
    Log("monitor " + std::to_string(m) + (found ? " found" : " not found"));
  }
  return true;
}

bool ViewerSession::StartEncoder() {
  // 4:4:4 needs HEVC or AV1 and a viewer that can take twice the height and twice the pixel rate.
  // For 1920x1080 at 60 frames a second that means a maximum height of at least 2160 and at least
  // 248832000 pixels a second. The cast comes first so that the product is computed in 64 bits.
  auto fits444 = [&](int w, int h, int f) {
    return possible444_ && (useHevc_ || useAv1_) && maxHeight_ >= 2 * h &&
           pixelRate_ >= static_cast<int64_t>(w) * h * 2 * f;
  };
  std::string error;
  void* s = nullptr;
  for (int attempt = 0; attempt < 3 && s == nullptr; ++attempt) {
    int32_t fps, kbps;
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      fps = rate_.EffectiveFps();
      kbps = rate_.EncoderKbps();
    }
    // Worked out again on each attempt, because 4:4:4 falls away together with HEVC or AV1 when
    // the start drops back to H.264.
    uint32_t flags = fits444(width_, height_, fps) ? (flags_ | FlagChroma444) : (flags_ & ~FlagChroma444);
    const int32_t codec = useAv1_ ? 2 : useHevc_ ? 1 : 0;
    error.clear();
    s = N::Start(target_, width_, height_, fps, kbps, codec, flags, &ViewerSession::OnFrameFn, this, &error);
    if (s != nullptr) {
      flags_ = flags;
      break;
    }
    Log("encoder start failed: " + error);
    // A failed AV1 or HEVC start is repeated with H.264. When H.264 itself fails there is nothing
    // left to try, and `error` keeps its reason for the viewer.
    if (useAv1_)
      useAv1_ = false;
    else if (useHevc_)
      useHevc_ = false;
    else
      break;
  }
  if (s == nullptr) {
    if (raw_) raw_->Dispose();
    std::string text = LinkStream::ExplainStartError(error);
    // A session off the screen has nothing to capture unless the service brings it there.
    if (!(n_.serviceUsable && n_.serviceUsable()) && ServiceLink::ConsoleSession::IsDisconnected())
      text += " " + Lang::Tr("서비스를 설치하면 화면에 나와 있지 않은 세션도 스트리밍할 수 있습니다.");
    SendError(*channel_, nullptr, text);
    channel_->Dispose();
    return false;
  }
  {
    // The encoder can deliver frames before this point. `Intake` drops them while `encoder_` is
    // null, and the key frame requested in `Run` gives the viewer a complete start.
    std::lock_guard<std::mutex> hold(encoderLock_);
    encoder_ = s;
  }
  // Read back from the encoder, because the requested width and height may be 0. These values go
  // into the ready message, and `Intake` compares later frames with them.
  frameW_ = N::qvs_width(s);
  frameH_ = N::qvs_height(s);
  in444_ = possible444_ && N::qvs_is_444(s) != 0;
  c444_ = in444_;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    rate_.Chroma444 = in444_;
  }
  capture_ = N::qvs_rect(s);
  return true;
}

void ViewerSession::SendReady() {
  void* s = encoder_;
  Json ready = {{P::Type, P::Ready},
                {P::Width, frameW_},
                {P::Height, frameH_},
                {P::Hardware, N::qvs_hardware(s) != 0},
                {P::Codec, useAv1_ ? P::Av1 : useHevc_ ? P::Hevc : P::H264},
                {P::CaptureWidth, capture_.width},
                {P::CaptureHeight, capture_.height},
                {P::Chroma444, in444_},
                {P::HdrWish, false},
                {"touch", true},
                {"pen", true},
                {"pause", true},
                {"resize", true},
                {"windows", windows_ != nullptr},
                {"follow", windows_ != nullptr},
                {"pads", n_.padsAllowed && n_.makePads && n_.padsAllowed()},
                {"extras", false},
                {P::MaxFps, 240},
                {P::Monitor, monitorNumber_ < 1 ? 0 : target_ + 1},
                {P::VirtualDisplay, n_.virtualDisplayWanted && n_.virtualDisplayWanted()}};
  // The physical monitors as the last session on them saw them: a virtual display is not
  // one the viewer can pick.
  Json monitors = Json::array();
  if (!switches_ || !switches_->VirtualDisplay()) {
    // Indexes are asked for in turn, and the first one without a rectangle ends the list, which
    // holds eight monitors at most.
    for (int i = 0; i < 8; ++i) {
      N::Rect r;
      if (!N::qvs_monitor_rect(i, &r)) break;
      monitors.push_back({{P::Width, r.width}, {P::Height, r.height}});
    }
  }
  {
    std::lock_guard<std::mutex> hold(G().lock);
    // While a virtual display is streamed the fresh list stays empty, and the list remembered from
    // an earlier session is sent instead. If there is none, the viewer gets an empty array.
    if (!monitors.empty()) G().monitors = monitors;
    ready[P::Monitors] = G().monitors.is_array() ? G().monitors : Json::array();
  }
  if (remoteEnded_) ready[P::RemoteEnded] = true;
  if (raw_) {
    Json cands = Json::array();
    for (const auto& c : Link::RawVideo::Candidates()) cands.push_back(c);
    const auto& key = raw_->Key();
    ready[P::UdpOffer] = {{P::Port, raw_->LocalPort()},
                          {P::Key, Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()))},
                          {P::Candidates, cands}};
    const std::string route = PL::Route(*channel_);
    // Lanes are left out when the link itself is a relayed data channel. Once `lanes_` exists,
    // `Reply` and the control loop use it instead of the channel.
    if (!PL::IsDataChannelRoute(*channel_) || !channel_->Pipe().IsRelayed()) {
      lanes_ = std::make_shared<LaneHost>(raw_, channel_, [](const std::string& l) { Log(l); });
      ready[P::Lanes] = true;
    }
    (void)route;
  }
  // The viewer is told about loss recovery according to what the encoder reports, since asking for
  // the flags does not mean that the encoder took them up.
  if (((flags_ & FlagLtr) != 0 && N::qvs_ltr(s) != 0) || N::qvs_rfi_on(s) >= 1) {
    ready[P::LossRecovery] = true;
    Log("loss recovery on");
  }
  if (!token_.empty()) {
    ready[P::Token] = token_;
    // Registered before the ready message carries the token out, so a quick viewer cannot open its
    // channel under an unknown name. The callback holds `this`, which is why `Cleanup` has to
    // remove the entry.
    PL::NamedChannels::Set(token_, [this](Link::RtcPeer::PipePtr pipe) { AttachPipe(std::move(pipe)); });
  }
  SendJson(ready);
}

void ViewerSession::AttachPipe(Link::RtcPeer::PipePtr pipe) {
  std::shared_ptr<Link::RtcPeer::MessagePipe> previous;
  {
    std::lock_guard<std::mutex> hold(pipeLock_);
    previous = std::exchange(pipe_, pipe);
  }
  // Disposed without `pipeLock_`, which the pipe's `Closed` handler takes as well.
  if (previous) previous->Dispose();
  Log("data channel attached");
  // The pipe owns the handler below, so a shared pointer captured there would keep the pipe alive
  // through itself.
  std::weak_ptr<Link::RtcPeer::MessagePipe> weak = pipe;
  pipe->Closed = [this, weak] {
    auto p = weak.lock();
    bool was = false;
    {
      std::lock_guard<std::mutex> hold(pipeLock_);
      // A pipe that was replaced may close late; it must not remove its successor.
      if (p && pipe_ == p) {
        pipe_ = nullptr;
        was = true;
      }
    }
    if (was) {
      Log("data channel closed");
      // The video now moves to another path, and frames may have been lost with this one. A key
      // frame lets the viewer go on without them.
      WithEncoder([](void* s) { N::qvs_keyframe(s); });
    }
  };
  // Nothing is read from the viewer on this channel; control messages come over the lanes or the
  // reliable channel.
  pipe->SetHandler([](std::vector<uint8_t>) {});
  WithEncoder([](void* s) { N::qvs_keyframe(s); });
}

// ---------------------------------------------------------------------------------------------
// Intake (the encoder's thread, under frameLock_).

void ViewerSession::MarkLongTermSlot(int32_t flags, int64_t id) {
  // Bit 0x4 says that the frame was stored as a long-term reference, and bit 0x8 picks the slot.
  // Flags 0xC with id 57 put frame 57 into slot 1, not yet acknowledged. `Intake` passes -1, which
  // empties the slot until `SendLoop` knows the number that the frame is sent under.
  if ((flags & 0x4) == 0) return;
  std::lock_guard<std::mutex> hold(refLock_);
  const int slot = (flags & 0x8) != 0 ? 1 : 0;
  ltrIds_[slot] = id;
  ltrAcked_[slot] = false;
}

// Decides for each encoded frame whether it is queued, dropped or replaced by a wait for the next
// key frame. The order matters: slot marks are updated even for frames that are dropped later, and
// a format message is queued before the first frame in that format.
void ViewerSession::Intake(const uint8_t* data, int32_t n, int32_t f, int64_t t) {
  const bool key = (f & 1) != 0;
  const int64_t time = t / 10;
  void* s = encoder_;
  // Frames are thrown away during a pause, so later delta frames would refer to pictures that the
  // viewer does not have. Clearing the flag makes the stream go on with a key frame, which the
  // resume message asks for.
  if (paused_) {
    keySinceFormat_ = false;
    return;
  }
  if (!key) {
    MarkLongTermSlot(f & 0x2C, -1);
  } else {
    // Pictures from before a key frame can no longer serve as references, so neither slot may be
    // offered for recovery.
    std::lock_guard<std::mutex> hold(refLock_);
    ltrIds_[0] = ltrIds_[1] = -1;
    ltrAcked_[0] = ltrAcked_[1] = false;
  }
  if (queues_.Completed() || s == nullptr) return;
  // The tap gets the frame before the congestion checks, so frames dropped for this viewer's link
  // leave no gap in what the tap receives.
  if (auto tap = Tap(); tap && n > 0 && tap->WantsMain()) tap->ForwardFrame(data, static_cast<size_t>(n), key, time);
  ++framesIn_;
  gotFrame_ = true;
  const int32_t w = N::qvs_width(s), h = N::qvs_height(s);
  const bool c444 = possible444_ && N::qvs_is_444(s) != 0;
  // The encoder changed its picture size or chroma. Nothing more is sent until the new format has
  // been queued and a key frame in that format has arrived.
  if (w != frameW_ || h != frameH_ || c444 != c444_) {
    frameW_ = w;
    frameH_ = h;
    c444_ = c444;
    keySinceFormat_ = false;
    formatAnnounced_ = false;
    if (auto tap = Tap()) {
      int32_t fps, kbps;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        fps = rate_.EffectiveFps();
        kbps = rate_.EncoderKbps();
      }
      tap->SetFormat(w, h, false, fps, kbps, c444);
    }
  }
  if (!formatAnnounced_) {
    ++generation_;
    Json fm = {{P::Type, P::Format},        {P::Width, w},           {P::Height, h},
               {P::CaptureWidth, capture_.width}, {P::CaptureHeight, capture_.height}, {P::Generation, generation_},
               {P::HdrWish, false},         {P::Chroma444, c444}};
    // Queued as video and not sent at once, so it reaches the viewer after the last frame of the
    // old format and before the first of the new one.
    StreamItem it;
    it.Time = StreamItem::ControlTime;
    it.Send = [this, fm] { SendJson(fm); };
    if (!queues_.TryAdd(StreamQueues::Video, std::move(it))) {
      // The queue is full. `formatAnnounced_` stays false, so the next frame tries again under a
      // further generation number.
      ++dropped_;
      N::qvs_keyframe(s);
      return;
    }
    formatAnnounced_ = true;
  }
  // Delta frames before the first key frame of a format have nothing to build on at the viewer.
  if (!keySinceFormat_ && !key) return;
  keySinceFormat_ = true;
  const int64_t now = Now();
  int32_t current;
  bool fixed;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    if (rate_.StartCap && now >= rate_.StartCapUntil) {
      rate_.StartCap = false;
      N::qvs_bitrate(s, rate_.EncoderKbps());
      N::qvs_keyframe(s);
    }
    current = rate_.CurrentKbps;
    fixed = rate_.FixedRate;
  }
  // The backlog limit in bytes, worth a third of a second at the current rate: 20000 kbit/s give
  // 833333 bytes. Congestion ends below a quarter of that, 208333 bytes; the distance between the
  // two marks keeps the state from flipping with each frame.
  const int64_t limit = static_cast<int64_t>(current) * 1000 / 24;
  const int64_t q = queuedBytes_;
  if (q > limit) {
    if (!congested_) {
      // The first frame over the limit opens a congestion period, and the flag makes the cut and
      // the key frame request happen once for it. The rate is asked down to two thirds, such as
      // 30000 to 20000 kbit/s, unless the viewer fixed it or the last cut is less than 500 ms old.
      congested_ = true;
      ++cuts_;
      if (!fixed && now - lastCutAt_ >= 500) {
        lastCutAt_ = now;
        std::lock_guard<std::mutex> hold(rateLock_);
        rate_.LowerTo(2 * rate_.CurrentKbps / 3, now);
        N::qvs_bitrate(s, rate_.EncoderKbps());
      }
      N::qvs_keyframe(s);
    }
    // Key frames pass even with a full backlog. A dropped delta frame breaks the chain of
    // references, so the delta frames after it are dropped too until a key frame comes.
    if (!key) {
      ++dropped_;
      dropUntilKey_ = true;
      return;
    }
  } else if (congested_ && q < limit / 4) {
    congested_ = false;
  }
  if (dropUntilKey_ && !key) {
    ++dropped_;
    return;
  }
  dropUntilKey_ = false;
  StreamItem it;
  it.Data = std::make_shared<std::vector<uint8_t>>(data, data + n);
  it.Key = key;
  it.Time = time;
  it.Generation = generation_;
  // Keeps bits 0x4, 0x8 and 0x20, the ones that the sender reads again.
  it.Flags = f & 0x2C;
  it.HostMicros = N::qvs_last_host_us(s);
  it.Queued = PerfCounter();
  if (queues_.TryAdd(StreamQueues::Video, std::move(it))) {
    // Added after the item is in the queue, so the sender may subtract the size first. The counter
    // is signed and can dip below zero for a moment.
    queuedBytes_ += n;
    if (key) {
      ++keyFrames_;
      keyBytes_ += n;
    }
  } else {
    ++dropped_;
    // A frame that found no room leaves the same gap as one dropped for congestion, so a key frame
    // has to follow.
    dropUntilKey_ = true;
    N::qvs_keyframe(s);
  }
}

// ---------------------------------------------------------------------------------------------
// Sender.

bool ViewerSession::DatagramPathLive(std::shared_ptr<Link::RtcPeer::MessagePipe>* pipe) {
  // Direct UDP comes first, and then `pipe` is left untouched. Otherwise an open data channel is
  // handed out as a shared pointer, so it outlives a replacement by `AttachPipe` during the send.
  if (raw_ && raw_->IsAlive()) return true;
  std::lock_guard<std::mutex> hold(pipeLock_);
  if (pipe_ && !pipe_->IsClosed()) {
    if (pipe) *pipe = pipe_;
    return true;
  }
  return false;
}

// Waits until the bytes sent so far are due at `rate` bytes per millisecond. 100000 bytes at 2500
// are due 40 ms after `start`, so the loop sleeps in steps of 1 ms until less than half a
// millisecond is left. When the queue holds over a sixth of a second at the current rate, pacing
// is switched off for the rest of the frame, since waiting would only add delay.
void ViewerSession::PaceWait(double sent, double rate, double start, bool& pacing) {
  while (pacing) {
    const double e = ElapsedMs();
    if (sent / rate - (e - start) < 0.5) return;
    int32_t current;
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      current = rate_.CurrentKbps;
    }
    if (queuedBytes_ > static_cast<int64_t>(current) * 1000 / 48) {
      pacing = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ViewerSession::SendLoop() {
  pthread_setname_np(pthread_self(), "stream-send");
  // Room for the largest chunk, 0x30000 bytes, and its 9 header bytes.
  std::vector<uint8_t> buffer(0x30009);
  std::vector<uint8_t> scratch(1048);
  uint16_t soundSeq = 0;
  std::vector<uint8_t> previousSound;
  bool bigLogged = false;
  try {
    // `Cleanup` completes the queues to end this loop: without an item the sender leaves.
    while (auto item = queues_.Take()) {
      // Control items carry a closure instead of data. It runs here, so cursor and format messages
      // are written by the same thread that writes the frames.
      if (item->Send) {
        item->Send();
        continue;
      }
      const size_t len = item->Size();
      const bool video = item->Time >= 0;
      if (video) {
        latency_.Add(item->HostMicros, item->Queued);
        queuedBytes_ -= static_cast<int64_t>(len);
      } else if (item->Time == StreamItem::SoundTime) {
        soundTimes_.AddSince(item->Queued);
      }
      int32_t fps;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        fps = rate_.Fps;
      }
      const int32_t b = EncoderKbps();
      // A video frame is big when it exceeds 16 KiB and also three average frames or 48 KiB,
      // whichever is less. At 5000 kbit/s and 60 frames a second three average frames are 31250
      // bytes, so that is the limit.
      const bool big = video && len > 16384 &&
                       static_cast<int64_t>(len) > std::min<int64_t>(static_cast<int64_t>(b) * 3000 / 8 / fps, 49152);
      if (big || (video && item->Key)) lastBigOrKeyAt_ = Now();
      // Bytes per millisecond: enough to finish the frame in 70 ms, but at least 2.5 times the
      // encoder's rate. For 350000 bytes at 10000 kbit/s that is 5000 against 3125, so 5000 is
      // used.
      const double rate = std::max(static_cast<double>(len) / 70.0, b * 5 * 0.0625);
      const double start = ElapsedMs();
      if (big) {
        ++bigFrames_;
        if (!bigLogged) {
          bigLogged = true;
          Log("big frames above " + std::to_string(std::min<int64_t>(static_cast<int64_t>(b) * 3000 / 8 / fps, 49152) / 1024) +
              " KiB are paced over 70 ms");
        }
      }
      std::shared_ptr<Link::RtcPeer::MessagePipe> pipe;
      const bool path = DatagramPathLive(&pipe);
      const bool datagramVideo = video && path;
      // The video moved between datagrams and the reliable channel. Rate control takes the path
      // into account, so the encoder's rate is worked out again and set before this frame goes
      // out.
      if (video && datagramVideo != datagramPath_) {
        datagramPath_ = datagramVideo;
        {
          std::lock_guard<std::mutex> hold(rateLock_);
          rate_.DatagramPath = datagramVideo;
        }
        const int32_t kbps = EncoderKbps();
        WithEncoder([kbps](void* s) { N::qvs_bitrate(s, kbps); });
      }
      const bool useRaw = raw_ && raw_->IsAlive();
      if (!datagramVideo) {
        // Each sound datagram repeats the previous packet behind the new one, so a single lost
        // datagram costs no sound. The header is a marker, a 16-bit sequence number and the new
        // packet's 16-bit length, high byte first: 300 becomes 1 and 44. What follows the new
        // packet is the old one. Packets of 1200 bytes or more take the reliable channel.
        if (!video && soundDatagrams_ && path && len < 1200) {
          std::vector<uint8_t> d(5 + len + previousSound.size());
          d[0] = P::SoundDatagramMarker;
          d[1] = static_cast<uint8_t>(soundSeq >> 8);
          d[2] = static_cast<uint8_t>(soundSeq);
          d[3] = static_cast<uint8_t>(len >> 8);
          d[4] = static_cast<uint8_t>(len);
          std::copy(item->Data->begin(), item->Data->end(), d.begin() + 5);
          std::copy(previousSound.begin(), previousSound.end(), d.begin() + 5 + static_cast<std::ptrdiff_t>(len));
          try {
            if (useRaw)
              raw_->Send(d.data(), d.size());
            else if (pipe)
              pipe->Send(d);
          } catch (...) {
          }
          sentBytes_ += static_cast<int64_t>(d.size());
          previousSound.assign(item->Data->begin(), item->Data->end());
          ++soundSeq;
          continue;
        }
        // Big frames go out in 16 KiB pieces so that `PaceWait` can wait between them; others use
        // chunks of up to 192 KiB. A big frame of 40000 bytes becomes 16384, 16384 and 7232 bytes,
        // and the last piece carries `ChunkLast`.
        const size_t chunk = big ? 16384 : 0x30000;
        bool pacing = big;
        size_t offset = 0;
        do {
          const size_t c = std::min(chunk, len - offset);
          if (pacing) PaceWait(static_cast<double>(offset), rate, start, pacing);
          uint8_t flags = P::ChunkSound;
          if (video) flags = static_cast<uint8_t>((item->Key ? P::ChunkKey : 0) | (offset + c >= len ? P::ChunkLast : 0));
          buffer[0] = flags;
          const uint64_t stamp = static_cast<uint64_t>(item->Time);
          // The time stamp goes out high byte first: i = 0 shifts by 56 bits and i = 7 by none.
          for (int i = 0; i < 8; ++i) buffer[1 + i] = static_cast<uint8_t>(stamp >> (56 - 8 * i));
          if (c > 0) std::memcpy(buffer.data() + 9, item->Data->data() + offset, c);
          PL::Send(*channel_, 2, buffer.data(), 9 + c);
          sentBytes_ += static_cast<int64_t>(9 + c);
          offset += c;
        } while (offset < len);
        continue;
      }
      // Datagram video.
      static thread_local int32_t frameSeq = 0;
      // While a probe runs it has the path to itself and video is skipped. The end of the probe
      // asks for the key frame that brings the picture back.
      if (probing_) {
        rfi_.Add(frameSeq, item->Time);
        // Skipped frames use up a number too, so the viewer can see the gap and `rfi_` can still
        // relate each number to the encoder's time stamp. The counter is thread-local and
        // therefore starts at 0 in each session's sender thread.
        ++frameSeq;
        ++skipped_;
        continue;
      }
      static thread_local bool waitKey = false;
      // After a skipped frame the following delta frames cannot be decoded, so sending them would
      // waste the path.
      if (waitKey && !item->Key) {
        rfi_.Add(frameSeq, item->Time);
        ++frameSeq;
        ++skipped_;
        continue;
      }
      waitKey = false;
      // How much may wait unsent in the data channel: 60 ms at the encoder's rate, but at least 64
      // KiB. 20000 kbit/s give 150000 bytes. The raw UDP path is not held to it.
      const int64_t budget = std::max<int64_t>(static_cast<int64_t>(b) * 1000 / 8 * 60 / 1000, 65536);
      if (useRaw || (pipe && pipe->BufferedAmount() <= budget)) {
        int32_t fec;
        {
          std::lock_guard<std::mutex> hold(rateLock_);
          fec = rate_.FecPercent;
        }
        // Parity adds `fec` percent to the bytes, so the pace rises with it: at 20 percent, 2500
        // bytes a millisecond become 3000. The frame then still ends on time.
        const double drate = (fec + 100) * rate / 100;
        double sent = 0;
        bool pacing = big;
        // Just now does the slot get the number that the viewer will see and acknowledge. For a
        // key frame this is also where its slot is filled, since `Intake` emptied both.
        MarkLongTermSlot(item->Flags, frameSeq);
        rfi_.Add(frameSeq, item->Time);
        const uint8_t dflags = static_cast<uint8_t>(((item->Flags & 0x4) ? 2 : 0) | ((item->Flags & 0x20) ? 4 : 0));
        auto send = [&](const uint8_t* d, size_t dn) {
          if (pacing) PaceWait(sent, drate, start, pacing);
          if (useRaw)
            raw_->Send(d, dn);
          else
            pipe->Send(d, dn);
          sent += static_cast<double>(dn);
        };
        Link::WatchQueue::SendFrame(item->Data->data(), len, item->Key, item->Generation,
                                    static_cast<uint32_t>(frameSeq), static_cast<uint64_t>(item->Time), fec,
                                    scratch.data(), scratch.size(), send, dflags);
        sentBytes_ += static_cast<int64_t>(sent);
        datagramBytes_ += static_cast<int64_t>(sent);
        lastSentSeq_ = frameSeq;
        ++frameSeq;
      } else {
        rfi_.Add(frameSeq, item->Time);
        ++frameSeq;
        ++skipped_;
        // The data channel is too full. Leaving the frame out keeps the delay from growing, at the
        // price of waiting for a key frame.
        waitKey = true;
        WithEncoder([](void* s) { N::qvs_keyframe(s); });
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("sender ended: ") + e.what());
    // A session without its sender cannot go on. Closing the channel brings the control loop to
    // its end, and `Cleanup` follows.
    channel_->Dispose();
  }
}

// ---------------------------------------------------------------------------------------------
// Monitor.

void ViewerSession::MonitorLoop() {
  pthread_setname_np(pthread_self(), "stream-monitor");
  int64_t heldLast = 0;
  while (cancel_.Sleep(2000)) {
    try {
      // `exchange(0)` reads and resets in one step, so an event that happens in between is counted
      // in the next pass and not lost.
      const int32_t frames = framesIn_.exchange(0), drops = dropped_.exchange(0), cuts = cuts_.exchange(0),
                    keys = keyFrames_.exchange(0), bigs = bigFrames_.exchange(0), skipped = skipped_.exchange(0);
      const int64_t sent = sentBytes_.exchange(0), keyBytes = keyBytes_.exchange(0),
                    dgram = datagramBytes_.exchange(0), recoveries = ltrRecoveries_.exchange(0);
      droppedTotal_ += drops;
      int32_t changed = -1;
      int64_t held = 0;
      std::string diag;
      {
        std::lock_guard<std::mutex> hold(encoderLock_);
        changed = N::Changed(encoder_);
        const int64_t h = N::Held(encoder_);
        // The native count runs on from pass to pass. A value lower than the last one means that a
        // new encoder began from zero, and it is taken whole: 1100 after 1000 gives 100, while 30
        // after 1000 gives 30.
        held = h >= heldLast ? h - heldLast : h;
        heldLast = h;
        if (frames == 0) diag = N::Diag(encoder_);
      }
      int32_t current, enc, fec;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        current = rate_.CurrentKbps;
        enc = rate_.EncoderKbps();
        fec = rate_.FecPercent;
      }
      // The counters cover two seconds, hence the division by 2000: 5000000 bytes sent are logged
      // as 20000 kbit/s.
      Log("frames " + std::to_string(frames) + " changed/s " + std::to_string(changed < 0 ? -1 : (changed + 1) / 2) +
          " held " + std::to_string(held) + " dropped " + std::to_string(drops) + " sent " +
          std::to_string(sent * 8 / 2000) + " kbit/s cuts " + std::to_string(cuts) + " rate " +
          std::to_string(current) + "/" + std::to_string(enc) + " keys " + std::to_string(keys) + " (" +
          std::to_string(keyBytes / 1024) + " KiB) big " + std::to_string(bigs) + " recoveries " +
          std::to_string(recoveries) + " queue " + std::to_string(queues_.Count(StreamQueues::Video)) + " parity " +
          std::to_string(fec) + " datagrams " + std::to_string(dgram / 1024) + " KiB skipped " +
          std::to_string(skipped) + " · " + RfiMap::Status(encoder_));
      if (!diag.empty() && diag != N::NoDiag) Log("encoder: " + diag);
      // Viewer silence.
      if (reportsArrive_ && Now() - lastMessageAt_ > 7000) {
        Log("the viewer went silent");
        channel_->Dispose();
        return;
      }
      bool congested;
      {
        std::lock_guard<std::mutex> hold(frameLock_);
        congested = congested_;
      }
      RateControl::TickOutcome out;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        // Congestion that began in an earlier pass brings no new cut, so the flag is passed on as
        // well; rate control would otherwise take the link for recovered. Where no stream size was
        // requested, the real frame size stands in.
        out = rate_.Tick(Now(), cuts > 0 || congested, width_ > 0 ? width_ : frameW_, height_ > 0 ? height_ : frameH_);
        enc = rate_.EncoderKbps();
      }
      if (out.qualityNotice) {
        // Queued, so the sender thread writes it and this thread does not have to wait for the
        // link.
        StreamItem it;
        it.Time = StreamItem::ControlTime;
        it.Send = [this] { SendJson(Json{{P::Type, P::Notice}, {P::Kind, P::QualityReduced}}); };
        queues_.TryAdd(StreamQueues::Pointer, std::move(it));
      }
      int32_t eff;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        eff = rate_.EffectiveFps();
      }
      WithEncoder([&](void* s) {
        if (out.rateChanged) N::qvs_bitrate(s, enc);
        if (out.fpsChanged) N::qvs_fps(s, eff);
        if (out.resize) N::qvs_resize(s, out.resize->first, out.resize->second);
      });
      if (auto tap = Tap()) tap->Tick(frames, 2 * static_cast<int64_t>(eff), cuts, drops);
      CheckRemoteSession();
      // `Cleanup` sets `stopped_` before it ends the switches itself, and no new switch should be
      // started after that.
      if (switches_ && !stopped_) switches_->CheckSecureDesktop();
      if (out.fpsChanged) Log("frame rate now " + std::to_string(eff));
      if (out.resize) Log("picture now " + std::to_string(out.resize->first) + "x" + std::to_string(out.resize->second));
    } catch (const std::exception& e) {
      Log(std::string("monitor: ") + e.what());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sound.

void ViewerSession::SoundStart() {
  // The sound goes to the viewer alone just when it sends an explicit false.
  const bool viewerOnly = ExplicitFalse(request_, P::SoundHere);
  opusWanted_ = Get<bool>(request_, P::OpusWish, false);
  soundDatagrams_ = opusWanted_ && Get<bool>(request_, P::SoundDatagrams, false);
  int32_t rate = 0;
  capture_handle_ = N::qva_start2(&ViewerSession::OnPcmFn, this, &rate, viewerOnly ? 1 : 0);
  // No sound is not a reason to end the stream. The sound thread is not started, and `Cleanup`
  // copes with the null handle.
  if (capture_handle_ == nullptr) {
    Log("sound did not start; streaming without sound");
    return;
  }
  Log("sound: " + LinkStream::DescribeAudio(capture_handle_) + " at " + std::to_string(rate) + " Hz");
  announcedRate_ = 0;
  SoundFormat(rate);
  sound_ = std::thread([this] { SoundLoop(); });
}

// Announces a rate once and again when it changes. The session thread calls it before the sound
// thread exists and the sound thread afterwards, so `announcedRate_` needs no lock.
void ViewerSession::SoundFormat(int32_t r) {
  if (r <= 0 || r == announcedRate_) return;
  announcedRate_ = r;
  if (opusWanted_) {
    N::Opus o = N::qvo_open(r, 128);
    const int32_t preskip = o != nullptr ? N::qvo_preskip(o) : 0;
    {
      // The capture's callback may be encoding at this moment, so the old encoder is closed and
      // replaced under the lock that `Pcm` holds while using it.
      std::lock_guard<std::mutex> hold(soundLock_);
      if (opus_ != nullptr) N::qvo_close(opus_);
      opus_ = o;
    }
    if (o != nullptr) {
      Log("Opus at " + std::to_string(r) + " Hz");
      if (auto tap = Tap()) tap->SetAudioFormat(preskip);
      // The announced rate is 48000 whatever the capture's rate is, because Opus decodes at 48
      // kHz. `preskip` tells the decoder how many samples to discard at the start.
      Reply(Json{{P::Type, P::Sound}, {P::Rate, 48000}, {P::Codec, P::OpusName}, {P::PreSkip, preskip}});
      return;
    }
    // From here on `Pcm` queues raw samples, and the message below announces the capture's own
    // rate.
    opusWanted_ = false;
    Log("no Opus encoder; sound goes as PCM");
  }
  Reply(Json{{P::Type, P::Sound}, {P::Rate, r}});
}

void ViewerSession::SoundLoop() {
  pthread_setname_np(pthread_self(), "stream-sound");
  int64_t noRateSince = -1;
  bool noSoundSent = false;
  for (int pass = 1; cancel_.Sleep(1000); ++pass) {
    try {
      // Looks once a second for a changed rate. A rate of 0 or less means that no device delivers
      // sound at present.
      const int32_t r = N::qva_rate(capture_handle_);
      if (r > 0) {
        if (r != announcedRate_) {
          Log("sound rate now " + std::to_string(r));
          SoundFormat(r);
        }
        noRateSince = -1;
      } else if (noRateSince < 0) {
        noRateSince = Now();
      } else if (!noSoundSent && Now() - noRateSince > 4000) {
        // The device may be missing for a moment, so the viewer hears of it after more than 4 s
        // without a rate. The flag is not cleared again, which limits the message to one per
        // session.
        noSoundSent = true;
        Log("no sound device");
        Reply(Json{{P::Type, P::NoSound}});
      }
      if (pass % 10 == 0) Log("sound: " + LinkStream::DescribeAudio(capture_handle_));
    } catch (const std::exception& e) {
      Log(std::string("sound task: ") + e.what());
    }
  }
}

void ViewerSession::Pcm(const int16_t* pcm, int32_t frames) {
  if (queues_.Completed() || paused_) return;
  const size_t backlog = queues_.Count(StreamQueues::Sound);
  // With more than 12 packets waiting, new sound is dropped, so a slow link causes gaps instead of
  // a delay that keeps growing.
  if (backlog > 12) return;
  if (opusWanted_) {
    std::lock_guard<std::mutex> hold(soundLock_);
    if (opus_ == nullptr) return;
    const int64_t t0 = PerfCounter();
    N::qvo_push(opus_, pcm, frames);
    uint8_t out[1500];
    int32_t n;
    // The encoder collects samples into packets of its own length, so one push can yield no
    // packet, one or several.
    while ((n = N::qvo_pull(opus_, out, sizeof out)) >= 1) {
      soundTimes_.AddEncode(PerfCounter() - t0);
      StreamItem it;
      it.Data = std::make_shared<std::vector<uint8_t>>(out, out + n);
      if (auto tap = Tap(); tap && tap->WantsAudio()) tap->ForwardAudio(*it.Data);
      it.Time = StreamItem::SoundTime;
      it.Queued = PerfCounter();
      queues_.TryAdd(StreamQueues::Sound, std::move(it));
    }
    return;
  }
  StreamItem it;
  const auto* b = reinterpret_cast<const uint8_t*>(pcm);
  // Four bytes per frame: two channels of 16-bit samples, so 480 frames are 1920 bytes. They are
  // copied because the sender reads them after this callback has returned.
  it.Data = std::make_shared<std::vector<uint8_t>>(b, b + static_cast<size_t>(frames) * 4);
  it.Time = StreamItem::SoundTime;
  it.Queued = PerfCounter();
  queues_.TryAdd(StreamQueues::Sound, std::move(it));
}

// ---------------------------------------------------------------------------------------------
// Cursor.

void ViewerSession::Pointer(int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t w, int32_t h,
                            int32_t hx, int32_t hy) {
  if (queues_.Completed()) return;
  std::shared_ptr<std::vector<uint8_t>> shape;
  if (pixels != nullptr && w > 0 && h > 0) {
    const auto* b = reinterpret_cast<const uint8_t*>(pixels);
    // Copied, four bytes a pixel, because the closure below uses the picture on the sender thread
    // after the callback has returned.
    shape = std::make_shared<std::vector<uint8_t>>(b, b + static_cast<size_t>(w) * h * 4);
  }
  // An unchanged pointer without a new shape is not sent again. A capture switch sets the
  // remembered values to -1, so the next report passes this test.
  if (!shape && x == cursorX_ && y == cursorY_ && visible == cursorVisible_) return;
  cursorX_ = x;
  cursorY_ = y;
  cursorVisible_ = visible;
  // Positions travel as fractions of the captured rectangle: x = 960 in a capture 1920 wide that
  // starts at 0 gives 0.5. A width or height below 2 counts as 1, which rules out a division by
  // zero.
  const double cw = capture_.width < 2 ? 1 : capture_.width, ch = capture_.height < 2 ? 1 : capture_.height;
  Json cursor = {{P::Type, P::Cursor}, {P::X, (x - capture_.x) / cw}, {P::Y, (y - capture_.y) / ch}, {P::Visible, visible != 0}};
  StreamItem it;
  it.Time = StreamItem::ControlTime;
  // Runs on the sender thread, so the PNG encoding does not hold up the native pointer callback.
  // The shape is sent before the position that belongs to it.
  it.Send = [this, shape, w, h, hx, hy, cursor] {
    if (shape) {
      if (w != shapeW_ || h != shapeH_) {
        shapeW_ = w;
        shapeH_ = h;
        Log("pointer shape " + std::to_string(w) + "x" + std::to_string(h));
      }
      const auto png = LinkStream::ToPng(*shape, w, h);
      const Json message{{P::Type, P::CursorShape},
                         {P::Picture, Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()))},
                         {P::HotX, hx},
                         {P::HotY, hy}};
      SendJson(message);
      if (auto tap = Tap()) tap->SetPointer(message, true);
    }
    if (auto tap = Tap()) tap->SetPointer(cursor, false);
    if (lanes_ && lanes_->IsActive())
      lanes_->Send(1, cursor, std::string(P::Cursor));
    else
      SendJson(cursor);
  };
  queues_.TryAdd(StreamQueues::Pointer, std::move(it));
}

// ---------------------------------------------------------------------------------------------
// Control.

void ViewerSession::Reply(const Json& m) {
  // `lanes_` is set in `SendReady` before the threads that call this are started, and cleared in
  // `Cleanup` after they are joined, so the test needs no lock.
  if (lanes_)
    lanes_->Send(0, m);
  else
    SendJson(m);
}

void ViewerSession::KeyFrameRequest() {
  bool over;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    over = rate_.LatencyRising;
  }
  const int64_t now = Now();
  // Key frames are large, so the viewer's requests are answered at most once in 200 ms, or once a
  // second while latency is rising and a large frame would make it worse.
  if (now - lastKeyRequest_ < (over ? 1000 : 200)) return;
  lastKeyRequest_ = now;
  WithEncoder([](void* s) { N::qvs_keyframe(s); });
}

// Repairs a reported loss as cheaply as possible. The encoder is first asked to avoid the lost
// references, then to predict from a long-term slot that the viewer has acknowledged, and last to
// send a key frame.
void ViewerSession::Invalidation(const Json& m) {
  const int64_t r = Get<int64_t>(m, P::ReportFrame, -1), f = Get<int64_t>(m, P::LostFrame, -1);
  const int64_t now = Now();
  // `lastInvalidated_` is the last frame sent before the previous repair. A report from a viewer
  // that has not come past it describes a loss already being repaired: after a repair at frame
  // 120, a report naming frame 118 within 200 ms is ignored.
  if ((r < 0 || lastInvalidated_ >= r) && now - lastKeyRequest_ < 200) return;
  bool done = false;
  {
    std::lock_guard<std::mutex> hold(encoderLock_);
    done = encoder_ != nullptr && rfi_.Invalidate(encoder_, f);
  }
  if (done) {
    lastKeyRequest_ = now;
    lastInvalidated_ = lastSentSeq_.load();
    return;
  }
  int slot = -1;
  {
    std::lock_guard<std::mutex> hold(refLock_);
    if (ltrAcked_[0] && ltrIds_[0] >= 0) slot = 0;
    // With both slots acknowledged the newer picture wins, since it is closer to the present one:
    // ids 300 and 420 select slot 1.
    if (ltrAcked_[1] && ltrIds_[1] >= 0 && (slot < 0 || ltrIds_[1] > ltrIds_[0])) slot = 1;
  }
  if (slot < 0) {
    bool over;
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      over = rate_.LatencyRising;
    }
    // The longer spacing applies just to the key frame. A recovery from a slot does not have to
    // wait for it.
    if (now - lastKeyRequest_ < (over ? 1000 : 200)) return;
  }
  lastKeyRequest_ = now;
  lastInvalidated_ = lastSentSeq_.load();
  WithEncoder([&](void* s) {
    if (slot >= 0) {
      N::qvs_ltr_use(s, slot);
      ++ltrRecoveries_;
    } else {
      N::qvs_keyframe(s);
    }
  });
}

// Feeds the viewer's loss and round-trip figures to rate control and answers with the host's own.
// The first report also switches on the monitor's check for a silent viewer.
void ViewerSession::StatsReport(const Json& m) {
  reportsArrive_ = true;
  // A figure that is missing or not a number is passed on as nothing, so rate control can tell it
  // from a reported 0.
  auto opt = [&](const char* k) -> std::optional<int64_t> {
    if (!m.contains(k) || !m[k].is_number()) return std::nullopt;
    return Get<int64_t>(m, k, 0);
  };
  const int64_t now = Now();
  const int32_t udpRtt = raw_ && raw_->IsAlive() ? Get<int32_t>(m, P::UdpRoundTrip, -1) : -1;
  bool rateChanged = false;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    const auto loss = rate_.OnLoss(opt(P::Expected), opt(P::Lost), opt(P::Dropped), now, lastBigOrKeyAt_);
    if (loss.cut) ++cuts_;
    rateChanged = loss.parityChanged || loss.cut;
    // The larger of the link's and the UDP path's round trips counts; -1 stands for one that is
    // unknown.
    const int32_t g = std::max(Get<int32_t>(m, P::RoundTrip, -1), udpRtt);
    if (rate_.OnRoundTrip(g, Get<int32_t>(m, P::ReceiveKbps, 0), now, lastBigOrKeyAt_)) {
      ++cuts_;
      rateChanged = true;
    }
  }
  if (rateChanged) {
    const int32_t kbps = EncoderKbps();
    WithEncoder([kbps](void* s) { N::qvs_bitrate(s, kbps); });
  }
  // The monitor moves `dropped_` into the total every two seconds, so the present pass has to be
  // added to get the full count.
  Json reply = {{P::Type, P::Stats}, {P::DroppedTotal, droppedTotal_.load() + dropped_.load()}};
  if (m.contains(P::Echo)) reply[P::Echo] = m[P::Echo];
  if (DatagramPathLive(nullptr)) reply[P::LastFrame] = lastSentSeq_.load();
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    reply[P::CurrentKbps] = rate_.CurrentKbps;
    if (rate_.TargetKbps < rate_.CeilingKbps()) reply[P::MorePossible] = true;
    reply[P::EffectiveFps] = rate_.EffectiveFps();
  }
  if (auto st = soundTimes_.Snapshot(capture_handle_)) reply[P::SoundTimes] = *st;
  if (LinkStream::SecureDesktopShown()) reply[P::SecureDesktop] = true;
  // A capture switch can hold this lock for a while. The report then goes out without the
  // encoder's figures instead of holding up the control loop.
  std::unique_lock<std::mutex> hold(encoderLock_, std::try_to_lock);
  if (hold.owns_lock() && encoder_ != nullptr) {
    void* s = encoder_;
    const int32_t e = N::qvs_encode_us(s);
    if (e >= 0) reply[P::EncodeMs] = e / 1000;
    if (auto l = latency_.Take()) reply[P::HostLatencyMs] = {l->minimum, l->mean, l->maximum};
    if (auto stages = StageTimes::Build(s, latency_)) reply[P::Stages] = *stages;
    if (N::qvs_rested(s) == 1) reply[P::Rested] = true;
  }
  // Released before the reply, which may have to wait for the link.
  hold.unlock();
  Reply(reply);
}

void ViewerSession::ProbeRequest(const Json& m) {
  const int32_t id = Get<int32_t>(m, P::Id, -1);
  // A negative or missing id ends the running probe. The video skipped meanwhile left a gap, hence
  // the key frame.
  if (id < 0) {
    probing_ = 0;
    WithEncoder([](void* s) { N::qvs_keyframe(s); });
    Log("probe over");
    return;
  }
  std::shared_ptr<Link::RtcPeer::MessagePipe> pipe;
  const bool useRaw = raw_ && raw_->IsAlive();
  if (!useRaw) {
    std::lock_guard<std::mutex> hold(pipeLock_);
    // Raw UDP is preferred; a data channel serves just when it is open and not relayed. Without
    // either the probe is refused and the video goes on undisturbed.
    if (pipe_ && !pipe_->IsClosed() && !pipe_->IsRelayed()) pipe = pipe_;
  }
  if (!useRaw && !pipe) {
    Reply(Json{{P::Type, P::ProbeRefused}, {P::Id, id}, {P::Reason, "no datagram path"}});
    return;
  }
  const int64_t kbps = std::clamp<int64_t>(Get<int64_t>(m, P::Bitrate, 20000), 1000, 120000);
  const int64_t duration = std::clamp<int64_t>(Get<int64_t>(m, P::Duration, 3000), 500, 8000);
  const std::string pattern = Get<std::string>(m, P::Pattern, "");
  // From here on the sender skips datagram video, and setting the flag back to 0 also stops the
  // burst.
  probing_ = 1;
  const int64_t mine = Now();
  probeId_ = mine;
  Log("probe " + std::to_string(id) + " at " + std::to_string(kbps) + " kbit/s");
  std::lock_guard<std::mutex> hold(sideLock_);
  // On a thread of its own, so the control loop keeps reading and can receive the message that
  // ends this very probe.
  side_.emplace_back([this, id, kbps, duration, pattern, pipe, useRaw, mine] {
    pthread_setname_np(pthread_self(), "stream-probe");
    try {
      const auto [bytes, frames] = Link::LinkProbe::Burst(
          id, kbps, duration, pattern,
          [&](const uint8_t* d, size_t n) {
            if (useRaw)
              raw_->Send(d, n);
            else
              pipe->Send(d, n);
          },
          [this] { return probing_ == 0 || cancel_.Fired(); });
      Reply(Json{{P::Type, P::ProbeResult}, {P::Id, id}, {P::Bytes, bytes}, {P::Frames, frames}});
    } catch (...) {
    }
    // A viewer that does not end the probe gets its video back 6 s after the burst. `probeId_`
    // keeps an old probe from ending a newer one, and the exchange makes sure that the key frame
    // is requested just when this thread did the ending.
    if (cancel_.Sleep(6000) && probeId_ == mine) {
      int32_t one = 1;
      if (probing_.compare_exchange_strong(one, 0)) WithEncoder([](void* s) { N::qvs_keyframe(s); });
    }
  });
}

void ViewerSession::UdpAddresses(const Json& m) {
  if (!raw_) return;
  const int32_t port = Get<int32_t>(m, P::Port, 0);
  std::vector<Link::Endpoint4> list;
  std::string text;
  auto add = [&](const std::string& a, int32_t p) {
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address_v4(a, ec);
    // Text that is not an IPv4 address, or a port outside 1 to 65535, is left out without failing
    // the rest of the list.
    if (ec || p < 1 || p > 65535) return;
    list.push_back(Link::Endpoint4{ip.to_uint(), static_cast<uint16_t>(p)});
    text += (text.empty() ? "" : ", ") + a + ":" + std::to_string(p);
  };
  if (auto it = m.find(P::Addresses); it != m.end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) add(a.get<std::string>(), port);
  Log("punching towards " + text);
  raw_->Punch(list);
  // When this PC's public address is known by now, the viewer is told it as one more address to
  // try.
  if (auto pub = raw_->StunEndpoint()) {
    const auto ip = boost::asio::ip::address_v4(pub->address);
    Reply(Json{{P::Type, P::PublicAddress}, {P::Address, ip.to_string()}, {P::Port, pub->port}});
  }
}

std::pair<int, int> ViewerSession::MapPoint(const Json& m) {
  ViewRect view{capture_.x, capture_.y, capture_.width, capture_.height};
  // A captured window's picture shows that window's rectangle.
  if (windows_)
    if (const auto v = windows_->View()) view = *v;
  return ViewerInput::MapPoint(view, Get<double>(m, P::X, 0.0), Get<double>(m, P::Y, 0.0));
}

// Created by whichever call comes first: control messages, the lanes' stall callback and `Cleanup`
// all come through here, and `call_once` makes them share one object.
ViewerInput& ViewerSession::Input() {
  std::call_once(inputOnce_, [this] {
    ViewerInput::Neighbours p;
    p.input = n_.input;
    p.serviceUsable = n_.serviceUsable;
    p.openRoute = n_.openRoute;
    p.makePads = n_.makePads;
    p.monitorRoute = [this] { return switches_ ? switches_->Route() : nullptr; };
    p.padsAllowed = n_.padsAllowed && n_.makePads && n_.padsAllowed();
    // Weak, so the input object does not keep the channel alive. Once the channel is gone,
    // messages for the viewer are dropped.
    std::weak_ptr<LinkStream::ChannelPtr::element_type> channel = channel_;
    p.sendToViewer = [channel](const Json& j) {
      if (auto c = channel.lock()) {
        try {
          PL::SendJson(*c, j);
        } catch (const std::exception&) {
        }
      }
    };
    input_ = std::make_unique<ViewerInput>(std::move(p));
  });
  return *input_;
}

// A touch frame: points as fractions of the view with their contact id and kind; a frame
// the touch screen refuses drives the mouse with its first finger.
void ViewerSession::Touch(const Json& m) {
  const auto it = m.find(P::Points);
  if (it == m.end() || !it->is_array()) return;
  std::vector<TouchInput::Finger> fingers;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    const auto [x, y] = MapPoint(e);
    const std::string k = Get<std::string>(e, P::Kind, "m");
    // The kind is the first letter of the text, with 'm' standing in for an empty one.
    fingers.push_back({Get<int32_t>(e, P::Id, 0), x, y, k.empty() ? u'm' : static_cast<char16_t>(k[0])});
  }
  if (fingers.empty()) return;
  // Remembered before the touch is tried, so `Cleanup` lifts the fingers even if a later frame was
  // refused.
  touchUsed_ = true;
  if (n_.touch && n_.touch->Apply(fingers)) return;
  const auto& f = fingers.front();
  Input().Pointer(f.kind == u'd' ? "down" : f.kind == u'u' ? "up" : "move", "left", f.x, f.y, 0,
                  ScreenRect());
}

void ViewerSession::ReleaseHeld() { Input().ReleaseHeld(); }

// Routes one control message by its type. The windows' handler sees it first and may keep it; an
// unknown type is ignored. Changes of rate follow one pattern: alter `rate_` under `rateLock_`,
// read the result, then apply it through `WithEncoder`.
void ViewerSession::Dispatch(const Json& m) {
  if (windows_ && windows_->Handle(m)) return;
  const std::string type = Get<std::string>(m, P::Type, "");
  auto* input = n_.input.get();
  if (type == P::KeyFrame) {
    KeyFrameRequest();
  } else if (type == P::Resize) {
    ResizeRequest(m);
  } else if (type == P::Invalidate) {
    Invalidation(m);
  } else if (type == P::ReferenceAck) {
    const int64_t f = Get<int64_t>(m, P::Frame, -1);
    std::lock_guard<std::mutex> hold(refLock_);
    // An acknowledgement counts just for the frame that is in a slot now. One that arrives after
    // the slot was refilled matches no number and has no effect.
    for (int i = 0; i < 2; ++i)
      if (ltrIds_[i] >= 0 && ltrIds_[i] == f) ltrAcked_[i] = true;
  } else if (type == P::Bitrate) {
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      if (m.contains(P::BoostOff)) rate_.NoRateBoost = Get<bool>(m, P::BoostOff, false);
      rate_.ManualRate(Get<int32_t>(m, P::MaxBitrate, 20000));
    }
    const int32_t kbps = EncoderKbps();
    WithEncoder([kbps](void* s) { N::qvs_bitrate(s, kbps); });
  } else if (type == P::FixedBitrate) {
    bool change = false;
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      rate_.FixedRate = Get<bool>(m, P::On, false);
      // Fixing the rate takes back earlier cuts: a stream lowered from 20000 to 13333 kbit/s
      // returns to 20000 at once.
      if (rate_.FixedRate && rate_.CurrentKbps != rate_.TargetKbps) {
        rate_.CurrentKbps = rate_.TargetKbps;
        change = true;
      }
    }
    Log(std::string("fixed bit rate ") + (Get<bool>(m, P::On, false) ? "on" : "off"));
    if (change) {
      const int32_t kbps = EncoderKbps();
      WithEncoder([kbps](void* s) { N::qvs_bitrate(s, kbps); });
    }
  } else if (type == P::FrameRate) {
    int32_t eff;
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      rate_.Fps = RateControl::ClampFps(Get<int64_t>(m, P::Fps, rate_.Fps));
      eff = rate_.EffectiveFps();
    }
    WithEncoder([eff](void* s) { N::qvs_fps(s, eff); });
    Log("frame rate " + std::to_string(eff));
  } else if (type == P::Quality) {
    if (rate_.GameMode) {
      const int c = Get<int32_t>(m, P::Choice, 1);
      // Choice 0 asks for speed and 2 for quality; anything else clears both. The old bits go
      // first, so the two are not set together.
      flags_ = (flags_ & ~(FlagSpeed | FlagQuality)) | (c == 0 ? FlagSpeed : c == 2 ? FlagQuality : 0);
      const uint32_t f = flags_;
      WithEncoder([f](void* s) { N::qvs_preset(s, f); });
    }
  } else if (type == P::ThrottleLevel) {
    int32_t eff;
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      rate_.Throttle(Get<int32_t>(m, P::Level, 0));
      eff = rate_.EffectiveFps();
    }
    const int32_t kbps = EncoderKbps();
    // Frame rate and bit rate both follow from the throttle level, so they are applied in one hold
    // of the lock.
    WithEncoder([&](void* s) {
      N::qvs_fps(s, eff);
      N::qvs_bitrate(s, kbps);
    });
  } else if (type == P::Ping) {
    Json pong = {{P::Type, P::Pong}, {"ping", 1}};
    if (m.contains(P::Echo)) pong[P::Echo] = m[P::Echo];
    Reply(pong);
  } else if (type == P::StatsReport) {
    StatsReport(m);
  } else if (type == P::Probe) {
    ProbeRequest(m);
  } else if (type == P::UdpAddresses) {
    UdpAddresses(m);
  } else if (type == P::Pointer && input) {
    auto [x, y] = MapPoint(m);
    if (windows_)
      if (const auto p = windows_->PopupPoint(m)) std::tie(x, y) = *p;
    Input().Pointer(Get<std::string>(m, P::Action, "move"), Get<std::string>(m, P::Button, "left"), x, y,
                    Get<int32_t>(m, P::Delta, 0), ScreenRect());
    if (windows_) windows_->PointerAt(x, y);
  } else if (type == P::RelativeMove && input) {
    input->MouseRaw(Get<int32_t>(m, P::Dx, 0), Get<int32_t>(m, P::Dy, 0));
  } else if (type == P::CumulativeMove) {
    Input().RelativeTotals(Get<int64_t>(m, P::Sequence, 0), Get<int64_t>(m, P::X, 0), Get<int64_t>(m, P::Y, 0));
  } else if (type == P::Wheel) {
    Input().Wheel(Get<int32_t>(m, P::Delta, 0), Get<bool>(m, P::Horizontal, false));
  } else if (type == P::SequencedButton || type == P::SequencedKey) {
    const bool button = type == P::SequencedButton;
    Input().Ordered(Get<int64_t>(m, P::Sequence, 0), button ? 1 : 0, button ? Get<std::string>(m, P::Button, "left") : "",
                    Get<int32_t>(m, P::Vk, 0), Get<bool>(m, P::Down, false));
  } else if (type == P::InputBatch) {
    if (auto it = m.find(P::Events); it != m.end()) Input().Batch(*it);
  } else if (type == P::Gamepad) {
    Input().Pad(Get<int64_t>(m, P::Sequence, 0), m);
  } else if (type == P::Touch) {
    Touch(m);
  } else if (type == P::Text && input) {
    // When input has to go through an injection route, the text takes it too; otherwise it is
    // typed on the normal desktop.
    if (auto route = Input().InjectRoute())
      LinkStream::TypeSecure(*route, Get<std::string>(m, P::Text, ""));
    else
      input->Type(Get<std::string>(m, P::Text, ""));
  } else if (type == P::Pen) {
    const auto [x, y] = MapPoint(m);
    const std::string phase = Get<std::string>(m, P::Phase, "m");
    const char c = phase.empty() ? 'm' : phase[0];
    const double pressure = std::clamp(Get<double>(m, P::Pressure, 0.5), 0.0, 1.0);
    // The phase letters become numbers: h 0, d 1, u 3 and l 4. Any other letter counts as m, which
    // is 2.
    const int ph = c == 'h' ? 0 : c == 'd' ? 1 : c == 'u' ? 3 : c == 'l' ? 4 : 2;
    const bool barrel = Get<bool>(m, P::Button, false);
    penUsed_ = true;
    if (n_.pen && n_.pen->Send(ph, x, y, pressure, 0, 0, barrel, false)) return;
    // Without a working pen the mouse takes over, with the barrel button as the right button.
    // Phase 'l' has no counterpart on a mouse and is dropped.
    if (c != 'l')
      Input().Pointer(c == 'd' ? "down" : c == 'u' ? "up" : "move", barrel ? "right" : "left", x, y, 0,
                      ScreenRect());
  } else if (type == P::Goodbye) {
    // Just remembered here; `Cleanup` reads it to close the virtual display and to restore the
    // console at once instead of holding it.
    goodbye_ = true;
    sleepAfter_ = Get<bool>(m, P::SleepAfter, false);
    Log("the viewer says goodbye");
  } else if (type == P::Pause) {
    if (!paused_.exchange(true)) Log("paused");
  } else if (type == P::Resume) {
    // Just a real change from paused asks for a key frame, so repeated resume messages cost
    // nothing.
    if (paused_.exchange(false)) {
      Log("resumed");
      WithEncoder([](void* s) { N::qvs_keyframe(s); });
    }
  }
}

// Runs on the session's own thread and is left by an exception. `IoError` means that the link has
// closed, and `Run` treats it as the normal end. Another failure inside `Dispatch` is logged, and
// the loop goes on with the next message.
void ViewerSession::ControlLoop() {
  int64_t lastSlowLog = -100000;
  for (;;) {
    std::optional<Json> m;
    if (lanes_)
      m = lanes_->Incoming.Take();
    else
      m = PL::ReceiveJson(*channel_);
    if (!m) throw Link::IoError("the viewer closed the stream");
    // Noted before the content is looked at: any message proves that the viewer is there. The
    // monitor's silence check and the lanes both read it.
    lastMessageAt_ = Now();
    if (!m->is_object()) continue;
    const int64_t t0 = Now();
    try {
      Dispatch(*m);
    } catch (const Link::IoError&) {
      throw;
    } catch (const std::exception& e) {
      Log(std::string("message failed: ") + e.what());
    }
    const int64_t took = Now() - t0;
    // Messages that took 31 ms or more are logged, at most about once a second, because input
    // waits behind them.
    if (took >= 31 && t0 - lastSlowLog >= 1001) {
      lastSlowLog = t0;
      Log("slow message " + Get<std::string>(*m, P::Type, "") + " " + std::to_string(took) + " ms");
    }
  }
}

// ---------------------------------------------------------------------------------------------

void ViewerSession::Run() {
  // No thread of the session runs during this first part, so a failure here undoes its steps by
  // hand and does not go through `Cleanup`.
  try {
    if (Get<bool>(request_, P::RemoteConfirm, false) && LinkStream::CanEndRemoteSession() &&
        !LinkStream::AskEndRemoteSession(channel_))
      return;
    remoteAtStart_ = LinkStream::IsRemoteSessionActive();
    Negotiate();
    // A console still held from a session that ended without a goodbye is simply taken over. Just
    // when there is none does this session have to be moved.
    if (LinkStream::CancelConsoleHold()) {
      movedToConsole_ = true;
    } else {
      movedToConsole_ = LinkStream::MoveToConsole([this] { return !stopped_.load(); }, [this] { remoteEnded_ = true; });
    }
    OpenCapture();
    // Applies when the viewer named no monitor. The index of the virtual display has to replace
    // `target_` before the encoder starts on it.
    if (switches_ && Get<int32_t>(request_, P::Monitor, 0) < 1)
      if (const auto index = switches_->OpenDisplay()) {
        target_ = *index;
        Log("streaming a virtual display (monitor " + std::to_string(target_) + ")");
      }
    if (!StartEncoder()) {
      // `StartEncoder` has already told the viewer why, so what remains is to give back the
      // displays and the console.
      if (switches_) switches_->End(true);
      if (movedToConsole_) LinkStream::RestoreConsole();
      channel_->Dispose();
      return;
    }
  } catch (const std::exception& e) {
    Log(std::string("start failed: ") + e.what());
    SendError(*channel_, nullptr, LinkStream::ExplainStartError(e.what()));
    if (void* s = encoder_.exchange(nullptr)) N::Stop(s);
    if (raw_) raw_->Dispose();
    if (switches_) switches_->End(true);
    if (movedToConsole_) LinkStream::RestoreConsole();
    channel_->Dispose();
    return;
  }
  try {
    // Created before `SendReady`, which tells the viewer whether windows are available.
    if (n_.windows) {
      SessionWindowsAccess access;
      // Returns -1 when there is no encoder; the lock is held while `fn` runs.
      access.withEncoder = [this](const std::function<int32_t(void*)>& fn) {
        std::lock_guard<std::mutex> hold(encoderLock_);
        void* s = encoder_;
        return s != nullptr ? fn(s) : -1;
      };
      access.send = [this](const Json& m) { SendJson(m); };
      access.inputDesktop = [input = n_.input] { return !input || input->CanOpenInputDesktop(); };
      windows_ = n_.windows(request_, std::move(access));
    }
    // The viewer has to get this message first, and it creates the lanes that the other threads
    // reply through. That is why the pointer callback, the monitor, the sound and the sender come
    // after it.
    SendReady();
    if (switches_) switches_->Started();
    ConsoleNotice();
    OpenTap();
    N::qvs_on_pointer(encoder_, &ViewerSession::OnPointerFn);
    monitor_ = std::thread([this] { MonitorLoop(); });
    if (!ExplicitFalse(request_, P::SoundOn)) SoundStart();
    Log("started for " + channel_->PeerName() + " at " + std::to_string(frameW_) + "x" + std::to_string(frameH_) +
        " after " + std::to_string(Now() - begun_) + " ms; display " + LinkStream::DescribeDisplay(encoder_));
    const std::string report = N::qvs_codec_report(encoder_);
    if (!report.empty()) Log("codec: " + report);
    // Frames from before this point may not have fitted the queue, so the viewer gets a fresh key
    // frame to begin with.
    WithEncoder([](void* s) { N::qvs_keyframe(s); });
    sender_ = std::thread([this] { SendLoop(); });
    if (lanes_) {
      // Both functions are set before receiving starts, because the lanes may need them from then
      // on. The second lets go of held keys and buttons when the viewer stalls.
      lanes_->LastInputFn = [this] { return lastMessageAt_.load(); };
      lanes_->StallFn = [this] { ReleaseHeld(); };
      lanes_->StartReceive();
    }
    ControlLoop();
  } catch (const Link::IoError&) {
  } catch (const std::exception& e) {
    Log(std::string("session ended: ") + e.what());
  }
  Cleanup();
}

// The capture's switches: each replaces the encoder session under the encoder lock.
void ViewerSession::OpenCapture() {
  // Without this neighbour `switches_` stays null: the session keeps its first encoder, and resize
  // requests are refused.
  if (!n_.capture) return;
  SessionCaptureAccess a;
  // These point into the session, and the switches replace the encoder through them. The switches
  // must therefore be ended before the session is destroyed.
  a.encoder = &encoder_;
  a.encoderLock = &encoderLock_;
  a.requestedWidth = displayW_;
  a.requestedHeight = displayH_;
  a.streamWidth = width_;
  a.streamHeight = height_;
  a.monitor = target_;
  a.viewerWidth = std::max(0, Get<int32_t>(request_, P::CaptureWidth, 0));
  a.viewerHeight = std::max(0, Get<int32_t>(request_, P::CaptureHeight, 0));
  a.density = std::max(0, Get<int32_t>(request_, P::Density, 0));
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    a.fps = rate_.EffectiveFps();
    // With the setting on, the display refreshes twice per streamed frame, up to 240: 60 becomes
    // 120, and 144 becomes 240.
    a.refresh = Base::Prefs::GetBool(LinkStream::DoubleRefreshSetting, false) ? std::min(2 * rate_.Fps, 240) : rate_.Fps;
  }
  // A closed laptop that lights only its own panel shows nothing the viewer could use: the
  // virtual display is waited for rather than streamed to once ready.
  if (Get<int32_t>(request_, P::Monitor, 0) < 1 && n_.virtualDisplayWanted && n_.virtualDisplayWanted()) {
    internalOnly_ = n_.internalOnly ? n_.internalOnly() : LinkStream::InternalOnly();
    if (internalOnly_) Log("only the built-in panel of a closed lid is lit");
  }
  a.internalOnly = internalOnly_;
  // The codec is read at each start, so a session that fell back to H.264 stays with it after a
  // switch. The current rate is used as well, not the one from the beginning.
  a.start = [this](int32_t monitor, int32_t w, int32_t h, int32_t fps, uint32_t flags, std::string* error) {
    const int32_t codec = useAv1_ ? 2 : useHevc_ ? 1 : 0;
    return N::Start(monitor, w, h, fps, EncoderKbps(), codec, flags, &ViewerSession::OnFrameFn, this, error);
  };
  a.stop = [](void* s) {
    // The pointer callback is removed first, so none arrives from an encoder that is being
    // stopped.
    N::qvs_on_pointer(s, nullptr);
    N::Stop(s);
  };
  a.registerPointer = [](void* s) { N::qvs_on_pointer(s, &ViewerSession::OnPointerFn); };
  a.captureRect = [this](void* s) {
    const N::Rect r = N::qvs_rect(s);
    std::lock_guard<std::mutex> hold(frameLock_);
    // Stored as well as returned: cursor fractions and input mapping have to follow the new
    // picture. `frameLock_` keeps the change out of a running intake.
    capture_ = r;
    return ViewRect{r.x, r.y, r.width, r.height};
  };
  a.resetAfterSwitch = [this](bool) {
    {
      // The new encoder's frames do not continue the old ones, so sending starts again at a key
      // frame, and the old encoder's drops and congestion are forgotten.
      std::lock_guard<std::mutex> hold(frameLock_);
      keySinceFormat_ = false;
      dropUntilKey_ = false;
      congested_ = false;
    }
    // Values that no visible state uses, so the next pointer report is sent even if the pointer
    // did not move.
    cursorX_ = cursorY_ = cursorVisible_ = -1;
  };
  a.setStartCap = [this](int64_t until) {
    // A new encoder starts under the cap again; `Intake` lifts it with the first frame after
    // `until`.
    std::lock_guard<std::mutex> hold(rateLock_);
    rate_.StartCap = true;
    rate_.StartCapUntil = until;
  };
  a.closeLink = [this] { channel_->Dispose(); };
  a.hiddenPointer = [this] {
    const Json cursor = {{P::Type, P::Cursor}, {P::X, 0}, {P::Y, 0}, {P::Visible, false}};
    StreamItem it;
    it.Time = StreamItem::ControlTime;
    it.Send = [this, cursor] {
      if (auto tap = Tap()) tap->SetPointer(cursor, false);
      SendJson(cursor);
    };
    // Uses the pointer queue, so the hidden state stays in order with cursor messages already
    // waiting there.
    queues_.TryAdd(StreamQueues::Pointer, std::move(it));
  };
  a.effectiveFps = [this] {
    std::lock_guard<std::mutex> hold(rateLock_);
    return rate_.EffectiveFps();
  };
  a.flags = [this] { return flags_; };
  a.gotFrame = [this] { return gotFrame_.load(); };
  a.inputDesktop = [input = n_.input] { return !input || input->CanOpenInputDesktop(); };
  a.serviceUsable = [usable = n_.serviceUsable] { return usable && usable(); };
  // Kept by the capture's displays and sources beyond the session's life.
  a.alive = [alive = alive_] { return alive->load(); };
  a.log = [](const std::string& line) { Log(line); };
  switches_ = n_.capture(request_, std::move(a));
}

// A session that became a remote desktop's while streaming can no longer show this PC's
// screen: the viewer is told once and the link closes shortly after.
void ViewerSession::CheckRemoteSession() {
  // A session that was a remote desktop's from the start is left alone, and the flag limits the
  // notice to one.
  if (remoteAtStart_ || remoteNoticeSent_ || !LinkStream::IsRemoteSessionActive()) return;
  remoteNoticeSent_ = true;
  Log("this session became a remote desktop's: the viewer is told");
  try {
    SendJson(Json{{P::Type, P::Notice},
                  {P::Kind, P::RemoteSession},
                  {P::Message, Lang::Tr("이 PC에 원격 데스크톱 연결이 들어와 스트림을 끝냅니다.")}});
  } catch (const std::exception& e) {
    Log(std::string("remote-session notice: ") + e.what());
  }
  // Gives the notice time to leave before the link closes; `Cleanup` can cut the wait short, as it
  // has to join this monitor thread.
  cancel_.Sleep(300);
  channel_->Dispose();
}

// The viewer learns when this session could not be brought onto the screen.
void ViewerSession::ConsoleNotice() {
  // The session is on the screen, because it was moved there or was not disconnected. The one
  // thing left to report is a closed lid's panel without a virtual display to replace it.
  if (movedToConsole_ || !ServiceLink::ConsoleSession::IsDisconnected()) {
    if (internalOnly_ && !(switches_ && switches_->VirtualDisplay())) {
      SendJson(Json{{P::Type, P::Notice},
                    {P::Kind, P::InternalOnlyNotice},
                    {P::Message, Lang::Tr("이 PC는 덮개가 닫혀 내장 화면만 켜져 있고, 가상 디스플레이를 만들지 못했습니다.")}});
      Log("internal-only notice sent");
    }
    return;
  }
  // The service decides the advice: if it is usable the move itself failed, otherwise the viewer
  // is told that installing it would help.
  const bool usable = n_.serviceUsable && n_.serviceUsable();
  const std::string text = usable ? Lang::Tr("이 PC의 세션이 화면에 나와 있지 않아 옮기지 못했습니다.")
                                  : Lang::Tr("이 PC의 세션이 화면에 나와 있지 않습니다. 서비스를 설치하면 화면으로 옮길 수 있습니다.");
  SendJson(Json{{P::Type, P::Notice}, {P::Kind, P::ConsoleNotice}, {P::Service, usable}, {P::Message, text}});
  Log(std::string("console notice sent (service ") + (usable ? "usable" : "not usable") + ")");
}

// The viewer's window changed size: the virtual display takes the new size and the encoder
// starts again on it (refused, with the reason logged, without a virtual display).
void ViewerSession::ResizeRequest(const Json& m) {
  const int32_t w = Get<int32_t>(m, P::Width, 0), h = Get<int32_t>(m, P::Height, 0);
  const int32_t dw = Get<int32_t>(m, P::DisplayWidth, w), dh = Get<int32_t>(m, P::DisplayHeight, h);
  if (!switches_) {
    Log("resize refused: no virtual display");
    return;
  }
  switches_->Resize(w, h, dw, dh);
}

// A console moved for this session is locked at once when the viewer said goodbye or
// streaming stops, else held for a viewer that comes back.
void ViewerSession::EndConsole() {
  if (!movedToConsole_) return;
  if (goodbye_ || LinkStream::Stopping())
    LinkStream::RestoreConsole();
  else
    LinkStream::HoldConsole();
}

// The tap's callbacks reach the session only while it runs.
void ViewerSession::OpenTap() {
  if (!n_.openTap) return;
  StreamTapInfo info;
  info.owner = channel_->PeerId();
  info.codec = useAv1_ ? P::Av1 : useHevc_ ? P::Hevc : P::H264;
  info.width = N::qvs_width(encoder_);
  info.height = N::qvs_height(encoder_);
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    info.fps = rate_.EffectiveFps();
    info.kbps = rate_.EncoderKbps();
  }
  info.flags = flags_;
  {
    // Set before the tap is opened, so its callbacks reach the session from the first call on.
    std::lock_guard<std::mutex> hold(tapState_->m);
    tapState_->session = this;
  }
  std::weak_ptr<TapState> state = tapState_;
  // Runs `f` on the session while holding the state's lock. After `CloseTap` has cleared the
  // pointer, the callback returns a zero value instead, such as a null encoder or a rate of 0. As
  // `CloseTap` takes the same lock, it waits for a callback in progress, so none is left using the
  // session afterwards.
  auto with = [state](auto f) {
    if (auto st = state.lock()) {
      std::lock_guard<std::mutex> hold(st->m);
      if (st->session != nullptr) return f(st->session);
    }
    return decltype(f(static_cast<ViewerSession*>(nullptr)))();
  };
  info.keyRequest = [with](bool urgent) {
    with([urgent](ViewerSession* v) {
      // An urgent request goes straight to the encoder; others keep to the same spacing as the
      // viewer's own requests.
      if (urgent) v->WithEncoder([](void* s) { N::qvs_keyframe(s); });
      else v->KeyFrameRequest();
      return 0;
    });
  };
  info.session = [with] { return with([](ViewerSession* v) { return v->encoder_.load(); }); };
  info.currentFps = [with] {
    return with([](ViewerSession* v) {
      std::lock_guard<std::mutex> hold(v->rateLock_);
      return v->rate_.EffectiveFps();
    });
  };
  info.currentKbps = [with] { return with([](ViewerSession* v) { return v->EncoderKbps(); }); };
  auto tap = n_.openTap(info);
  std::atomic_store(&tap_, tap);
}

void ViewerSession::CloseTap() {
  {
    // Cut off before the tap is closed, so a callback made during the closing finds no session.
    std::lock_guard<std::mutex> hold(tapState_->m);
    tapState_->session = nullptr;
  }
  // Other threads may still hold a copy from `Tap()`; the exchange just keeps new ones from
  // getting it.
  auto tap = std::atomic_exchange(&tap_, std::shared_ptr<StreamTap>());
  if (tap && n_.closeTap) n_.closeTap(tap);
}

void ViewerSession::Cleanup() {
  // Both flags come first: the monitor starts no further switch, and displays or sources that
  // outlive the session can see that it is over.
  stopped_ = true;
  alive_->store(false);
  // Keeps a failing step from skipping the ones after it, above all the joins, since destroying a
  // joinable std::thread ends the program.
  auto quiet = [](auto f) {
    try {
      f();
    } catch (const std::exception& e) {
      Log(std::string("clean-up: ") + e.what());
    }
  };
  // Done while the input path still exists; a key held by a viewer that vanished would otherwise
  // stay down on this PC.
  quiet([&] { ReleaseHeld(); });
  quiet([&] {
    if (touchUsed_ && n_.touch) n_.touch->ReleaseAll();
    if (penUsed_ && n_.pen) n_.pen->Release();
    Input().End();
  });
  if (!token_.empty()) PL::NamedChannels::Remove(token_);
  // Closed before any join, so a thread that waits on the link can come free.
  channel_->Dispose();
  quiet([&] {
    std::shared_ptr<Link::RtcPeer::MessagePipe> pipe;
    {
      std::lock_guard<std::mutex> hold(pipeLock_);
      pipe = std::exchange(pipe_, nullptr);
    }
    if (pipe) {
      // The handler holds `this` and would ask the encoder for a key frame, so it is removed
      // before the pipe is closed.
      pipe->Closed = nullptr;
      pipe->Dispose();
    }
  });
  quiet([&] { CloseTap(); });
  // Wakes the monitor, sound and probe threads from their sleeps. Without it the monitor and sound
  // loops would not end, and the joins below would hang.
  cancel_.Fire();
  if (windows_) quiet([&] { windows_->End(); });
  // The virtual display is closed when the viewer said goodbye or streaming stops; otherwise it
  // may be kept for a viewer that returns.
  if (switches_) quiet([&] { switches_->End(goodbye_ || LinkStream::Stopping()); });
  if (monitor_.joinable()) monitor_.join();
  if (sound_.joinable()) sound_.join();
  {
    std::lock_guard<std::mutex> hold(sideLock_);
    for (auto& t : side_)
      if (t.joinable()) t.join();
  }
  quiet([&] {
    // The sound thread reads this handle, so it is joined first. The capture stops before Opus is
    // closed, because its callback pushes samples into that encoder.
    if (capture_handle_ != nullptr) {
      Log("sound: " + LinkStream::DescribeAudio(capture_handle_));
      N::qva_stop(capture_handle_);
      capture_handle_ = nullptr;
    }
    std::lock_guard<std::mutex> hold(soundLock_);
    if (opus_ != nullptr) N::qvo_close(opus_);
    opus_ = nullptr;
  });
  quiet([&] {
    void* s = nullptr;
    {
      std::lock_guard<std::mutex> hold(encoderLock_);
      // Taken out under the lock, so later `WithEncoder` calls find null and none is in progress.
      // The stop itself then runs without the lock.
      s = encoder_.exchange(nullptr);
    }
    if (s != nullptr) {
      N::qvs_on_pointer(s, nullptr);
      N::Stop(s);
    }
  });
  // The capture and the encoder have stopped, so nothing more needs to be queued and the sender
  // can finish. The lanes and the UDP path go after its join, because it sends through both.
  queues_.Complete();
  if (sender_.joinable()) sender_.join();
  if (lanes_) lanes_.reset();
  if (raw_) quiet([&] { raw_->Dispose(); });
  Log("ended for " + channel_->PeerName());
  // The console is given back or held after the capture has ended, so the stream no longer depends
  // on the screen it was moved to.
  EndConsole();
  // Comes last, since the PC may go to sleep here and the clean-up has to be complete by then.
  if (sleepAfter_) LinkStream::SleepAfterGoodbye();
}

}  // namespace Pylonar::Companion
