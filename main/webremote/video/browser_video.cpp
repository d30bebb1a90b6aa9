// The browser video: starting and stopping the stream, the frames from the encoder's thread
// through the output queue to the send thread, congestion, the pointer and the pacing.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"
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
  bool Drawing(Handle h) override { return N::qvs_drawing(h) != 0; }
  bool ScreenDrawn() override {
    try {
      return N::qvs_screen_drawn() != 0;
    } catch (const N::LoadError&) {
      return true;
    }
  }
  void Push(Handle h, const uint8_t* bgra, int32_t width, int32_t height) override { N::qvs_push(h, bgra, width, height); }
  int32_t EncodeUs(Handle h) override { return N::qvs_encode_us(h); }
  void UseReference(Handle h, int32_t slot) override { N::qvs_ltr_use(h, slot); }
  bool UsesReferences(Handle h) override { return N::qvs_ltr(h) != 0; }
  int32_t CaptureWindow(Handle h, uint64_t window) override { return N::qvs_window(h, window); }
  int32_t WindowState(Handle h) override { return N::qvs_window_state(h, nullptr); }
  N::Rect View(Handle h) override { return N::qvs_view(h); }
};

}  // namespace

std::shared_ptr<ScreenEncoder> LibraryEncoder() { return std::make_shared<NativeEncoder>(); }

bool BrowserDesk::Streaming() { return handle_.load() != nullptr; }

bool BrowserDesk::AllMonitorsAllowed() { return !s_.friendSession && n_.encoder->MonitorCount() > 1; }

bool BrowserDesk::WideRule() {
  const bool hevcOff = n_.codecs && (n_.codecs->Bad().count(CodecHevc) || n_.codecs->Resting(CodecHevc));
  return Video::HevcUsable(monitor_, s_.Relayed(), secureFrames_, screenFirst_.width, n_.encoder->CanHevc(), hevcOff);
}

Video::Size BrowserDesk::Output() {
  return Video::OutputSize(monitor_, s_.Relayed(), viewport_, Video::WideSize(WideRule(), screenFirst_, screenSecond_));
}

void BrowserDesk::StampStreamEpoch(Json info) {
  const uint8_t epoch = static_cast<uint8_t>(epochCounter_.fetch_add(1) + 1);
  info["gen"] = epoch;
  // The epoch turns when the send thread reaches the message: frames queued before it keep
  // the old one. A full queue is retried, or the browser would never learn the new stream.
  auto toFriends = s_.friendInfo;
  s_.QueueSure(info, [this, epoch, toFriends, info] {
    streamEpoch_ = epoch;
    if (toFriends) toFriends(info);
  });
}

void BrowserDesk::StartVideo(int32_t monitor) {
  std::lock_guard lock(videoMu_);
  StopVideoLocked();
  if (s_.Ended() || ended_) return;
  if (monitor < 0) monitor = AllMonitorsAllowed() ? -1 : 0;
  monitor = target_->MonitorToCapture(monitor);
  const bool relayed = s_.Relayed();
  const bool game = game_->Active();
  gameMode = game;
  const int32_t kbps = game ? game_->BitrateCeiling() : Video::Bitrate(Video::QualityOf(quality_), relayed, lanFast_);
  kbps_ = kbps;
  targetKbps_ = kbps;
  fps_ = game ? game_->TargetFrameRate() : Video::FrameRate(relayed);
  game_->SetCurrentFps(fps_);
  EnsureDisplaysLocked(monitor);
  monitor_ = monitor;
  keySeen_ = false;
  congested_ = false;
  dropping_ = false;
  sizeAnnounced_ = true;
  desktopShownSent_ = true;
  secureFrames_ = false;
  std::string error;
  ScreenEncoder::Handle h = nullptr;
  int32_t codec = CodecH264;
  if (secureWanted_) h = StartSecureLocked(relayed, kbps);
  if (!h) {
    const Video::Size size = Output();
    Video::CodecChoice choice;
    choice.gameMode = game;
    choice.viewerCodecs = game_->ViewerCodecs();
    choice.hevcUsable = WideRule();
    const std::set<int32_t> bad = n_.codecs ? n_.codecs->Bad() : std::set<int32_t>{};
    auto guard = n_.codecs;
    for (const int32_t c : Video::CodecCandidates(choice, bad, [guard](int32_t c) { return guard && guard->Resting(c); })) {
      error.clear();
      const uint32_t flags =
          (relayed ? FlagRelayed : FlagNotRelayed) | (c == CodecH264 ? FlagH264 : 0) | (game ? game_->StreamFlags() : 0);
      // H.264 without game flags never took a driver down; the others start under the marker,
      // which goes as soon as the start returns, whatever it answered.
      const bool guarded = guard && c != CodecH264;
      if (guarded) guard->Trying(c, true);
      h = n_.encoder->Start(monitor, size, fps_, kbps, c, flags, &BrowserDesk::OnPacketFn, this, &error);
      if (guarded) guard->Trying(c, false);
      if (h) {
        codec = c;
        break;
      }
      if (c != CodecH264) {
        if (guard) guard->Rest(c);
        Log(std::string(CodecGuard::Name(c)) + " did not start, it rests for 30 minutes: " + error);
      }
    }
  }
  if (!h) {
    Log("no stream: " + error);
    if (TryConsoleMove()) return;
    const std::string text = Base::Lang::Tr("이 PC의 화면을 보낼 수 없습니다.");
    s_.Notice(error.empty() ? text : text + " " + error);
    return;
  }
  startedAt_ = Sys::TickMs();
  lastHold_ = startedAt_;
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
  if (!secureFrames_) n_.encoder->OnPointer(h, &BrowserDesk::OnPointerFn);
  if (game_->AfterStreamStart(secureFrames_))
    Log("game frames go as datagrams on the video channel only: a browser has no path beside it");
  StampStreamEpoch(ReadyMessage(encoded, codec));
  Log("monitor " + std::to_string(monitor) + ", " + std::to_string(encoded.width) + "x" +
      std::to_string(encoded.height) + ", " + (relayed ? "relayed" : lanFast_ ? "LAN-fast" : "direct") + ", " +
      std::to_string(kbps) + " kbit/s, " + std::to_string(fps_.load()) + " fps, " +
      (secureFrames_ ? std::string("secure desktop") : n_.encoder->CaptureName(h)));
  n_.encoder->KeyFrame(h);
  lastKeyRequest_ = Sys::TickMs();
  std::weak_ptr<Session> weak = s_.weak_from_this();
  pacer_ = Sys::GetClock().Schedule(PaceMs, PaceMs, [this, weak] {
    if (auto s = weak.lock(); s && !s->Ended()) Pace();
  });
}

// The secure desktop's frames through a pushed-frames encoder; with the video lock held.
ScreenEncoder::Handle BrowserDesk::StartSecureLocked(bool relayed, int32_t kbps) {
  if (!n_.service || !n_.service->Usable()) return nullptr;
  std::weak_ptr<Session> weak = s_.weak_from_this();
  auto feed = n_.service->OpenSecureFrames([weak] {
    auto s = weak.lock();
    return s && !s->Ended();
  });
  if (!feed) {
    Log("no secure desktop frames");
    return nullptr;
  }
  auto [w, hgt] = feed->FrameSize();
  const Video::Size size{w & ~1, hgt & ~1};
  std::string error;
  const uint32_t flags = (relayed ? FlagRelayed : FlagNotRelayed) | FlagH264 | FlagPushed;
  const int32_t fps = std::min(fps_.load(), SecureFps);
  auto h = size.width > 0 && size.height > 0
               ? n_.encoder->Start(0, size, fps, kbps, CodecH264, flags, &BrowserDesk::OnPacketFn, this, &error)
               : nullptr;
  if (!h) {
    Log("secure desktop frames at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
        " did not start: " + error);
    feed->StopFrames();
    feed->Dispose();
    return nullptr;
  }
  secureFrames_ = true;
  fps_ = fps;
  feed_ = feed;
  {
    std::lock_guard hold(routeMu_);
    route_ = feed->Input();
    routeFeed_ = feed;
  }
  pump_ = std::thread([this, feed, h, fps] {
    try {
      feed->Pump([this, h](const uint8_t* bgra, int32_t fw, int32_t fh) {
        if (handle_.load() == h) n_.encoder->Push(h, bgra, fw, fh);
      }, fps);
    } catch (const std::exception& e) {
      Log(std::string("secure desktop frames ended: ") + e.what());
    }
  });
  // The browser's own pointer stands for the hidden one of the secure desktop.
  s_.Queue(Json{{"type", DeskWire::CursorType}, {"x", 0.5}, {"y", 0.5}, {"visible", false}});
  return h;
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
  {
    std::lock_guard hold(routeMu_);
    route_.reset();
    routeFeed_.reset();
  }
  if (feed_) {
    feed_->StopFrames();
    if (pump_.joinable()) pump_.join();
    feed_->Dispose();
    feed_.reset();
  } else {
    n_.encoder->OnPointer(h, nullptr);
  }
  const int64_t t0 = Sys::TickMs();
  n_.encoder->Stop(h);
  Log("stopped after " + std::to_string(ran / 1000) + " s, in " + std::to_string(Sys::TickMs() - t0) + " ms");
}

Json BrowserDesk::ReadyMessage(Video::Size encoded, int32_t codec) {
  const Json monitors = target_->MonitorList(monitor_).first;
  int64_t secondsLeft = 0;
  if (s_.Relayed() && s_.Deadline() > 0) secondsLeft = std::max<int64_t>(0, (s_.Deadline() - Sys::TickMs()) / 1000);
  Json ready{{"type", DeskWire::ReadyType},
              {"name", s_.friendSession || !n_.deviceName ? std::string() : n_.deviceName()},
              {"width", encoded.width},
              {"height", encoded.height},
              {"captureWidth", rectW_.load()},
              {"captureHeight", rectH_.load()},
              {"codec", Video::CodecWord(codec)},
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
              {"secure", secureFrames_.load()},
              {"lanFast", lanFast_.load()},
              {"gameMode", gameMode.load()},
              {"target", target_->Info()},
              {"games", games_ && !games_->GamesOff() && !s_.support && !s_.IsGateway()},
              {"gamesOff", !games_ || games_->GamesOff()}};
  return s_.support ? SupportReady(std::move(ready)) : ready;
}

void BrowserDesk::OnPacketFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  static_cast<BrowserDesk*>(user)->OnPacket(data, length, flags, stamp);
}

void BrowserDesk::OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                              int32_t height, int32_t hotX, int32_t hotY) {
  static_cast<BrowserDesk*>(user)->OnPointer(x, y, visible != 0, pixels, width, height, hotX, hotY);
}

int64_t BrowserDesk::Backlog() {
  return queuedBytes_.load() + (s_.PrimaryGone() ? 0 : s_.ControlPipe()->BufferedAmount());
}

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
  if (key) game_->ResetReferences();
  // A friend who skipped frames waits for a key frame (asked for here, where the encoder's
  // calls need no lock, at most every 1.5 s).
  if (!key && friendsWantKey_.load()) {
    const int64_t now = Sys::TickMs();
    if (now - lastKeyRequest_.load() > KeyFrameEveryMs) {
      friendsWantKey_ = false;
      lastKeyRequest_ = now;
      n_.encoder->KeyFrame(h);
    }
  }
  ++frames_;
  const Video::Size size = n_.encoder->Encoded(h);
  if (size.width != encodedW_.load() || size.height != encodedH_.load()) {
    encodedW_ = size.width;
    encodedH_ = size.height;
    keySeen_ = false;
    sizeAnnounced_ = false;
  }
  if (!sizeAnnounced_.exchange(true)) StampStreamEpoch(Json{{"type", DeskWire::ResizeType}, {"width", size.width}, {"height", size.height}});
  if (!keySeen_) {
    if (!key) return;
    keySeen_ = true;
  }
  const int64_t backlog = Backlog();
  const int64_t limit = Video::BacklogLimit(kbps_.load());
  if (backlog > limit) {
    if (!congested_.exchange(true)) {
      ++congestions_;
      const int32_t lowered = Video::Lowered(kbps_.load(), s_.Relayed());
      kbps_ = lowered;
      n_.encoder->SetBitrate(h, lowered);
      n_.encoder->KeyFrame(h);
      if (!key) {
        ++dropped_;
        game_->DropReference(flags);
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
      game_->DropReference(flags);
      return;
    }
    dropping_ = false;
  }
  Session::SendItem item;
  item.payload.assign(data, data + length);
  item.timestamp = stamp / 10;
  item.key = key;
  item.flags = flags;
  if (s_.QueueFrame(std::move(item))) {
    queuedBytes_ += length;
  } else {
    ++dropped_;
    game_->DropReference(flags);
    dropping_ = true;
    n_.encoder->KeyFrame(h);
  }
}

bool BrowserDesk::WriteFrame(const Session::SendItem& item) {
  queuedBytes_ -= static_cast<int64_t>(item.payload.size());
  if (item.payload.empty()) return true;
  if (SendGameFrame(item)) return true;
  // One encode for everybody: each of the session's browser friends takes the frame on its own
  // channel, with its own skipping.
  if (s_.friendFrames && s_.friendFrames(item, nullptr)) friendsWantKey_ = true;
  if (s_.PrimaryGone()) {
    // The session's rate is then what its friends are sent of each frame.
    sentBytes_ += static_cast<int64_t>(item.payload.size());
    return true;
  }
  const auto& pipe = s_.ControlPipe();
  ++sequence_;
  for (auto& chunk : Video::Chunks(item.payload.data(), item.payload.size(), sequence_, item.timestamp, item.key)) {
    while (pipe->BufferedAmount() > PipeCeiling && !s_.Ended() && !s_.PrimaryGone())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!pipe->Send(chunk)) return false;
    sentBytes_ += static_cast<int64_t>(chunk.size());
  }
  return true;
}

void BrowserDesk::OnPointer(int32_t x, int32_t y, bool visible, const uint32_t* pixels, int32_t width, int32_t height,
                            int32_t hotX, int32_t hotY) {
  if (ended_ || s_.Ended()) return;
  // The encoder's thread: the picture is copied now, the PNG is made on the send thread.
  std::optional<std::vector<uint8_t>> picture;
  const int32_t largest = s_.support ? HelperShapeMax : 1024;
  if (pixels && width > 0 && height > 0 && width <= largest && height <= largest) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    picture.emplace(bytes, bytes + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  }
  const bool same = lastX_.exchange(x) == x;
  const bool sameY = lastY_.exchange(y) == y;
  const bool sameShown = lastVisible_.exchange(visible ? 1 : 0) == (visible ? 1 : 0);
  if (!picture && same && sameY && sameShown) return;
  const double w = std::max(rectW_.load(), 1), h = std::max(rectH_.load(), 1);
  Json position{{"type", DeskWire::CursorType}, {"x", x / w}, {"y", y / h}, {"visible", visible}};
  std::weak_ptr<Session> weak = s_.weak_from_this();
  Session::SendItem item;
  item.timestamp = -2;
  // The shape goes first, so the browser never moves a pointer of the old shape.
  item.action = [this, weak, picture = std::move(picture), width, height, hotX, hotY, position = std::move(position)] {
    auto s = weak.lock();
    if (!s) return;
    if (picture) {
      try {
        s->Send(PointerShape(Companion::LinkStream::ToPng(*picture, width, height), hotX, hotY));
      } catch (const std::exception& e) {
        Log(std::string("a pointer shape was not sent: ") + e.what());
      }
    }
    s->Send(position);
  };
  s_.QueueFrame(std::move(item));
}

void BrowserDesk::AskKeyFrame(bool force) {
  const int64_t now = Sys::TickMs();
  if (!force && now - lastKeyRequest_.load() <= KeyFrameEveryMs) return;
  lastKeyRequest_ = now;
  std::lock_guard lock(videoMu_);
  if (auto h = handle_.load()) n_.encoder->KeyFrame(h);
}

std::shared_ptr<Companion::SecureRoute> BrowserDesk::SecureInput() {
  std::lock_guard hold(routeMu_);
  return route_;
}

void BrowserDesk::CutRate(const Video::LossReport& r) {
  std::lock_guard lock(videoMu_);
  const auto h = handle_.load();
  if (!h) return;
  const int32_t old = kbps_.load(), lowered = Video::LossCut(old);
  Log("loss " + std::to_string(r.failed) + " failed, " + std::to_string(r.lost) + " of " + std::to_string(r.total) +
      ": " + std::to_string(old) + " -> " + std::to_string(lowered) + " kbit/s");
  if (lowered != old) {
    kbps_ = lowered;
    n_.encoder->SetBitrate(h, lowered);
  }
}

bool BrowserDesk::TryConsoleMove() {
  if (s_.support || consoleMoveTried_ || !n_.service || !n_.service->Usable() || !n_.service->SessionDisconnected())
    return false;
  consoleMoveTried_ = true;
  Log("this PC's session is disconnected: it moves to the console");
  std::weak_ptr<Session> weak = s_.weak_from_this();
  std::thread([weak] {
    auto s = weak.lock();
    auto desk = s ? std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart()) : nullptr;
    if (desk) desk->ConsoleMove();
  }).detach();
  return true;
}

void BrowserDesk::ConsoleMove() {
  Session* s = &s_;
  const int answer = n_.service->MoveToConsole([s] { return !s->Ended() && s->HelloSeen(); });
  if (answer != DeskService::Attached) {
    if (s_.Ended()) return;
    if (answer == DeskService::NoReply || answer == DeskService::Failed) {
      consoleMoveFailed_ = true;
      Log("the console move failed (" + std::to_string(answer) + ")");
    }
    std::lock_guard lock(videoMu_);
    if (s_.Ended()) return;
    secureWanted_ = !s_.Relayed();
    StartVideo(monitor_);
    return;
  }
  n_.service->ConsoleTaken();
  if (s_.Ended() || ended_) {
    Log("the console was taken after the session ended: it is given back");
    auto service = n_.service;
    Base::Platform::RunOnUi([service] { service->ReleaseConsole(); });
    return;
  }
  Log("this PC's session is on the console");
  s_.Notice(Base::Lang::Tr("이 PC의 세션을 콘솔로 옮겼습니다."));
  Sys::GetClock().SleepMs(ConsoleSettleMs);
  std::lock_guard lock(videoMu_);
  if (s_.Ended()) return;
  secureWanted_ = false;
  StartVideo(monitor_);
}

void BrowserDesk::RestartLater(int32_t monitor, const char* why) {
  Log(why);
  std::weak_ptr<Session> weak = s_.weak_from_this();
  std::thread([weak, monitor] {
    auto s = weak.lock();
    auto desk = s ? std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart()) : nullptr;
    if (desk && !s->Ended()) desk->StartVideo(monitor);
  }).detach();
}

std::string BrowserDesk::HiddenScreenReason() {
  std::string text = Base::Lang::Tr("이 PC의 화면이 잠겨 있거나 로그인 화면이라 보여 줄 수 없습니다.");
  if (n_.service && n_.service->SessionDisconnected())
    text += " " + Base::Lang::Tr("이 PC의 세션이 연결 끊김 상태입니다. 서비스를 설치하면 콘솔로 옮길 수 있습니다.");
  return text;
}

void BrowserDesk::Pace() {
  const int32_t cuts = congestions_.exchange(0);
  const int32_t frames = frames_.exchange(0);
  const int64_t sent = sentBytes_.exchange(0);
  const int32_t dropped = dropped_.exchange(0);
  droppedTotal_ += dropped;
  const int32_t rate = Video::SendRate(sent);
  measuredKbps_ = rate;
  if (dropped > 0 || frames > 0)
    Log(std::to_string(frames) + " frames, " + std::to_string(dropped) + " dropped, " + std::to_string(rate) +
        " kbit/s sent, " + std::to_string(cuts) + " cuts, at " + std::to_string(kbps_.load()) + " kbit/s " +
        std::to_string(fps_.load()) + " fps " + std::to_string(encodedW_.load()) + "x" +
        std::to_string(encodedH_.load()));
  // The clock's timer thread runs every timer: it never waits for a start or a stop, whose
  // cancel of this timer waits for this call in turn. A busy period is skipped.
  std::unique_lock lock(videoMu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto h = handle_.load();
  if (!h || ended_) return;
  game_->CheckEncoderLoad();
  const bool relayed = s_.Relayed();
  const bool drawing = n_.encoder->Drawing(h);
  const bool usable = n_.service && n_.service->Usable();
  bool blocked = false;
  if (drawing) {
    if (!secureFrames_) consoleMoveTried_ = false;
    if (!secureFrames_ && !secureWanted_) blocked = !n_.input->CanOpenInputDesktop();
  } else if (!secureFrames_ && TryConsoleMove()) {
    return;
  }
  if ((!drawing || blocked) && !secureFrames_ && !secureWanted_ && usable && !relayed && !s_.friendSession &&
      !s_.support) {
    secureWanted_ = true;
    RestartLater(monitor_, blocked ? "the desktop takes no input: secure desktop frames"
                                   : "the desktop is not drawn: secure desktop frames");
    return;
  }
  if (secureFrames_ && n_.encoder->ScreenDrawn() && n_.input->CanOpenInputDesktop()) {
    secureWanted_ = false;
    RestartLater(monitor_, "the desktop is back");
    return;
  }
  if (drawing && !secureFrames_ && rectW_.load() > 0 && !gameMode) {
    const N::Rect r = n_.encoder->MonitorRect(monitor_);
    if (r.width > 0 && r.height > 0 &&
        (r.width != rectW_.load() || r.height != rectH_.load() || r.x != rectX_.load() || r.y != rectY_.load())) {
      Log("monitor " + std::to_string(monitor_) + " is now " + std::to_string(r.width) + "x" + std::to_string(r.height) +
          " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " (was " + std::to_string(rectW_.load()) + "x" +
          std::to_string(rectH_.load()) + ")");
      RestartLater(monitor_, "the capture follows its monitor");
      return;
    }
  }
  if (drawing != desktopShownSent_.load()) {
    desktopShownSent_ = drawing;
    const bool shown = drawing || secureFrames_;
    Log(drawing ? "the desktop is drawn" : "the desktop is hidden");
    s_.QueueSure(Json{{"type", DeskWire::DesktopType}, {"shown", shown}, {"reason", shown ? std::string() : HiddenScreenReason()}});
  }
  const int64_t now = Sys::TickMs();
  Video::PaceIn in;
  in.cuts = cuts;
  in.backlogged = congested_;
  in.recentlyCut = loss_->RecentlyCut(now);
  in.relayed = relayed;
  in.kbps = kbps_.load();
  in.ceiling = targetKbps_.load();
  in.fps = fps_.load();
  in.now = now;
  in.lastHold = lastHold_;
  const Video::PaceOut out = Video::PaceStep(in);
  lastHold_ = out.lastHold;
  if (out.kbps != in.kbps) {
    kbps_ = out.kbps;
    n_.encoder->SetBitrate(h, out.kbps);
  }
  if (out.fps != in.fps) {
    fps_ = out.fps;
    n_.encoder->SetFps(h, out.fps);
  }
}

}  // namespace Pylonar::Web
