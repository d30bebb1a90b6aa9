// Devices of one account finding each other on the LAN: a UDP query broadcast to port 53318
// and answers from every device of the same account. Queries and answers carry an account
// tag that only the account's devices can derive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/netif/net_interfaces.h"

namespace Pylonar::Link {

class LanDiscovery {
 public:
  struct Found {
    std::string Id;
    std::string Name;
    std::string Kind;
    std::string Address;  // where the answer came from; empty in an answer being sent
    int32_t Port = 0;     // the device link's TCP port, 0 when unknown
    bool operator==(const Found&) const = default;
  };

  static constexpr uint16_t Port = 53318;
  // The kind text this program answers with.
  static constexpr const char* KindPc = "pc";

  // The first 24 lowercase hex digits of PylonarLink::Derive(key, discovery label).
  static std::string AccountTag(const std::vector<uint8_t>& key);

  // Broadcasts one query and collects answers for at most timeoutMs (one per device id);
  // with a wanted id, returns as soon as that device answers with a port above 0.
  static std::vector<Found> Find(const std::vector<uint8_t>& key, const std::string& ownId, int64_t timeoutMs,
                                 const std::optional<std::string>& wantedId = std::nullopt);

  // Answers queries of the account until keepRunning() is false (checked at least once a
  // second). source() gives this PC's current answer. Throws when port 53318 cannot be bound.
  static void Answer(const std::vector<uint8_t>& key, const std::function<Found()>& source,
                     const std::function<bool()>& keepRunning);

  // The directed broadcast address of every IPv4 address of every active adapter but
  // loopback, then 255.255.255.255; no duplicates.
  static std::vector<std::string> BroadcastAddresses();
  static std::vector<std::string> BroadcastAddresses(const std::vector<Sys::NetInterface>& adapters);

  // One received datagram as Find reads it: the answer of another device of the account
  // (Address left empty; Port 0 when out of range), or none.
  static std::optional<Found> ReadAnswer(const char* data, size_t n, const std::string& tag, const std::string& ownId);
  // One received datagram as Answer reads it: the sender's id of a query of the account, or
  // none.
  static std::optional<std::string> ReadQuery(const char* data, size_t n, const std::string& tag);
};

}  // namespace Pylonar::Link
