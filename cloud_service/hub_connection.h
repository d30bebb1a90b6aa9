// The hub's side of the server: a connection's upgrade request, checked as a signed-in
// route's is, becomes a WebSocket that joins the hub, hears the device's messages one after
// the other and leaves when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "cloud_service/hub_peer.h"
#include "cloud_service/wire.h"

namespace Pylonar::CloudService {

class Service;
class WorkQueue;

// A hub ping, which needs no database: {"type":"ping"} as the program sends it.
bool IsPing(const std::string& text);

class HubConnections {
 public:
  // The database work of the connections runs on `work`; their outgoing queues share
  // `budget`.
  HubConnections(Service& service, WorkQueue& work, std::shared_ptr<QueueBudget> budget)
      : service_(service), work_(work), budget_(std::move(budget)) {}

  // Serves the connection whose request `msg` asked for the upgrade: its refusal, or the hub
  // connection until it ends.
  boost::asio::awaitable<void> Serve(HubStream stream, WireRequest msg, std::string remote);

 private:
  // Why the request opens no connection for `device`, or none when it may.
  boost::asio::awaitable<std::optional<Reply>> Refusal(Request& req, const std::optional<std::string>& device);
  // The device's messages until the connection ends, or its token at `expiresAtMs`.
  boost::asio::awaitable<void> Listen(std::shared_ptr<BeastPeer> peer, int64_t expiresAtMs);

  Service& service_;
  WorkQueue& work_;
  std::shared_ptr<QueueBudget> budget_;
};

}  // namespace Pylonar::CloudService
