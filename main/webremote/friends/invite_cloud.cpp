/*
 * Sends an invite's cloud calls by one of two routes, the account's hub or an open request
 * carrying the invite's code, and returns the HTTP status with the body parsed as an object.
 */
#include "main/webremote/friends/invite_cloud.h"

#include "platform/json_fields.h"
#include "main/cloud/account/endpoints.h"

namespace Pylonar::Web {
namespace {

// Text that is empty, unreadable or not an object, such as "[1]", gives nullopt, so callers can
// look up fields without checking the type.
std::optional<nlohmann::json> ObjectOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto j = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

InviteCloud::Reply AccountInviteCloud::Call(const std::string& method, const std::string& path, const Json* body,
                                            bool withAccount, const std::string& code,
                                            const std::function<bool()>& cancelled) {
  if (withAccount) {
    auto [text, status] = account_.Api().HubRaw(method, path, body);
    return {ObjectOf(text), status};
  }
  Network::HttpRequest r;
  r.method = method;
  r.url = Cloud::Endpoints::ApiBase() + path;
  r.headers.emplace_back(FriendInvite::CodeHeader, code);
  if (body) {
    // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw.
    r.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    r.headers.emplace_back("Content-Type", Cloud::AccountApi::MediaType);
  }
  r.cancelled = cancelled;
  Network::HttpResponse a = account_.Api().SendOpen(std::move(r));
  return {ObjectOf(a.body), static_cast<int>(a.status)};
}

}  // namespace Pylonar::Web
