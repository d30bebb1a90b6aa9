// The request layer: Hub, HubRaw and HubPoll to the service's API, PostForm and Check for the
// identity provider.
#include <cctype>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/server_clock.h"

namespace Pylonar::Cloud {
namespace {

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

std::string Failure(const std::string& method, const std::string& path, int status) {
  return Account::HubFailurePrefix + method + " " + path + " " + std::to_string(status);
}

}  // namespace

Network::HttpRequest Account::BuildRequest(const std::string& method, const std::string& path,
                                           const nlohmann::json* body, bool withContent) {
  Network::HttpRequest request;
  request.method = method;
  request.url = Endpoints::ApiBase() + path;
  if (withContent) {
    request.body = body ? body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : DefaultBody;
    request.headers.emplace_back("Content-Type", MediaType);
  }
  request.headers.emplace_back("Authorization", BearerScheme + Token(0));
  Authorize(request);
  return request;
}

std::optional<std::string> Account::Hub(const std::string& method, const std::string& path, const nlohmann::json* body) {
  if (method == "GET") {
    CachedAnswer cached = CachedGet(path);
    if (cached.found) {
      if (cached.status == 404) return std::nullopt;
      if (!IsSuccess(cached.status)) throw InvalidOperation(Failure(method, path, cached.status));
      return cached.text;
    }
  }
  Network::HttpRequest request = BuildRequest(method, path, body, body != nullptr || method == "PUT");
  Network::HttpResponse answer = apiClient_->Send(std::move(request));
  if (auto date = ServerClock::NoteAnswer(answer.headers)) NoteServerTime(*date);
  int status = static_cast<int>(answer.status);
  if (status == 404) return std::nullopt;
  if (status == 403) {
    auto parsed = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(answer.body);
    if (parsed.is_object() && parsed.contains(ApprovalPendingKey)) {
      if (CurrentState().kind == AccountState::Kind::Running) Nudge("approval pending");
      throw ApprovalPending(Failure(method, path, status));
    }
  }
  if (!IsSuccess(status)) throw InvalidOperation(Failure(method, path, status));
  return std::move(answer.body);
}

std::pair<std::string, int> Account::HubRaw(const std::string& method, const std::string& path,
                                            const nlohmann::json* body, bool flag) {
  if (method == "GET") {
    CachedAnswer cached = CachedGet(path);
    if (cached.found) return {cached.text, cached.status};
  }
  Network::HttpRequest request =
      BuildRequest(method, path, body, body != nullptr || method == "PUT" || method == "POST");
  if (flag) request.headers.emplace_back(FlagHeader, FlagValue);
  if (method == "PUT") {
    std::optional<std::string> claim;
    {
      std::lock_guard lock(tokenMu_);
      claim = pendingClaim_;
    }
    std::string id = DeviceId();
    if (claim && !id.empty() && path == DevicePathPrefix + id) request.headers.emplace_back(ClaimHeader, *claim);
  }
  Network::HttpResponse answer = apiClient_->Send(std::move(request));
  if (auto date = ServerClock::NoteAnswer(answer.headers)) NoteServerTime(*date);
  int status = static_cast<int>(answer.status);
  return {std::move(answer.body), status};
}

std::pair<std::string, int> Account::HubPoll(const std::string& path, std::function<bool()> cancel) {
  Network::HttpRequest request = BuildRequest("GET", path, nullptr, false);
  request.cancelled = std::move(cancel);
  Network::HttpResponse answer = apiClient_->Send(std::move(request));
  return {std::move(answer.body), static_cast<int>(answer.status)};
}

void Account::SetPendingClaim(std::optional<std::string> claim) {
  std::lock_guard lock(tokenMu_);
  pendingClaim_ = std::move(claim);
}

std::string Account::Escape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Account::Check(const Network::HttpResponse& answer) {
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

nlohmann::json Account::PostForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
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
