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

}  // namespace

void FeedStore::Send(const std::string& payload) { db_.Query("SELECT pg_notify(?, ?)", {std::string(FeedChannel), payload}); }

void FeedStore::SendKept(const std::string& id, const std::string& body, const std::string& payload, int64_t now) {
  db_.Transact([&] {
    db_.Exec("DELETE FROM hub_outbox WHERE at < ?", {now - 60000});
    db_.Exec("INSERT INTO hub_outbox (id, body, at) VALUES (?, ?, ?)", {id, body, now});
    Send(payload);
  });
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

}  // namespace Pylonar::CloudService
