// What the service's instances on one PostgreSQL database tell each other, as the store carries
// it: notifications on one channel (NOTIFY), each carrying several messages, sent by each
// instance on a connection of its own once the writes they tell of have committed; a message
// too long for one is kept in hub_outbox for a minute and the notification names it. Each
// instance hears the channel on a listening connection of its own, on which the database's
// triggers are set up to tell every instance of each change to an account, its sessions or its
// devices.
//
// The writers' transactions send nothing themselves: a NOTIFY takes the database's one lock for
// notifications at commit and holds it until the commit is on disk, so that every writer that
// sent one would wait for the others' flushes one after the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud_service/store.h"

struct pg_conn;

namespace Pylonar::CloudService {

// The channel the instances talk on.
inline constexpr const char* FeedChannel = "pylonar_cloud";
// The application_name of an instance's listening connection, before the instance's name: a
// restore refuses to run while one is connected.
inline constexpr const char* FeedListenerPrefix = "pylonar-cloud serve ";
// After the prefix and the instance's name, the application_name of its sending connection.
inline constexpr const char* FeedSenderSuffix = " sends";

// An instance's sending connection (PostgreSQL), beside the store's pool: one statement sends a
// batch of notifications in one commit. Its commits do not wait for the disk: they carry nothing
// but word of rows committed before, and a crash of the database server ends every listening
// connection, whose instances then resync their devices.
class FeedSender {
 public:
  FeedSender() = default;
  ~FeedSender();
  FeedSender(const FeedSender&) = delete;
  FeedSender& operator=(const FeedSender&) = delete;

  // Opens (again) on `conninfo` as `name`; false with why.
  bool Open(const std::string& conninfo, const std::string& name, std::string* why);
  // Sends `payloads` in order, in one transaction with keeping each (id, body) of `kept` and
  // dropping what was kept a minute before `now`; false with why (the connection is opened
  // again before the next send).
  bool Send(const std::vector<std::string>& payloads, const std::vector<std::pair<std::string, std::string>>& kept, int64_t now,
            std::string* why);

 private:
  pg_conn* pg_ = nullptr;
  std::string conninfo_, name_;
};

// An instance's listening connection (PostgreSQL), beside the store's pool.
class FeedListener {
 public:
  FeedListener() = default;
  ~FeedListener();
  FeedListener(const FeedListener&) = delete;
  FeedListener& operator=(const FeedListener&) = delete;

  // Opens (again) on `conninfo` as `name`, sets up the triggers that tell of changed callers
  // and the numbers of hub joins (NextHubJoin), and listens on the channel; false with why.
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

// The next number of a hub join among every instance's, in the order the database hands them
// out (once an instance's listener opened, which sets the numbers up); throws StoreError.
int64_t NextHubJoin(Store& db);

}  // namespace Pylonar::CloudService
