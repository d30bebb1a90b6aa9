// Several instances of the service on one PostgreSQL database. What one instance's hub sends
// to a device, closes, or a waiting request is woken by, reaches the others through the
// database's LISTEN/NOTIFY on one channel. What is published inside a transaction waits for
// its commit, never going out before its writes can be read; then a sender thread of the
// instance, on a connection of its own, sends all that waits in one notification (or a few) of
// one commit, so that a burst costs the database one commit and the writers' own commits never
// take its lock for notifications. A message too long for a notification is kept in hub_outbox
// and the notification carries its id. Each instance listens on a connection of its own and
// drops what it sent itself; after its listening connection was lost it wakes every waiting
// request, which then reads again what it waits on, and closes its hub connections with 4000,
// so that their devices connect again and resync. The database's own triggers tell every
// instance, on the same channel, of each change to an account, its sessions or its devices.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_service/store_feed.h"
#include "platform/unique_fd.h"

namespace Pylonar::CloudService {

class Service;

class Fanout {
 public:
  // Listens on `conninfo` (a libpq connection string); throws StoreError when it cannot.
  Fanout(Service& service, const std::string& conninfo);
  ~Fanout();
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;

  // To the other instances, once this thread's transaction on the store has committed (at once
  // outside one): {"k": "to"|"close"|"signal", ...} as Hub and Waits make them.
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
  // What another instance sent: to this instance's hubs, waits or callers.
  void Hand(const nlohmann::json& event);
  // The sender thread: sends what was published, in order, until stopped with nothing left.
  void Send();
  Service& service_;
  std::string instance_;
  std::unique_ptr<FeedListener> conn_;
  std::unique_ptr<FeedSender> sender_;
  std::mutex mu_;
  std::condition_variable published_;
  std::vector<std::string> waiting_;  // the events, as text, oldest first
  bool stopping_ = false;
  uint64_t batches_ = 0;  // makes each notification's text its own (the database drops repeats)
  Sys::UniqueFd stopFd_;
  std::thread thread_, sending_;
};

}  // namespace Pylonar::CloudService
