// The account's smaller routes: access check and blocked-address reports, the device-link
// secret and link announcements, usage counts, deletion, phone unlock requests, popups,
// marketing consent and download links.
#include "cloud_service/countries.h"
#include "cloud_service/log.h"
#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

// Builds the list from the stored link bodies. The device id, last update and online state are
// written over the body's own fields of those names, so a stored body cannot set them. A body that
// does not parse to an object is left out and the rest are still listed.
nlohmann::json LinkList(Service& s, const std::string& account) {
  nlohmann::json out = nlohmann::json::array();
  for (const DeviceLink& link : s.records().Links(account)) {
    nlohmann::json e = ParseLimited(link.body);
    if (!e.is_object()) continue;
    e["deviceId"] = link.device;
    e["lastSeen"] = link.updatedAt;
    e["online"] = s.hub().Online(account, link.device);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

Reply Access(Service& s, Request& req) {
  nlohmann::json a = s.Record(req, "access");
  // Access is open by default: an account without the record, or with one that has no `allowed`
  // field, is let through, and only an explicit refusal carries a reason.
  if (a.is_object() && !JF::Flag(a, "allowed", true)) return Ok({{"allowed", false}, {"reason", JF::Text(a, "reason")}});
  return Ok({{"allowed", true}});
}

Reply Blocked(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  if (req.body.size() > 16384) return ErrorReply(413, "too-large");
  s.records().AddBlockedReport(req.caller.account, req.caller.device, s.Now(), body.dump());
  return Ok();
}

// The country of a blocked address from the configured table: 400 for what is no address, an
// empty name when the table has none for it or no table is configured.
Reply BlockedCountry(Service& s, Request& req) {
  CountryTable::Bytes address;
  if (!CountryTable::Parse(req.params[0], address)) return ErrorReply(400, "address");
  std::string country;
  if (!s.config().countryFile.empty()) {
    std::string why;
    // A table that cannot be loaded is only logged; the reply is still 200 with an empty country,
    // the same as for an address the table does not know.
    if (auto table = SharedCountries(s.config().countryFile, &why)) country = table->Find(address);
    else Log::Warn(why);
  }
  return Ok({{"country", country}});
}

Reply LinkSecret(Service& s, Request& req) {
  nlohmann::json l = s.Record(req.caller.account, "link-secret");
  if (!l.is_object()) return ErrorReply(404, "none");
  return Ok({{"secret", JF::Text(l, "secret")}});
}

// The first secret stays: a second device that raced the first gets the one kept.
Reply PutLinkSecret(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string secret = JF::Text(body, "secret");
  if (secret.empty() || secret.size() > 4096) throw BadRequest("the secret is missing");
  // The secret is written only over the one read, while the protection it was decided by is
  // as read; else both are read again.
  for (;;) {
    // The raw text is kept beside the parsed form because SwapWhile is handed the text as the
    // state it expects, with nullopt standing for a record that was not there.
    const std::optional<std::string> e2eWas = s.records().Get(req.caller.account, "e2e");
    const nlohmann::json e2e = e2eWas ? ParseLimited(*e2eWas) : nlohmann::json();
    // While protection is on, only a sealed secret is kept.
    if (e2e.is_object() && JF::Flag(e2e, "on") && secret.rfind("e2e1:", 0) != 0) return ErrorReply(409, "sealed-only");
    const std::optional<std::string> keptWas = s.records().Get(req.caller.account, "link-secret");
    const nlohmann::json kept = keptWas ? ParseLimited(*keptWas) : nlohmann::json();
    // A new secret wins when the caller asks for it, when no usable record is kept, or when
    // protection is on and the kept secret is still unsealed. For example, with protection on, a
    // kept `abc` gives way to `e2e1:xyz`; with protection off and no `replace`, `abc` stays and is
    // what the caller gets back.
    const bool replace = JF::Flag(body, "replace") || !kept.is_object() ||
                         (e2e.is_object() && JF::Flag(e2e, "on") && JF::Text(kept, "secret").rfind("e2e1:", 0) != 0);
    if (!replace) return Ok({{"secret", JF::Text(kept, "secret")}});
    const RecordSwap change{.name = "link-secret", .was = keptWas, .body = nlohmann::json{{"secret", secret}}.dump()};
    // A refused swap goes round the whole loop again, so the sealed-only rule and the choice to
    // replace are both decided afresh on the new records.
    if (s.records().SwapWhile(req.caller.account, change, {{.name = "e2e", .was = e2eWas}}, s.Now())) break;
  }
  // The notice carries only its type and sender; the secret itself is read through LinkSecret.
  s.hub().ToAccount(req.caller.account, {{"type", "link-secret"}, {"from", req.caller.device}}, req.caller.device);
  return Ok({{"secret", secret}});
}

Reply Links(Service& s, Request& req) { return Ok(LinkList(s, req.caller.account)); }

Reply PutLink(Service& s, Request& req) {
  // The id in the path must be the caller's own, so one device cannot announce a link in another's
  // name.
  if (req.params[0] != req.caller.device) return ErrorReply(403, "device");
  if (req.body.size() > 16384) return ErrorReply(413, "too-large");
  nlohmann::json body = ParseBody(req.body);
  // Only these fields are copied from the body, and `link` only when it is an object; anything
  // else sent is neither stored nor announced.
  nlohmann::json entry = {{"kind", JF::Text(body, "kind")}, {"name", JF::Text(body, "name")}};
  if (body.contains("link") && body["link"].is_object()) entry["link"] = body["link"];
  s.PutDeviceRecord(req.caller.account, req.caller.device, "link", entry);
  // The message is the announcement itself: its texts beside the nested link object, the
  // same entry form as the link list's.
  nlohmann::json announced = entry;
  announced["type"] = "link";
  announced["from"] = req.caller.device;
  s.hub().ToAccount(req.caller.account, announced, req.caller.device);
  return Ok();
}

Reply Usage(Service& s, Request& req) {
  // Checked before parsing, so an oversized body costs no parse.
  if (req.body.size() > 65536) return ErrorReply(413, "too-large");
  nlohmann::json body = ParseBody(req.body);
  const std::string day = JF::Text(body, "day");
  if (day.size() != 10) throw BadRequest("day must be yyyy-MM-dd");
  s.records().PutUsageDay(req.caller.account, req.caller.device, day, body.dump());
  return Ok();
}

// Deletion asks for a fresh sign-in: the token must be at most five minutes old.
Reply AskDeletion(Service& s, Request& req, const std::string& kind) {
  const std::string header = req.Header("authorization");
  // Skips the seven characters of `Bearer `. The min keeps substr from throwing on a shorter
  // header; Verify then gets an empty token.
  auto claims = s.keys().Verify(header.substr(std::min<size_t>(7, header.size())));
  // `iat` is in seconds and Now in milliseconds, hence the division. A token issued 300 seconds
  // ago still passes and one of 301 does not; a missing `iat` reads as 0 and so counts as far too
  // old.
  if (!claims || s.Now() / 1000 - JF::Int64(*claims, "iat", 0) > 300) return ErrorReply(403, "reauth", {{"reauth", true}});
  // This route deletes nothing itself: it records when the deletion falls due, and CancelDeletion
  // can drop that record.
  const int64_t at = s.Now(), deletesAt = at + s.config().deletionWaitMs;
  nlohmann::json d = {{"kind", kind}, {"requestedAt", at}, {"deletesAt", deletesAt}, {"name", req.caller.email}};
  s.PutRecord(req.caller.account, "deletion", d);
  s.hub().ToAccount(req.caller.account, {{"type", "deletion"}, {"from", req.caller.device}, {"deletion", d}}, req.caller.device);
  return Ok({{"kind", kind}, {"deletesAt", deletesAt}});
}

Reply CancelDeletion(Service& s, Request& req) {
  if (!s.Record(req.caller.account, "deletion").is_object()) return ErrorReply(409, "nothing to cancel");
  s.DropRecord(req.caller.account, "deletion");
  // The same message type as in AskDeletion but without the `deletion` object, and that absence is
  // what marks a cancellation.
  s.hub().ToAccount(req.caller.account, {{"type", "deletion"}, {"from", req.caller.device}}, req.caller.device);
  return Ok();
}

constexpr int64_t UnlockLifetimeMs = 120000;

// Starts the exchange: the request is stored under a random id, the id goes to the account's
// phones, a phone answers through UnlockReply, and the asking device fetches the result through
// UnlockAnswer.
Reply Unlock(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string id = RandomHex(16);
  nlohmann::json ask = {{"deviceName", CutText(JF::Text(body, "deviceName"), 200)}, {"nonce", CutText(JF::Text(body, "nonce"), 64)},
                        {"from", req.caller.device}};
  nlohmann::json phones = nlohmann::json::array();
  for (const StoredDevice& d : s.devices().Approved(req.caller.account)) {
    nlohmann::json info = ParseLimited(d.info);
    if (info.is_object() && JF::Text(info, "model") == "phone") phones.push_back(d.id);
  }
  // Stored before any phone is told, so that even an immediate answer finds its request.
  s.records().AddUnlockRequest(id, req.caller.account, req.caller.device, ask.dump(), s.Now() + UnlockLifetimeMs);
  for (const auto& p : phones)
    s.hub().ToDevice(req.caller.account, p.get<std::string>(), {{"type", "msg"}, {"from", req.caller.device}, {"payload", {{"to", p}, {"mode", "plain"}, {"unlock", id}}}});
  // With no approved phone, `phones` is 0 and `refused` is true, so the caller learns at once that
  // nobody was asked.
  return Ok({{"requestId", id}, {"phones", phones.size()}, {"refused", phones.empty()}});
}

Reply UnlockAnswer(Service& s, Request& req) {
  const std::optional<UnlockState> r = s.records().UnlockRequest(req.params[0], req.caller.account, req.caller.device);
  // The result can be fetched for 30 seconds past the expiry, so an answer given at the last
  // moment is not lost. A request made at 0 expires at 120000 and is still found at 150000, but
  // not at 150001.
  if (!r || r->expiresAt + 30000 < s.Now()) return ErrorReply(404, "none");
  // While unanswered, the reply holds only `time`, here the expiry. An answer has a `time` as
  // well, the one the phone sent, so `approved` is what tells the two apart.
  if (!r->answer) return Ok({{"time", r->expiresAt}});
  return JsonReply(200, ParseLimited(*r->answer));
}

// The phone answers an unlock request with its signature; the PC checks it.
Reply UnlockReply(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  // `phoneId` is taken from the authenticated caller, not from the body, so the answer names the
  // device that really sent it.
  nlohmann::json answer = {{"approved", JF::Flag(body, "approved")}, {"phoneId", req.caller.device}, {"signature", JF::Text(body, "signature")},
                           {"time", JF::Int64(body, "time", 0)}};
  const bool changed = s.records().AnswerUnlockRequest(req.params[0], req.caller.account, answer.dump(), s.Now());
  return changed ? Ok() : ErrorReply(404, "none");
}

// An account that never answered gets answered false: its devices ask until one has the answer.
Reply Consent(Service& s, Request& req) {
  nlohmann::json c = s.Record(req.caller.account, "consent");
  if (!c.is_object()) return Ok({{"on", false}, {"answered", false}});
  return Ok({{"on", JF::Flag(c, "on")}, {"answered", true}});
}

Reply PutConsent(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  // A refusal is stored too, since it is the record's existence that makes Consent report the
  // question as answered.
  s.PutRecord(req.caller.account, "consent", {{"on", JF::Flag(body, "on")}, {"source", CutText(JF::Text(body, "source"), 32)}, {"at", s.Now()}});
  return Ok({{"on", JF::Flag(body, "on")}});
}

}  // namespace

void AddAccountRoutes(std::vector<Route>& routes) {
  Route access{"GET", {"access"}, Auth::Device, Access};
  // Names the same record that Access reads through the request, so change the two together.
  access.record = "access";
  routes.push_back(std::move(access));
  routes.push_back({"POST", {"blocked"}, Auth::Approved, Blocked, {}, true});
  routes.push_back({"POST", {"blocked", "report"}, Auth::Approved, Blocked, {}, true});
  routes.push_back({"GET", {"blocked", "country", "{}"}, Auth::Approved, BlockedCountry});
  routes.push_back({"GET", {"devices", "link"}, Auth::Approved, LinkSecret});
  routes.push_back({"PUT", {"devices", "link"}, Auth::Approved, PutLinkSecret});
  routes.push_back({"GET", {"links"}, Auth::Approved, Links});
  routes.push_back({"PUT", {"links", "{}"}, Auth::Approved, PutLink});
  routes.push_back({"POST", {"usage"}, Auth::Approved, Usage});
  // This route and the next share AskDeletion and differ only in the `kind` that is stored,
  // announced and returned.
  routes.push_back({"POST", {"account", "deletion"}, Auth::Approved, [](Service& s, Request& r) { return AskDeletion(s, r, "data"); }});
  routes.push_back({"POST", {"account", "deletion", "account"}, Auth::Approved, [](Service& s, Request& r) { return AskDeletion(s, r, "account"); }});
  routes.push_back({"POST", {"account", "deletion", "cancel"}, Auth::Approved, CancelDeletion});
  routes.push_back({"POST", {"unlock"}, Auth::Approved, Unlock, {}, true});
  routes.push_back({"GET", {"unlock", "{}", "answer"}, Auth::Approved, UnlockAnswer});
  routes.push_back({"POST", {"unlock", "{}", "answer"}, Auth::Approved, UnlockReply});
  // The service has no popups of its own to show and no download links to hand out.
  routes.push_back({"GET", {"popups"}, Auth::Approved, [](Service&, Request&) { return Ok({{"messages", nlohmann::json::array()}}); }});
  // Events are accepted and dropped, so a client that reports them gets no error.
  routes.push_back({"POST", {"popups", "events"}, Auth::Approved, [](Service&, Request&) { return Ok(); }});
  routes.push_back({"GET", {"consent", "marketing"}, Auth::Approved, Consent});
  routes.push_back({"POST", {"consent", "marketing"}, Auth::Approved, PutConsent});
  routes.push_back({"GET", {"download", "{}"}, Auth::Approved, [](Service&, Request&) { return ErrorReply(404, "none"); }});
}

}  // namespace Pylonar::CloudService
