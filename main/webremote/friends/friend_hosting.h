// Hosting a game for friends in their browsers: the program's side of the play-together
// window. The first friend let in becomes a browser session in friend mode (its browser is
// the session's own viewer); friends invited while it runs join that session as browser
// friends, at most three players together. One object, made by the program's wiring.
#pragma once

#include <future>
#include <memory>
#include <mutex>

#include "main/webremote/friends/friend_frames.h"
#include "main/webremote/friends/friend_invite.h"
#include "main/webremote/friends/friend_roster.h"
#include "main/webremote/friends/play_together.h"
#include "main/webremote/game/video_channel.h"
#include "main/webremote/web_remote.h"
#include "main/webremote/wire_names.h"

namespace Pylonar::Web {

class FriendHosting final : public PlayTogether, public std::enable_shared_from_this<FriendHosting> {
 public:
  static constexpr const char* PointerSetting = "webFriendsPoint";
  static constexpr const char* SessionWord = "friend";
  static constexpr const char* Ended = "friend-ended";
  static constexpr const char* Cancelled = "cancelled";
  static constexpr int64_t SilenceMs = 20'000;
  // What the browser of one of the account's own desktop sessions says of its invite:
  // {type: invite} asks for one ({stop: true} ends it), {type: invite-decision, accept} lets the
  // asking friend in or not, {type: friend-remove} sends its friend away. It hears the invite's
  // messages, a refusal as {type: invite, state: failed, error: friend-present | not-now}, and
  // {type: friend, state: joined, name} once its friend plays.
  static constexpr const char* DecisionType = WireNames::InviteDecision;
  static constexpr const char* RemoveType = WireNames::FriendRemove;
  static constexpr const char* StopKey = "stop";
  static constexpr const char* AcceptKey = "accept";
  static constexpr const char* FriendPresent = "friend-present";
  static constexpr const char* NotNow = "not-now";

  struct Neighbours {
    // The web remote service whose session a friend session becomes; set by the maker.
    std::shared_ptr<WebRemote> web;
    std::function<std::shared_ptr<InviteCloud>()> cloud;  // none while signed out
    std::function<void(std::function<void()>)> post;      // to the UI thread
    FriendInvite::MakePeer makePeer;                       // tests: none is the real peer
    // The virtual gamepad bus: each browser friend plays with one pad of its own. None: friends'
    // pads are answered as unavailable.
    std::shared_ptr<Game::PadBus> pads;
    std::function<void(const std::string& button)> releaseButton;
    // The window in front of the desktop (0: none or unknown). Unset: a shared window is never
    // taken to be in front, so friends' keys wait.
    std::function<uint64_t()> activeWindow;
    // The voice page of this PC, which holds the players' audio links. None: voice switches and
    // states work, and no sound flows.
    std::shared_ptr<VoiceHost> voiceHost;
    // The names of the players now, through `post`, after one joins or leaves and when the
    // session ends (then none). Unset: nobody is told.
    std::function<void(const std::vector<std::string>& names)> players;
  };

  explicit FriendHosting(Neighbours n);
  ~FriendHosting() override;
  // Neighbours up the voice board and the web remote's own desktop sessions (once, after
  // construction).
  void Install();
  // Ends the invite and waits for it and for the ended friends' connections to close (up to
  // `QuitWaitMs` each).
  static constexpr int64_t QuitWaitMs = 6000;
  void Quit();

  bool Enabled() override;
  std::optional<std::string> BlockReason() override;
  void StartInvite(int screen, uint64_t window, Status status) override;
  void NewInvite(Status status) override;
  void Decide(bool accept) override;
  void CancelInvite() override;
  void EndSession() override;
  void SetStatusCallback(Status status) override;
  bool CanInvite() override;
  std::vector<FriendRoster::Row> Rows() override;
  void RemoveParticipant(int number) override;
  std::set<std::string> AllowedKeys() override;
  void SetAllowedKeys(const std::set<std::string>& keys) override;
  void AnswerKey(const std::string& key, bool allow) override;
  bool FriendsMayPoint() override;
  void SetFriendsMayPoint(bool on) override;
  VoiceStatus Voice() override { return voice_->Status(); }
  void SetVoice(bool on) override;
  int SessionRate() override;

  // The running friend session and its roster (none when no friend session runs).
  std::shared_ptr<WebRemote::Session> Session();
  std::shared_ptr<FriendRoster> Roster();
  std::shared_ptr<FriendFrames> Frames();

 private:
  class BrowserFriend;
  // The invite of one desktop session of the account's own browser, and its friends' side.
  struct OwnInvites;
  void ReadyOwnSession(WebRemote::Session& s);
  bool OwnMessage(const std::shared_ptr<OwnInvites>& own, const Json& m);
  // The browser's invite (or its end, `stop`); with `fromWindow`, the play window's invite into
  // the session, which reports to the window as its other invites do.
  void OwnInvite(const std::shared_ptr<OwnInvites>& own, bool stop, bool fromWindow = false);
  void OwnFriend(const std::shared_ptr<OwnInvites>& own, std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe,
                 const std::string& name, bool fromWindow);
  // The account's own desktop session that runs now, readied for friends; none while another
  // session (or none) runs.
  std::shared_ptr<OwnInvites> RunningOwn();
  // Why the play window cannot invite into the running own session `own`; none when it can.
  std::optional<std::string> OwnBlockReason(const std::shared_ptr<OwnInvites>& own);
  void OwnSessionEnded(const std::shared_ptr<OwnInvites>& own, WebRemote::Session& s);
  // The friends' side of `s`, whose own browser `primaryName` is participant 0: the roster, and
  // the lanes that carry the session's one encode to its browser friends. `events`, when given,
  // hears each player's arrival and departure as the window does (`event`, `name`, `number`).
  struct FriendsSide {
    std::shared_ptr<FriendRoster> roster;
    std::shared_ptr<FriendFrames> frames;
  };
  FriendsSide MakeFriendsSide(WebRemote::Session& s, const std::string& primaryName, uint64_t window,
                              std::function<bool()> foreground, std::function<bool()> mayPlay,
                              std::function<void(const Json&)> events = {});
  // A friend's question whether it may press `key`, for the person at this PC (on the UI thread).
  void AskOwner(const std::string& who, const std::string& key);
  void Report(const Json& m);
  void MakeInvite(bool more);
  void FirstFriend(std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe, const std::string& name);
  void MoreFriend(std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe, const std::string& name);
  void SessionEnded(WebRemote::Session& s);
  void Post(std::function<void()> fn);
  void FriendClosing(std::shared_future<void> closed);
  void TellPlayers();
  uint64_t SharedWindow();
  // Friends' keys reach the desktop only while the shared window is in front; a shared screen
  // has no window of its own and takes them whatever is in front.
  bool WindowFront(uint64_t window);

  Neighbours n_;
  std::mutex mu_;
  std::shared_ptr<FriendInvite> invite_;
  // The session the invite was made in; none for one made with no session running, which the
  // end of a session that ended before it leaves alone.
  const WebRemote::Session* inviteIn_ = nullptr;
  Status status_;
  uint64_t window_ = 0;  // the window the invite shares, 0 for a whole screen
  int screen_ = 0;       // the screen it shares (0-based)
  std::weak_ptr<WebRemote::Session> session_;
  // The last own desktop session readied for friends (it holds its invites itself).
  std::weak_ptr<OwnInvites> own_;
  std::shared_ptr<FriendRoster> roster_;
  std::shared_ptr<FriendFrames> frames_;
  std::vector<std::shared_ptr<BrowserFriend>> friends_;
  // The ended friends' peers that close after their goodbye, which the quit waits for.
  std::vector<std::shared_future<void>> closings_;
  std::shared_ptr<VoiceBoard> voice_ = std::make_shared<VoiceBoard>();
};

}  // namespace Pylonar::Web
