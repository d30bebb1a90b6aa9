// The service's storage: one small interface over SQL with positional `?` parameters, and two
// back ends behind it (SQLite, the embedded default, and PostgreSQL). Both run the same
// numbered migrations (schema/NNN_*.sql) and the domain classes' statements (store_*.h), which
// keep to the SQL both understand (ON CONFLICT upserts, RETURNING, no AUTOINCREMENT, integers as
// BIGINT). What the two do differently (an expression, a step around a write, the backups,
// restores and holds of the upkeep, the callers' change count) is each back end's dialect
// (store_dialect.h), which the store carries; no domain class names a back end.
//
// Statements run in parallel on a pool of connections, each statement prepared once per
// connection. SQLite has one writer and several readers over its write-ahead log: a SELECT
// outside a transaction goes to a reader and sees every commit made before it started; every
// other statement goes to the writer. PostgreSQL has one pool for both. Transact runs a
// function inside one transaction on one connection, which every statement of that thread
// joins until it is committed (or rolled back when the function throws); the transactions of
// one store run one at a time, so that a transaction's reads and writes are never interleaved
// with another's of this instance.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Pylonar::CloudService {

using Param = std::variant<std::nullptr_t, int64_t, std::string>;
using Params = std::vector<Param>;

struct Row {
  std::vector<std::optional<std::string>> cells;
  bool Null(size_t i) const { return i >= cells.size() || !cells[i]; }
  std::string Text(size_t i) const { return Null(i) ? std::string() : *cells[i]; }
  // The text, none for a null.
  std::optional<std::string> MaybeText(size_t i) const { return Null(i) ? std::nullopt : cells[i]; }
  int64_t Int(size_t i) const;
};
using Rows = std::vector<Row>;
// The first row of a statement's answer, when it has one.
std::optional<Row> FirstRow(Rows rows);

// The store's domain classes hand out records, not rows: each reads its rows by column into a
// record of named fields with one function of its own (`read`), beside the statement whose
// columns it reads, so that the rest of the service never counts columns.
template <class Read>
auto ReadEach(const Rows& rows, Read read) -> std::vector<decltype(read(std::declval<const Row&>()))> {
  std::vector<decltype(read(std::declval<const Row&>()))> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(read(r));
  return out;
}
template <class Read>
auto ReadFirst(const Rows& rows, Read read) -> std::optional<decltype(read(std::declval<const Row&>()))> {
  if (rows.empty()) return std::nullopt;
  return read(rows[0]);
}

class Dialect;

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection of a back end; used by one thread at a time.
class StoreConnection {
 public:
  virtual ~StoreConnection() = default;
  virtual Rows Run(std::string_view sql, const Params& params, int64_t* changed) = 0;
  // Several statements without parameters (a migration file).
  virtual void RunScript(std::string_view sql) = 0;
  virtual void Begin() = 0;
  // Whether a commit waits for the disk (the default) or only for the database's own log:
  // the latter survives the service being killed, not a power cut.
  virtual void WaitForDisk(bool wait) = 0;
};

class Store {
 public:
  virtual ~Store();
  // "sqlite" or "postgres", for the log.
  virtual std::string Kind() const = 0;
  // What this back end does its own way.
  virtual const Dialect& dialect() const = 0;
  // Whether the database tells its connections of what others send it (LISTEN/NOTIFY), so
  // that the service's instances on it can hear each other.
  virtual bool Notifies() const { return false; }
  // Whether the database runs inside this process (SQLite), where its statements take this
  // process's CPU time and never wait on a server.
  virtual bool InProcess() const { return false; }
  // What the back end opened: the SQLite file, or what libpq was given.
  virtual std::string Target() const = 0;
  // Whether a statement asked now, with `waiting` jobs of statements in all, is answered at
  // once, so that the caller may run it on a thread that must not wait long: always for a
  // database in this process; for a server, while no more jobs wait than it has connections, a
  // connection is free (none need be waited for or opened) and the statements of late took
  // under QuickMicros each on average. Beyond that many jobs, each waits for a connection
  // anyway, and the caller's thread is better spent taking the next ones.
  bool AnswersAtOnce(int64_t waiting) const;
  static constexpr int64_t QuickMicros = 2000;

  Rows Query(std::string_view sql, const Params& params = {});
  // The number of rows the statement changed.
  int64_t Exec(std::string_view sql, const Params& params = {});
  // A write of something short-lived (a note, a counter) whose loss at a power cut costs
  // nothing: committed without waiting for the disk, yet in order with every other commit and
  // kept when the service is killed. Inside a transaction it is a plain statement. Returns
  // what the statement returns (RETURNING).
  Rows Fleeting(std::string_view sql, const Params& params = {});
  // Runs `body` in one transaction; nested calls join the outer one.
  void Transact(const std::function<void()>& body);
  // Runs `fn` once this thread's transaction on the store has committed (never when it rolls
  // back), at once outside one: what others are told of a change waits until they can read it.
  void AfterCommit(std::function<void()> fn);

  // Applies the migrations that are not applied yet, each in its own transaction; returns
  // how many ran. Pending() counts them without running any.
  int Migrate();
  int Pending();

  // Time spent in the database so far, in microseconds, and the number of statements.
  int64_t BusyMicros() const { return busyMicros_.load(); }
  int64_t Statements() const { return statements_.load(); }
  // How many statements may run at once (the connections the pools may open).
  int Parallel() const { return writers_.limit + readers_.limit; }
  // Raised once a statement through this store that updates or deletes accounts, sessions
  // or devices (but for a device's last-seen time), or registers a device, has committed:
  // what a request's caller check read before may have changed.
  uint64_t CallerChanges() const { return callerChanges_.load(); }

 protected:
  // The back end's constructor: `open` makes a connection (throws StoreError when it
  // cannot); the pools open one writer now and the rest when they are needed.
  using Opener = std::function<std::unique_ptr<StoreConnection>(bool reader)>;
  void SetUp(Opener open, int writers, int readers);

 private:
  struct Pool {
    std::mutex mu;
    std::condition_variable freed;
    std::vector<std::unique_ptr<StoreConnection>> all;
    std::vector<StoreConnection*> idle;
    std::atomic<int> free{0};  // idle.size(), read without the lock
    int opening = 0;  // being opened now, outside the lock
    std::atomic<int> limit{0};
    bool reader = false;
  };
  class Lease;
  StoreConnection* Take(Pool& pool);
  void Give(Pool& pool, StoreConnection* c);
  // The connection of this thread's open transaction, if it has one on this store.
  StoreConnection* Joined() const;
  Rows Timed(StoreConnection& c, std::string_view sql, const Params& params, int64_t* changed);
  Rows Statement(std::string_view sql, const Params& params, int64_t* changed, bool fleeting);
  Rows Counted(std::string_view sql, const Params& params, int64_t* changed, bool fleeting);
  int AppliedVersion(StoreConnection& c);

  Opener open_;
  Pool writers_, readers_;
  std::mutex transactions_;
  std::atomic<int64_t> busyMicros_{0}, statements_{0};
  // The statements' time of late, in microseconds: each new one weighs an eighth.
  std::atomic<int64_t> recentMicros_{0};
  std::atomic<uint64_t> callerChanges_{0};
};

// What a database address names: "sqlite:<path>", "postgres:<libpq connection string>" or a
// libpq URI ("postgres://..." or "postgresql://...", handed over whole). Throws StoreError
// when it names no back end.
struct StoreAddress {
  enum class Kind { Sqlite, Postgres } kind;
  std::string target;  // the SQLite file, or what libpq is given
};
StoreAddress ReadStoreAddress(const std::string& url);

// Opens the back end that `url` names (above), with at most `connections` connections (for
// SQLite, the writer and connections - 1 readers). Throws StoreError when it cannot.
std::unique_ptr<Store> OpenStore(const std::string& url, int connections = 8);
std::unique_ptr<Store> OpenSqlite(const std::string& path, int connections = 8);
std::unique_ptr<Store> OpenPostgres(const std::string& conninfo, int connections = 8);

// The migration files built into the program, in order: (number, name, text).
struct Migration {
  int number;
  std::string name;
  std::string_view text;
};
const std::vector<Migration>& Migrations();

}  // namespace Pylonar::CloudService
