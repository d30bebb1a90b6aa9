// The browser video: starting and stopping the stream, the frames from the encoder's thread
// through the output queue to the send thread, congestion, the pointer and the pacing.
#include <algorithm>
#include <thread>
#include <vector>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/webremote/video/browser_desk.h"

namespace Pylonar::Web {

namespace {

using N = Companion::ScreenStreamNative;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web video: " + line); }

class NativeEncoder final : public ScreenEncoder {
 public:
  Handle Start(int32_t monitor, Video::Size size, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
               N::FrameFn fn, void* user, std::string* error) override {
    try {
      return N::Start(monitor, size.width, size.height, fps, kbps, codec, flags, fn, user, error);
    } catch (const N::LoadError& e) {
      if (error) *error = e.what();
      return nullptr;
    }
  }
  void Stop(Handle h) override { N::Stop(h); }
  void SetBitrate(Handle h, int32_t kbps) override { N::qvs_bitrate(h, kbps); }
  void SetFps(Handle h, int32_t fps) override { N::qvs_fps(h, fps); }
  void KeyFrame(Handle h) override { N::qvs_keyframe(h); }
  void Resize(Handle h, Video::Size size) override { N::qvs_resize(h, size.width, size.height); }
  Video::Size Encoded(Handle h) override { return {N::qvs_width(h), N::qvs_height(h)}; }
  N::Rect Captured(Handle h) override { return N::qvs_rect(h); }
  void OnPointer(Handle h, N::PointerFn fn) override { N::qvs_on_pointer(h, fn); }
  bool Hardware(Handle h) override { return N::qvs_hardware(h) != 0; }
  std::string CaptureName(Handle h) override { return N::CaptureName(h); }
  bool CanHevc() override {
    try {
      return N::qvs_hevc() != 0;
    } catch (const N::LoadError&) {
      return false;
    }
  }
  int MonitorCount() override {
    int n = 0;
    try {
      N::Rect r;
      while (n < 16 && N::qvs_monitor_rect(n, &r)) ++n;
    } catch (const N::LoadError&) {
    }
    return std::max(n, 1);
  }
  N::Rect MonitorRect(int index) override {
    N::Rect r;
    try {
      if (N::qvs_monitor_rect(index, &r)) return r;
    } catch (const N::LoadError&) {
    }
    return {};
  }
};

// HEVC failed to start: it is not tried again for a while (process-wide).
std::atomic<int64_t> hevcBlockedUntil{0};

}  // namespace

std::shared_ptr<ScreenEncoder> LibraryEncoder() { return std::make_shared<NativeEncoder>(); }

bool BrowserDesk::Streaming() { return handle_.load() != nullptr; }

bool BrowserDesk::AllMonitorsAllowed() { return !s_.friendSession && n_.encoder->MonitorCount() > 1; }

bool BrowserDesk::WideRule() {
  return monitor_ == -1 && !s_.Relayed() && screenFirst_.width > 0 && screenFirst_.height > 0 &&
         n_.encoder->CanHevc() && Sys::TickMs() >= hevcBlockedUntil.load();
}

Video::Size BrowserDesk::Output() {
  return Video::OutputSize(monitor_, s_.Relayed(), viewport_, Video::WideSize(WideRule(), screenFirst_, screenSecond_));
}

void BrowserDesk::SendControl(Json m) {
  m["gen"] = generation_.fetch_add(1) & 0xFF;
  s_.QueueSure(std::move(m));
}

void BrowserDesk::StartVideo(int32_t monitor) {
  std::lock_guard lock(videoMu_);
  StopVideoLocked();
  if (s_.Ended() || ended_) return;
  if (monitor < 0) monitor = AllMonitorsAllowed() ? -1 : 0;
  monitor_ = monitor;
  const bool relayed = s_.Relayed();
  const int32_t kbps = Video::Bitrate(Video::QualityOf(quality_), relayed, lanFast_);
  kbps_ = kbps;
  targetKbps_ = kbps;
  fps_ = Video::FrameRate(relayed);
  keySeen_ = false;
  congested_ = false;
  dropping_ = false;
  sizeAnnounced_ = true;
  const Video::Size size = Output();
  const bool wide = WideRule();
  std::string error;
  ScreenEncoder::Handle h = nullptr;
  int32_t codec = CodecH264;
  const std::vector<int32_t> order = wide ? std::vector<int32_t>{CodecHevc, CodecH264} : std::vector<int32_t>{CodecH264};
  for (const int32_t c : order) {
    error.clear();
    const uint32_t flags = (relayed ? FlagRelayed : FlagNotRelayed) | (c == CodecH264 ? FlagH264 : 0);
    h = n_.encoder->Start(monitor, size, fps_, kbps, c, flags, &BrowserDesk::OnPacketFn, this, &error);
    if (h) {
      codec = c;
      break;
    }
    if (c == CodecHevc) {
      hevcBlockedUntil = Sys::TickMs() + HevcBlockMs;
      Log("HEVC did not start, blocked for 30 minutes: " + error);
    }
  }
  if (!h) {
    Log("no stream: " + error);
    const std::string text = Base::Lang::Tr("이 PC의 화면을 보낼 수 없습니다.");
    s_.Notice(error.empty() ? text : text + " " + error);
    return;
  }
  startedAt_ = Sys::TickMs();
  const Video::Size encoded = n_.encoder->Encoded(h);
  encodedW_ = encoded.width;
  encodedH_ = encoded.height;
  const N::Rect rect = n_.encoder->Captured(h);
  rectX_ = rect.x;
  rectY_ = rect.y;
  rectW_ = rect.width;
  rectH_ = rect.height;
  lastX_ = lastY_ = lastVisible_ = -1;
  handle_ = h;
  n_.encoder->OnPointer(h, &BrowserDesk::OnPointerFn);
  SendControl(ReadyMessage(encoded, codec));
  Log("monitor " + std::to_string(monitor) + ", " + std::to_string(encoded.width) + "x" +
      std::to_string(encoded.height) + ", " + (relayed ? "relayed" : lanFast_ ? "LAN-fast" : "direct") + ", " +
      std::to_string(kbps) + " kbit/s, " + std::to_string(fps_.load()) + " fps, " + n_.encoder->CaptureName(h));
  n_.encoder->KeyFrame(h);
  lastKeyRequest_ = Sys::TickMs();
  std::weak_ptr<Session> weak = s_.weak_from_this();
  pacer_ = Sys::GetClock().Schedule(PaceMs, PaceMs, [this, weak] {
    if (auto s = weak.lock(); s && !s->Ended()) Pace();
  });
}

void BrowserDesk::StopVideoLocked() {
  if (pacer_) {
    pacer_->Cancel();
    pacer_.reset();
  }
  ScreenEncoder::Handle h = handle_.exchange(nullptr);
  if (!h) return;
  const int64_t ran = Sys::TickMs() - startedAt_;
  // The encoder does not take a stop right after its start well: it gets its first 1.5 s.
  if (ran < ShortestRunMs) {
    Log("the stream ran " + std::to_string(ran) + " ms; its stop waits");
    Sys::GetClock().SleepMs(ShortestRunMs - ran);
  }
  n_.encoder->OnPointer(h, nullptr);
  const int64_t t0 = Sys::TickMs();
  n_.encoder->Stop(h);
  Log("stopped after " + std::to_string(ran / 1000) + " s, in " + std::to_string(Sys::TickMs() - t0) + " ms");
}

Json BrowserDesk::ReadyMessage(Video::Size encoded, int32_t codec) {
  Json monitors = Json::array();
  const int count = n_.encoder->MonitorCount();
  for (int i = 0; i < count; ++i) monitors.push_back(i);
  int64_t secondsLeft = 0;
  if (s_.Relayed() && s_.Deadline() > 0) secondsLeft = std::max<int64_t>(0, (s_.Deadline() - Sys::TickMs()) / 1000);
  return Json{{"type", ReadyType},
              {"name", s_.friendSession || !n_.deviceName ? std::string() : n_.deviceName()},
              {"width", encoded.width},
              {"height", encoded.height},
              {"captureWidth", rectW_.load()},
              {"captureHeight", rectH_.load()},
              {"codec", codec == CodecHevc ? "hevc" : "h264"},
              {"hardware", n_.encoder->Hardware(handle_.load())},
              {"relayed", s_.Relayed()},
              {"bitrate", kbps_.load()},
              {"fps", fps_.load()},
              {"monitor", monitor_},
              {"monitors", monitors},
              {"allMonitors", AllMonitorsAllowed()},
              {"secondsLeft", secondsLeft},
              {"granted", s_.Grant()},
              {"clipboard", true},
              {"support", false},
              {"input", !viewOnly},
              {"secure", false},
              {"lanFast", lanFast_.load()}};
}

void BrowserDesk::OnPacketFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  static_cast<BrowserDesk*>(user)->OnPacket(data, length, flags, stamp);
}

void BrowserDesk::OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t*, int32_t, int32_t,
                              int32_t, int32_t) {
  static_cast<BrowserDesk*>(user)->OnPointer(x, y, visible != 0);
}

int64_t BrowserDesk::Backlog() { return queuedBytes_.load() + s_.ControlPipe()->BufferedAmount(); }

void BrowserDesk::OnPacket(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  // The encoder's thread: nothing here waits, and the handle stays valid until its stop, which
  // ends this thread's calls first.
  const ScreenEncoder::Handle h = handle_.load();
  if (!h || ended_ || s_.Ended()) return;
  if (paused_) {
    keySeen_ = false;
    return;
  }
  const bool key = (flags & 1) != 0;
  ++frames_;
  const Video::Size size = n_.encoder->Encoded(h);
  if (size.width != encodedW_.load() || size.height != encodedH_.load()) {
    encodedW_ = size.width;
    encodedH_ = size.height;
    keySeen_ = false;
    sizeAnnounced_ = false;
  }
  if (!sizeAnnounced_.exchange(true)) SendControl(Json{{"type", ResizeType}, {"width", size.width}, {"height", size.height}});
  if (!keySeen_) {
    if (!key) return;
    keySeen_ = true;
  }
  const int64_t backlog = Backlog();
  const int64_t limit = Video::BacklogLimit(kbps_.load());
  if (backlog > limit) {
    if (!congested_.exchange(true)) {
      ++congestions_;
      lastCongestion_ = Sys::TickMs();
      const int32_t lowered = Video::Lowered(kbps_.load(), s_.Relayed());
      kbps_ = lowered;
      n_.encoder->SetBitrate(h, lowered);
      n_.encoder->KeyFrame(h);
      if (!key) {
        ++dropped_;
        dropping_ = true;
        return;
      }
    }
  } else if (congested_ && backlog < limit / 4) {
    congested_ = false;
  }
  if (dropping_) {
    if (!key) {
      ++dropped_;
      return;
    }
    dropping_ = false;
  }
  Session::SendItem item;
  item.payload.assign(data, data + length);
  item.timestamp = stamp / 10;
  item.key = key;
  if (s_.QueueFrame(std::move(item))) {
    queuedBytes_ += length;
  } else {
    ++dropped_;
    dropping_ = true;
    n_.encoder->KeyFrame(h);
  }
}

bool BrowserDesk::WriteFrame(const Session::SendItem& item) {
  queuedBytes_ -= static_cast<int64_t>(item.payload.size());
  if (item.payload.empty()) return true;
  const auto& pipe = s_.ControlPipe();
  ++sequence_;
  for (auto& chunk : Video::Chunks(item.payload.data(), item.payload.size(), sequence_, item.timestamp, item.key)) {
    while (pipe->BufferedAmount() > PipeCeiling && !s_.Ended())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!pipe->Send(chunk)) return false;
    sentBytes_ += static_cast<int64_t>(chunk.size());
  }
  return true;
}

void BrowserDesk::OnPointer(int32_t x, int32_t y, bool visible) {
  if (ended_ || s_.Ended()) return;
  const bool same = lastX_.exchange(x) == x;
  const bool sameY = lastY_.exchange(y) == y;
  const bool sameShown = lastVisible_.exchange(visible ? 1 : 0) == (visible ? 1 : 0);
  if (same && sameY && sameShown) return;
  const double w = std::max(rectW_.load(), 2), h = std::max(rectH_.load(), 2);
  s_.Queue(Json{{"type", CursorType}, {"x", x / w}, {"y", y / h}, {"visible", visible}});
}

void BrowserDesk::AskKeyFrame(bool force) {
  const int64_t now = Sys::TickMs();
  if (!force && now - lastKeyRequest_.load() <= KeyFrameEveryMs) return;
  lastKeyRequest_ = now;
  std::lock_guard lock(videoMu_);
  if (auto h = handle_.load()) n_.encoder->KeyFrame(h);
}

void BrowserDesk::Pace() {
  const int32_t events = congestions_.exchange(0);
  const int32_t dropped = dropped_.exchange(0);
  const int32_t frames = frames_.exchange(0);
  const int64_t sent = sentBytes_.exchange(0);
  if (dropped > 0 || frames > 0)
    Log(std::to_string(frames) + " frames, " + std::to_string(dropped) + " dropped, " + std::to_string(sent * 8 / PaceMs) +
        " kbit/s");
  // The clock's timer thread runs every timer: it never waits for a start or a stop, whose
  // cancel of this timer waits for this call in turn. A busy period is skipped.
  std::unique_lock lock(videoMu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto h = handle_.load();
  if (!h) return;
  const bool relayed = s_.Relayed();
  if (events == 0 && !congested_) {
    const int32_t now = kbps_.load(), up = Video::Raised(now, targetKbps_.load(), relayed);
    if (up != now) {
      kbps_ = up;
      n_.encoder->SetBitrate(h, up);
    }
  }
  if (relayed) {
    if (events > 0 && fps_.load() != 15) {
      fps_ = 15;
      n_.encoder->SetFps(h, 15);
    } else if (events == 0 && fps_.load() == 15 && Sys::TickMs() - lastCongestion_.load() >= RelayedCalmMs) {
      fps_ = 30;
      n_.encoder->SetFps(h, 30);
    }
  }
}

}  // namespace Pylonar::Web
