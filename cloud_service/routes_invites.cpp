// Friend invites. An approved PC of an account makes an invite and shows its nine-character
// join code; a friend's browser without an account joins with that code, once, and posts its
// connection offer; the PC long-polls the invite for the offer, decides, and answers. The PC
// calls its invite with the invite code (X-Pylonar-Invite), the friend with a token of its
// own (X-Pylonar-Guest); both are kept hashed. Each side reads the other's part through a
// long poll that waits until the invite changes.
//
// An invite waits InviteLifetimeMs for a friend; a friend who joins late gets at least
// AfterJoinMs to finish. Invites made per account and join codes tried in vain per address
// are counted per UTC day; past the limit the answer is 429.
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <variant>

#include "cloud_service/service.h"
#include "platform/json_fields.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr int64_t InviteLifetimeMs = 600 * 1000;
constexpr int64_t AfterJoinMs = 300 * 1000;
constexpr int64_t WaitMs = 25000;
constexpr int InvitesPerDay = 50, MissedJoinsPerDay = 20;
constexpr size_t MaxDescription = 64 * 1024, MaxName = 200, MaxReason = 64, JoinLength = 9;
// Letters and digits that cannot be taken for one another when read aloud or typed.
constexpr char JoinAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

std::string InviteKey(const std::string& id) { return "invite:" + id; }

std::string NewJoinCode(Service& s) {
  for (;;) {
    std::string code;
    for (size_t i = 0; i < JoinLength; ++i) code += JoinAlphabet[randombytes_uniform(sizeof JoinAlphabet - 1)];
    if (!s.invites().JoinCodeTaken(code, s.Now())) return code;
  }
}

Reply Make(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string kind = BoundedText(body, "kind", 32), device = BoundedText(body, "device", MaxName);
  const std::string limitKey = "invites:" + req.caller.account;
  if (DailyCount(s, limitKey, false) >= InvitesPerDay) return DailyLimitReply();
  DailyCount(s, limitKey, true);
  const std::string id = RandomHex(12), code = RandomToken(32), join = NewJoinCode(s);
  const int64_t now = s.Now();
  s.invites().Make({id, req.caller.account, req.caller.device, device, kind.empty() ? std::string("play") : kind, Sha256Hex(code), join, now,
                    now + InviteLifetimeMs});
  return Ok({{"id", id}, {"code", code}, {"join", join}, {"lifetime", InviteLifetimeMs / 1000}});
}

// The invite of the request's path for the PC (its invite code) or the friend (its token).
std::variant<Invite, Reply> Open(Service& s, Request& req, bool guest) {
  std::optional<Invite> r = s.invites().Find(req.params[0]);
  if (!r) return ErrorReply(404, "no-invite");
  const std::string secret = req.Header(guest ? "x-pylonar-guest" : "x-pylonar-invite");
  const std::optional<std::string>& hash = guest ? r->guestHash : r->codeHash;
  if (secret.empty() || !hash || !SameText(*hash, Sha256Hex(secret))) return ErrorReply(403, "invite-code");
  if (r->expiresAt <= s.Now()) return ErrorReply(410, "expired");
  return std::move(*r);
}

// The PC's long poll: answers once a friend's offer waits or the invite closed.
Reply Poll(Service& s, Request& req) {
  const uint64_t generation = s.waits().Generation(InviteKey(req.params[0]));
  const auto opened = Open(s, req, false);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  const Invite& invite = std::get<Invite>(opened);
  if (invite.ended) return Ok({{"closed", true}, {"reason", invite.reason}});
  if (!invite.offer || invite.decision) {
    if (!req.lastTry) return WaitReply(InviteKey(invite.id), generation, s.Now() + WaitMs);
    return Ok({{"closed", false}});
  }
  return Ok({{"closed", false}, {"offer", *invite.offer}, {"sender", {{"name", invite.senderName}}}});
}

Reply Decide(Service& s, Request& req) {
  const auto opened = Open(s, req, false);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  const Invite& invite = std::get<Invite>(opened);
  const std::string decision = JF::Text(ParseBody(req.body), "decision");
  if (decision != "accept" && decision != "decline") throw BadRequest("decision must be accept or decline");
  // One invite serves one friend: a declined friend's invite is over.
  if (const InviteRefusal refused = s.invites().Decide(invite.id, decision); refused != InviteRefusal::None)
    return refused == InviteRefusal::Ended ? ErrorReply(410, "ended") : ErrorReply(409, "no-friend");
  s.waits().Signal(InviteKey(invite.id));
  return Ok();
}

Reply Answer(Service& s, Request& req) {
  const auto opened = Open(s, req, false);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  const Invite& invite = std::get<Invite>(opened);
  const std::string answer = BoundedText(ParseBody(req.body), "answer", MaxDescription);
  if (answer.empty()) throw BadRequest("answer is missing");
  if (const InviteRefusal refused = s.invites().Answer(invite.id, answer); refused != InviteRefusal::None)
    return refused == InviteRefusal::Ended ? ErrorReply(410, "ended") : ErrorReply(409, "not-accepted");
  s.waits().Signal(InviteKey(invite.id));
  return Ok();
}

Reply EndBy(Service& s, Request& req, bool guest) {
  const auto opened = Open(s, req, guest);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  const Invite& invite = std::get<Invite>(opened);
  const std::string reason = BoundedText(ParseBody(req.body), "reason", MaxReason);
  s.invites().End(invite.id, reason.empty() ? std::string(guest ? "friend-left" : "ended") : reason);
  s.waits().Signal(InviteKey(invite.id));
  return Ok();
}

Reply End(Service& s, Request& req) { return EndBy(s, req, false); }

// ---- the friend's browser --------------------------------------------------------------

// The live invite nobody joined yet that the body's join code names, or the refusal. Codes
// tried in vain count against the address, so that sweeping the codes stops early; past the
// limit even a right code is refused.
std::variant<Invite, Reply> Joinable(Service& s, Request& req, const nlohmann::json& body) {
  const std::string join = Sys::AsciiUpper(BoundedText(body, "join", 16));
  const std::string missKey = "missed-joins:" + req.remote;
  if (DailyCount(s, missKey, false) >= MissedJoinsPerDay) return DailyLimitReply();
  std::optional<Invite> r = join.size() == JoinLength ? s.invites().FindByJoinCode(join) : std::nullopt;
  if (!r) {
    DailyCount(s, missKey, true);
    return ErrorReply(404, "no-invite");
  }
  if (r->ended || r->expiresAt <= s.Now()) return ErrorReply(410, "expired");
  if (r->guestHash) return ErrorReply(409, "taken");
  return std::move(*r);
}

Reply Join(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string name = BoundedText(body, "name", MaxName), offer = BoundedText(body, "offer", MaxDescription);
  if (offer.empty()) throw BadRequest("offer is missing");
  auto found = Joinable(s, req, body);
  if (auto* refused = std::get_if<Reply>(&found)) return *refused;
  const Invite& invite = std::get<Invite>(found);
  const std::string id = invite.id, token = RandomToken(32);
  const int64_t expires = std::max(invite.expiresAt, s.Now() + AfterJoinMs);
  // What Joinable read is checked again where the join is written: an invite that ended or
  // was joined since is not joined.
  const InviteRefusal refused = s.invites().Join(id, Sha256Hex(token), name, offer, expires, s.Now());
  if (refused == InviteRefusal::Ended) return ErrorReply(410, "expired");
  if (refused != InviteRefusal::None) return ErrorReply(409, "taken");
  s.waits().Signal(InviteKey(id));
  return Ok({{"id", id}, {"token", token}, {"host", invite.deviceName}, {"kind", invite.kind}, {"lifetime", (expires - s.Now()) / 1000}});
}

// The friend's browser asks for a relay before it makes the offer it joins with: the join
// code of a live invite gets the relay of the inviting account, as a support room's helped PC
// gets the helper's (the answer of a room's relay).
Reply GuestRelay(Service& s, Request& req) {
  auto found = Joinable(s, req, ParseBody(req.body));
  if (auto* refused = std::get_if<Reply>(&found)) return *refused;
  return Ok(RelayAnswer(s, std::get<Invite>(found).account));
}

// The friend's long poll: the PC's decision and answer, or the end; a read with the latest
// cursor waits for a change.
Reply Events(Service& s, Request& req) {
  const uint64_t generation = s.waits().Generation(InviteKey(req.params[0]));
  const auto opened = Open(s, req, true);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  const Invite& invite = std::get<Invite>(opened);
  const int64_t version = invite.version;
  if (CursorOf(req) >= version && !invite.ended && !req.lastTry)
    return WaitReply(InviteKey(invite.id), generation, s.Now() + WaitMs);
  nlohmann::json out = {{"ended", invite.ended}, {"cursor", version}, {"host", invite.deviceName}};
  if (invite.ended) out["reason"] = invite.reason;
  if (invite.decision) out["decision"] = *invite.decision;
  if (invite.answer) out["answer"] = *invite.answer;
  return Ok(out);
}

Reply GuestEnd(Service& s, Request& req) { return EndBy(s, req, true); }

}  // namespace

std::string InviteWaitKey(const std::string& id) { return InviteKey(id); }

void AddInviteRoutes(std::vector<Route>& routes) {
  routes.push_back({"POST", {"friends", "invites"}, Auth::Approved, Make});
  routes.push_back({"GET", {"friends", "invites", "{}", "poll"}, Auth::Open, Poll});
  routes.push_back({"POST", {"friends", "invites", "{}", "decide"}, Auth::Open, Decide});
  routes.push_back({"POST", {"friends", "invites", "{}", "answer"}, Auth::Open, Answer, {}, false, MaxDescriptionBody});
  routes.push_back({"POST", {"friends", "invites", "{}", "end"}, Auth::Open, End});
  routes.push_back({"POST", {"friends", "join"}, Auth::Open, Join, {}, false, MaxDescriptionBody});
  routes.push_back({"POST", {"friends", "relay"}, Auth::Open, GuestRelay});
  routes.push_back({"GET", {"friends", "join", "{}", "events"}, Auth::Open, Events});
  routes.push_back({"POST", {"friends", "join", "{}", "end"}, Auth::Open, GuestEnd});
}

}  // namespace Pylonar::CloudService
