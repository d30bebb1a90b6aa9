// Devices of an account: registration (the first device is let in, a later one waits for an
// approved device's decision unless a phone's QR approval came with it), the list, the
// approval poll, decisions and removal.
#include "cloud_service/service.h"
#include "platform/json_fields.h"
#include "platform/utf.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

nlohmann::json DeviceEntry(const StoredDevice& device) {
  nlohmann::json info = ParseLimited(device.info);
  if (!info.is_object()) info = nlohmann::json::object();
  nlohmann::json e = {{"deviceId", device.id},
                      {"name", JF::Text(info, "name")},
                      {"model", JF::Text(info, "model")},
                      {"detail", JF::Text(info, "version")},
                      {"kind", JF::Text(info, "model") == "linux-pc" || JF::Text(info, "model").empty() ? "pc" : JF::Text(info, "model")},
                      {"approved", device.approved},
                      {"lastSeen", device.lastSeen},
                      {"features", info.contains("features") && info["features"].is_array() ? info["features"] : nlohmann::json::array()}};
  if (!device.approved) e["expiresAt"] = device.deadline;
  if (!JF::Text(info, "publicKey").empty()) e["publicKey"] = JF::Text(info, "publicKey");
  return e;
}

namespace {

Reply Register(Service& s, Request& req) {
  const std::string id = req.params[0];
  // The id goes into the device's JSON (its list entry, the hub's notices): text only.
  if (id.size() > 128 || !Sys::IsValidUtf8(id)) return ErrorReply(400, "device-id");
  if (!req.caller.device.empty() && req.caller.device != id) return ErrorReply(403, "device");
  nlohmann::json body = ParseBody(req.body);
  nlohmann::json info = {{"name", CutText(JF::Text(body, "name"), 200)},
                         {"model", CutText(JF::Text(body, "model"), 64)},
                         {"region", CutText(JF::Text(body, "region"), 16)},
                         {"version", CutText(JF::Text(body, "version"), 64)},
                         {"features", nlohmann::json(JF::Texts(body, "features"))},
                         {"hasKey", JF::Flag(body, "hasKey")},
                         {"machineTag", CutText(JF::Text(body, "machineTag"), 64)}};
  if (!JF::Text(body, "publicKey").empty()) info["publicKey"] = CutText(JF::Text(body, "publicKey"), 512);
  if (!JF::Text(body, "commit").empty()) info["commit"] = CutText(JF::Text(body, "commit"), 512);
  const std::string claim = req.Header("x-pylonar-claim");
  const int64_t now = s.Now();
  const std::string secret = RandomToken(32);
  Enrolment enrolment{.account = req.caller.account,
                      .id = id,
                      .caller = req.caller.device,
                      .session = req.caller.session,
                      .secretHash = Sha256Hex(secret),
                      .info = info.dump(),
                      .claimName = claim.empty() ? std::string() : "claim:" + Sha256Hex(claim),
                      .deviceLimit = s.config().deviceLimit,
                      .approvalWindowMs = s.config().approvalWindowMs,
                      .now = now};
  // The phone's approval, while it holds: the store uses it up only if it is still as read.
  if (!claim.empty())
    if (std::optional<std::string> text = s.records().Get(req.caller.account, enrolment.claimName)) {
      const nlohmann::json c = ParseLimited(*text);
      if (c.is_object() && JF::Int64(c, "expiresAt", 0) >= now) enrolment.claim = std::move(text);
    }
  const Enrolled enrolled = s.devices().Enrol(enrolment);
  switch (enrolled.refusal) {
    case DeviceRefusal::None: break;
    case DeviceRefusal::Removed:
      // The device itself, removed while its request was on the way, hears what the token's
      // check tells a removed device; a new sign-in that names a removed id hears it is gone.
      return req.caller.device == id ? ErrorReply(401, "refused", {{"refused", true}}) : ErrorReply(410, "gone");
    case DeviceRefusal::Exists: return ErrorReply(409, "device-exists");
    default: return ErrorReply(409, "too-many-devices", {{"limit", s.config().deviceLimit}});
  }
  nlohmann::json answer = nlohmann::json::object();
  if (enrolled.paired) answer["paired"] = true;
  if (enrolled.fresh) answer["deviceSecret"] = secret;
  answer["approved"] = enrolled.approved;
  if (!enrolled.approved) answer["deadline"] = enrolled.deadline;
  const bool announce = enrolled.fresh && !enrolled.approved;
  const bool keyAsk = info.contains("publicKey") && !JF::Flag(info, "hasKey");
  if (announce)
    s.hub().ToAccount(req.caller.account, {{"type", "device-online"},
                                           {"from", id},
                                           {"name", info["name"]},
                                           {"model", info["model"]},
                                           {"detail", info["version"]},
                                           {"kind", "pc"},
                                           {"expiresAt", answer.value("deadline", int64_t{0})}},
                      id);
  if (keyAsk) {
    s.hub().ToAccount(req.caller.account, {{"type", "key-ask"}, {"from", id}}, id);
    s.waits().Signal("e2e:" + req.caller.account);
  }
  return Ok(answer);
}

Reply List(Service& s, Request& req) {
  nlohmann::json out = nlohmann::json::array();
  for (const StoredDevice& d : s.devices().List(req.caller.account)) out.push_back(DeviceEntry(d));
  return Ok(out);
}

Reply Own(Service& s, Request& req) {
  if (req.params[0] != req.caller.device) return ErrorReply(403, "device");
  const std::optional<StoredDevice> r = s.devices().Find(req.caller.account, req.caller.device);
  if (!r) return ErrorReply(404, "not found");
  nlohmann::json out = {{"approved", r->approved}};
  if (!r->approved) out["deadline"] = r->deadline;
  return Ok(out);
}

// The wait of a device for the decision on it, signalled once the decision is taken or the
// device is removed.
std::string DecisionKey(const std::string& account, const std::string& device) { return "decision:" + account + "|" + device; }

// This device's own entry, as Own answers it, held while the device still waits for another
// device's decision: until that decision (or the device's removal), at most the wait it asks
// for (docs/cloud-service.md, "Devices").
Reply AwaitDecision(Service& s, Request& req) {
  if (req.params[0] != req.caller.device) return ErrorReply(403, "device");
  const std::string key = DecisionKey(req.caller.account, req.caller.device);
  const uint64_t generation = s.waits().Generation(key);
  const int64_t wait = WaitOf(req);
  const std::optional<StoredDevice> r = s.devices().Find(req.caller.account, req.caller.device);
  if (r && !r->approved && r->removed == 0 && r->deadline > s.Now() && !req.lastTry) return WaitReply(key, generation, s.Now() + wait);
  return Own(s, req);
}

// A device was removed: what waited on what ended with it wakes, and the device hears that
// its entry is gone (a device update without the entry) and signs out at once; then its
// connection ends. The removal (DeviceStore) ended its sessions, its records and what it
// opened to others: its friend invites, the support rooms it helps in, browser sessions with
// it or opened by it, and screen shares it watches or shares.
void Ended(Service& s, const std::string& account, const std::string& device, const EndedDevice& ended) {
  for (const std::string& id : ended.invites) s.waits().Signal(InviteWaitKey(id));
  for (const std::string& id : ended.rooms) s.waits().Signal(RoomWaitKey(id));
  s.waits().Signal(DecisionKey(account, device));
  s.hub().ToDevice(account, device, {{"type", "device"}, {"from", device}});
  s.hub().CloseDevice(account, device, 4001, "removed");
}

Reply Decide(Service& s, Request& req) {
  const std::string target = req.params[0];
  nlohmann::json body = ParseBody(req.body);
  const bool allow = JF::Flag(body, "allow");
  // Checked where it is written: a device removed or decided on since the request came is not
  // let in or removed again.
  const DeviceChange made = s.devices().Decide(req.caller.account, target, allow, s.Now());
  if (made.refusal == DeviceRefusal::NotFound) return ErrorReply(404, "not found");
  if (made.refusal != DeviceRefusal::None) return ErrorReply(409, "decided");
  if (allow) {
    s.waits().Signal(DecisionKey(req.caller.account, target));
  } else {
    Ended(s, req.caller.account, target, made.ended);
  }
  s.hub().ToAccount(req.caller.account, {{"type", "device-status"}, {"from", target}, {"approved", allow}, {"status", allow ? "approved" : "refused"}});
  s.waits().Signal("e2e:" + req.caller.account);
  return Ok();
}

constexpr int MaxRemovals = 3;
constexpr int64_t RemovalPeriodMs = 30LL * 24 * 3600 * 1000;

Reply Remove(Service& s, Request& req) {
  const std::string target = req.params[0];
  if (req.params[1] != req.caller.device) return ErrorReply(403, "refused", {{"refused", true}});
  // Read, then removed if what was read still holds (else read again): removing an approved
  // device other than oneself counts against the account's quota, and removals in parallel
  // count one after the other.
  for (;;) {
    const std::optional<StoredDevice> r = s.devices().Find(req.caller.account, target);
    if (!r || r->removed != 0) return ErrorReply(404, "not found");
    const int64_t now = s.Now();
    std::optional<RecordSwap> spend;
    if (target != req.caller.device && r->approved) {
      spend =
          RecordSwap{.name = "removals", .was = s.records().Get(req.caller.account, "removals"), .body = std::nullopt};
      const nlohmann::json removals = spend->was ? ParseLimited(*spend->was) : nlohmann::json();
      std::vector<int64_t> times;
      if (removals.is_object() && removals.contains("at") && removals["at"].is_array())
        for (const auto& t : removals["at"])
          if (t.is_number_integer() && t.get<int64_t>() > now - RemovalPeriodMs) times.push_back(t.get<int64_t>());
      if (static_cast<int>(times.size()) >= MaxRemovals) {
        const int64_t retry = (*std::min_element(times.begin(), times.end()) + RemovalPeriodMs - now + 999) / 1000;
        Reply limit = ErrorReply(429, "limit",
                                 {{"maxRemovals", MaxRemovals},
                                  {"removed", times.size()},
                                  {"retryAfter", retry},
                                  {"periodDays", RemovalPeriodMs / 86400000}});
        limit.retryAfterS = retry;
        return limit;
      }
      times.push_back(now);
      spend->body = nlohmann::json{{"at", times}}.dump();
    }
    const DeviceChange removed = s.devices().RemoveSpending(req.caller.account, target, now, r->approved, spend);
    if (removed.refusal == DeviceRefusal::Changed) continue;
    if (removed.refusal != DeviceRefusal::None) return ErrorReply(404, "not found");
    Ended(s, req.caller.account, target, removed.ended);
    break;
  }
  s.hub().ToAccount(req.caller.account, {{"type", "device-status"}, {"from", target}, {"approved", false}, {"status", "removed"}});
  return Ok();
}

}  // namespace

void AddDeviceRoutes(std::vector<Route>& routes) {
  routes.push_back({"PUT", {"devices", "{}"}, Auth::Account, Register, {}, true});
  routes.push_back({"GET", {"devices"}, Auth::Approved, List});
  routes.push_back({"GET", {"devices", "{}"}, Auth::Device, Own});
  routes.push_back({"GET", {"devices", "{}", "decision"}, Auth::Device, AwaitDecision});
  // No device is held (a decision takes effect at once): nothing to look up or release.
  routes.push_back({"GET", {"devices", "{}", "hold"}, Auth::Approved, [](Service&, Request&) { return ErrorReply(404, "not held"); }});
  routes.push_back({"POST", {"devices", "{}", "release"}, Auth::Approved, [](Service&, Request&) { return ErrorReply(404, "not held"); }});
  routes.push_back({"POST", {"devices", "{}", "approve"}, Auth::Approved, Decide});
  routes.push_back({"DELETE", {"devices", "{}", "by", "{}"}, Auth::Approved, Remove});
}

}  // namespace Pylonar::CloudService
