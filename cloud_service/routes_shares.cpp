// Screen shares between the devices of one account (below /support, beside the rooms): an
// approved device opens a share of another approved device of its account and gets a share
// session, which names the pair for the relay and the end. The offer and answer themselves
// travel as notes between the two devices. One viewer at a time: while an earlier session
// of another viewer is open, the relay answers 409 busy.
#include <variant>

#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr int64_t ShareLifetimeMs = 12LL * 3600 * 1000;
constexpr size_t MaxReason = 64;

Reply Open(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string target = BoundedText(body, "shareId", 128), viewer = BoundedText(body, "device", 128);
  if (!viewer.empty() && viewer != req.caller.device) return ErrorReply(403, "refused", {{"code", "refused"}});
  const std::optional<bool> approved = s.devices().LiveApproved(req.caller.account, target);
  if (!approved) return ErrorReply(404, "no-share");
  if (!*approved || target == req.caller.device) return ErrorReply(403, "refused", {{"code", "refused"}});
  const std::string id = RandomHex(12);
  const int64_t now = s.Now();
  // A viewer's new session takes the place of its older ones of that device.
  s.web().OpenShare(id, req.caller.account, target, req.caller.device, now, now + ShareLifetimeMs);
  return Ok({{"shareSession", id}});
}

// The caller's open share session of the body, or a refusal.
std::variant<ShareSession, Reply> Session(Service& s, Request& req, const nlohmann::json& body) {
  std::optional<ShareSession> r = s.web().Share(req.caller.account, req.caller.device, BoundedText(body, "shareSession", 64));
  if (!r) return ErrorReply(404, "no-share");
  if (r->ended || r->expiresAt <= s.Now()) return ErrorReply(410, "ended");
  return std::move(*r);
}

Reply Relay(Service& s, Request& req) {
  auto found = Session(s, req, ParseBody(req.body));
  if (auto* refused = std::get_if<Reply>(&found)) return *refused;
  const ShareSession& share = std::get<ShareSession>(found);
  if (s.web().ShareBusy(req.caller.account, share.target, req.caller.device, s.Now(), share.createdAt)) return ErrorReply(409, "busy");
  return Ok(RelayAnswer(s, req.caller.account));
}

Reply End(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string reason = BoundedText(body, "reason", MaxReason);
  auto found = Session(s, req, body);
  if (auto* refused = std::get_if<Reply>(&found)) return *refused;
  s.web().EndShare(std::get<ShareSession>(found).id, reason);
  return Ok();
}

}  // namespace

void AddShareRoutes(std::vector<Route>& routes) {
  routes.push_back({"POST", {"support", "shares", "open"}, Auth::Approved, Open});
  routes.push_back({"POST", {"support", "shares", "relay"}, Auth::Approved, Relay});
  routes.push_back({"POST", {"support", "shares", "end"}, Auth::Approved, End});
}

}  // namespace Pylonar::CloudService
