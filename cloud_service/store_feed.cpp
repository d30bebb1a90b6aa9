#include "cloud_service/store_feed.h"

#include <libpq-fe.h>

namespace Pylonar::CloudService {

namespace {

// Whoever changes an account, its sessions or its devices (an instance, the command line, a
// restore), the database tells every instance, which then checks that account's callers
// afresh. Installed by each instance as it starts, one at a time; the same text each time.
constexpr const char* CallerTriggers =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(7305937004211);"
    "CREATE OR REPLACE FUNCTION pylonar_cloud_caller_changed() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
    "PERFORM pg_notify('pylonar_cloud', json_build_object('i', '', 'e', json_build_object('k', 'caller', 'a', "
    "COALESCE(to_jsonb(OLD), to_jsonb(NEW)) ->> TG_ARGV[0]))::text); RETURN NULL; END $f$;"
    "CREATE OR REPLACE TRIGGER pylonar_cloud_callers AFTER UPDATE OR DELETE ON accounts FOR EACH ROW "
    "EXECUTE FUNCTION pylonar_cloud_caller_changed('id');"
    "CREATE OR REPLACE TRIGGER pylonar_cloud_callers AFTER UPDATE OR DELETE ON sessions FOR EACH ROW "
    "EXECUTE FUNCTION pylonar_cloud_caller_changed('account_id');"
    "CREATE OR REPLACE TRIGGER pylonar_cloud_callers AFTER UPDATE OF account_id, secret_hash, approved, removed OR DELETE ON devices "
    "FOR EACH ROW EXECUTE FUNCTION pylonar_cloud_caller_changed('account_id');"
    "COMMIT;";

// The numbers of every instance's hub joins, in the order the database hands them out.
constexpr const char* JoinNumbers =
    "BEGIN;"
    "SET LOCAL client_min_messages = warning;"
    "SELECT pg_advisory_xact_lock(7305937004211);"
    "CREATE SEQUENCE IF NOT EXISTS pylonar_cloud_hub_joins;"
    "COMMIT;";

}  // namespace

namespace {

// A PostgreSQL array literal of `items`: each quoted, its quotes and backslashes escaped.
std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The notifications in the order of the array (a function scan reads it in order), alone or
// after what is kept is written.
constexpr const char* SendSql = "SELECT count(pg_notify($1, p)) FROM unnest($2::text[]) AS p";
constexpr const char* SendKeptSql =
    "WITH gone AS (DELETE FROM hub_outbox WHERE at < $3::bigint - 60000), "
    "kept AS (INSERT INTO hub_outbox (id, body, at) SELECT k.id, k.body, $3::bigint FROM unnest($4::text[], $5::text[]) AS k(id, body)) "
    "SELECT count(pg_notify($1, p)) FROM unnest($2::text[]) AS p";

}  // namespace

FeedSender::~FeedSender() { PQfinish(pg_); }

bool FeedSender::Open(const std::string& conninfo, const std::string& name, std::string* why) {
  conninfo_ = conninfo;
  name_ = name;
  PQfinish(pg_);
  pg_ = PQconnectdb(conninfo.c_str());
  if (!pg_ || PQstatus(pg_) != CONNECTION_OK) return *why = pg_ ? PQerrorMessage(pg_) : "out of memory", false;
  const char* values[] = {name.c_str()};
  PGresult* r = PQexecParams(pg_, "SELECT set_config('application_name', $1, false), set_config('synchronous_commit', 'off', false)", 1,
                             nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) *why = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

bool FeedSender::Send(const std::vector<std::string>& payloads, const std::vector<std::pair<std::string, std::string>>& kept, int64_t now,
                      std::string* why) {
  if (!pg_ || PQstatus(pg_) != CONNECTION_OK) {
    if (!Open(conninfo_, name_, why)) return false;
  }
  std::vector<std::string> ids, bodies;
  for (const auto& [id, body] : kept) ids.push_back(id), bodies.push_back(body);
  const std::string channel = FeedChannel, list = ArrayLiteral(payloads), at = std::to_string(now), keptIds = ArrayLiteral(ids),
                    keptBodies = ArrayLiteral(bodies);
  const char* values[] = {channel.c_str(), list.c_str(), at.c_str(), keptIds.c_str(), keptBodies.c_str()};
  PGresult* r = PQexecParams(pg_, kept.empty() ? SendSql : SendKeptSql, kept.empty() ? 2 : 5, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) *why = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

FeedListener::~FeedListener() { PQfinish(pg_); }

bool FeedListener::Open(const std::string& conninfo, const std::string& name, std::string* why) {
  PQfinish(pg_);
  pg_ = PQconnectdb(conninfo.c_str());
  if (!pg_ || PQstatus(pg_) != CONNECTION_OK) return *why = pg_ ? PQerrorMessage(pg_) : "out of memory", false;
  // The name tells a restore that the service runs.
  PQclear(PQexec(pg_, ("SET application_name = '" + name + "'").c_str()));
  PGresult* t = PQexec(pg_, CallerTriggers);
  untold_.clear();
  if (PQresultStatus(t) != PGRES_COMMAND_OK) {
    // Without them every request checks its caller in the database.
    untold_ = PQresultErrorMessage(t);
    PQclear(PQexec(pg_, "ROLLBACK"));
  }
  PQclear(t);
  // Without them the hub's joins go unnumbered (NextHubJoin throws), each replacing the
  // device's other connections whenever word of it comes.
  PGresult* j = PQexec(pg_, JoinNumbers);
  if (PQresultStatus(j) != PGRES_COMMAND_OK) PQclear(PQexec(pg_, "ROLLBACK"));
  PQclear(j);
  PGresult* r = PQexec(pg_, (std::string("LISTEN ") + FeedChannel).c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) *why = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

int FeedListener::Socket() const { return PQsocket(pg_); }

bool FeedListener::Read(std::string* why) {
  if (PQconsumeInput(pg_) && PQstatus(pg_) == CONNECTION_OK) return true;
  *why = PQerrorMessage(pg_);
  return false;
}

std::optional<std::string> FeedListener::Next() {
  PGnotify* n = PQnotifies(pg_);
  if (!n) return std::nullopt;
  std::string payload = n->extra ? n->extra : "";
  PQfreemem(n);
  return payload;
}

std::string FeedListener::Kept(const std::string& id) {
  const char* values[] = {id.c_str()};
  PGresult* r = PQexecParams(pg_, "SELECT body FROM hub_outbox WHERE id = $1", 1, nullptr, values, nullptr, nullptr, 0);
  std::string body = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return body;
}

int64_t NextHubJoin(Store& db) {
  const Rows r = db.Fleeting("SELECT nextval('pylonar_cloud_hub_joins')");
  if (r.empty()) throw StoreError("the database numbered no hub join");
  return r[0].Int(0);
}

}  // namespace Pylonar::CloudService
