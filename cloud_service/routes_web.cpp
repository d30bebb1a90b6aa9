// Browser sessions. The account's browser opens a session with one of the account's PCs
// and gets a client key and a session id; it sends both inside its offer (a note for the
// PC), and the PC checks them here before it answers: the check tells the PC the browser's
// name, the session's mode, whether it is a quick offer and whether it is restricted, and
// whether it still counts. The client key is kept hashed. When the browser ends the session
// the PC hears it on the hub (`web`); when the PC ends it, it says so.
#include <variant>

#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr int64_t SessionLifetimeMs = 12LL * 3600 * 1000;
constexpr int SessionsPerDay = 500;
constexpr size_t MaxName = 200, MaxReason = 64;

Reply Open(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string device = BoundedText(body, "device", 128), name = BoundedText(body, "name", MaxName);
  const std::string mode = JF::Text(body, "mode", "pc");
  if (mode != "pc" && mode != "ssh") throw BadRequest("mode must be pc or ssh");
  if (!s.devices().LiveAndApproved(req.caller.account, device)) return ErrorReply(404, "no-device");
  const std::string limitKey = "web-sessions:" + req.caller.account;
  if (DailyCount(s, limitKey, false) >= SessionsPerDay) return DailyLimitReply();
  DailyCount(s, limitKey, true);
  const std::string id = RandomHex(12), origin = RandomToken(24);
  const int64_t now = s.Now();
  s.web().OpenSession({id, req.caller.account, device, req.caller.device, Sha256Hex(origin), name, mode, JF::Flag(body, "quick"),
                       JF::Flag(body, "restricted"), now, now + SessionLifetimeMs});
  return Ok({{"origin", origin}, {"session", id}, {"lifetime", SessionLifetimeMs / 1000}});
}

// The account's session `id`, when `origin` is the one it was given.
std::optional<WebSession> Find(Service& s, const std::string& account, const std::string& origin, const std::string& id) {
  std::optional<WebSession> r = s.web().Session(account, id);
  if (!r || origin.empty() || !SameText(r->originHash, Sha256Hex(origin))) return std::nullopt;
  return r;
}

// The PC's check of an offer: only the PC the session is with learns of it.
Reply Check(Service& s, Request& req) {
  auto row = Find(s, req.caller.account, req.params[0], req.params[1]);
  if (!row || row->device != req.caller.device) return ErrorReply(404, "no-session");
  const bool live = !row->ended && row->expiresAt > s.Now();
  return Ok({{"host", row->name}, {"kind", row->mode}, {"live", live}, {"control", row->quick}, {"audio", row->restricted}});
}

// The PC tells that a session ended.
Reply Ended(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string id = BoundedText(body, "session", 64), reason = BoundedText(body, "peer", MaxReason);
  s.web().EndByDevice(req.caller.account, req.caller.device, id, reason);
  return Ok();
}

// The browser ends its session; the PC hangs it up.
Reply BrowserEnd(Service& s, Request& req) {
  auto row = Find(s, req.caller.account, req.params[0], req.params[1]);
  if (!row) return ErrorReply(404, "no-session");
  std::string reason = BoundedText(ParseBody(req.body), "reason", MaxReason);
  if (reason.empty()) reason = "remote-ended";
  if (s.web().End(row->id, reason)) s.hub().ToDevice(req.caller.account, row->device, {{"type", "web"}, {"a", row->id}, {"b", reason}});
  return Ok();
}

}  // namespace

void AddWebRoutes(std::vector<Route>& routes) {
  routes.push_back({"POST", {"web", "sessions"}, Auth::AccountApproved, Open});
  routes.push_back({"GET", {"web", "sessions", "{}", "{}"}, Auth::Approved, Check});
  routes.push_back({"POST", {"web", "sessions", "{}", "{}", "end"}, Auth::Account, BrowserEnd});
  routes.push_back({"POST", {"web", "ended"}, Auth::Approved, Ended});
}

}  // namespace Pylonar::CloudService
