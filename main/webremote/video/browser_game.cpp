// A browser session's game mode and what comes with it: the video channel with its pads, the
// locked pointer, the capture target, the games and the virtual displays, each fed from the
// desk's control messages and stream starts.
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "main/base/json_fields.h"
#include "main/webremote/video/browser_desk.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Base::JsonFields::Flag;

void Log(const std::string& line) { Base::App::Log("web game: " + line); }

}  // namespace

// The running stream as game mode drives it, under the video lock.
class DeskGameEncoder final : public Game::GameEncoder {
 public:
  explicit DeskGameEncoder(BrowserDesk& d) : d_(d) {}
  bool HasStream() override { return d_.handle_.load() != nullptr; }
  std::optional<int32_t> EncodeUs() override {
    std::lock_guard lock(d_.videoMu_);
    const auto h = d_.handle_.load();
    if (!h) return std::nullopt;
    const int32_t t = d_.n_.encoder->EncodeUs(h);
    return t < 0 ? std::nullopt : std::optional<int32_t>(t);
  }
  void SetFps(int32_t fps) override {
    std::lock_guard lock(d_.videoMu_);
    d_.fps_ = fps;
    if (const auto h = d_.handle_.load()) d_.n_.encoder->SetFps(h, fps);
  }
  void SetBitrate(int32_t kbps) override {
    std::lock_guard lock(d_.videoMu_);
    d_.kbps_ = kbps;
    d_.targetKbps_ = kbps;
    if (const auto h = d_.handle_.load()) d_.n_.encoder->SetBitrate(h, kbps);
  }
  int32_t Bitrate() override { return d_.kbps_.load(); }
  void KeyFrame() override { d_.AskKeyFrame(true); }
  void UseReference(int32_t slot) override {
    std::lock_guard lock(d_.videoMu_);
    if (const auto h = d_.handle_.load()) d_.n_.encoder->UseReference(h, slot);
  }
  bool UsesReferences() override {
    std::lock_guard lock(d_.videoMu_);
    const auto h = d_.handle_.load();
    return h && d_.n_.encoder->UsesReferences(h);
  }

 private:
  BrowserDesk& d_;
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

void BrowserDesk::MakeGameParts() {
  auto restart = [this](const char* why) {
    int32_t current;
    {
      std::lock_guard lock(videoMu_);
      current = monitor_;
    }
    if (Streaming()) RestartLater(current, why);
  };
  Game::PointerSession p;
  p.gameModeActive = [this] { return game_->Active(); };
  p.secureFrames = [this] { return secureFrames_.load(); };
  p.supportSession = [this] { return s_.support; };
  p.windowAway = [this] { return target_ && target_->Away(); };
  p.targetWindow = [this] { return target_ ? target_->Window() : 0; };
  pointer_ = std::make_unique<Game::PointerHelpers>(p, n_.input);

  Game::ChannelSession c;
  c.ended = [this] { return ended_.load() || s_.Ended(); };
  c.primaryGone = [this] { return s_.PrimaryGone(); };
  c.gameModeActive = [this] { return game_->Active(); };
  c.gameModeOn = [this] { return game_->Requested(); };
  // A play session's own browser has only the first pad on this channel (its friends have
  // theirs), and its fast pointer events pass while friends may point and the window is there.
  c.playSession = [this] { return s_.friendSession; };
  c.pointerPlay = [this] { return s_.friendsMayPoint && s_.friendsMayPoint(); };
  c.windowAway = [this] { return target_ && target_->Away(); };
  c.offerInput = [this](const Json& m) {
    const std::string text = m.dump();
    s_.Received(std::vector<uint8_t>(text.begin(), text.end()));
  };
  c.queue = [this](const Json& m) { s_.Queue(m); };
  c.restartStream = [restart] { restart("the video channel closed, the stream starts without it"); };
  c.acknowledge = [this](int64_t frame) { game_->AcknowledgeReference(frame); };
  channel_ = std::make_unique<Game::VideoChannel>(c, n_.pads);

  Game::GameSession g;
  g.relayed = [this] { return s_.Relayed(); };
  g.supportSession = [this] { return s_.support; };
  g.gatewayOpen = [this] { return s_.IsGateway(); };
  g.videoChannelOpen = [this] { return channel_->Present(); };
  g.settingOn = [] { return Base::Prefs::GetBool(Game::GameMode::Setting, false); };
  g.queue = [this](const Json& m) { s_.Queue(m); };
  g.releaseButtons = [this] { pointer_->ReleaseLockedButtons(); };
  g.stopPads = [this] { channel_->StopPads(); };
  g.restart = [restart] { restart("game mode changed, the stream starts again"); };
  g.primaryGone = [this] { return s_.PrimaryGone(); };
  // A play session does without the game-mode setting.
  g.playSession = [this] { return s_.friendSession; };
  g.othersHold = [this](int slot, int64_t frame) { return !s_.friendsHold || s_.friendsHold(slot, frame); };
  game_ = std::make_shared<Game::GameMode>(g, std::make_shared<DeskGameEncoder>(*this));

  DeskLoss::Parts l;
  l.gameMode = [this] { return gameMode.load(); };
  l.recover = [this] { game_->Recover(); };
  l.cutRate = [this](const Video::LossReport& r) { CutRate(r); };
  loss_ = std::make_unique<DeskLoss>(std::move(l));

  GameFrames::Parts f;
  f.active = [this] { return game_->Active(); };
  f.primaryGone = [this] { return s_.PrimaryGone(); };
  f.parity = [this] { return loss_->Parity(); };
  f.epoch = [this] { return streamEpoch_.load(); };
  f.recover = [this] {
    if (s_.friendFrames && (!s_.friendsWatching || s_.friendsWatching())) AskKeyFrame(false);
    else game_->Recover();
  };
  f.mark = [this](int32_t flags, int64_t frame, bool primaryTakes) { game_->MarkReference(flags, frame, primaryTakes); };
  f.friends = [this](const Session::SendItem& item, const Session::Datagrams& place) {
    return s_.friendFrames && s_.friendFrames(item, &place);
  };
  gameFrames_ = std::make_unique<GameFrames>(std::move(f));

  Game::TargetSession t;
  t.supportSession = [this] { return s_.support || SharesScope(); };
  t.ended = [this] { return ended_.load() || s_.Ended(); };
  t.queue = [this](const Json& m) {
    s_.Queue(m);
    if (s_.friendInfo) s_.friendInfo(m);
  };
  // The shared window of a play session closing ends the game for everybody, once they have
  // heard of it.
  t.windowLost = [this](uint64_t window) {
    if (!SharesScope() || !n_.windowExists || n_.windowExists(window)) return;
    Log("the shared window is gone");
    const Json gone{{"type", Game::CaptureTarget::StatusType}, {"ok", false}, {"reason", WebRemote::LinkLost}};
    s_.Queue(gone);
    if (s_.friendInfo) s_.friendInfo(gone);
    // Off the follower's timer, which the hang-up's clean-up stops.
    std::thread([weak = s_.weak_from_this()] {
      if (auto s = weak.lock()) s->Hangup(WebRemote::LinkLost, false);
    }).detach();
  };
  t.releaseAll = [this] {
    ReleaseKeys();
    ReleaseButtons();
    pointer_->ReleaseLockedButtons();
  };
  t.keyFrame = [this] { AskKeyFrame(true); };
  t.restartOn = [this](int monitor) { RestartLater(monitor, "the capture target changed"); };
  t.currentMonitor = [this] {
    std::lock_guard lock(videoMu_);
    return monitor_;
  };
  t.follow = [this](uint64_t window, Game::TargetFollower::Events events) { return FollowWindow(window, std::move(events)); };
  t.unbindCapture = [this] {
    std::lock_guard lock(videoMu_);
    if (const auto h = handle_.load()) n_.encoder->CaptureWindow(h, 0);
  };
  t.traceCursor = [this] { TraceCursor("the scope change"); };
  const std::string scope = !s_.supportScope.empty() && (s_.support || SharesScope()) ? s_.supportScope
                                                                                     : Game::CaptureTarget::Screen;
  target_ = std::make_unique<Game::CaptureTarget>(t, std::make_shared<DeskTargets>(n_.encoder), scope);

  if (n_.games) {
    Game::GamesSession gs;
    gs.ended = [this] { return ended_.load() || s_.Ended(); };
    gs.supportSession = [this] { return s_.support; };
    gs.gatewayOpen = [this] { return s_.IsGateway(); };
    gs.secureFrames = [this] { return secureFrames_.load(); };
    gs.canOpenInputDesktop = [this] { return n_.input->CanOpenInputDesktop(); };
    gs.put = [this](const Json& m) { return s_.Queue(m); };
    if (n_.followGame)
      gs.follow = [this](const Game::GameEntry& game) {
        auto withStream = [this](const std::function<int32_t(void*)>& fn) -> int32_t {
          std::lock_guard lock(videoMu_);
          const auto h = handle_.load();
          return h ? fn(h) : -1;
        };
        return n_.followGame(game, withStream, [this](const Json& m) { s_.Queue(m); });
      };
    games_ = std::make_unique<Game::BrowserGames>(gs, n_.games);
  }
  if (n_.displays) {
    Game::DisplaySession d;
    d.gameModeActive = [this] { return game_->Active(); };
    d.secureFrames = [this] { return secureWanted_.load(); };
    d.supportSession = [this] { return s_.support; };
    d.ended = [this] { return ended_.load() || s_.Ended(); };
    d.frameRate = [this] { return fps_.load(); };
    displays_ = std::make_unique<Game::BrowserDisplays>(d, n_.displays, n_.lid);
  }
}

bool BrowserDesk::GameControl(const std::string& type, const Json& m) {
  if (type == Game::GameMode::NoticeType) {
    game_->Set(Flag(m, Game::GameMode::OnKey), Flag(m, Game::GameMode::FastKey));
  } else if (type == Game::GameMode::CodecsType) {
    game_->SetViewerCodecs(m.value(Game::GameMode::ListKey, Json()), true);
  } else if (type == "ack") {
    if (const auto n = m.find("frame"); n != m.end() && n->is_number_integer()) game_->AcknowledgeReference(n->get<int64_t>());
  } else if (type == "game-follow") {
    if (games_) games_->SetFollowMode(Flag(m, "on"));
  } else if (Game::BrowserGames::IsRequest(type)) {
    if (games_) games_->Queue(m);
  } else if (type == DeskWire::PointerType) {
    // The locked pointer of games takes what it knows; every other event goes on to the
    // desktop pointer, which keeps one copy of an event sent on both channels.
    if (pointer_->IsRepeat(m)) return true;
    if (!Game::PointerHelpers::UsesLockedPath(m)) return false;
    if (!SecureInput()) pointer_->Locked(m);
  } else if (type == DeskWire::MonitorType) {
    if (target_->IsScreen()) return false;
    Log("the browser's monitor switch is refused: the session shows its capture target");
  } else {
    return false;
  }
  return true;
}

void BrowserDesk::EnsureDisplaysLocked(int32_t& monitor) {
  if (!displays_) return;
  const Video::Size size = Output();
  const int32_t w = size.width > 0 ? size.width : 1920, h = size.height > 0 ? size.height : 1080;
  displays_->EnsureHeadless(monitor, w, h);
  if (secureWanted_) return;
  displays_->EnsureViewer(monitor, w, h);
  displays_->EnsureHeadless(monitor, w, h);
}

bool BrowserDesk::ChannelOpened(const std::shared_ptr<Link::IPipe>& pipe) {
  auto mp = std::dynamic_pointer_cast<Link::RtcPeer::MessagePipe>(pipe);
  if (!mp || !channel_->Opened(mp->Label(), mp.get())) return false;
  std::weak_ptr<Session> weak = s_.weak_from_this();
  const void* token = mp.get();
  auto deskOf = [weak]() -> std::pair<std::shared_ptr<Session>, std::shared_ptr<BrowserDesk>> {
    auto s = weak.lock();
    return {s, s ? std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart()) : nullptr};
  };
  gameFrames_->SetChannel(mp);
  mp->Closed = [deskOf, token] {
    if (auto [s, d] = deskOf(); d) {
      d->gameFrames_->ClearChannel(token);
      d->channel_->Closed(token);
    }
  };
  mp->SetHandler([deskOf](std::vector<uint8_t> bytes) {
    if (auto [s, d] = deskOf(); d && !d->ended_) d->channel_->Message(bytes);
  });
  return true;
}

bool BrowserDesk::SendGameFrame(const Session::SendItem& item) {
  const auto sent = gameFrames_->Send(item);
  if (!sent.taken) return false;
  if (sent.skipped) ++dropped_;
  if (sent.friendWantsKey) friendsWantKey_ = true;
  sentBytes_ += sent.bytes;
  return true;
}

void BrowserDesk::EndGameParts() {
  channel_->StopPads();
  pointer_->ReleaseLockedButtons();
  if (games_) games_->Stop();
  if (displays_) {
    displays_->ReleaseViewer();
    displays_->ReleaseHeadless();
  }
}

}  // namespace Pylonar::Web
