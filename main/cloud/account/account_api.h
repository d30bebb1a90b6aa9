// The account's request layer: Hub, HubRaw and HubPoll to the service's API with the bearer
// and identity headers, PostForm and Check for the identity provider, and the plain senders
// of the sign-in and pairing flows. Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/account/call_guard.h"

namespace Pylonar::Cloud {

class AccountActivity;
class AccountRecord;
class AnswerCache;
class IdToken;
class ServerOffset;

// A request the service or the identity provider did not do.
class InvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The service refused the call because this device still waits for approval.
class ApprovalPending : public InvalidOperation {
 public:
  using InvalidOperation::InvalidOperation;
};
// The identity provider answered 403.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AccountApi {
 public:
  static constexpr int64_t ApiTimeoutMs = 45'000;
  static constexpr int64_t IdentityTimeoutMs = 20'000;
  static constexpr int64_t RelayTimeoutMs = 20'000;
  static constexpr const char* BearerScheme = "Bearer ";
  static constexpr const char* DeviceHeader = "X-Pylonar-Device";
  static constexpr const char* ActiveHeader = "X-Pylonar-Active";
  static constexpr const char* FlagHeader = "X-Pylonar-Flag";
  static constexpr const char* FlagValue = "1";
  static constexpr const char* ClaimHeader = "X-Pylonar-Claim";
  static constexpr const char* DevicePathPrefix = "/devices/";
  static constexpr const char* MediaType = "application/json; charset=utf-8";
  static constexpr const char* FormMediaType = "application/x-www-form-urlencoded";
  static constexpr const char* DefaultBody = "{}";
  static constexpr const char* ApprovalPendingKey = "approvalPending";
  static constexpr const char* HubFailurePrefix = "Cloud request failed: ";
  static constexpr const char* CheckFailurePrefix = "Identity request failed: HTTP ";

  // What a request needs of the account. `approvalPending` hears a 403 that says this device
  // still waits for approval, before Hub throws ApprovalPending.
  struct Parts {
    IdToken& token;
    const AccountRecord& record;
    AnswerCache& cache;
    ServerOffset& offset;
    AccountActivity& activity;
    std::function<void()> approvalPending;
  };
  explicit AccountApi(Parts parts);

  // The answer's text; none on 404. Throws ApprovalPending (403 with the approval-pending
  // member), InvalidOperation (any other status outside 200-299), and what the client, the
  // guard or the token throw.
  std::optional<std::string> Hub(const std::string& method, const std::string& path,
                                 const nlohmann::json* body = nullptr);
  // (text, status) for every status; `flag` adds the flag header.
  std::pair<std::string, int> HubRaw(const std::string& method, const std::string& path,
                                     const nlohmann::json* body = nullptr, bool flag = false);
  // A GET that `cancel` (polled) ends with Network::HttpError of kind Cancelled. No cache, no
  // server time.
  std::pair<std::string, int> HubPoll(const std::string& path, std::function<bool()> cancel);
  // The pairing approval value sent on this device's registration PUT until it is answered.
  void SetPendingClaim(std::optional<std::string> claim);
  // The registration PUT's answer: a claim it answered is not sent again.
  void ClaimAnswered(int status, const std::string& text);
  // The identity header, and the activity header when the activity says so.
  void Authorize(Network::HttpRequest& request);

  // Sends through the identity client (the guard admits it first).
  Network::HttpResponse SendIdentity(Network::HttpRequest request);
  // Sends to the service's API without the bearer or identity headers (pairing).
  Network::HttpResponse SendOpen(Network::HttpRequest request);
  // Sends through the relay client (20 000 ms), as it is given.
  Network::HttpResponse SendRelay(Network::HttpRequest request) { return relayClient_->Send(std::move(request)); }

  // Form POST through the identity client, checked with Check, parsed as a JSON object.
  nlohmann::json PostForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
  // The body of a success answer; throws Refused on 403 and InvalidOperation on any other
  // failure status (the provider's error message, else the prefix and the status).
  static std::string Check(const Network::HttpResponse& answer);
  // RFC 3986 escaping of a form value or a path segment (unreserved characters stay).
  static std::string Escape(std::string_view text);

 private:
  Network::HttpRequest BuildRequest(const std::string& method, const std::string& path, const nlohmann::json* body,
                                    bool withContent);

  Parts parts_;
  std::shared_ptr<GuardedClient> apiClient_, identityClient_, relayClient_;
  std::mutex claimMu_;
  std::optional<std::string> pendingClaim_;
};

}  // namespace Pylonar::Cloud
