// The room service's HTTPS calls, of both sides of a support session: its address, its
// guarded clients, one request with an optional JSON body and its reply, and the end of a room.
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

  // The room service's base address: the setting, else the account's API base + the
  // service's path.
  static std::string BaseUrl();
  // The HTTPS clients of both sides, one per time-out (the end calls' short one, else the
  // calls' own), made again when the trusted CA file changes.
  static std::shared_ptr<Cloud::GuardedClient> Client(int64_t timeoutMs);
  // Sends a request of either side with an optional JSON body through `Client`.
  static Reply Send(Network::HttpRequest request, const std::optional<nlohmann::json>& body, int64_t timeoutMs);
  // The helped side's call of `path` below the base address, with the room's token on every
  // room call but the helper's offer and reply routes.
  static Reply Call(const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body,
                    const std::function<bool()>& cancelled, const std::string& roomToken);
  // Ends the room `id` (its room token) with a reason: the HTTP status; throws when the call fails.
  static long EndRoom(const std::string& id, const std::string& token, const std::string& reason);
};

}  // namespace Pylonar::Companion
