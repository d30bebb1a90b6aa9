// What the service's instances on one PostgreSQL database tell each other, as the store carries
// it: a notification on one channel (NOTIFY), sent on the store's own connection so that one
// sent inside a transaction goes out when the transaction commits; a message too long for one
// is kept in hub_outbox for a minute and the notification names it. Each instance hears the
// channel on a listening connection of its own, on which the database's triggers are set up to
// tell every instance of each change to an account, its sessions or its devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud_service/store.h"

struct pg_conn;

namespace Pylonar::CloudService {

// The channel the instances talk on.
inline constexpr const char* FeedChannel = "pylonar_cloud";
// The application_name of an instance's listening connection, before the instance's name: a
// restore refuses to run while one is connected.
inline constexpr const char* FeedListenerPrefix = "pylonar-cloud serve ";

class FeedStore {
 public:
  explicit FeedStore(Store& db) : db_(db) {}

  // Sends `payload` to every listening instance; inside a transaction, once it commits.
  void Send(const std::string& payload);
  // Keeps `body` under `id`, drops what was kept a minute before `now`, and sends `payload`
  // (which names `id`), in one transaction.
  void SendKept(const std::string& id, const std::string& body, const std::string& payload, int64_t now);

 private:
  Store& db_;
};

// An instance's listening connection (PostgreSQL), beside the store's pool.
class FeedListener {
 public:
  FeedListener() = default;
  ~FeedListener();
  FeedListener(const FeedListener&) = delete;
  FeedListener& operator=(const FeedListener&) = delete;

  // Opens (again) on `conninfo` as `name`, sets up the triggers that tell of changed callers
  // and listens on the channel; false with why.
  bool Open(const std::string& conninfo, const std::string& name, std::string* why);
  // Why the database cannot tell of changed callers, once Open ran; empty when it can.
  const std::string& Untold() const { return untold_; }
  // The connection's socket, readable when something arrived.
  int Socket() const;
  // Reads what arrived; false with why when the connection is lost.
  bool Read(std::string* why);
  // The next payload heard, none when none is left.
  std::optional<std::string> Next();
  // What SendKept keeps under `id`; empty when nothing is.
  std::string Kept(const std::string& id);

 private:
  pg_conn* pg_ = nullptr;
  std::string untold_;
};

}  // namespace Pylonar::CloudService
