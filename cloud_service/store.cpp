#include "cloud_service/store.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "cloud_service/resources.h"
#include "cloud_service/store_dialect.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

int64_t Row::Int(size_t i) const {
  if (Null(i)) return 0;
  try {
    return std::stoll(*cells[i]);
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<Row> FirstRow(Rows rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows[0]);
}

namespace {

// The open transactions of this thread, innermost last: which store, on which connection.
struct Binding {
  const Store* store;
  StoreConnection* connection;
  std::vector<std::function<void()>> afterCommit;
};
thread_local std::vector<Binding> bindings;

// A statement a reader may run: a plain SELECT (SQLite's SELECTs change nothing).
bool ReadOnly(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '(')) ++i;
  return Sys::AsciiIStartsWith(sql.substr(i), "select");
}

// A statement that may change what the callers' check reads: an UPDATE or DELETE of accounts,
// sessions or devices, but for the device's last-seen time alone, and a device's registration
// (which may replace its secret).
bool ChangesCallers(std::string_view sql) {
  const std::string head = Sys::AsciiLower(sql.substr(0, 48));
  const size_t start = head.find_first_not_of(" \n\t");
  if (start == std::string::npos) return false;
  std::string_view h(head);
  h.remove_prefix(start);
  if (h.rfind("insert into devices ", 0) == 0) return true;
  for (std::string_view verb : {"update ", "delete from "}) {
    if (h.rfind(verb, 0) != 0) continue;
    h.remove_prefix(verb.size());
    if (h.rfind("devices set last_seen = ? where", 0) == 0) return false;
    for (std::string_view table : {"accounts ", "sessions ", "devices "})
      if (h.rfind(table, 0) == 0) return true;
  }
  return false;
}

}  // namespace

// A connection taken from a pool for one statement, given back at the end of the scope.
class Store::Lease {
 public:
  Lease(Store& s, Pool& p) : s_(s), p_(p), c_(s.Take(p)) {}
  ~Lease() { s_.Give(p_, c_); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  StoreConnection& operator*() const { return *c_; }
  StoreConnection* get() const { return c_; }

 private:
  Store& s_;
  Pool& p_;
  StoreConnection* c_;
};

Store::~Store() = default;

void Store::SetUp(Opener open, int writers, int readers) {
  open_ = std::move(open);
  writers_.limit = std::max(1, writers);
  readers_.limit = std::max(0, readers);
  readers_.reader = true;
  // The first writer now, so that a database that cannot be opened fails here.
  auto first = open_(false);
  writers_.idle.push_back(first.get());
  writers_.free = 1;
  writers_.all.push_back(std::move(first));
}

bool Store::AnswersAtOnce(int64_t waiting) const {
  if (InProcess()) return true;
  return waiting <= writers_.limit.load(std::memory_order_relaxed) &&
         writers_.free.load(std::memory_order_relaxed) > 0 &&
         recentMicros_.load(std::memory_order_relaxed) < QuickMicros;
}

StoreConnection* Store::Take(Pool& pool) {
  std::unique_lock lock(pool.mu);
  for (;;) {
    if (!pool.idle.empty()) {
      StoreConnection* c = pool.idle.back();
      pool.idle.pop_back();
      pool.free = static_cast<int>(pool.idle.size());
      return c;
    }
    if (static_cast<int>(pool.all.size()) + pool.opening < pool.limit) {
      // Opened outside the lock; its place is held meanwhile.
      ++pool.opening;
      lock.unlock();
      std::unique_ptr<StoreConnection> c;
      std::exception_ptr failed;
      try {
        c = open_(pool.reader);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      --pool.opening;
      if (c) {
        pool.all.push_back(std::move(c));
        return pool.all.back().get();
      }
      // No more connections (the server's own limit): the pool keeps those it has, and
      // whoever waits for a place waits for one of them.
      pool.limit = std::max(static_cast<int>(pool.all.size()) + pool.opening, 1);
      if (pool.all.empty()) std::rethrow_exception(failed);
      continue;
    }
    pool.freed.wait(lock);
  }
}

void Store::Give(Pool& pool, StoreConnection* c) {
  {
    std::lock_guard lock(pool.mu);
    pool.idle.push_back(c);
    pool.free = static_cast<int>(pool.idle.size());
  }
  pool.freed.notify_one();
}

StoreConnection* Store::Joined() const {
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
    if (it->store == this) return it->connection;
  return nullptr;
}

Rows Store::Timed(StoreConnection& c, std::string_view sql, const Params& params, int64_t* changed) {
  const auto start = std::chrono::steady_clock::now();
  struct Count {
    Store* s;
    std::chrono::steady_clock::time_point start;
    ~Count() {
      const int64_t took =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      s->busyMicros_ += took;
      ++s->statements_;
      // Racing updates may drop one another's: an estimate is all it is.
      const int64_t recent = s->recentMicros_.load(std::memory_order_relaxed);
      s->recentMicros_.store(recent + (took - recent) / 8, std::memory_order_relaxed);
    }
  } count{this, start};
  return c.Run(sql, params, changed);
}

Rows Store::Statement(std::string_view sql, const Params& params, int64_t* changed, bool fleeting) {
  if (ChangesCallers(sql)) {
    // Told once committed (before the caller answers): a check that read before then stays
    // unused.
    struct Raise {
      Store* s;
      ~Raise() {
        s->AfterCommit([s = s] { ++s->callerChanges_; });
      }
    } raise{this};
    return Counted(sql, params, changed, fleeting);
  }
  return Counted(sql, params, changed, fleeting);
}

Rows Store::Counted(std::string_view sql, const Params& params, int64_t* changed, bool fleeting) {
  if (StoreConnection* c = Joined()) return Timed(*c, sql, params, changed);
  const bool reads = !fleeting && ReadOnly(sql);
  if (readers_.limit > 0 && reads) {
    Lease c(*this, readers_);
    return Timed(*c, sql, params, changed);
  }
  Lease c(*this, writers_);
  // A read commits nothing that must reach the disk: it takes the connection as it is.
  if (!reads) (*c).WaitForDisk(!fleeting);
  return Timed(*c, sql, params, changed);
}

Rows Store::Query(std::string_view sql, const Params& params) { return Statement(sql, params, nullptr, false); }

int64_t Store::Exec(std::string_view sql, const Params& params) {
  int64_t changed = 0;
  Statement(sql, params, &changed, false);
  return changed;
}

Rows Store::Fleeting(std::string_view sql, const Params& params) { return Statement(sql, params, nullptr, true); }

void Store::AfterCommit(std::function<void()> fn) {
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
    if (it->store == this) return it->afterCommit.push_back(std::move(fn));
  fn();
}

void Store::Transact(const std::function<void()>& body) {
  if (Joined()) return body();
  std::lock_guard one(transactions_);
  Lease c(*this, writers_);
  (*c).WaitForDisk(true);
  (*c).Begin();
  bindings.push_back({this, c.get(), {}});
  bool open = true;
  std::vector<std::function<void()>> committed;
  auto leave = [&] {
    if (!open) return;
    open = false;
    auto it = std::find_if(bindings.begin(), bindings.end(), [&](const Binding& b) { return b.store == this; });
    committed = std::move(it->afterCommit);
    bindings.erase(it);
  };
  try {
    body();
    leave();
    Timed(*c, "COMMIT", {}, nullptr);
  } catch (...) {
    leave();
    try {
      Timed(*c, "ROLLBACK", {}, nullptr);
    } catch (const StoreError&) {
    }
    throw;
  }
  for (auto& fn : committed) fn();
}

int Store::AppliedVersion(StoreConnection& c) {
  c.RunScript("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT NOT NULL)");
  Rows r = Timed(c, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {}, nullptr);
  return r.empty() ? 0 : static_cast<int>(r[0].Int(0));
}

int Store::Pending() {
  int have = 0;
  {
    Lease c(*this, writers_);
    have = AppliedVersion(*c);
  }
  return static_cast<int>(std::count_if(Migrations().begin(), Migrations().end(), [&](const Migration& m) { return m.number > have; }));
}

int Store::Migrate() {
  int have = 0;
  {
    Lease c(*this, writers_);
    have = AppliedVersion(*c);
  }
  int ran = 0;
  for (const Migration& m : Migrations()) {
    if (m.number <= have) continue;
    Transact([&] {
      Joined()->RunScript(m.text);
      const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      Exec("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)", {int64_t{m.number}, m.name, now});
    });
    ++ran;
  }
  return ran;
}

const std::vector<Migration>& Migrations() {
  static const std::vector<Migration> list = [] {
    std::vector<Migration> out;
    for (const Resource& r : Resources()) {
      // schema/NNN_name.sql
      if (r.name.size() < 9 || r.name.substr(r.name.size() - 4) != ".sql") continue;
      int number = 0;
      size_t i = 0;
      while (i < r.name.size() && r.name[i] >= '0' && r.name[i] <= '9') number = number * 10 + (r.name[i++] - '0');
      if (i == 0 || number == 0) continue;
      out.push_back({number, std::string(r.name), r.text});
    }
    std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.number < b.number; });
    return out;
  }();
  return list;
}

StoreAddress ReadStoreAddress(const std::string& url) {
  auto starts = [&](std::string_view prefix) { return url.rfind(prefix, 0) == 0; };
  // A URI keeps its scheme: libpq reads "postgres://" and "postgresql://" itself. These are
  // tried before the bare "postgres:" form, which would otherwise take the scheme apart.
  if (starts("postgresql://") || starts("postgres://")) return {StoreAddress::Kind::Postgres, url};
  if (starts("postgres:")) return {StoreAddress::Kind::Postgres, url.substr(9)};
  if (starts("sqlite:")) {
    // An empty name would open a private temporary database that is gone at exit.
    if (url.size() == 7) throw StoreError("database address sqlite: names no file");
    return {StoreAddress::Kind::Sqlite, url.substr(7)};
  }
  throw StoreError("database address must start with sqlite:, postgres: or postgresql://");
}

std::unique_ptr<Store> OpenStore(const std::string& url, int connections) {
  StoreAddress a = ReadStoreAddress(url);
  return a.kind == StoreAddress::Kind::Sqlite ? OpenSqlite(a.target, connections) : OpenPostgres(a.target, connections);
}

const Dialect& DialectOf(StoreAddress::Kind kind) { return kind == StoreAddress::Kind::Sqlite ? SqliteDialect() : PostgresDialect(); }

}  // namespace Pylonar::CloudService
