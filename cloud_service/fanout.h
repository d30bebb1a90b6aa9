// Several instances of the service on one PostgreSQL database. What one instance's hub sends
// to a device, closes, or a waiting request is woken by, reaches the others through the
// database's LISTEN/NOTIFY on one channel: a notification is sent on the store's own
// connection, so one sent inside a transaction goes out when that transaction commits, never
// before its writes can be read. A message too long for a notification is kept in hub_outbox
// and the notification carries its id. Each instance listens on a connection of its own and
// drops what it sent itself; after its listening connection was lost it wakes every waiting
// request, which then reads again what it waits on, and closes its hub connections with 4000,
// so that their devices connect again and resync. The database's own triggers tell every
// instance, on the same channel, of each change to an account, its sessions or its devices.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud_service/store_feed.h"

namespace Pylonar::CloudService {

class Service;

class Fanout {
 public:
  // Listens on `conninfo` (a libpq connection string); throws StoreError when it cannot.
  Fanout(Service& service, const std::string& conninfo);
  ~Fanout();
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;

  // To the other instances: {"k": "to"|"close"|"signal", ...} as Hub and Waits make them.
  void Publish(const nlohmann::json& event);

  // This instance's name in the notifications it sends.
  const std::string& Instance() const { return instance_; }

  static constexpr const char* Channel = FeedChannel;
  // The application_name of an instance's listening connection: a restore refuses to run while
  // one is connected.
  static constexpr const char* ListenerPrefix = FeedListenerPrefix;
  // PostgreSQL's notification payloads hold less than 8000 bytes.
  static constexpr size_t MaxPayload = 7000;

 private:
  void Listen();
  Service& service_;
  std::string instance_;
  std::unique_ptr<FeedListener> conn_;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace Pylonar::CloudService
