// End-to-end protection: the account's status record, the key the service holds while
// protection is off, key boxes sealed to one device, recovery codes and the wipe. While
// protection is on the service keeps only what the devices sealed (boxes, the wrapped key)
// and check values, never the key.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

// An account record as a change reads it: its text, written over only while it is still so
// (RecordStore::Swap), and its JSON.
struct Read {
  std::optional<std::string> was;
  nlohmann::json json;
};

Read ReadRecord(Service& s, const std::string& account, const std::string& name) {
  std::optional<std::string> was = s.records().Get(account, name);
  nlohmann::json json = was ? ParseLimited(*was) : nlohmann::json();
  return {std::move(was), std::move(json)};
}

Reply Status(Service& s, Request& req) {
  nlohmann::json e2e = s.Record(req.caller.account, "e2e");
  if (!e2e.is_object()) return ErrorReply(404, "none");
  nlohmann::json out = {{"on", JF::Flag(e2e, "on")}, {"keyCheck", JF::Text(e2e, "keyCheck")}};
  out["device"] = {{"boxReady", s.DeviceRecord(req.caller.account, req.caller.device, "box").is_object()}};
  // Devices that sent a public key and have no key yet ask for one.
  nlohmann::json requests = nlohmann::json::array();
  for (const StoredDevice& d : s.devices().Others(req.caller.account, req.caller.device)) {
    nlohmann::json info = ParseLimited(d.info);
    if (!info.is_object() || JF::Text(info, "publicKey").empty() || JF::Flag(info, "hasKey")) continue;
    requests.push_back({{"deviceId", d.id}, {"publicKey", JF::Text(info, "publicKey")}, {"pending", !d.approved}, {"name", JF::Text(info, "name")}});
  }
  out["requests"] = requests;
  if (e2e.contains("recovery") && e2e["recovery"].is_object()) out["recovery"] = e2e["recovery"];
  nlohmann::json wipe = s.Record(req.caller.account, "wipe");
  if (wipe.is_object()) out["wipe"] = wipe;
  return Ok(out);
}

bool HasWrappedKey(const nlohmann::json& body) {
  auto w = body.find("wrappedKey");
  return w != body.end() && w->is_object() && !JF::Text(*w, "data").empty() && !JF::Text(*w, "nonce").empty();
}

nlohmann::json Package(const nlohmann::json& body, int64_t now) {
  return {{"on", true},
          {"keyCheck", JF::Text(body, "keyCheck")},
          {"wrappedKey", {{"nonce", JF::Text(body["wrappedKey"], "nonce")}, {"data", JF::Text(body["wrappedKey"], "data")}}},
          {"verifier", JF::Text(body, "verifier")},
          {"tagHash", JF::Text(body, "tagHash")},
          {"recovery", {{"createdAt", now}}}};
}

void Announce(Service& s, const Request& req) {
  s.hub().ToAccount(req.caller.account, {{"type", "e2e"}, {"from", req.caller.device}}, req.caller.device);
  s.waits().Signal("e2e:" + req.caller.account);
}

// Turning protection on (or a new key while it is on) is decided on the record as read and
// written only over it: of two devices at once, the second reads the first's package and is
// answered by it.
Reply Put(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  if (!JF::Flag(body, "on")) {
    const std::string key = JF::Text(body, "key");
    if (key.empty()) throw BadRequest("the key is missing");
    s.PutRecord(req.caller.account, "e2e", {{"on", false}, {"keyCheck", JF::Text(body, "keyCheck")}, {"key", key}});
    Announce(s, req);
    return Ok();
  }
  if (!HasWrappedKey(body) || JF::Text(body, "keyCheck").empty()) throw BadRequest("the recovery package is missing");
  for (;;) {
    const Read read = ReadRecord(s, req.caller.account, "e2e");
    const nlohmann::json& e2e = read.json;
    const bool isOn = e2e.is_object() && JF::Flag(e2e, "on");
    if (JF::Flag(body, "rotate")) {
      if (!isOn) return ErrorReply(409, "e2e-conflict");
      if (!JF::Text(e2e, "tagHash").empty() && JF::Text(body, "keyTag").empty()) return ErrorReply(409, "key-tag");
    } else {
      if (isOn) return ErrorReply(409, "e2e-conflict");
      // Every device must be able to take a key box before the key leaves the service.
      nlohmann::json old = nlohmann::json::array();
      for (const StoredDevice& d : s.devices().Approved(req.caller.account)) {
        nlohmann::json info = ParseLimited(d.info);
        auto f = info.is_object() ? JF::Texts(info, "features") : std::vector<std::string>();
        if (std::find(f.begin(), f.end(), "e2e-box") == f.end()) old.push_back({{"deviceId", d.id}, {"name", JF::Text(info, "name")}});
      }
      if (!old.empty()) return ErrorReply(409, "old-devices", {{"devices", old}});
    }
    // The account key the service made leaves the database's files too, not only its row.
    const std::string package = Package(body, s.Now()).dump();
    if (isOn ? s.records().Swap(req.caller.account, "e2e", read.was, package, s.Now())
             : s.records().SwapErasing(req.caller.account, "e2e", read.was, package, s.Now()))
      break;
  }
  Announce(s, req);
  return Ok();
}

// An account that never had protection gets its key here, made once: the first device to ask
// keeps it, and every later ask (a racing one too) gets the same key.
Reply Key(Service& s, Request& req) {
  nlohmann::json e2e = s.Record(req.caller.account, "e2e");
  if (e2e.is_null()) {
    unsigned char key[32], text[48];
    if (RAND_bytes(key, sizeof key) != 1) throw std::runtime_error("no random bytes for an account key");
    const int n = EVP_EncodeBlock(text, key, sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    nlohmann::json made = {{"on", false}, {"keyCheck", ""}, {"key", std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n))}};
    s.records().PutIfNone(req.caller.account, "e2e", made.dump(), s.Now());
    e2e = s.Record(req.caller.account, "e2e");
  }
  if (!e2e.is_object() || JF::Flag(e2e, "on") || JF::Text(e2e, "key").empty()) return ErrorReply(404, "none");
  return Ok({{"key", JF::Text(e2e, "key")}});
}

Reply Reset(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  if (!HasWrappedKey(body)) throw BadRequest("the recovery package is missing");
  s.records().ResetKey(req.caller.account, Package(body, s.Now()).dump(), s.Now());
  Announce(s, req);
  return Ok();
}

bool SameAccountDevice(Service& s, const std::string& account, const std::string& device) {
  return s.devices().Live(account, device);
}

Reply PutBox(Service& s, Request& req) {
  const std::string target = req.params[0];
  if (!SameAccountDevice(s, req.caller.account, target)) return ErrorReply(404, "not found");
  nlohmann::json body = ParseBody(req.body);
  if (JF::Text(body, "box").empty()) throw BadRequest("the box is missing");
  s.PutDeviceRecord(req.caller.account, target, "box",
                    {{"box", JF::Text(body, "box")}, {"publicKey", JF::Text(body, "publicKey")}, {"keyTag", JF::Text(body, "keyTag")},
                     {"mac", JF::Text(body, "mac")}, {"from", req.caller.device}});
  s.hub().ToDevice(req.caller.account, target, {{"type", "key-box"}, {"from", req.caller.device}});
  s.waits().Signal("box:" + req.caller.account + "/" + target);
  return Ok();
}

Reply GetBox(Service& s, Request& req) {
  if (req.params[0] != req.caller.device) return ErrorReply(403, "device");
  nlohmann::json box = s.DeviceRecord(req.caller.account, req.caller.device, "box");
  if (!box.is_object()) return ErrorReply(404, "none");
  return Ok(box);
}

Reply DropBox(Service& s, Request& req) {
  if (req.params[0] != req.caller.device) return ErrorReply(403, "device");
  s.DropDeviceRecord(req.caller.account, req.caller.device, "box");
  return Ok();
}

// ---- comparison codes ------------------------------------------------------------------------
// One comparison per waiting device: its public key and commitment come from its
// registration; a key holder of the account sends a nonce and its key check, the waiting
// device answers with the reveal of its commitment and later confirms the code. Both sides
// compute the code themselves; the service only carries the values and wakes the two long
// polls. A new registration of the device (a new public key) starts the comparison over.

constexpr int64_t SasWaitMs = 25000;

std::string SasKey(const std::string& account, const std::string& device) { return "sas:" + account + "/" + device; }

// The device's public key and commitment from its registration; empty without them.
std::pair<std::string, std::string> SasStart(Service& s, const std::string& account, const std::string& device) {
  const std::optional<std::string> text = s.devices().LiveInfo(account, device);
  if (!text) return {};
  nlohmann::json info = ParseLimited(*text);
  if (!info.is_object()) return {};
  return {JF::Text(info, "publicKey"), JF::Text(info, "commit")};
}

// The comparison resource as both sides read it, or null when the device has nothing to
// compare, of the device's record `text` as read. A record left from an older public key counts
// as none.
nlohmann::json SasResource(Service& s, const std::string& account, const std::string& device,
                           const std::optional<std::string>& text) {
  auto [publicKey, commit] = SasStart(s, account, device);
  if (publicKey.empty() || commit.empty()) return nullptr;
  // The status flag is false: the waiting device's values are in place, so the holder's person
  // may start the comparison (true would keep the holder waiting for the device to start).
  nlohmann::json out = {{"publicKey", publicKey}, {"commit", commit}, {"ready", false}};
  const nlohmann::json rec = text ? ParseLimited(*text) : nlohmann::json();
  if (rec.is_object() && JF::Text(rec, "publicKey") == publicKey) {
    for (const char* m : {"nonce", "keyCheck", "reveal"})
      if (!JF::Text(rec, m).empty()) out[m] = JF::Text(rec, m);
    if (JF::Flag(rec, "confirmed")) out["confirmed"] = true;
  }
  return out;
}

nlohmann::json SasResource(Service& s, const std::string& account, const std::string& device) {
  return SasResource(s, account, device, s.records().GetOfDevice(account, device, "sas"));
}

void SasChanged(Service& s, const std::string& account, const std::string& device, const char* kind, const std::string& from) {
  s.waits().Signal(SasKey(account, device));
  s.hub().ToAccount(account, {{"type", kind}, {"from", device}}, from);
}

Reply SasRead(Service& s, Request& req) {
  const std::string target = req.params[0];
  if (target == req.caller.device || !req.caller.approved) return ErrorReply(403, "device");
  nlohmann::json res = SasResource(s, req.caller.account, target);
  if (res.is_null()) return ErrorReply(404, "none");
  return Ok(res);
}

// Each step is written over the comparison as read (a confirm of the nonce a new start replaced
// is answered by the new one), and a holder's start only while the account's check value it
// was held against is as read.
Reply SasPost(Service& s, Request& req) {
  const std::string target = req.params[0];
  nlohmann::json body = ParseBody(req.body);
  for (;;) {
    const std::optional<std::string> was = s.records().GetOfDevice(req.caller.account, target, "sas");
    nlohmann::json res = SasResource(s, req.caller.account, target, was);
    if (res.is_null()) return ErrorReply(404, "none");
    if (target == req.caller.device) {
      // The waiting device confirms the code of the nonce it answered.
      if (!body.contains("confirmed")) return ErrorReply(403, "device");
      if (JF::Text(res, "nonce").empty() || JF::Text(body, "confirmed") != JF::Text(res, "nonce"))
        return ErrorReply(409, "retry");
      nlohmann::json rec = was ? ParseLimited(*was) : nlohmann::json();
      rec["confirmed"] = true;
      if (!s.records().SwapOfDevice(req.caller.account, target, "sas", was, rec.dump(), s.Now())) continue;
      SasChanged(s, req.caller.account, target, "sas-done", req.caller.device);
      return Ok({{"done", true}});
    }
    if (!req.caller.approved) return ErrorReply(403, "approval-pending", {{"approvalPending", true}});
    const std::string nonce = JF::Text(body, "nonce"), check = JF::Text(body, "keyCheck");
    if (nonce.empty() || check.empty() || nonce.size() > 256 || check.size() > 256)
      throw BadRequest("nonce and keyCheck are needed");
    // While protection is on, the holder's check value must be the account's.
    const Read e2e = ReadRecord(s, req.caller.account, "e2e");
    if (e2e.json.is_object() && JF::Flag(e2e.json, "on") && JF::Text(e2e.json, "keyCheck") != check)
      return ErrorReply(409, "key-changed");
    const nlohmann::json start = {
        {"publicKey", JF::Text(res, "publicKey")}, {"nonce", nonce}, {"keyCheck", check}, {"from", req.caller.device}};
    if (!s.records().PutOfDeviceWhile(req.caller.account, target, "sas", start.dump(), {.name = "e2e", .was = e2e.was},
                                      s.Now()))
      continue;
    SasChanged(s, req.caller.account, target, "sas-start", req.caller.device);
    return Ok(SasResource(s, req.caller.account, target));
  }
}

Reply SasReveal(Service& s, Request& req) {
  const std::string target = req.params[0];
  if (target != req.caller.device) return ErrorReply(403, "device");
  nlohmann::json body = ParseBody(req.body);
  for (;;) {
    const std::optional<std::string> was = s.records().GetOfDevice(req.caller.account, target, "sas");
    nlohmann::json res = SasResource(s, req.caller.account, target, was);
    if (res.is_null()) return ErrorReply(404, "none");
    // A reveal answers the nonce in place; another one means the holder started again.
    if (JF::Text(res, "nonce").empty() || JF::Text(body, "nonce") != JF::Text(res, "nonce"))
      return ErrorReply(409, "ready", {{"ready", false}});
    const std::string reveal = JF::Text(body, "reveal");
    if (reveal.empty() || reveal.size() > 256) throw BadRequest("the reveal is missing");
    nlohmann::json rec = was ? ParseLimited(*was) : nlohmann::json();
    rec["reveal"] = reveal;
    if (!s.records().SwapOfDevice(req.caller.account, target, "sas", was, rec.dump(), s.Now())) continue;
    SasChanged(s, req.caller.account, target, "sas-step", req.caller.device);
    return Ok(SasResource(s, req.caller.account, target));
  }
}

Reply SasDrop(Service& s, Request& req) {
  const std::string target = req.params[0];
  if (target == req.caller.device || !req.caller.approved) return ErrorReply(403, "device");
  if (!s.devices().Live(req.caller.account, target)) return ErrorReply(404, "not found");
  s.DropDeviceRecord(req.caller.account, target, "sas");
  SasChanged(s, req.caller.account, target, "sas-step", req.caller.device);
  return Ok();
}

// The two long polls: held until the comparison changes or the wait ends; the holder's only
// by an approved other device, the waiting side's only by the device itself.
Reply SasPoll(Service& s, Request& req, bool holder) {
  const std::string target = req.params[0];
  if (holder ? (target == req.caller.device || !req.caller.approved) : target != req.caller.device) return ErrorReply(403, "device");
  const std::string key = SasKey(req.caller.account, target);
  const uint64_t gen = s.waits().Generation(key);
  nlohmann::json res = SasResource(s, req.caller.account, target);
  if (res.is_null()) return ErrorReply(404, "none");
  if (!req.lastTry && req.query.count("seen") == 0) {
    // The first run holds; the run after the signal (or the time-out) answers.
    req.query["seen"] = "1";
    return WaitReply(key, gen, s.Now() + SasWaitMs);
  }
  return Ok(res);
}

// ---- recovery codes --------------------------------------------------------------------------

constexpr int RecoveryTries = 5;
constexpr int64_t RecoveryWindowMs = 3600000;

// A recovery code's change is written over the record it changed: a new key or another code
// written since is read again, not put back as it was.
Reply PutRecoveryCode(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  for (;;) {
    Read read = ReadRecord(s, req.caller.account, "e2e");
    nlohmann::json& e2e = read.json;
    if (!e2e.is_object()) return ErrorReply(404, "none");
    if (JF::Text(body, "verifier").empty()) throw BadRequest("the verifier is missing");
    e2e["verifier"] = JF::Text(body, "verifier");
    e2e["recovery"] = {{"createdAt", s.Now()}};
    if (s.records().Swap(req.caller.account, "e2e", read.was, e2e.dump(), s.Now())) return Ok();
  }
}

Reply DropRecoveryCode(Service& s, Request& req) {
  for (;;) {
    Read read = ReadRecord(s, req.caller.account, "e2e");
    nlohmann::json& e2e = read.json;
    if (!e2e.is_object()) return ErrorReply(404, "none");
    e2e.erase("verifier");
    e2e["recovery"] = {{"noTime", s.Now()}};
    if (s.records().Swap(req.caller.account, "e2e", read.was, e2e.dump(), s.Now())) return Ok();
  }
}

Reply Recovery(Service& s, Request& req) {
  nlohmann::json e2e = s.Record(req.caller.account, "e2e");
  if (!e2e.is_object() || !e2e.contains("wrappedKey")) return ErrorReply(404, "none");
  return Ok({{"keyCheck", JF::Text(e2e, "keyCheck")}, {"wrappedKey", e2e["wrappedKey"]}});
}

// Whether `secret` is the recovery code of `verifier`: Base64 of SHA-256 over the secret's
// bytes.
bool RecoveryCodeFits(const std::string& secret, std::string verifier) {
  std::string raw;
  {
    std::string b64 = secret;
    for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    raw = FromBase64Url(b64).value_or(std::string());
  }
  std::string digest;
  {
    const std::string hex = Sha256Hex(raw);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  for (char& c : verifier) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!verifier.empty() && verifier.back() == '=') verifier.pop_back();
  return !raw.empty() && SameText(Base64Url(digest), verifier);
}

// A recovery code is checked against the verifier: five wrong tries an hour, then the account
// is locked until the hour is over.
Reply CheckRecovery(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string secret = JF::Text(body, "secret");
  // Tries in parallel count one after the other: the count is written only over the count it
  // was read as, else it is read again.
  for (;;) {
    nlohmann::json e2e = s.Record(req.caller.account, "e2e");
    if (!e2e.is_object() || JF::Text(e2e, "verifier").empty()) return ErrorReply(404, "none");
    const std::optional<std::string> was = s.records().Get(req.caller.account, "recovery-tries");
    const nlohmann::json tries = was ? ParseLimited(*was) : nlohmann::json();
    const int64_t now = s.Now();
    int64_t start = tries.is_object() ? JF::Int64(tries, "start", 0) : 0;
    int count = tries.is_object() ? JF::Int(tries, "count", 0) : 0;
    if (now - start >= RecoveryWindowMs) start = now, count = 0;
    if (count >= RecoveryTries)
      return ErrorReply(403, "locked",
                        {{"locked", true}, {"count", count}, {"retryAfter", (start + RecoveryWindowMs - now) / 1000}});
    if (RecoveryCodeFits(secret, JF::Text(e2e, "verifier"))) {
      if (!s.records().Swap(req.caller.account, "recovery-tries", was, std::nullopt, now)) continue;
      return Ok();
    }
    ++count;
    if (!s.records().Swap(req.caller.account, "recovery-tries", was,
                          nlohmann::json{{"start", start}, {"count", count}}.dump(), now))
      continue;
    if (count >= RecoveryTries) return ErrorReply(403, "locked", {{"locked", true}, {"count", count}});
    return ErrorReply(429, "wrong",
                      {{"remaining", RecoveryTries - count},
                       {"limit", RecoveryTries},
                       {"windowMs", RecoveryWindowMs},
                       {"retryAfter", 0}});
  }
}

// ---- wipe ----------------------------------------------------------------------------------

// A wipe asked for, again or at once by several devices, counts each ask over the wipe as read;
// a cancel between the read and the write is not undone by it.
Reply StartWipe(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  nlohmann::json wipe;
  for (;;) {
    Read read = ReadRecord(s, req.caller.account, "wipe");
    wipe = std::move(read.json);
    const int64_t now = s.Now();
    if (!wipe.is_object()) {
      const std::optional<std::string> d = s.devices().Info(req.caller.account, req.caller.device);
      nlohmann::json info = d ? ParseLimited(*d) : nlohmann::json::object();
      wipe = {{"deviceId", req.caller.device},
              {"running", true},
              {"askedAt", now},
              {"deadline", now + s.config().wipeWaitMs},
              {"deviceName", info.is_object() ? JF::Text(info, "name") : ""},
              {"count", 0}};
    }
    wipe["count"] = JF::Int(wipe, "count", 0) + 1;
    if (JF::Flag(body, "support")) wipe["support"] = {{"link", ""}};
    if (s.records().Swap(req.caller.account, "wipe", read.was, wipe.dump(), now)) break;
  }
  s.hub().ToAccount(req.caller.account, {{"type", "e2e"}, {"from", req.caller.device}}, req.caller.device);
  return Ok({{"wipe", wipe}});
}

// The cancel drops the wipe it decided on, while the protection it checked the caller against
// is as read: a wipe asked again by another device since is decided on anew.
Reply CancelWipe(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  for (;;) {
    const Read wipe = ReadRecord(s, req.caller.account, "wipe");
    if (!wipe.json.is_object()) return Ok();
    // A device other than the one that asked proves it holds the key.
    const Read e2e = ReadRecord(s, req.caller.account, "e2e");
    if (JF::Text(wipe.json, "deviceId") != req.caller.device && e2e.json.is_object() &&
        !JF::Text(e2e.json, "tagHash").empty() && JF::Text(body, "keyTag").empty())
      return ErrorReply(409, "key-tag");
    if (s.records().SwapWhile(req.caller.account, {.name = "wipe", .was = wipe.was, .body = std::nullopt},
                              {{.name = "e2e", .was = e2e.was}}, s.Now()))
      break;
  }
  s.hub().ToAccount(req.caller.account, {{"type", "e2e"}, {"from", req.caller.device}}, req.caller.device);
  return Ok();
}

Reply JoinAfterWipe(Service& s, Request& req) {
  // The wipe ends the protection only as it was read: one cancelled or asked again since is
  // read again.
  for (;;) {
    const std::optional<std::string> text = s.records().Get(req.caller.account, "wipe");
    const nlohmann::json wipe = text ? ParseLimited(*text) : nlohmann::json();
    if (!wipe.is_object()) return ErrorReply(404, "none");
    if (JF::Int64(wipe, "deadline", 0) > s.Now())
      return ErrorReply(425, "too-early", {{"deadline", JF::Int64(wipe, "deadline", 0)}});
    if (s.records().EndWipe(req.caller.account, *text)) break;
  }
  s.hub().CloseAccount(req.caller.account, 4000, "wiped");
  return Ok();
}

}  // namespace

void AddKeyRoutes(std::vector<Route>& routes) {
  routes.push_back({"GET", {"e2e"}, Auth::Device, Status});
  routes.push_back({"PUT", {"e2e"}, Auth::Approved, Put});
  routes.push_back({"GET", {"e2e", "key"}, Auth::Approved, Key});
  routes.push_back({"POST", {"e2e", "reset"}, Auth::Approved, Reset});
  routes.push_back({"PUT", {"devices", "{}", "box"}, Auth::Approved, PutBox});
  routes.push_back({"GET", {"devices", "{}", "box"}, Auth::Device, GetBox});
  routes.push_back({"DELETE", {"devices", "{}", "box"}, Auth::Device, DropBox});
  routes.push_back({"GET", {"devices", "{}", "sas"}, Auth::Approved, SasRead});
  routes.push_back({"POST", {"devices", "{}", "sas"}, Auth::Device, SasPost, {}, true});
  routes.push_back({"PUT", {"devices", "{}", "sas"}, Auth::Device, SasReveal});
  routes.push_back({"DELETE", {"devices", "{}", "sas"}, Auth::Approved, SasDrop});
  routes.push_back({"GET", {"devices", "{}", "sas", "watch"}, Auth::Approved, [](Service& s, Request& r) { return SasPoll(s, r, true); }});
  routes.push_back({"GET", {"devices", "{}", "sas", "wait"}, Auth::Device, [](Service& s, Request& r) { return SasPoll(s, r, false); }});
  routes.push_back({"PUT", {"e2e", "recovery-code"}, Auth::Approved, PutRecoveryCode});
  routes.push_back({"DELETE", {"e2e", "recovery-code"}, Auth::Approved, DropRecoveryCode});
  routes.push_back({"GET", {"e2e", "recovery"}, Auth::Device, Recovery});
  routes.push_back({"POST", {"e2e", "recovery", "check"}, Auth::Device, CheckRecovery, {}, true});
  routes.push_back({"POST", {"e2e", "wipe"}, Auth::Device, StartWipe, {}, true});
  routes.push_back({"DELETE", {"e2e", "wipe"}, Auth::Device, CancelWipe});
  routes.push_back({"POST", {"e2e", "join"}, Auth::Device, JoinAfterWipe});
}

}  // namespace Pylonar::CloudService
