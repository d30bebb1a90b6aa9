// The PostgreSQL back end through libpq, on a pool of connections. Statements are written with
// `?` placeholders for both back ends; they become $1, $2 ... here (a `?` inside a quoted
// literal stays).
#include <libpq-fe.h>

#include <map>

#include "cloud_service/store.h"
#include "cloud_service/store_dialect.h"

namespace Pylonar::CloudService {
namespace {

std::string Numbered(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  bool quoted = false;
  int n = 0;
  for (char c : sql) {
    if (c == '\'') quoted = !quoted;
    if (c == '?' && !quoted) {
      out += '$' + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// Statements kept prepared per connection (see the SQLite back end).
constexpr size_t MaxPrepared = 256;

class PostgresConnection final : public StoreConnection {
 public:
  explicit PostgresConnection(const std::string& conninfo) {
    conn_ = PQconnectdb(conninfo.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("cannot connect to PostgreSQL: " + why);
    }
    try {
      SetUpSession();
    } catch (const StoreError&) {
      PQfinish(conn_);
      conn_ = nullptr;
      throw;
    }
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  Rows Run(std::string_view sql, const Params& params, int64_t* changed) override {
    Reconnect();
    std::vector<std::string> held;
    held.reserve(params.size());
    std::vector<const char*> values;
    for (const Param& p : params) {
      if (std::holds_alternative<std::nullptr_t>(p)) {
        values.push_back(nullptr);
        continue;
      }
      if (const auto* i = std::get_if<int64_t>(&p)) {
        held.push_back(std::to_string(*i));
      } else {
        held.push_back(std::get<std::string>(p));
      }
      values.push_back(held.back().c_str());
    }
    PGresult* res = nullptr;
    if (const std::string* name = Prepared(sql)) {
      res = PQexecPrepared(conn_, name->c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
    } else {
      res = PQexecParams(conn_, Numbered(sql).c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    }
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    const auto status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // A table another instance's migration changed: the statements are prepared again at
      // their next use.
      const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      std::string why = Why(res);
      if (state && std::string_view(state) == "0A000") Forget();
      // No answer of the server's (libpq's own error): the connection failed, though libpq may
      // not say so until its next use.
      if (!state) broken_ = true;
      throw StoreError("postgres: " + why);
    }
    Rows rows;
    const int n = PQntuples(res), cols = PQnfields(res);
    rows.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      Row row;
      row.cells.reserve(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.cells.emplace_back();
        } else {
          row.cells.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    if (changed) {
      const char* t = PQcmdTuples(res);
      *changed = t && *t ? std::stoll(t) : 0;
    }
    return rows;
  }

  void RunScript(std::string_view sql) override {
    Reconnect();
    const std::string text(sql);
    PGresult* res = PQexec(conn_, text.c_str());
    const auto status = PQresultStatus(res);
    std::string why = Why(res);
    const bool answered = PQresultErrorField(res, PG_DIAG_SQLSTATE) != nullptr;
    PQclear(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      if (!answered) broken_ = true;  // as in Run
      throw StoreError("postgres: " + why);
    }
    // A script may change the tables the prepared statements read: they are prepared again.
    if (!prepared_.empty() && text != "BEGIN" && text.rfind("SET ", 0) != 0) Forget();
  }

  void Begin() override { RunScript("BEGIN"); }

  // Every commit waits for the server's log to be on disk (the session's synchronous_commit,
  // see SetUpSession): a commit that returned before that would be lost to a crash of the
  // database server alone, and the service answers what it committed (a deleted note would
  // come back).
  void WaitForDisk(bool) override {}

 private:
  // What went wrong with `res`: the server's message, or the connection's when no result came.
  std::string Why(const PGresult* res) const {
    const char* said = res ? PQresultErrorMessage(res) : "";
    return *said ? said : PQerrorMessage(conn_);
  }

  // Each session (again after a reconnect) commits as the service's answers need: a server
  // set not to wait for its log (synchronous_commit off, for speed) does so for this session;
  // a setting that waits for the local disk at least (local, remote_write, on, remote_apply)
  // is the server's to choose. Either is set for the session itself, always: a session's own
  // value outranks the server's configuration files, so that a server whose setting is
  // written off and reloaded while the service runs leaves this session waiting as it did.
  void SetUpSession() {
    PGresult* res = PQexec(
        conn_,
        "SET client_min_messages = warning; "
        "SELECT set_config('synchronous_commit', CASE current_setting('synchronous_commit') WHEN 'off' THEN 'on' "
        "ELSE current_setting('synchronous_commit') END, false)");
    const auto status = PQresultStatus(res);
    std::string why = Why(res);
    PQclear(res);
    if (status != PGRES_TUPLES_OK) throw StoreError("postgres: " + why);
  }

  // The name of `sql` prepared on this connection, or none when no more are kept.
  const std::string* Prepared(std::string_view sql) {
    if (auto it = prepared_.find(sql); it != prepared_.end()) return &it->second;
    if (prepared_.size() >= MaxPrepared) return nullptr;
    const std::string name = "s" + std::to_string(next_++);
    PGresult* res = PQprepare(conn_, name.c_str(), Numbered(sql).c_str(), 0, nullptr);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    std::string why = ok ? "" : Why(res);
    PQclear(res);
    if (!ok) throw StoreError("postgres: " + why);
    return &prepared_.emplace(std::string(sql), name).first->second;
  }

  void Forget() {
    PGresult* res = PQexec(conn_, "DEALLOCATE ALL");
    PQclear(res);
    prepared_.clear();
  }

  // A connection that broke (the server restarted) is opened again before the next
  // statement, with nothing prepared on it; a statement in flight when it broke fails as it
  // is.
  void Reconnect() {
    if (!broken_ && PQstatus(conn_) == CONNECTION_OK) return;
    broken_ = false;
    PQreset(conn_);
    prepared_.clear();
    if (PQstatus(conn_) != CONNECTION_OK) throw StoreError(std::string("postgres: ") + PQerrorMessage(conn_));
    SetUpSession();
  }

  PGconn* conn_ = nullptr;
  std::map<std::string, std::string, std::less<>> prepared_;
  uint64_t next_ = 1;
  bool broken_ = false;
};

class PostgresStore final : public Store {
 public:
  PostgresStore(const std::string& conninfo, int connections) : conninfo_(conninfo) {
    SetUp([conninfo](bool) { return std::make_unique<PostgresConnection>(conninfo); }, connections, 0);
  }
  std::string Kind() const override { return "postgres"; }
  const Dialect& dialect() const override { return PostgresDialect(); }
  bool Notifies() const override { return true; }
  std::string Target() const override { return conninfo_; }

 private:
  const std::string conninfo_;
};

}  // namespace

std::unique_ptr<Store> OpenPostgres(const std::string& conninfo, int connections) {
  return std::make_unique<PostgresStore>(conninfo, connections);
}

}  // namespace Pylonar::CloudService
