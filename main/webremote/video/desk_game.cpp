// A browser desk's game mode and what comes with it.
#include "main/webremote/video/desk_game.h"

#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/video/desk_wire.h"

namespace Pylonar::Web {

namespace {

using Base::JsonFields::Flag;

void Log(const std::string& line) { Base::App::Log("web game: " + line); }

}  // namespace

// The callbacks capture `this`, so this object must outlive the helpers it builds. game_ is still
// null while the pointer and the channel receive theirs, so callbacks that read it may run only
// after it is made.
DeskGame::DeskGame(Session& session, const DeskNeighbours& n, Parts parts, std::shared_ptr<Game::GameEncoder> encoder)
    : s_(session), p_(std::move(parts)) {
  auto restart = p_.restart;
  Game::PointerSession p;
  p.gameModeActive = [this] { return game_->Active(); };
  p.secureFrames = p_.secureFrames;
  p.supportSession = [this] { return s_.support; };
  p.windowAway = p_.windowAway;
  p.targetWindow = p_.targetWindow;
  pointer_ = std::make_unique<Game::PointerHelpers>(p, n.input, n.windowDesk);

  Game::ChannelSession c;
  c.ended = p_.ended;
  c.primaryGone = [this] { return s_.PrimaryGone(); };
  c.gameModeActive = [this] { return game_->Active(); };
  c.gameModeOn = [this] { return game_->Requested(); };
  // A play session's own browser has only the first pad on this channel (its friends have
  // theirs), and its fast pointer events pass while friends may point and the window is there.
  c.playSession = [this] { return s_.friendSession; };
  c.pointerPlay = [this] { return s_.friends.mayPoint && s_.friends.mayPoint(); };
  c.windowAway = p_.windowAway;
  // A message from the video channel is turned back into JSON bytes and given to the session's
  // Received, instead of being handled here.
  c.offerInput = [this](const Json& m) {
    const std::string text = m.dump();
    s_.Received(std::vector<uint8_t>(text.begin(), text.end()));
  };
  c.queue = [this](const Json& m) { s_.Queue(m); };
  c.restartStream = [restart] { restart("the video channel closed, the stream starts without it"); };
  c.acknowledge = [this](int64_t frame) { game_->AcknowledgeReference(frame); };
  channel_ = std::make_unique<Game::VideoChannel>(c, n.pads);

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
  // Without a hold function nobody can object, so the frame counts as held by the others.
  g.othersHold = [this](int slot, int64_t frame) { return !s_.friends.hold || s_.friends.hold(slot, frame); };
  game_ = std::make_shared<Game::GameMode>(g, std::move(encoder));

  if (n.games) {
    Game::GamesSession gs;
    gs.ended = p_.ended;
    gs.supportSession = [this] { return s_.support; };
    gs.gatewayOpen = [this] { return s_.IsGateway(); };
    gs.secureFrames = p_.secureFrames;
    gs.canOpenInputDesktop = [input = n.input] { return input->CanOpenInputDesktop(); };
    gs.put = [this](const Json& m) { return s_.Queue(m); };
    if (n.followGame)
      gs.follow = [this, follow = n.followGame](const Game::GameEntry& game) {
        // The follower gets withStream and not a handle, so each of its calls finds the stream
        // that runs at that moment, under the video lock.
        return follow(game, p_.withStream, [this](const Json& m) { s_.Queue(m); });
      };
    games_ = std::make_unique<Game::BrowserGames>(gs, n.games);
  }
  if (n.displays) {
    Game::DisplaySession d;
    d.gameModeActive = [this] { return game_->Active(); };
    // The displays go by what is wanted, unlike the pointer and the games. StartVideo arranges
    // displays before it tries the secure stream, so whether secure frames are shown is not
    // settled yet.
    d.secureFrames = p_.secureWanted;
    d.supportSession = [this] { return s_.support; };
    d.ended = p_.ended;
    d.frameRate = p_.fps;
    displays_ = std::make_unique<Game::BrowserDisplays>(d, n.displays, n.lid);
  }
}

// True means the message is used up, even when it was malformed, refused, or meant for games that
// this desk does not have. Only false lets the caller try it elsewhere.
bool DeskGame::Control(const std::string& type, const Json& m) {
  if (type == Game::GameMode::NoticeType) {
    game_->Set(Flag(m, Game::GameMode::OnKey), Flag(m, Game::GameMode::FastKey));
  } else if (type == Game::GameMode::CodecsType) {
    game_->SetViewerCodecs(m.value(Game::GameMode::ListKey, Json()), true);
  } else if (type == "ack") {
    // An acknowledgement without a whole frame number is swallowed without effect; the type check
    // also keeps get from throwing.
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
    // While the secure input route is open, a locked pointer event is dropped but still answered
    // with true, so it does not reach the desktop pointer instead.
    if (!p_.secureInput()) pointer_->Locked(m);
  } else if (type == DeskWire::MonitorType) {
    // With the whole screen as target the switch is passed on to the caller. A session that shares
    // one window stays on it.
    if (p_.targetIsScreen()) return false;
    Log("the browser's monitor switch is refused: the session shows its capture target");
  } else {
    return false;
  }
  return true;
}

void DeskGame::EnsureDisplays(int32_t& monitor, const std::function<Video::Size()>& output) {
  if (!displays_) return;
  const Video::Size size = output();
  // Each side falls back alone: 0x0 becomes 1920x1080, and 2560x0 becomes 2560x1080.
  const int32_t w = size.width > 0 ? size.width : 1920, h = size.height > 0 ? size.height : 1080;
  displays_->EnsureHeadless(monitor, w, h);
  // When the secure desktop is wanted, the first headless step is all that is done, and the
  // viewer's display is not set up.
  if (p_.secureWanted()) return;
  displays_->EnsureViewer(monitor, w, h);
  displays_->EnsureHeadless(monitor, w, h);
}

void DeskGame::End() {
  // Pads and locked buttons are let go first, while the games and displays they act on are still
  // there. Nothing is destroyed, so Mode(), Channel() and LockedPointer() stay valid after the
  // end.
  channel_->StopPads();
  pointer_->ReleaseLockedButtons();
  if (games_) games_->Stop();
  if (displays_) {
    displays_->ReleaseViewer();
    displays_->ReleaseHeadless();
  }
}

}  // namespace Pylonar::Web
