// The service's storage: one small interface over SQL with positional `?` parameters, and two
// back ends behind it (SQLite, the embedded default, and PostgreSQL). Both run the same
// statements and the same numbered migrations (schema/NNN_*.sql); the statements keep to the
// SQL both understand (ON CONFLICT upserts, RETURNING, no AUTOINCREMENT, integers as BIGINT).
//
// Every call is serialised on one connection; Transact runs a function inside one
// transaction that is committed before it returns (or rolled back when it throws).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Pylonar::CloudService {

using Param = std::variant<std::nullptr_t, int64_t, std::string>;
using Params = std::vector<Param>;

struct Row {
  std::vector<std::optional<std::string>> cells;
  bool Null(size_t i) const { return i >= cells.size() || !cells[i]; }
  std::string Text(size_t i) const { return Null(i) ? std::string() : *cells[i]; }
  int64_t Int(size_t i) const;
};
using Rows = std::vector<Row>;

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  virtual ~Store() = default;
  // "sqlite" or "postgres".
  virtual std::string Kind() const = 0;

  Rows Query(std::string_view sql, const Params& params = {});
  // The number of rows the statement changed.
  int64_t Exec(std::string_view sql, const Params& params = {});
  // Runs `body` in one transaction; nested calls join the outer one.
  void Transact(const std::function<void()>& body);

  // Applies the migrations that are not applied yet, each in its own transaction; returns
  // how many ran. Pending() counts them without running any.
  int Migrate();
  int Pending();

  // Time spent in the database so far, in microseconds, and the number of statements.
  int64_t BusyMicros() const { return busyMicros_.load(); }
  int64_t Statements() const { return statements_.load(); }

 protected:
  virtual Rows Run(std::string_view sql, const Params& params, int64_t* changed) = 0;
  // Runs several statements without parameters (a migration file).
  virtual void RunScript(std::string_view sql) = 0;
  virtual void Begin() = 0;

 private:
  Rows Timed(std::string_view sql, const Params& params, int64_t* changed);
  int AppliedVersion();

  std::recursive_mutex mu_;
  int depth_ = 0;
  std::atomic<int64_t> busyMicros_{0}, statements_{0};
};

// What a database address names: "sqlite:<path>", "postgres:<libpq connection string>" or a
// libpq URI ("postgres://..." or "postgresql://...", handed over whole). Throws StoreError
// when it names no back end.
struct StoreAddress {
  enum class Kind { Sqlite, Postgres } kind;
  std::string target;  // the SQLite file, or what libpq is given
};
StoreAddress ReadStoreAddress(const std::string& url);

// Opens the back end that `url` names (above). Throws StoreError when it cannot.
std::unique_ptr<Store> OpenStore(const std::string& url);
std::unique_ptr<Store> OpenSqlite(const std::string& path);
std::unique_ptr<Store> OpenPostgres(const std::string& conninfo);

// The migration files built into the program, in order: (number, name, text).
struct Migration {
  int number;
  std::string name;
  std::string_view text;
};
const std::vector<Migration>& Migrations();

}  // namespace Pylonar::CloudService
