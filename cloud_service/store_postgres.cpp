// The PostgreSQL back end through libpq. Statements are written with `?` placeholders for
// both back ends; they become $1, $2 ... here (a `?` inside a quoted literal stays).
#include <libpq-fe.h>

#include "cloud_service/store.h"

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

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(const std::string& conninfo) {
    conn_ = PQconnectdb(conninfo.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("cannot connect to PostgreSQL: " + why);
    }
    RunScript("SET client_min_messages = warning");
  }
  ~PostgresStore() override { PQfinish(conn_); }
  std::string Kind() const override { return "postgres"; }

 protected:
  Rows Run(std::string_view sql, const Params& params, int64_t* changed) override {
    Reconnect();
    const std::string text = Numbered(sql);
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
    PGresult* res = PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    const auto status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw StoreError(std::string("postgres: ") + PQresultErrorMessage(res));
    Rows rows;
    const int n = PQntuples(res), cols = PQnfields(res);
    rows.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      Row row;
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
    std::string why = PQresultErrorMessage(res);
    PQclear(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw StoreError("postgres: " + why);
  }

  void Begin() override { RunScript("BEGIN"); }

 private:
  // A connection that broke (the server restarted) is opened again before the next
  // statement; a statement in flight when it broke fails as it is.
  void Reconnect() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) throw StoreError(std::string("postgres: ") + PQerrorMessage(conn_));
  }

  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> OpenPostgres(const std::string& conninfo) { return std::make_unique<PostgresStore>(conninfo); }

}  // namespace Pylonar::CloudService
