// Support rooms. A room is made by either side (the helped PC without any account, or a
// signed-in helper) and shows a nine-digit code; the other side joins with it, once. Each
// side gets a room token of its own for the room's calls (X-Room-Token), stored hashed. The
// helper posts its offer, the helped PC its decision and answer; each side reads the other's
// through events, a snapshot with the room's version as its cursor; a read that sends the
// room's version back waits until the room changes (docs/cloud-service.md, "Support rooms").
//
// A room waits RoomLifetimeMs to be joined; a joined room lasts JoinedLifetimeMs. Rooms
// made per address (or helper account) and codes tried in vain per address are counted per
// UTC day; past the limit the answer is 429.
#include <sodium.h>

#include <cstdio>

#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr int64_t RoomLifetimeMs = 600 * 1000;
constexpr int64_t JoinedLifetimeMs = 12LL * 3600 * 1000;
constexpr int64_t EventsWaitMs = 25000;
constexpr int RoomsPerDay = 20, MissedCodesPerDay = 20;
constexpr size_t MaxDescription = 64 * 1024, MaxName = 200, MaxReason = 64;

}  // namespace

std::string BoundedText(const nlohmann::json& body, const char* key, size_t max) {
  std::string v = JF::Text(body, key);
  if (v.size() > max) throw BadRequest(std::string(key) + " is too long");
  return v;
}

namespace {

// A side's name is shown to the other side's person when asked to let them in: a line of
// text, so no control character (C0, DEL or C1) and at most MaxName bytes.
std::string NameOf(const nlohmann::json& body) {
  const std::string name = BoundedText(body, "name", MaxName);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) throw BadRequest("name holds a control character");
  }
  return name;
}

}  // namespace

int64_t DailyCount(Service& s, const std::string& key, bool raise) {
  const std::string day = Day(s.Now());
  if (raise) s.counts().RaiseDaily(key, day);
  return s.counts().Daily(key, day);
}

Reply DailyLimitReply() {
  Reply r = ErrorReply(429, "daily-limit", {{"retryAfter", 3600}});
  r.retryAfterS = 3600;
  return r;
}

nlohmann::json RelayAnswer(Service& s, const std::string& account) {
  nlohmann::json out = {{"iceServers", nlohmann::json::array()}};
  if (account.empty()) {
    out["refusal"] = "relay-off";
    return out;
  }
  RelayGrant g = GrantRelay(s, account, 0);
  if (!g.refusal.empty()) {
    out["refusal"] = g.refusal;
  } else {
    out["iceServers"] = g.iceServers;
    out["lifetime"] = g.ttl;
  }
  return out;
}

namespace {

std::string RoomKey(const std::string& id) { return "room:" + id; }

// The room's held polls wake only once the change is committed: one woken sooner could read
// the room as it was, wait again and miss the change until its hold ends.
void Wake(Service& s, const std::string& id) { s.waits().Signal(RoomKey(id)); }

// The helper side must be a signed-in account; the helped PC never sends a bearer.
std::optional<Reply> Side(Service& s, Request& req, const std::string& role) {
  if (role == "helper") return s.Authorize(req, Auth::Account);
  if (role != "host") throw BadRequest("role must be host or helper");
  return std::nullopt;
}

std::string NewCode(Service& s) {
  for (;;) {
    char code[16];
    std::snprintf(code, sizeof code, "%09u", randombytes_uniform(1000000000u));
    if (!s.rooms().CodeTaken(code, s.Now())) return code;
  }
}

Reply Make(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string role = JF::Text(body, "role");
  if (auto refused = Side(s, req, role)) return *refused;
  const std::string name = NameOf(body), mode = BoundedText(body, "mode", 16);
  const std::string limitKey = "rooms:" + (req.caller.account.empty() ? req.remote : req.caller.account);
  if (DailyCount(s, limitKey, false) >= RoomsPerDay) return DailyLimitReply();
  DailyCount(s, limitKey, true);
  const std::string id = RandomHex(12), token = RandomToken(32), code = NewCode(s);
  const int64_t now = s.Now();
  const bool host = role == "host";
  s.rooms().Make({id, code, host, Sha256Hex(token), name, req.caller.account, req.caller.device, mode, now, now + RoomLifetimeMs});
  return Ok({{"roomId", id}, {"roomToken", token}, {"code", code}, {"lifetime", RoomLifetimeMs / 1000}});
}

Reply Join(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string role = JF::Text(body, "role");
  if (auto refused = Side(s, req, role)) return *refused;
  const std::string name = NameOf(body), code = BoundedText(body, "code", 16);
  // Codes tried in vain count against the address, so that sweeping the codes stops early;
  // past the limit even a right code is refused.
  const std::string missKey = "missed-codes:" + req.remote;
  if (DailyCount(s, missKey, false) >= MissedCodesPerDay) return DailyLimitReply();
  const bool host = role == "host";
  const std::optional<Room> r = s.rooms().FindByCode(code);
  if (!r || code.size() != 9) {
    DailyCount(s, missKey, true);
    return ErrorReply(404, "no-room");
  }
  const Room& room = *r;
  if (room.ended || room.expiresAt <= s.Now()) return ErrorReply(410, "expired");
  // The side that joins is the one the room lacks: one helper, one helped PC.
  if (host ? room.hostHash : room.helperHash) return ErrorReply(409, "taken");
  const std::string id = room.id, token = RandomToken(32);
  // What was read above is checked again where the join is written: a room that ended or was
  // joined since is not joined.
  const int64_t now = s.Now();
  const RoomRefusal refused = s.rooms().Join(id, host, Sha256Hex(token), name, req.caller.account, req.caller.device,
                                             now + JoinedLifetimeMs, now);
  if (refused == RoomRefusal::Ended) return ErrorReply(410, "expired");
  if (refused == RoomRefusal::Taken) return ErrorReply(409, "taken");
  Wake(s, id);
  return Ok({{"roomId", id}, {"roomToken", token}, {"peer", {{"name", host ? room.helperName : room.hostName}}}});
}

struct RoomCall {
  Room room;
  bool host = false;
};

// The room of the request's path and the side whose token the request carries.
std::variant<RoomCall, Reply> OpenRoom(Service& s, Request& req) {
  std::optional<Room> r = s.rooms().Find(req.params[0]);
  if (!r) return ErrorReply(404, "no-room");
  const std::string token = req.Header("x-room-token");
  if (token.empty()) return ErrorReply(401, "room-token");
  const std::string hash = Sha256Hex(token);
  RoomCall call{std::move(*r), false};
  if (call.room.hostHash && SameText(*call.room.hostHash, hash)) {
    call.host = true;
  } else if (!call.room.helperHash || !SameText(*call.room.helperHash, hash)) {
    return ErrorReply(403, "room-token");
  }
  // A room ended early says why to both sides (the helper's PC removed from its account).
  if (call.room.expiresAt <= s.Now())
    return call.room.ended ? ErrorReply(410, "expired", {{"reason", call.room.reason}}) : ErrorReply(410, "expired");
  return call;
}

Reply Events(Service& s, Request& req) {
  const uint64_t generation = s.waits().Generation(RoomKey(req.params[0]));
  auto opened = OpenRoom(s, req);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  RoomCall& call = std::get<RoomCall>(opened);
  const Room& room = call.room;
  // The cursor is the version the caller last read (docs/cloud-service.md, "Support rooms"):
  // the room's own version is held until it changes; none, or any other, is answered at once.
  const int64_t cursor = CursorOf(req);
  const int64_t version = room.version;
  if (cursor == version && !room.ended && !req.lastTry) return WaitReply(RoomKey(room.id), generation, s.Now() + EventsWaitMs);
  nlohmann::json out = {{"ended", room.ended}, {"cursor", version}};
  if (room.ended) out["reason"] = room.reason;
  if (call.host ? room.helperHash : room.hostHash) out["peer"] = {{"name", call.host ? room.helperName : room.hostName}};
  if (call.host) {
    if (room.offer) out["offer"] = *room.offer;
    if (!room.mode.empty()) out["mode"] = room.mode;
  } else {
    if (room.hostHash) out["host"] = "pc";
    if (room.decision) out["decision"] = *room.decision;
    if (room.answer) out["answer"] = *room.answer;
  }
  return Ok(out);
}

// Sets one field of an open room for the side allowed to.
Reply Post(Service& s, Request& req, bool byHost, RoomField field, const char* member, size_t max) {
  auto opened = OpenRoom(s, req);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  RoomCall& call = std::get<RoomCall>(opened);
  if (call.host != byHost) return ErrorReply(403, "side");
  if (call.room.ended) return ErrorReply(410, "ended");
  nlohmann::json body = ParseBody(req.body);
  const std::string value = BoundedText(body, member, max);
  if (value.empty()) throw BadRequest(std::string(member) + " is missing");
  // A new offer is a new attempt: the answer to the last one is no answer to it. A room that
  // ended since it was read above keeps what it had.
  if (s.rooms().Set(call.room.id, field, value) != RoomRefusal::None) return ErrorReply(410, "ended");
  Wake(s, call.room.id);
  return Ok();
}

Reply Offer(Service& s, Request& req) { return Post(s, req, false, RoomField::Offer, "offer", MaxDescription); }
Reply Answer(Service& s, Request& req) { return Post(s, req, true, RoomField::Answer, "answer", MaxDescription); }
Reply Decision(Service& s, Request& req) {
  const std::string d = JF::Text(ParseBody(req.body), "decision");
  if (d != "full" && d != "view" && d != "refuse") throw BadRequest("decision must be full, view or refuse");
  return Post(s, req, true, RoomField::Decision, "decision", 8);
}

Reply End(Service& s, Request& req) {
  auto opened = OpenRoom(s, req);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  RoomCall& call = std::get<RoomCall>(opened);
  const std::string reason = BoundedText(ParseBody(req.body), "reason", MaxReason);
  s.rooms().End(call.room.id, reason.empty() ? std::string(call.host ? "host-ended" : "peer-left") : reason);
  Wake(s, call.room.id);
  return Ok();
}

// The relay of a room is the helper's account's: the helped PC has none.
Reply RoomRelay(Service& s, Request& req) {
  auto opened = OpenRoom(s, req);
  if (const Reply* refused = std::get_if<Reply>(&opened)) return *refused;
  RoomCall& call = std::get<RoomCall>(opened);
  return Ok(RelayAnswer(s, call.room.helperAccount));
}

}  // namespace

std::string RoomWaitKey(const std::string& id) { return RoomKey(id); }

size_t WakeRoomsOfRemovedHelpers(Service& s) {
  const std::vector<std::string> ids = s.rooms().TellRemovedHelpers(s.Now());
  for (const std::string& id : ids) Wake(s, id);
  return ids.size();
}

void AddRoomRoutes(std::vector<Route>& routes) {
  routes.push_back({"POST", {"support", "rooms"}, Auth::Open, Make});
  routes.push_back({"POST", {"support", "rooms", "join"}, Auth::Open, Join});
  routes.push_back({"GET", {"support", "rooms", "{}", "events"}, Auth::Open, Events});
  routes.push_back({"POST", {"support", "rooms", "{}", "offer"}, Auth::Open, Offer, {}, false, MaxDescriptionBody});
  routes.push_back({"POST", {"support", "rooms", "{}", "answer"}, Auth::Open, Answer, {}, false, MaxDescriptionBody});
  routes.push_back({"POST", {"support", "rooms", "{}", "decision"}, Auth::Open, Decision});
  routes.push_back({"POST", {"support", "rooms", "{}", "end"}, Auth::Open, End});
  routes.push_back({"POST", {"support", "rooms", "{}", "relay"}, Auth::Open, RoomRelay});
}

}  // namespace Pylonar::CloudService
