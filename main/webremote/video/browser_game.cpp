// A browser session's game mode (DeskGame) over the desk's stream, the capture target with its
// follower, and the video channel's opening.
#include <thread>

#include "main/base/app.h"
#include "main/link/rtc_peer.h"
#include "main/webremote/video/browser_desk.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web game: " + line); }

// The running stream as game mode drives it, under the video lock.
class DeskGameEncoder final : public Game::GameEncoder {
 public:
  // `locked` runs a call under the video lock with the running stream (none without one).
  using Locked = std::function<void(const std::function<void(ScreenEncoder::Handle)>&)>;
  DeskGameEncoder(std::shared_ptr<ScreenEncoder> e, FramePacing& pacing, Locked locked,
                  std::function<bool()> hasStream, std::function<void()> keyFrame)
      : e_(std::move(e)), pacing_(pacing), locked_(std::move(locked)), hasStream_(std::move(hasStream)),
        keyFrame_(std::move(keyFrame)) {}
  bool HasStream() override { return hasStream_(); }
  std::optional<int32_t> EncodeUs() override {
    std::optional<int32_t> t;
    locked_([&](ScreenEncoder::Handle h) {
      if (!h) return;
      if (const int32_t us = e_->EncodeUs(h); us >= 0) t = us;
    });
    return t;
  }
  void SetFps(int32_t fps) override {
    locked_([&](ScreenEncoder::Handle h) { pacing_.SetFps(h, fps); });
  }
  void SetBitrate(int32_t kbps) override {
    locked_([&](ScreenEncoder::Handle h) { pacing_.SetRate(h, kbps); });
  }
  int32_t Bitrate() override { return pacing_.Kbps(); }
  void KeyFrame() override { keyFrame_(); }
  void UseReference(int32_t slot) override {
    locked_([&](ScreenEncoder::Handle h) {
      if (h) e_->UseReference(h, slot);
    });
  }
  bool UsesReferences() override {
    bool uses = false;
    locked_([&](ScreenEncoder::Handle h) { uses = h && e_->UsesReferences(h); });
    return uses;
  }

 private:
  std::shared_ptr<ScreenEncoder> e_;
  FramePacing& pacing_;
  Locked locked_;
  std::function<bool()> hasStream_;
  std::function<void()> keyFrame_;
};

// The monitors as the capture target sees them; windows come with their follower.
class DeskTargets final : public Game::TargetDesk {
 public:
  explicit DeskTargets(std::shared_ptr<ScreenEncoder> e) : e_(std::move(e)) {}
  int MonitorCount() override { return e_->MonitorCount(); }
  std::optional<Game::Rect> MonitorRect(int index) override {
    const auto r = e_->MonitorRect(index);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return Game::Rect{r.x, r.y, r.width, r.height};
  }
  std::optional<Game::Rect> WindowRect(uint64_t) override { return std::nullopt; }
  std::string WindowTitle(uint64_t) override { return ""; }

 private:
  std::shared_ptr<ScreenEncoder> e_;
};

}  // namespace

void BrowserDesk::MakeGameParts() {
  DeskGame::Parts p;
  p.ended = [this] { return ended_.load() || s_.Ended(); };
  p.secureFrames = [this] { return secure_.Frames(); };
  p.secureWanted = [this] { return secure_.Wanted(); };
  p.secureInput = [this] { return secure_.Route() != nullptr; };
  p.windowAway = [this] { return target_ && target_->Away(); };
  p.targetWindow = [this] { return target_ ? target_->Window() : 0; };
  p.targetIsScreen = [this] { return target_->IsScreen(); };
  p.restart = [this](const char* why) {
    int32_t current;
    {
      std::lock_guard lock(videoMu_);
      current = monitor_;
    }
    if (handle_.load()) RestartLater(current, why);
  };
  p.fps = [this] { return pacing_.Fps(); };
  p.withStream = [this](const std::function<int32_t(void*)>& fn) { return WithStream(fn); };
  auto locked = [this](const std::function<void(ScreenEncoder::Handle)>& fn) {
    std::lock_guard lock(videoMu_);
    fn(handle_.load());
  };
  game_ = std::make_unique<DeskGame>(
      s_, n_, std::move(p),
      std::make_shared<DeskGameEncoder>(n_.encoder, pacing_, locked, [this] { return handle_.load() != nullptr; },
                                        [this] { AskKeyFrame(true); }));

  Game::TargetSession t;
  t.supportSession = [this] { return s_.support || SharesScope(); };
  t.ended = [this] { return ended_.load() || s_.Ended(); };
  t.queue = [this](const Json& m) {
    s_.Queue(m);
    if (s_.friends.info) s_.friends.info(m);
  };
  // The shared window of a play session closing ends the game for everybody, once they have
  // heard of it.
  t.windowLost = [this](uint64_t window) {
    if (!SharesScope() || !n_.windowExists || n_.windowExists(window)) return;
    Log("the shared window is gone");
    const Json gone{{"type", Game::CaptureTarget::StatusType}, {"ok", false}, {"reason", WebRemote::LinkLost}};
    s_.Queue(gone);
    if (s_.friends.info) s_.friends.info(gone);
    // Off the follower's timer, which the hang-up's clean-up stops.
    std::thread([weak = s_.weak_from_this()] {
      if (auto s = weak.lock()) s->Hangup(WebRemote::LinkLost, false);
    }).detach();
  };
  t.releaseAll = [this] {
    input_.ReleaseKeys();
    input_.ReleaseButtons();
    game_->LockedPointer().ReleaseLockedButtons();
  };
  t.keyFrame = [this] { AskKeyFrame(true); };
  // The players' own held keys and buttons go too while the shared window is away, and their
  // input waits for it.
  t.awayChanged = [this](bool away) {
    if (!SharesScope()) return;
    windowAway_ = away;
    if (s_.friends.windowAway) s_.friends.windowAway(away);
  };
  t.restartOn = [this](int monitor) { RestartLater(monitor, "the capture target changed"); };
  t.currentMonitor = [this] {
    std::lock_guard lock(videoMu_);
    return monitor_;
  };
  t.follow = [this](uint64_t window, Game::TargetFollower::Events events) {
    return support_.FollowWindow(window, std::move(events));
  };
  t.unbindCapture = [this] {
    std::lock_guard lock(videoMu_);
    if (const auto h = handle_.load()) n_.encoder->CaptureWindow(h, 0);
  };
  t.traceCursor = [this] { pointer_.Trace("the scope change"); };
  const std::string scope = !s_.supportScope.empty() && (s_.support || SharesScope()) ? s_.supportScope
                                                                                     : Game::CaptureTarget::Screen;
  target_ = std::make_unique<Game::CaptureTarget>(t, std::make_shared<DeskTargets>(n_.encoder), scope);
}

void BrowserDesk::SetScope(const std::string& scope) {
  if (!s_.support) return;
  target_->Set(scope);
}

std::string BrowserDesk::Scope() { return target_->Target(); }

bool BrowserDesk::ChannelOpened(const std::shared_ptr<Link::IPipe>& pipe) {
  auto mp = std::dynamic_pointer_cast<Link::RtcPeer::MessagePipe>(pipe);
  if (!mp || !game_->Channel().Opened(mp->Label(), mp.get())) return false;
  std::weak_ptr<Session> weak = s_.weak_from_this();
  const void* token = mp.get();
  auto deskOf = [weak]() -> std::pair<std::shared_ptr<Session>, std::shared_ptr<BrowserDesk>> {
    auto s = weak.lock();
    return {s, s ? std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart()) : nullptr};
  };
  pacing_.Datagrams().SetChannel(mp);
  mp->Closed = [deskOf, token] {
    if (auto [s, d] = deskOf(); d) {
      d->pacing_.Datagrams().ClearChannel(token);
      d->game_->Channel().Closed(token);
    }
  };
  mp->SetHandler([deskOf](std::vector<uint8_t> bytes) {
    if (auto [s, d] = deskOf(); d && !d->ended_) d->game_->Channel().Message(bytes);
  });
  // Game mode asked for before the channel came (with a friend's hello) starts now.
  game_->Mode().VideoChannelOpened();
  return true;
}

}  // namespace Pylonar::Web
