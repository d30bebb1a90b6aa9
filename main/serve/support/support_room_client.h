// The room service's HTTPS calls, of both sides of a support session: its address, one request
// with an optional JSON body and its reply, and the end of a room. Each side owns one client
// object with its guarded clients, so that a call under way keeps what it sends through alive
// as long as its owner is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/network/http_client.h"

namespace Pylonar::Cloud {
class GuardedClient;
}

namespace Pylonar::Companion {

class RoomClient {
 public:
  static constexpr int64_t HttpTimeoutMs = 40000;
  static constexpr int64_t EndTimeoutMs = 5000;

  // A reply of the room service: its status, and its body when that is a JSON object.
  struct Reply {
    std::optional<nlohmann::json> object;
    long status = 0;
  };

  // Its HTTPS clients, one per time-out (the end calls' short one, else the calls' own); each
  // trusts the CA file of the moment it sends.
  RoomClient();

  // The room service's base address: the setting, else the account's API base + the
  // service's path.
  static std::string BaseUrl();
  // Sends a request of either side with an optional JSON body, through the end calls' client
  // when `timeoutMs` is EndTimeoutMs, else through the calls' own. Any thread.
  Reply Send(Network::HttpRequest request, const std::optional<nlohmann::json>& body, int64_t timeoutMs) const;
  // The helped side's call of `path` below the base address, with the room's token on every
  // room call but the helper's offer and reply routes.
  Reply Call(const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body,
             const std::function<bool()>& cancelled, const std::string& roomToken) const;
  // Ends the room `id` (its room token) with a reason: the HTTP status; throws when the call fails.
  long EndRoom(const std::string& id, const std::string& token, const std::string& reason) const;

 private:
  const std::shared_ptr<Cloud::GuardedClient> calls_, ends_;
};

}  // namespace Pylonar::Companion
