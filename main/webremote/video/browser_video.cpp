// The browser video: starting and stopping the stream, the encoder's callbacks handed to the
// frames and the pointer, and the pacing tick.
#include <algorithm>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/webremote/video/browser_desk.h"

namespace Pylonar::Web {

namespace {

using N = Companion::ScreenStreamNative;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web video: " + line); }

}  // namespace

// Friend sessions never get the joined view, and one monitor alone has nothing to join. StartVideo
// turns a negative monitor into 0 when this answers false.
bool BrowserDesk::AllMonitorsAllowed() { return !s_.friendSession && n_.encoder->MonitorCount() > 1; }

// HEVC counts as off both for good (bad list) and for a while (resting). The answer feeds the
// picture size in Output as well as the codec choice in StartVideo, so the two follow one rule.
bool BrowserDesk::WideRule() {
  const bool hevcOff = n_.codecs && (n_.codecs->Bad().count(Video::CodecHevc) || n_.codecs->Resting(Video::CodecHevc));
  return Video::HevcUsable(monitor_, s_.Relayed(), secure_.Frames(), view_.FirstScreenWidth(), n_.encoder->CanHevc(), hevcOff);
}

Video::Size BrowserDesk::Output() {
  return view_.Output(monitor_, RelayCapped(), WideRule());
}

void BrowserDesk::StartVideo(int32_t monitor) {
  // Held for the whole start, the old stream's stop included. AskKeyFrame and WithStream wait
  // here, while Pace only tries the lock and gives up its tick.
  std::lock_guard lock(videoMu_);
  // The old stream goes before the check for an ended session, so a late call on an ended desk
  // still leaves no stream running.
  StopVideoLocked();
  if (s_.Ended() || ended_) return;
  // A negative number asks for all monitors together: it stays -1 where that is allowed and
  // becomes 0 otherwise. The capture target then has the last word.
  if (monitor < 0) monitor = AllMonitorsAllowed() ? -1 : 0;
  monitor = target_->MonitorToCapture(monitor);
  const bool relayed = s_.Relayed(), capped = RelayCapped();
  const bool game = game_->Mode().Active();
  gameMode = game;
  auto& mode = game_->Mode();
  const int32_t kbps =
      game ? mode.BitrateCeiling() : Video::Bitrate(Video::QualityOf(view_.Quality()), capped, view_.LanFast());
  pacing_.NewStream(kbps, game ? mode.TargetFrameRate() : Video::FrameRate(capped));
  mode.SetCurrentFps(pacing_.Fps());
  // The displays take `monitor` by reference and may change it, so monitor_ is set only after this
  // call.
  game_->EnsureDisplays(monitor, [this] { return Output(); });
  monitor_ = monitor;
  secure_.NewStream();
  std::string error;
  int32_t codec = Video::CodecH264;
  ScreenEncoder::Handle h = secure_.Start(relayed, kbps, pacing_.Fps());
  // A handle from the secure desktop skips the codec loop below, so codec stays H.264 and only the
  // frame rate is lowered, to SecureDesk::Fps at most.
  if (h) pacing_.SetFps(nullptr, std::min(pacing_.Fps(), SecureDesk::Fps));
  if (!h) {
    const Video::Size size = Output();
    Video::CodecChoice choice;
    choice.gameMode = game;
    choice.viewerCodecs = mode.ViewerCodecs();
    if (s_.friends.codecs) Game::GameMode::FilterByFriendCodecs(choice.viewerCodecs, s_.friends.codecs());
    choice.hevcUsable = WideRule();
    // The guard is optional. Without one no codec is bad, none is resting, and no marker is
    // written.
    const std::set<int32_t> bad = n_.codecs ? n_.codecs->Bad() : std::set<int32_t>{};
    auto guard = n_.codecs;
    for (const int32_t c : Video::CodecCandidates(choice, bad, [guard](int32_t c) { return guard && guard->Resting(c); })) {
      error.clear();
      const uint32_t flags = (capped ? ScreenEncoder::FlagRelayed : ScreenEncoder::FlagNotRelayed) |
                             (c == Video::CodecH264 ? ScreenEncoder::FlagH264 : 0) | (game ? mode.StreamFlags() : 0) |
                             (s_.support ? support_.StreamFlags(target_->Target()) : 0);
      // H.264 without game flags never took a driver down; the others start under the marker,
      // which goes as soon as the start returns, whatever it answered.
      const bool guarded = guard && c != Video::CodecH264;
      if (guarded) guard->Trying(c, true);
      // The encoder gets a bare `this` as its user pointer, and OnPacketFn casts it back. Packets
      // may come before handle_ is set further down; OnPacketFn drops those, as it finds no
      // handle.
      h = n_.encoder->Start(monitor, size, pacing_.Fps(), kbps, c, flags, &BrowserDesk::OnPacketFn, this, &error);
      if (guarded) guard->Trying(c, false);
      if (h) {
        codec = c;
        break;
      }
      // H.264 is never put to rest, so a failed start of it does not close it to the next attempt.
      // For another codec the loop goes on to the next candidate; after a failed HEVC start,
      // WideRule also answers with HEVC off at the next stream start.
      if (c != Video::CodecH264) {
        if (guard) guard->Rest(c);
        Log(std::string(CodecGuard::Name(c)) + " did not start, it rests for 30 minutes: " + error);
      }
    }
  }
  if (!h) {
    Log("no stream: " + error);
    // When the console move takes over, the viewer gets no failure notice. Otherwise the notice
    // carries the last candidate's error, since each try clears the one before.
    if (secure_.TryConsoleMove()) return;
    const std::string text = Base::Lang::Tr("이 PC의 화면을 보낼 수 없습니다.");
    s_.Notice(error.empty() ? text : text + " " + error);
    return;
  }
  codec_ = codec;
  const Video::Size encoded = n_.encoder->Encoded(h);
  pacing_.Started(encoded, Sys::TickMs());
  const N::Rect rect = n_.encoder->Captured(h);
  view_.SetCaptured(rect);
  pointer_.NewStream();
  // Setting the handle opens the gate for OnPacketFn, so the pacing, the captured rectangle and
  // the pointer are made ready for the new stream first.
  handle_ = h;
  if (!secure_.Frames()) n_.encoder->OnPointer(h, &BrowserDesk::OnPointerFn);
  if (mode.AfterStreamStart(secure_.Frames()))
    Log("game frames go as datagrams on the video channel only: a browser has no path beside it");
  // ReadyMessage reads handle_, the captured rectangle and the pacing's numbers, so it is built
  // only once all of them belong to this stream.
  pacing_.StampEpoch(ReadyMessage(encoded, codec));
  Log("monitor " + std::to_string(monitor) + ", " + std::to_string(encoded.width) + "x" +
      std::to_string(encoded.height) + ", " + (relayed ? "relayed" : view_.LanFast() ? "LAN-fast" : "direct") + ", " +
      std::to_string(kbps) + " kbit/s, " + std::to_string(pacing_.Fps()) + " fps, " +
      (secure_.Frames() ? std::string("secure desktop") : n_.encoder->CaptureName(h)));
  // Packets dropped before the handle was set may include the first key frame. A fresh one gives
  // the viewer a picture to start decoding from.
  n_.encoder->KeyFrame(h);
  pacing_.KeyFrameTurn(true);
  // The timer must not keep the session alive. It holds a weak pointer and touches `this` only
  // after locking it and finding the session not ended.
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
  // The exchange lets one caller only take the handle; a second stop finds null and returns. From
  // here on OnPacketFn drops packets, though the encoder still runs until its Stop.
  ScreenEncoder::Handle h = handle_.exchange(nullptr);
  if (!h) return;
  // A stream that is 400 ms old sleeps another 1,100 ms here. videoMu_ stays held meanwhile, so
  // callers that need the lock wait too.
  const int64_t ran = Sys::TickMs() - pacing_.StartedAt();
  // The encoder does not take a stop right after its start well: it gets its first 1.5 s.
  if (ran < ShortestRunMs) {
    Log("the stream ran " + std::to_string(ran) + " ms; its stop waits");
    Sys::GetClock().SleepMs(ShortestRunMs - ran);
  }
  // The pointer callback is taken off before the encoder's Stop, while the handle is still valid.
  // It is left alone when secure_.Stop() answers true.
  if (!secure_.Stop()) n_.encoder->OnPointer(h, nullptr);
  const int64_t t0 = Sys::TickMs();
  n_.encoder->Stop(h);
  Log("stopped after " + std::to_string(ran / 1000) + " s, in " + std::to_string(Sys::TickMs() - t0) + " ms");
}

Json BrowserDesk::ReadyMessage(Video::Size encoded, int32_t codec) {
  auto* games = game_->Games();
  const Json monitors = target_->MonitorList(monitor_).first;
  int64_t secondsLeft = 0;
  // Whole seconds, rounded down: a deadline 90,500 ms away gives 90, and one already past gives 0.
  // A direct session, or one without a deadline, reports 0 as well.
  if (s_.Relayed() && s_.Deadline() > 0) secondsLeft = std::max<int64_t>(0, (s_.Deadline() - Sys::TickMs()) / 1000);
  Json ready{{"type", DeskWire::ReadyType},
              {"name", s_.friendSession || !n_.deviceName ? std::string() : n_.deviceName()},
              {"width", encoded.width},
              {"height", encoded.height},
              {"captureWidth", view_.Captured().width},
              {"captureHeight", view_.Captured().height},
              {"codec", Video::CodecWord(codec)},
              {"hardware", n_.encoder->Hardware(handle_.load())},
              {"relayed", s_.Relayed()},
              {"bitrate", pacing_.Kbps()},
              {"fps", pacing_.Fps()},
              {"monitor", monitor_},
              {"monitors", monitors},
              {"allMonitors", AllMonitorsAllowed()},
              {"secondsLeft", secondsLeft},
              {"granted", s_.Grant()},
              {"clipboard", true},
              {"support", false},
              {"input", !input_.viewOnly},
              {"secure", secure_.Frames()},
              {"lanFast", view_.LanFast()},
              {"gameMode", gameMode.load()},
              {"target", target_->Info()},
              {"games", games && !games->GamesOff() && !s_.support && !s_.IsGateway()},
              {"gamesOff", !games || games->GamesOff()}};
  return s_.support ? support_.Ready(std::move(ready)) : ready;
}

void BrowserDesk::OnPacketFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  // The encoder's thread: nothing here waits, and the handle stays valid until its stop, which
  // ends this thread's calls first.
  auto* d = static_cast<BrowserDesk*>(user);
  const ScreenEncoder::Handle h = d->handle_.load();
  if (!h || d->ended_ || d->s_.Ended()) return;
  d->pacing_.Frame(h, data, length, flags, stamp);
}

void BrowserDesk::OnPointerFn(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                              int32_t height, int32_t hotX, int32_t hotY) {
  static_cast<BrowserDesk*>(user)->pointer_.Moved(x, y, visible != 0, pixels, width, height, hotX, hotY);
}

bool BrowserDesk::WriteFrame(const Session::SendItem& item) { return pacing_.Write(item); }

void BrowserDesk::AskKeyFrame(bool force) {
  // The turn is asked for before the lock, so a request that is refused returns without waiting
  // for a start or stop in progress.
  if (!pacing_.KeyFrameTurn(force)) return;
  std::lock_guard lock(videoMu_);
  if (auto h = handle_.load()) n_.encoder->KeyFrame(h);
}

void BrowserDesk::FriendCodecsChanged() {
  // H.264 needs no check against the friends' lists. For another codec, a single friend's list
  // without its word is enough for a restart; with no friends all_of is true and the stream goes
  // on.
  const int32_t codec = codec_.load();
  if (codec == Video::CodecH264 || !handle_.load() || !s_.friends.codecs) return;
  const std::string word = Video::CodecWord(codec);
  const auto friends = s_.friends.codecs();
  const bool everyone = std::all_of(friends.begin(), friends.end(), [&](const std::vector<std::string>& f) {
    return std::find(f.begin(), f.end(), word) != f.end();
  });
  if (everyone) return;
  int32_t current;
  {
    std::lock_guard lock(videoMu_);
    current = monitor_;
  }
  RestartLater(current, "a friend does not decode the stream's codec");
}

// The lock keeps the stream from being stopped while fn uses the handle. Without a stream fn is
// not called and the answer is -1.
int32_t BrowserDesk::WithStream(const std::function<int32_t(ScreenEncoder::Handle)>& fn) {
  std::lock_guard lock(videoMu_);
  const auto h = handle_.load();
  return h ? fn(h) : -1;
}


// StartVideo takes videoMu_ itself, and Pace calls this with that lock held, so the start is
// handed on instead of run here. The session is checked again when its turn comes, since it may
// have ended in between.
void BrowserDesk::RestartLater(int32_t monitor, const char* why) {
  Log(why);
  std::weak_ptr<Session> weak = s_.weak_from_this();
  RunOnDeskLater(s_, this, [weak, monitor](BrowserDesk& desk) {
    if (auto s = weak.lock(); s && !s->Ended()) desk.StartVideo(monitor);
  });
}

void BrowserDesk::Pace() {
  // Counted before the lock is tried, so a tick that is then skipped has still been counted.
  const int32_t cuts = pacing_.Count();
  // The clock's timer thread runs every timer: it never waits for a start or a stop, whose
  // cancel of this timer waits for this call in turn. A busy period is skipped.
  std::unique_lock lock(videoMu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto h = handle_.load();
  if (!h || ended_) return;
  game_->Mode().CheckEncoderLoad();
  const bool drawing = n_.encoder->Drawing(h);
  if (secure_.Pace(drawing)) return;
  // A new size or a new position both restart the capture: 1920x1080 at 0,0 turning into
  // 2560x1440, or moving to 1920,0. An empty rectangle from the encoder is ignored, and game mode
  // and the secure desktop are left out.
  if (const Game::Rect c = view_.Captured(); drawing && !secure_.Frames() && c.width > 0 && !gameMode) {
    const N::Rect r = n_.encoder->MonitorRect(monitor_);
    if (r.width > 0 && r.height > 0 && (r.width != c.width || r.height != c.height || r.x != c.x || r.y != c.y)) {
      Log("monitor " + std::to_string(monitor_) + " is now " + std::to_string(r.width) + "x" + std::to_string(r.height) +
          " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " (was " + std::to_string(c.width) + "x" +
          std::to_string(c.height) + ")");
      RestartLater(monitor_, "the capture follows its monitor");
      return;
    }
  }
  secure_.ReportShown(drawing);
  pacing_.Step(h, cuts);
}

}  // namespace Pylonar::Web
