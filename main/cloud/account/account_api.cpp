// The request layer: Hub, HubRaw and HubPoll to the service's API, PostForm and Check for the
// identity provider.
#include <cctype>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account_activity.h"
#include "main/cloud/account/account_api.h"
#include "main/cloud/account/account_record.h"
#include "main/cloud/account/answer_cache.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/id_token.h"
#include "main/cloud/account/server_clock.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

// The answer's mark that the pairing claim was taken.
constexpr const char* ClaimMarker = "\"paired\"";

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

std::string Failure(const std::string& method, const std::string& path, int status) {
  return AccountApi::HubFailurePrefix + method + " " + path + " " + std::to_string(status);
}

}  // namespace

AccountApi::AccountApi(Parts parts) : parts_(std::move(parts)) {
  apiClient_ = CallGuard::NewClient(ApiTimeoutMs);
  identityClient_ = CallGuard::NewClient(IdentityTimeoutMs);
  relayClient_ = CallGuard::NewClient(RelayTimeoutMs);
}

void AccountApi::Authorize(Network::HttpRequest& request) {
  auto value = parts_.record.DeviceHeaderValue();
  if (!value) return;
  request.headers.emplace_back(DeviceHeader, *value);
  if (parts_.activity.MarkActive()) request.headers.emplace_back(ActiveHeader, FlagValue);
}

Network::HttpResponse AccountApi::SendIdentity(Network::HttpRequest request) {
  return identityClient_->Send(std::move(request));
}

Network::HttpResponse AccountApi::SendOpen(Network::HttpRequest request) {
  return apiClient_->Send(std::move(request));
}

Network::HttpRequest AccountApi::BuildRequest(const std::string& method, const std::string& path,
                                           const nlohmann::json* body, bool withContent) {
  Network::HttpRequest request;
  request.method = method;
  request.url = Endpoints::ApiBase() + path;
  if (withContent) {
    request.body = body ? body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : DefaultBody;
    request.headers.emplace_back("Content-Type", MediaType);
  }
  request.headers.emplace_back("Authorization", BearerScheme + parts_.token.Token(0));
  Authorize(request);
  return request;
}

std::optional<std::string> AccountApi::Hub(const std::string& method, const std::string& path, const nlohmann::json* body) {
  if (method == "GET") {
    AnswerCache::CachedAnswer cached = parts_.cache.CachedGet(path);
    if (cached.found) {
      if (cached.status == 404) return std::nullopt;
      if (!IsSuccess(cached.status)) throw InvalidOperation(Failure(method, path, cached.status));
      return cached.text;
    }
  }
  Network::HttpRequest request = BuildRequest(method, path, body, body != nullptr || method == "PUT");
  Network::HttpResponse answer = apiClient_->Send(std::move(request));
  if (auto date = ServerClock::NoteAnswer(answer.headers)) parts_.offset.NoteServerTime(*date);
  int status = static_cast<int>(answer.status);
  if (status == 404) return std::nullopt;
  if (status == 403) {
    auto parsed = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(answer.body);
    if (parsed.is_object() && parsed.contains(ApprovalPendingKey)) {
      if (parts_.approvalPending) parts_.approvalPending();
      throw ApprovalPending(Failure(method, path, status));
    }
  }
  if (!IsSuccess(status)) throw InvalidOperation(Failure(method, path, status));
  return std::move(answer.body);
}

std::pair<std::string, int> AccountApi::HubRaw(const std::string& method, const std::string& path,
                                            const nlohmann::json* body, bool flag) {
  if (method == "GET") {
    AnswerCache::CachedAnswer cached = parts_.cache.CachedGet(path);
    if (cached.found) return {cached.text, cached.status};
  }
  Network::HttpRequest request =
      BuildRequest(method, path, body, body != nullptr || method == "PUT" || method == "POST");
  if (flag) request.headers.emplace_back(FlagHeader, FlagValue);
  if (method == "PUT") {
    std::optional<std::string> claim;
    {
      std::lock_guard lock(claimMu_);
      claim = pendingClaim_;
    }
    std::string id = parts_.record.DeviceId();
    if (claim && !id.empty() && path == DevicePathPrefix + id) request.headers.emplace_back(ClaimHeader, *claim);
  }
  Network::HttpResponse answer = apiClient_->Send(std::move(request));
  if (auto date = ServerClock::NoteAnswer(answer.headers)) parts_.offset.NoteServerTime(*date);
  int status = static_cast<int>(answer.status);
  return {std::move(answer.body), status};
}

std::pair<std::string, int> AccountApi::HubPoll(const std::string& path, std::function<bool()> cancel) {
  Network::HttpRequest request = BuildRequest("GET", path, nullptr, false);
  request.cancelled = std::move(cancel);
  Network::HttpResponse answer = apiClient_->Send(std::move(request));
  return {std::move(answer.body), static_cast<int>(answer.status)};
}

void AccountApi::SetPendingClaim(std::optional<std::string> claim) {
  std::lock_guard lock(claimMu_);
  pendingClaim_ = std::move(claim);
}

void AccountApi::ClaimAnswered(int status, const std::string& text) {
  std::lock_guard lock(claimMu_);
  if (pendingClaim_ && status >= 200 && status <= 499 && status != 409 && status != 410) {
    Base::App::Log(std::string("cloud: pairing claim sent: ") +
                   (text.find(ClaimMarker) != std::string::npos ? "taken" : "ignored"));
    pendingClaim_.reset();
  }
}

std::string AccountApi::Escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += Sys::Hex(&c, 1, true);
    }
  }
  return out;
}

std::string AccountApi::Check(const Network::HttpResponse& answer) {
  ServerClock::NoteAnswer(answer.headers);
  if (answer.Success()) return answer.body;
  std::string message = CheckFailurePrefix + std::to_string(answer.status);
  auto parsed = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(answer.body);
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      auto text = error->find("message");
      if (text != error->end() && text->is_string()) message = text->get<std::string>();
    }
  }
  if (answer.status == 403) throw Refused(message);
  throw InvalidOperation(message);
}

nlohmann::json AccountApi::PostForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  Network::HttpRequest request;
  request.method = "POST";
  request.url = url;
  for (const auto& [name, value] : fields) {
    if (!request.body.empty()) request.body += '&';
    request.body += Escape(name) + "=" + Escape(value);
  }
  request.headers.emplace_back("Content-Type", FormMediaType);
  std::string body = Check(identityClient_->Send(std::move(request)));
  auto parsed = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(body);
  if (!parsed.is_object()) throw InvalidOperation("Identity request failed: the answer is not a JSON object");
  return parsed;
}

}  // namespace Pylonar::Cloud
