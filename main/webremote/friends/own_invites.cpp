// Invites that the browser of one of the account's own desktop sessions starts. Each such
// session is readied for friends before it runs. Its browser asks for an invite while game mode
// runs on a direct link; this PC makes it at the cloud as the play-together window's own invite
// is made, the browser hears its join code and decides on the friend who asks, and the friend it
// lets in plays in that session as the window's further friends do. The session is then the play
// session the window shows, and more friends may come through the window's invites. The browser
// hears when the friend it let in leaves, with why; the window's friends are the window's.
#include <algorithm>
#include <atomic>
#include <utility>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/webremote/friends/friend_hosting.h"
#include "main/webremote/video/browser_desk.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using FI = FriendInvite;
namespace JF = Base::JsonFields;

void Log(const std::string& line) { Base::App::Log("play together: " + line); }

std::shared_ptr<BrowserDesk> DeskOf(WebRemote::Session& s) { return std::dynamic_pointer_cast<BrowserDesk>(s.DeskPart()); }

// Friends may play along while the session streams in game mode, not from the secure desktop,
// over a direct link.
bool FriendsMayPlay(WebRemote::Session& s) {
  if (s.Ended() || s.Relayed()) return false;
  auto desk = DeskOf(s);
  return desk && desk->GameModePart().Active() && !desk->SecureFrames();
}

Json Refusal(const char* error) { return Json{{FI::TypeKey, FI::InviteType}, {FI::StateKey, FI::Failed}, {FI::ErrorKey, error}}; }

}  // namespace

struct FriendHosting::OwnInvites {
  std::weak_ptr<WebRemote::Session> session;
  FriendsSide side;
  std::atomic<bool> adopted{false};  // its friend joined: the session is the hosting's play session
  std::atomic<int> friendNumber{-1};  // the player number of the friend it let in, while it plays
  std::mutex mu;
  std::shared_ptr<FriendInvite> invite;  // guarded by mu

  void Tell(const Json& m) {
    if (auto s = session.lock(); s && !s->Ended()) s->Queue(m);
  }
  std::shared_ptr<FriendInvite> Current() {
    std::lock_guard lock(mu);
    return invite;
  }
  std::shared_ptr<FriendInvite> Exchange(std::shared_ptr<FriendInvite> next) {
    std::lock_guard lock(mu);
    return std::exchange(invite, std::move(next));
  }
};

void FriendHosting::ReadyOwnSession(WebRemote::Session& s) {
  auto own = std::make_shared<OwnInvites>();
  own->session = s.weak_from_this();
  {
    std::lock_guard lock(mu_);
    own_ = own;
  }
  std::weak_ptr<WebRemote::Session> ws = own->session;
  // The whole desktop is shared: the friend's keys go to whatever window is in front.
  std::weak_ptr<OwnInvites> wo = own;
  own->side = MakeFriendsSide(
      s, s.Name(), 0, [] { return true; },
      [ws] {
        auto session = ws.lock();
        return session && FriendsMayPlay(*session);
      },
      [wo](const Json& e) {
        auto o = wo.lock();
        if (!o || JF::Text(e, "event") != "left" || JF::Int(e, "number", -1) < 1) return;
        int number = JF::Int(e, "number", -1);
        if (!o->friendNumber.compare_exchange_strong(number, -1)) return;
        o->Tell(Json{{FI::TypeKey, FI::FriendType}, {FI::StateKey, FI::EndedState}, {FI::NameKey, JF::Text(e, "name")},
                     {FI::ReasonKey, JF::Text(e, "reason")}});
      });
  // Until a friend joins the session streams as for its browser alone.
  s.friends.watching = [frames = own->side.frames] { return frames->Count() > 0; };
  std::weak_ptr<FriendHosting> weak = weak_from_this();
  s.friends.primaryMessage = [weak, own](const Json& m) {
    auto self = weak.lock();
    return self && self->OwnMessage(own, m);
  };
  s.friends.end = [weak, own](WebRemote::Session& ended) {
    if (auto self = weak.lock()) self->OwnSessionEnded(own, ended);
  };
}

bool FriendHosting::OwnMessage(const std::shared_ptr<OwnInvites>& own, const Json& m) {
  const std::string type = JF::Text(m, FI::TypeKey);
  auto& roster = *own->side.roster;
  if (type == FI::InviteType) {
    OwnInvite(own, JF::Flag(m, StopKey));
  } else if (type == DecisionType) {
    if (auto invite = own->Current()) invite->Decide(JF::Flag(m, AcceptKey));
  } else if (type == RemoveType) {
    const auto friends = roster.Rows(false);
    if (!friends.empty()) roster.Kick(friends.front().number);
  } else if (type == FriendRoster::VoiceType) {
    // The browser talks as its friends do, as participant 0.
    roster.HandleVoice(m, 0);
  } else if (type == FriendRoster::PingType) {
    // Its link report for the players' panel; the ping is answered as ever.
    roster.PrimaryReport(m);
    return false;
  } else {
    return false;
  }
  return true;
}

std::shared_ptr<FriendHosting::OwnInvites> FriendHosting::RunningOwn() {
  std::shared_ptr<OwnInvites> own;
  {
    std::lock_guard lock(mu_);
    own = own_.lock();
  }
  auto s = own ? own->session.lock() : nullptr;
  return s && !s->Ended() && s == n_.web->Current() ? own : nullptr;
}

std::optional<std::string> FriendHosting::OwnBlockReason(const std::shared_ptr<OwnInvites>& own) {
  auto s = own->session.lock();
  if (!s || !FriendsMayPlay(*s)) return std::string(GameModeOff);
  return std::nullopt;
}

void FriendHosting::OwnInvite(const std::shared_ptr<OwnInvites>& own, bool stop, bool fromWindow) {
  auto s = own->session.lock();
  if (!s || s->Ended()) return;
  if (stop) {
    if (auto old = own->Exchange(nullptr)) old->Stop(Cancelled);
    return;
  }
  std::weak_ptr<OwnInvites> wo = own;
  std::weak_ptr<FriendHosting> weak = weak_from_this();
  // The browser hears of its own invite; the window's goes to the window.
  auto report = [wo, weak, fromWindow](const Json& m) {
    if (fromWindow) {
      if (auto self = weak.lock()) self->Report(m);
    } else if (auto o = wo.lock()) {
      o->Tell(m);
    }
  };
  // One friend comes through the browser's invite; more come through this PC's window.
  if (own->side.roster->HasFriends()) return report(Refusal(FriendPresent));
  if (!FriendsMayPlay(*s)) return report(Refusal(NotNow));
  auto cloud = n_.cloud ? n_.cloud() : nullptr;
  if (!cloud) return report(Refusal(FI::FailedError));
  auto canAccept = [wo] {
    auto o = wo.lock();
    auto session = o ? o->session.lock() : nullptr;
    return session && FriendsMayPlay(*session) && !o->side.roster->HasFriends();
  };
  auto onFriend = [wo, weak, fromWindow](std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe, std::string name) {
    auto self = weak.lock();
    auto o = wo.lock();
    if (!self || !o) {
      peer->Dispose();
      return;
    }
    self->OwnFriend(o, std::move(peer), std::move(pipe), name, fromWindow);
  };
  auto invite = std::make_shared<FriendInvite>(cloud, report, canAccept, onFriend, n_.makePeer);
  if (auto old = own->Exchange(invite)) old->Stop(Cancelled);
  if (fromWindow) {
    // The window decides on the friend who asks and may cancel, as with its other invites.
    std::shared_ptr<FriendInvite> old;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(invite_, invite);
      inviteIn_ = s.get();
    }
    if (old && old != invite) old->Stop(Cancelled);
  }
  Log(s->Name() + (fromWindow ? " plays with a friend this PC's window invites" : " invites a friend from the browser"));
  invite->Make();
}

void FriendHosting::OwnFriend(const std::shared_ptr<OwnInvites>& own, std::shared_ptr<Link::RtcPeer> peer,
                              Link::RtcPeer::PipePtr pipe, const std::string& name, bool fromWindow) {
  auto s = own->session.lock();
  bool taken = s && !s->Ended() && !own->side.roster->HasFriends();
  if (taken) {
    std::lock_guard lock(mu_);
    auto current = session_.lock();
    taken = !current || current->Ended() || current == s;
    if (taken) {
      session_ = s;
      roster_ = own->side.roster;
      frames_ = own->side.frames;
      friends_.clear();
    }
  }
  if (!taken) {
    Log(name + " could not join: the session has ended or has its friend");
    peer->Dispose();
    return;
  }
  own->adopted = true;
  own->Exchange(nullptr);
  MoreFriend(std::move(peer), std::move(pipe), name);
  const Json joined{{FI::TypeKey, FI::FriendType}, {FI::StateKey, FI::Joined}, {FI::NameKey, name}};
  if (fromWindow) {
    Report(joined);
    TellPlayers();
    return;
  }
  // The friend just let in has the highest number among the players.
  for (const auto& row : own->side.roster->Rows(false)) own->friendNumber = std::max(own->friendNumber.load(), row.number);
  own->Tell(joined);
}

void FriendHosting::OwnSessionEnded(const std::shared_ptr<OwnInvites>& own, WebRemote::Session& s) {
  if (auto invite = own->Exchange(nullptr)) invite->Stop(Cancelled);
  if (own->adopted.load()) return SessionEnded(s);
  own->side.roster->EndFriends(FriendRoster::FriendsReason(s.EndReason()));
  own->side.roster->StopAllVoice();
}

}  // namespace Pylonar::Web
