#include "cloud_service/store.h"

#include <algorithm>
#include <chrono>

#include "cloud_service/resources.h"

namespace Pylonar::CloudService {

int64_t Row::Int(size_t i) const {
  if (Null(i)) return 0;
  try {
    return std::stoll(*cells[i]);
  } catch (const std::exception&) {
    return 0;
  }
}

Rows Store::Timed(std::string_view sql, const Params& params, int64_t* changed) {
  const auto start = std::chrono::steady_clock::now();
  struct Count {
    Store* s;
    std::chrono::steady_clock::time_point start;
    ~Count() {
      s->busyMicros_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      ++s->statements_;
    }
  } count{this, start};
  return Run(sql, params, changed);
}

Rows Store::Query(std::string_view sql, const Params& params) {
  std::lock_guard lock(mu_);
  return Timed(sql, params, nullptr);
}

int64_t Store::Exec(std::string_view sql, const Params& params) {
  std::lock_guard lock(mu_);
  int64_t changed = 0;
  Timed(sql, params, &changed);
  return changed;
}

void Store::Transact(const std::function<void()>& body) {
  std::lock_guard lock(mu_);
  if (depth_ > 0) {
    ++depth_;
    struct Down {
      int& d;
      ~Down() { --d; }
    } down{depth_};
    body();
    return;
  }
  Begin();
  depth_ = 1;
  try {
    body();
    depth_ = 0;
    Timed("COMMIT", {}, nullptr);
  } catch (...) {
    depth_ = 0;
    try {
      Timed("ROLLBACK", {}, nullptr);
    } catch (const StoreError&) {
    }
    throw;
  }
}

int Store::AppliedVersion() {
  RunScript("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT NOT NULL)");
  Rows r = Timed("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {}, nullptr);
  return r.empty() ? 0 : static_cast<int>(r[0].Int(0));
}

int Store::Pending() {
  std::lock_guard lock(mu_);
  const int have = AppliedVersion();
  return static_cast<int>(std::count_if(Migrations().begin(), Migrations().end(), [&](const Migration& m) { return m.number > have; }));
}

int Store::Migrate() {
  std::lock_guard lock(mu_);
  const int have = AppliedVersion();
  int ran = 0;
  for (const Migration& m : Migrations()) {
    if (m.number <= have) continue;
    Transact([&] {
      RunScript(m.text);
      const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      Timed("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)", {int64_t{m.number}, m.name, now}, nullptr);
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

std::unique_ptr<Store> OpenStore(const std::string& url) {
  StoreAddress a = ReadStoreAddress(url);
  return a.kind == StoreAddress::Kind::Sqlite ? OpenSqlite(a.target) : OpenPostgres(a.target);
}

}  // namespace Pylonar::CloudService
