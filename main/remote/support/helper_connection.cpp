#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/link/rtc_peer.h"
#include "main/remote/support/helper_connection.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/helper_threads.h"
#include "main/remote/support/support_helper.h"
#include "main/serve/support/room_reply.h"
#include "main/serve/support/support_protocol.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
namespace P = RoomProtocol;
using Base::App;
using Base::Lang;
using nlohmann::json;
using Phase = Support::Phase;

namespace {

void Log(const std::string& line) { App::Log("support helper: " + line); }
using P::NumberOf;
using P::TextOf;
int64_t BackOff(int errors) {
  return std::min<int64_t>(HelperConnection::BackOffMs << std::min(errors, 4), HelperConnection::MaxBackOffMs);
}

// Texts of the helper's side.
std::string NoConnectionText() { return Lang::Tr("지원 서비스에 연결할 수 없습니다."); }
std::string SignInText() { return Lang::Tr("먼저 로그인해 주세요."); }

// A call for the account while it is signed out: said as such, not as an unreachable service.
struct NeedsSignIn : std::runtime_error {
  NeedsSignIn() : std::runtime_error("signed out") {}
};
std::string RoomGoneText() { return Lang::Tr("지원 방이 없어졌습니다."); }
std::string RoomExpiredText() { return Lang::Tr("아무도 들어오지 않아 지원 방이 닫혔습니다."); }
constexpr const char* HelperMarkerKey = "client";
constexpr const char* HelperMarkerValue = "pylonar-desktop";
constexpr const char* ModeKey = "mode";
constexpr const char* SdpKey = P::OfferKey;
constexpr const char* ShareIdKey = "shareId";
constexpr const char* ShareSessionKey = "shareSession";
constexpr const char* DeviceKey = "device";
constexpr const char* PeerKindKey = P::HostRole;
constexpr const char* FlagKey = "flag";
constexpr const char* TimeKey = "time";
constexpr const char* ErrorKey = "error";
constexpr const char* SharePath = "/shares/open";
constexpr const char* ShareRelayPath = "/shares/relay";
constexpr const char* ShareEndPath = "/shares/end";
constexpr const char* NoRelayReason = "relay-off";
constexpr const char* RelayQuotaReason = "relay-quota";
constexpr const char* ShareRefusedCode = "refused";
constexpr const char* ShareOfflineCode = "offline";

}  // namespace

std::string HelperConnection::StatusTextOf(long status) {
  if (status == 0) return NoConnectionText();
  return Lang::TrFormat("지원 서비스가 응답하지 않습니다 (HTTP {0}).", static_cast<int64_t>(status));
}

std::string HelperConnection::ReasonText(const std::string& code) {
  if (code == C::ShareBusyReason) return Lang::Tr("그 PC는 이미 다른 사람에게 화면을 보여 주고 있습니다.");
  if (code == ShareRefusedCode) return Lang::Tr("그 PC가 화면 보기를 거절했습니다.");
  if (code == ShareOfflineCode) return Lang::Tr("그 PC가 지금 연결되어 있지 않습니다.");
  return Lang::Tr("화면 보기를 시작하지 못했습니다.");
}

HelperConnection::Reply HelperConnection::Call(const std::string& method, const std::string& path, const std::optional<json>& body,
                                         const std::function<bool()>& cancelled, bool account, int64_t timeoutMs) {
  Network::HttpRequest request;
  request.method = method;
  request.url = BaseUrl() + path;
  if (account) {
    const auto& authorize = n_.authorize;
    if (!authorize || !SignedIn()) throw NeedsSignIn();
    authorize(request);
  } else {
    std::lock_guard lock(m_);
    if (!roomToken_.empty()) request.headers.emplace_back(P::RoomHeader, roomToken_);
  }
  request.cancelled = cancelled;
  return rooms_.Send(std::move(request), body, timeoutMs);
}

void HelperConnection::OnForbidden(const Reply& reply) {
  json r = reply.object.value_or(json::object());
  Log("refused: " + TextOf(r, "code") + " " + TextOf(r, "detail") + " " + std::to_string(NumberOf(r, "number").value_or(0)));
  helper_.SetPhase(Phase::Ended, Lang::Tr("지원 서비스가 이 계정의 요청을 거절했습니다."));
}

// --- The set-up's state.

std::string HelperConnection::Code() const {
  std::lock_guard lock(m_);
  return code_;
}

int64_t HelperConnection::Deadline() const {
  std::lock_guard lock(m_);
  return roomExpiry_;
}

std::string HelperConnection::Trouble() const {
  std::lock_guard lock(m_);
  return trouble_;
}

Sys::CancelSource HelperConnection::Open() {
  Sys::CancelSource cancel;
  std::lock_guard lock(m_);
  code_.clear();
  trouble_.clear();
  cancel_ = cancel;
  return cancel;
}

void HelperConnection::Adopt(std::shared_ptr<HelperPeer> peer) {
  std::lock_guard lock(m_);
  peer_ = std::move(peer);
}

bool HelperConnection::Busy() const {
  std::lock_guard lock(m_);
  return cancel_.has_value();
}

std::shared_ptr<HelperPeer> HelperConnection::Detach() {
  std::lock_guard lock(m_);
  if (cancel_) cancel_->Cancel();
  cancel_.reset();
  code_.clear();
  return std::move(peer_);
}

HelperConnection::Ends HelperConnection::EndsOfSession() {
  std::lock_guard lock(m_);
  Ends ends{roomId_, roomToken_, {}};
  ends.ShareSession.swap(shareSession_);
  return ends;
}

void HelperConnection::ForgetRoom() {
  std::lock_guard lock(m_);
  roomId_.clear();
  roomToken_.clear();
}

std::optional<HelperConnection::Ends> HelperConnection::TakeForNew() {
  std::lock_guard lock(m_);
  if (roomId_.empty() && !cancel_ && shareSession_.empty()) return std::nullopt;
  Ends ends;
  ends.RoomId.swap(roomId_);
  ends.RoomToken.swap(roomToken_);
  ends.ShareSession.swap(shareSession_);
  return ends;
}

int64_t HelperConnection::RelayExpiryUnix() const {
  std::lock_guard lock(m_);
  return relayExpiry_ > 0 ? Sys::UnixMs() + (relayExpiry_ - Sys::TickMs()) : 0;
}

// --- Make, join, share.

std::string HelperConnection::OwnName() const {
  std::string name = n_.name ? Support::CleanText(n_.name(), HelperState::PeerNameMax) : std::string();
  if (name.empty()) name = Support::CleanText(Support::HostName(), HelperState::PeerNameMax);
  return name;
}

void HelperConnection::RunMake(std::string mode, Sys::CancelSource cancel) {
  cursor_ = {};
  try {
    auto reply = Call("POST", P::MakePath,
                      json{{P::RoleKey, C::HelperRole},
                           {P::NameKey, OwnName()},
                           {HelperMarkerKey, HelperMarkerValue},
                           {ModeKey, mode == P::ViewOnly ? P::ViewOnly : P::FullControl}},
                      cancel.Token(), true);
    if (cancel.IsCancelled()) return;
    if (reply.status == 403) return OnForbidden(reply);
    if (reply.status == 401) return helper_.SetPhase(Phase::Ended, SignInText());
    if (reply.status == 429) return helper_.SetPhase(Phase::Ended, Lang::Tr("요청이 너무 많습니다. 잠시 뒤에 다시 해 주세요."));
    if (reply.status != 200 || !reply.object) return helper_.SetPhase(Phase::Ended, StatusTextOf(reply.status));
    const P::MadeRoom made = P::ReadMadeRoom(*reply.object, DefaultLifetimeS);
    {
      std::lock_guard lock(m_);
      roomId_ = made.Id;
      roomToken_ = made.Token;
      code_ = made.Code;
      roomExpiry_ = Sys::TickMs() + made.LifetimeS * 1000;
    }
    Log("room made, code " + Support::Mask(made.Code) + ", " + std::to_string(made.LifetimeS) + " s");
    helper_.SetPhase(Phase::Waiting, Lang::Tr("상대가 코드를 입력하기를 기다리는 중입니다."));
    WaitForPeer(cancel);
  } catch (const NeedsSignIn&) {
    if (!cancel.IsCancelled()) helper_.SetPhase(Phase::Ended, SignInText());
  } catch (const std::exception& e) {
    if (!cancel.IsCancelled()) helper_.SetPhase(Phase::Ended, NoConnectionText() + " (" + e.what() + ")");
  }
}

void HelperConnection::RunJoin(std::string digits, Sys::CancelSource cancel) {
  cursor_ = {};
  try {
    auto reply = Call("POST", P::JoinPath,
                      json{{P::CodeKey, digits}, {P::RoleKey, C::HelperRole}, {P::NameKey, OwnName()}, {HelperMarkerKey, HelperMarkerValue}},
                      cancel.Token(), true);
    if (cancel.IsCancelled()) return;
    if (reply.status == 403) return OnForbidden(reply);
    std::string text;
    if (reply.status == 200 && reply.object) {
      const json& r = *reply.object;
      const json* entry = r.contains(P::PeerKey) && r[P::PeerKey].is_object() ? &r[P::PeerKey] : nullptr;
      {
        std::lock_guard lock(m_);
        roomId_ = TextOf(r, P::RoomIdKey);
        roomToken_ = TextOf(r, P::RoomTokenKey);
      }
      helper_.State().SetPeerName(entry ? TextOf(*entry, P::NameKey) : "");
      helper_.State().MarkWatchOnly(entry, "");
      Log("joined the room of " + helper_.State().PeerName());
      Connect(cancel);
      return;
    }
    switch (reply.status) {
      case 401: text = SignInText(); break;
      case 409: text = Lang::Tr("다른 지원자가 이미 이 방에 들어와 있습니다."); break;
      case 410: text = RoomGoneText(); break;
      case 429: text = Lang::Tr("요청이 너무 많습니다. 잠시 뒤에 다시 해 주세요."); break;
      default: text = StatusTextOf(reply.status);
    }
    helper_.SetPhase(Phase::Ended, text);
  } catch (const NeedsSignIn&) {
    if (!cancel.IsCancelled()) helper_.SetPhase(Phase::Ended, SignInText());
  } catch (const std::exception& e) {
    if (!cancel.IsCancelled()) helper_.SetPhase(Phase::Ended, NoConnectionText() + " (" + e.what() + ")");
  }
}

void HelperConnection::RunShare(Sys::CancelSource cancel) {
  try {
    const auto& device = n_.deviceId;
    const std::string shareId = helper_.State().ShareId();
    auto reply = Call("POST", SharePath, json{{ShareIdKey, shareId}, {DeviceKey, device ? device() : ""}}, cancel.Token(), true);
    if (cancel.IsCancelled()) return;
    if (reply.status == 200 && reply.object) {
      {
        std::lock_guard lock(m_);
        shareSession_ = TextOf(*reply.object, ShareSessionKey);
      }
      Log("share opened");
      Connect(cancel);
      return;
    }
    std::string text = reply.status == 403   ? Lang::Tr("그 PC가 화면 보기를 거절했습니다.")
                       : reply.status == 404 ? Lang::Tr("공유된 화면을 찾을 수 없습니다.")
                                             : StatusTextOf(reply.status);
    helper_.Over(text, false, C::GeneralReason);
  } catch (const std::exception& e) {
    if (cancel.IsCancelled()) return;
    Log(std::string("share: ") + e.what());
    helper_.Over(NoConnectionText(), true, C::GeneralReason);
  }
}

// --- Waiting and connecting.

void HelperConnection::WaitForPeer(Sys::CancelSource cancel) {
  int errors = 0;
  std::string id;
  {
    std::lock_guard lock(m_);
    id = roomId_;
  }
  // While the room cannot be reached the code's countdown gives way to why.
  auto failed = [&](int64_t wait, const std::string& why) {
    {
      std::lock_guard lock(m_);
      trouble_ = why;
    }
    helper_.Changed();
    if (++errors > MaxFailures) {
      helper_.Over(Lang::Tr("지원 서비스와 연결에 문제가 있습니다."), false, C::GeneralReason);
      return false;
    }
    return cancel.Wait(wait);
  };
  while (!cancel.IsCancelled()) {
    try {
      cursor_.Sent(Sys::TickMs());
      auto reply = Call("GET", P::RoomPrefix + id + P::EventsSuffix + cursor_.Query(), std::nullopt, cancel.Token(), false);
      if (cancel.IsCancelled()) return;
      if (reply.status == 403 || reply.status == 404 || reply.status == 410) return helper_.Over(RoomGoneText(), false, C::GeneralReason);
      if (reply.status == 200 && reply.object) {
        const json& r = *reply.object;
        const bool held = cursor_.Take(r, Sys::TickMs());
        int64_t expiry = 0;
        {
          std::lock_guard lock(m_);
          expiry = roomExpiry_;
        }
        if (r.value(P::EndedKey, false)) {
          return helper_.Over(Sys::TickMs() >= expiry ? RoomExpiredText() : RoomGoneText(), false, C::GeneralReason);
        }
        if (auto entry = r.find(P::PeerKey); entry != r.end() && entry->is_object()) {
          helper_.State().SetPeerName(TextOf(*entry, P::NameKey));
          helper_.State().MarkWatchOnly(&*entry, TextOf(r, PeerKindKey));
          Log("the other side came: " + helper_.State().PeerName());
          return Connect(cancel);
        }
        if (Sys::TickMs() > expiry + ExpiryGraceMs) return helper_.Over(RoomExpiredText(), true, C::GeneralReason);
        if (held) {
          errors = 0;
          std::lock_guard lock(m_);
          trouble_.clear();
          continue;
        }
        Log("the room service answered the poll at once without news");
        if (!failed(BackOff(errors + 1), Lang::Tr("지원 서비스와 연결에 문제가 있습니다."))) return;
        continue;
      }
      if (!failed(BackOff(errors + 1), StatusTextOf(reply.status))) return;
    } catch (const std::exception& e) {
      if (cancel.IsCancelled()) return;
      Log(std::string("waiting: ") + e.what());
      if (!failed(ExceptionWaitMs, NoConnectionText())) return;
    }
  }
}

void HelperConnection::Connect(Sys::CancelSource cancel) {
  try {
    // The relay comes first, and its candidates are tried beside the direct ones in one
    // attempt, as ICE does: a path without direct UDP connects as soon as a direct one would,
    // and a direct path is still taken where there is one. Without a relay the attempt is
    // direct alone.
    const bool share = helper_.State().IsShareView();
    std::string id, session;
    {
      std::lock_guard lock(m_);
      id = roomId_;
      session = shareSession_;
    }
    auto reply = share ? Call("POST", ShareRelayPath, json{{ShareSessionKey, session}}, cancel.Token(), true)
                       : Call("POST", P::RoomPrefix + id + P::RelaySuffix, json::object(), cancel.Token(), false);
    if (cancel.IsCancelled()) return;
    if (share && reply.status == 409) return helper_.Over(ReasonText(C::ShareBusyReason), false, C::GeneralReason);
    // The same answer the helped PC reads: {iceServers: [{urls, username, credential}]}.
    json r = reply.status == 200 && reply.object ? *reply.object : json::object();
    const std::vector<std::string> servers = Link::RtcPeer::ReadIceServers(r);
    const std::string refusal = TextOf(r, P::RefusalKey);
    if (servers.empty()) {
      Log("no relay servers (HTTP " + std::to_string(reply.status) + ", " + refusal + "): direct alone");
    } else {
      int64_t lifetime = NumberOf(r, P::LifetimeKey).value_or(0);
      std::lock_guard lock(m_);
      relayExpiry_ = lifetime > 0 ? Sys::TickMs() + lifetime * 1000 : 0;
    }
    if (Attempt(!servers.empty(), servers, cancel) != Result::Failed || cancel.IsCancelled()) return;
    if (!servers.empty()) return helper_.Over(Lang::Tr("상대와 연결하지 못했습니다."), true, C::GeneralReason);
    std::string text = refusal == NoRelayReason      ? Lang::Tr("이 계정에서는 중계 연결을 쓸 수 없습니다.")
                       : refusal == RelayQuotaReason ? Lang::Tr("오늘 쓸 수 있는 중계 연결을 다 썼습니다.")
                                                     : Lang::Tr("상대와 직접 연결하지 못했고 중계 서버도 없습니다.");
    helper_.Over(text, true, C::GeneralReason);
  } catch (const std::exception& e) {
    if (cancel.IsCancelled()) return;
    Log(std::string("connect: ") + e.what());
    helper_.Over(NoConnectionText(), true, C::GeneralReason);
  }
}

HelperConnection::Result HelperConnection::Attempt(bool relay, const std::vector<std::string>& servers,
                                                   Sys::CancelSource cancel) {
  std::shared_ptr<HelperPeer> peer;
  try {
    std::shared_ptr<HelperPeer> old;
    {
      std::lock_guard lock(m_);
      old = std::move(peer_);
    }
    if (old) old->Dispose();
    const auto& make = n_.newPeer;
    if (!make) throw std::runtime_error("no WebRTC peers in this program");
    peer = make(servers);
    {
      std::lock_guard lock(m_);
      peer_ = peer;
    }
    const bool share = helper_.State().IsShareView();
    helper_.SetPhase(Phase::Connecting, share ? Lang::Tr("화면에 연결하는 중입니다.") : Lang::Tr("상대와 연결하는 중입니다."));
    const std::string offer = peer->Offer();
    if (cancel.IsCancelled()) return Result::Stopped;
    if (share) return ShareAttempt(peer, offer, relay, cancel);
    std::string id;
    {
      std::lock_guard lock(m_);
      id = roomId_;
    }
    auto sent = Call("POST", P::RoomPrefix + id + P::OfferSuffix, json{{SdpKey, offer}, {C::RelayedKey, relay}}, cancel.Token(), false);
    if (cancel.IsCancelled()) return Result::Stopped;
    if (sent.status == 410) {
      helper_.Over(RoomGoneText(), false, C::GeneralReason);
      return Result::Stopped;
    }
    if (sent.status != 200) {
      helper_.Over(StatusTextOf(sent.status), true, C::GeneralReason);
      return Result::Stopped;
    }
    helper_.SetPhase(Phase::Asking, Lang::Tr("상대의 허락을 기다리는 중입니다."));
    const int64_t deadline = Sys::TickMs() + AnswerWaitMs;
    int errors = 0;
    bool gone = false;
    std::string decision, answer;
    while (answer.empty() && Sys::TickMs() < deadline && !cancel.IsCancelled()) {
      cursor_.Sent(Sys::TickMs());
      auto reply = Call("GET", P::RoomPrefix + id + P::EventsSuffix + cursor_.Query(), std::nullopt, cancel.Token(), false);
      if (cancel.IsCancelled()) return Result::Stopped;
      if (reply.status == 410) {
        gone = true;
        break;
      }
      if (reply.status == 200 && reply.object) {
        const json& r = *reply.object;
        const bool held = cursor_.Take(r, Sys::TickMs());
        const json* entry = r.contains(P::PeerKey) && r[P::PeerKey].is_object() ? &r[P::PeerKey] : nullptr;
        if (entry && helper_.State().PeerName().empty()) {
          helper_.State().SetPeerName(TextOf(*entry, P::NameKey));
          helper_.Changed();
        }
        if (!helper_.State().WatchOnlyPeer) {
          helper_.State().MarkWatchOnly(entry, TextOf(r, PeerKindKey));
          if (helper_.State().WatchOnlyPeer) helper_.Changed();
        }
        if (r.contains(P::DecisionKey)) decision = TextOf(r, P::DecisionKey);
        if (r.value(P::EndedKey, false)) break;
        answer = TextOf(r, P::AnswerKey);
        if (held || !answer.empty()) {
          errors = 0;
          continue;
        }
        Log("the room service answered the poll at once without news");
      }
      const int64_t wait = BackOff(errors);
      ++errors;
      if (!cancel.Wait(wait)) return Result::Stopped;
    }
    if (cancel.IsCancelled()) return Result::Stopped;
    if (answer.empty()) {
      if (decision == P::Refuse) helper_.Over(Lang::Tr("상대가 지원을 거절했습니다."), false, C::GeneralReason);
      else if (gone || !decision.empty()) helper_.Over(RoomGoneText(), false, C::GeneralReason);
      else helper_.Over(Lang::Tr("상대가 답하지 않았습니다."), true, C::GeneralReason);
      return Result::Stopped;
    }
    helper_.State().ViewOnly = decision != P::FullControl;
    Log("decision " + decision);
    return Finish(peer, answer, relay, cancel);
  } catch (const std::exception& e) {
    Log(std::string(relay ? "the attempt with relays" : "the direct attempt") + " failed: " + e.what());
    std::lock_guard lock(m_);
    if (peer && peer_ == peer) {
      peer_.reset();
      threads_.Add(std::thread([peer] { peer->Dispose(); }));
    }
    return Result::Failed;
  }
}

HelperConnection::Result HelperConnection::Finish(const std::shared_ptr<HelperPeer>& peer, const std::string& answer,
                                                  bool relay, Sys::CancelSource cancel) {
  peer->SetRemote(answer);
  helper_.SetPhase(Phase::Connecting, Lang::Tr("연결을 여는 중입니다."));
  auto channel = peer->AwaitPipe(relay ? RelayPipeMs : DirectPipeMs);
  bool current = false;
  {
    std::lock_guard lock(m_);
    current = peer_ == peer;
  }
  if (cancel.IsCancelled() || !current) return Result::Stopped;
  // With relays beside the direct candidates, the path ICE chose tells whether it is relayed.
  helper_.Begin(peer, channel, false);
  return Result::Connected;
}

HelperConnection::Result HelperConnection::ShareAttempt(const std::shared_ptr<HelperPeer>& peer,
                                                        const std::string& offer, bool relay,
                                                        Sys::CancelSource cancel) {
  const std::string key = Base::NewGuid();
  const auto& put = n_.putNote;
  const auto& get = n_.getNote;
  const auto& drop = n_.deleteNote;
  const auto& device = n_.deviceId;
  if (!put || !get || !drop) throw std::runtime_error("no cloud notes in this program");
  const std::string shareId = helper_.State().ShareId();
  std::string session;
  {
    std::lock_guard lock(m_);
    session = shareSession_;
  }
  put(key, json{{DeviceKey, device ? device() : ""},
                {ShareIdKey, shareId},
                {P::RoleKey, ShareKind},
                {FlagKey, true},
                {ShareSessionKey, session},
                {SdpKey, offer},
                {C::RelayedKey, relay},
                {TimeKey, Sys::UnixMs()}});
  helper_.SetPhase(Phase::Asking, Lang::Tr("상대의 허락을 기다리는 중입니다."));
  const int64_t deadline = Sys::TickMs() + ShareAnswerMs;
  std::string answer, error;
  while (answer.empty() && error.empty() && Sys::TickMs() < deadline && !cancel.IsCancelled()) {
    try {
      auto note = get(key, P::AnswerKey, NoteWaitMs);
      if (note && note->is_object()) {
        error = TextOf(*note, ErrorKey);
        answer = TextOf(*note, P::AnswerKey);
      } else if (!cancel.Wait(NoteRetryMs)) {
        break;
      }
    } catch (const std::exception& e) {
      error = std::string(e.what()).find(ShareBusyMarker) != std::string::npos ? C::ShareBusyReason : ShareFailureCode;
    }
  }
  try {
    drop(key);
  } catch (const std::exception& e) {
    Log(std::string("the share note stays: ") + e.what());
  }
  if (cancel.IsCancelled()) return Result::Stopped;
  if (!answer.empty()) return Finish(peer, answer, relay, cancel);
  Log("share: " + (error.empty() ? std::string("no answer") : error));
  helper_.Over(error.empty() || error == ShareFailureCode ? NoConnectionText() : ReasonText(error), true, C::GeneralReason);
  return Result::Stopped;
}

void HelperConnection::EndRoom(const std::string& id, const std::string& token, const std::string& reason) {
  try {
    Log("room ended: HTTP " + std::to_string(rooms_.EndRoom(id, token, reason)));
  } catch (const std::exception& e) {
    Log(std::string("room end failed: ") + e.what());
  }
}

void HelperConnection::EndShare(const std::string& session, const std::string& reason) {
  try {
    auto reply = Call("POST", ShareEndPath, json{{ShareSessionKey, session}, {P::ReasonKey, reason}}, nullptr, true);
    Log("share ended: HTTP " + std::to_string(reply.status));
  } catch (const std::exception& e) {
    Log(std::string("share end failed: ") + e.what());
  }
}

}  // namespace Pylonar::Companion
