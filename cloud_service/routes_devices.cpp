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
  nlohmann::json answer = nlohmann::json::object();
  bool announce = false, keyAsk = false;
  std::optional<Reply> refusal;
  s.store().Transact([&] {
    const std::optional<StoredDevice> have = s.devices().Find(req.caller.account, id);
    if (have && have->removed != 0) {
      // The device itself, removed while its request was on the way, hears what the token's
      // check tells a removed device; a new sign-in that names a removed id hears it is gone.
      refusal = req.caller.device == id ? ErrorReply(401, "refused", {{"refused", true}}) : ErrorReply(410, "gone");
      return;
    }
    if (have && req.caller.device.empty() && have->approved) {
      // An approved device proves itself with its secret; the account's token alone does
      // not take it over.
      refusal = ErrorReply(409, "device-exists");
      return;
    }
    bool approved = have && have->approved;
    int64_t deadline = have ? have->deadline : 0;
    if (!have) {
      const auto [live, approvedOnes] = s.devices().Counts(req.caller.account);
      if (live >= s.config().deviceLimit) {
        refusal = ErrorReply(409, "too-many-devices", {{"limit", s.config().deviceLimit}});
        return;
      }
      approved = approvedOnes == 0;  // the account's first device
    }
    if (!approved && !claim.empty()) {
      nlohmann::json c = s.Record(req.caller.account, "claim:" + Sha256Hex(claim));
      if (c.is_object() && JF::Int64(c, "expiresAt", 0) >= now) {
        approved = true;
        answer["paired"] = true;
        s.DropRecord(req.caller.account, "claim:" + Sha256Hex(claim));
      }
    }
    if (!approved && deadline == 0) deadline = now + s.config().approvalWindowMs;
    if (!have || req.caller.device.empty()) {
      const std::string secret = RandomToken(32);
      answer["deviceSecret"] = secret;
      s.devices().Register(req.caller.account, id, Sha256Hex(secret), info.dump(), approved, deadline, now);
      announce = !approved;
    } else {
      s.devices().Update(req.caller.account, id, info.dump(), approved, now);
    }
    s.accounts().BindSession(req.caller.session, id);
    answer["approved"] = approved;
    if (!approved) answer["deadline"] = deadline;
    keyAsk = info.contains("publicKey") && !JF::Flag(info, "hasKey");
  });
  if (refusal) return *refusal;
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

// Ends a device: its sessions, its records and its hub connection go; the row stays (removed)
// so that the id is not used again. What it opened to others ends too: its friend invites,
// the support rooms it helps in, browser sessions with it or opened by it, and screen shares
// it watches or shares.
void EndDevice(Service& s, const std::string& account, const std::string& device) {
  std::vector<std::string> waits;
  s.store().Transact([&] {
    s.devices().Remove(account, device, s.Now());
    s.EndSessions(account, device);
    waits = EndInvitesOf(s, account, device);
    for (std::string& key : EndRoomsOf(s, account, device)) waits.push_back(std::move(key));
    s.web().EndWithDevice(account, device);
  });
  for (const std::string& key : waits) s.waits().Signal(key);
  s.waits().Signal(DecisionKey(account, device));
  // The device hears that its entry is gone (a device update without the entry) and signs
  // out at once; then its connection ends.
  s.hub().ToDevice(account, device, {{"type", "device"}, {"from", device}});
  s.hub().CloseDevice(account, device, 4001, "removed");
}

Reply Decide(Service& s, Request& req) {
  const std::string target = req.params[0];
  nlohmann::json body = ParseBody(req.body);
  const bool allow = JF::Flag(body, "allow");
  const std::optional<StoredDevice> r = s.devices().Find(req.caller.account, target);
  if (!r) return ErrorReply(404, "not found");
  if (r->removed != 0 || r->approved || r->deadline < s.Now()) return ErrorReply(409, "decided");
  if (allow) {
    s.devices().Approve(req.caller.account, target);
    s.waits().Signal(DecisionKey(req.caller.account, target));
  } else {
    EndDevice(s, req.caller.account, target);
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
  const std::optional<StoredDevice> r = s.devices().Find(req.caller.account, target);
  if (!r || r->removed != 0) return ErrorReply(404, "not found");
  // Removing an approved device other than oneself counts against the account's quota;
  // removals in parallel count one after the other.
  const bool counted = target != req.caller.device && r->approved;
  std::optional<Reply> limit;
  if (counted)
    s.store().Transact([&] {
      s.HoldRecord(req.caller.account, "removals");
      nlohmann::json removals = s.Record(req.caller.account, "removals");
      std::vector<int64_t> times;
      if (removals.is_object() && removals.contains("at") && removals["at"].is_array())
        for (const auto& t : removals["at"])
          if (t.is_number_integer() && t.get<int64_t>() > s.Now() - RemovalPeriodMs) times.push_back(t.get<int64_t>());
      if (static_cast<int>(times.size()) >= MaxRemovals) {
        const int64_t retry = (*std::min_element(times.begin(), times.end()) + RemovalPeriodMs - s.Now() + 999) / 1000;
        limit = ErrorReply(429, "limit",
                           {{"maxRemovals", MaxRemovals}, {"removed", times.size()}, {"retryAfter", retry}, {"periodDays", RemovalPeriodMs / 86400000}});
        limit->retryAfterS = retry;
        return;
      }
      times.push_back(s.Now());
      s.PutRecord(req.caller.account, "removals", {{"at", times}});
    });
  if (limit) return *limit;
  EndDevice(s, req.caller.account, target);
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
