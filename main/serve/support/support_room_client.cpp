/*
 * Builds the room service's HTTPS requests, adds the room token where it belongs and turns each
 * response into a status with an optional JSON object. Call and EndRoom both go through Send,
 * which picks one of two clients by time-out. The object keeps no room state, so id and token come
 * with each call.
 */
#include "main/serve/support/support_room_client.h"

#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/serve/support/support_protocol.h"

namespace Pylonar::Companion {

namespace P = RoomProtocol;
using nlohmann::json;

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
  std::string s(suffix);
  // The size test must come first: with a shorter text the subtraction would wrap around and
  // compare would throw.
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

// Read anew for every request, so a changed setting applies from the next call on. Trailing
// slashes are dropped because each path brings its own: a base ending in "/support//" is cut to
// "/support" before "/rooms" follows.
std::string RoomClient::BaseUrl() {
  std::string base = Base::Prefs::GetString(P::BaseSetting, "");
  if (base.empty()) base = Cloud::Endpoints::ApiBase() + P::ServicePath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

RoomClient::RoomClient()
    : calls_(Cloud::CallGuard::NewClient(HttpTimeoutMs)), ends_(Cloud::CallGuard::NewClient(EndTimeoutMs)) {}

RoomClient::Reply RoomClient::Call(const std::string& method, const std::string& path, const std::optional<json>& body,
                                   const std::function<bool()>& cancelled, const std::string& roomToken) const {
  Network::HttpRequest request;
  request.method = method;
  request.url = BaseUrl() + path;
  // Making a room uses "/rooms" without the closing slash, so it never carries a token. The offer
  // and reply routes are left out because they work with the helper's credentials.
  if (!roomToken.empty() && path.rfind(P::RoomPrefix, 0) == 0 && !EndsWith(path, P::OfferSuffix) &&
      !EndsWith(path, P::ReplySuffix)) {
    request.headers.emplace_back(P::RoomHeader, roomToken);
  }
  request.cancelled = cancelled;
  return Send(std::move(request), body, HttpTimeoutMs);
}

RoomClient::Reply RoomClient::Send(Network::HttpRequest request, const std::optional<json>& body,
                                   int64_t timeoutMs) const {
  if (body) {
    request.body = body->dump();
    request.headers.emplace_back("Content-Type", std::string(P::MediaType) + "; charset=utf-8");
  }
  // The time-out only selects the client, each built with its own; a value other than EndTimeoutMs
  // therefore gets the 40000 ms client.
  auto response = (timeoutMs == EndTimeoutMs ? ends_ : calls_)->Send(std::move(request));
  Reply reply;
  reply.status = response.status;
  if (!response.body.empty()) {
    auto parsed = ::Pylonar::Base::JsonFields::Read<json>(response.body);
    // A body that is JSON but no object leaves the reply's object unset while the status is still
    // given, so callers must test both before reading fields.
    if (parsed.is_object()) reply.object = std::move(parsed);
  }
  return reply;
}

// Sets no cancel function, so the end can still be sent after the room's work was cancelled; the
// 5000 ms client keeps it short.
long RoomClient::EndRoom(const std::string& id, const std::string& token, const std::string& reason) const {
  Network::HttpRequest request;
  request.method = "POST";
  request.url = BaseUrl() + P::RoomPrefix + id + P::EndSuffix;
  request.headers.emplace_back(P::RoomHeader, token);
  return Send(std::move(request), json{{P::ReasonKey, reason}}, EndTimeoutMs).status;
}

}  // namespace Pylonar::Companion
