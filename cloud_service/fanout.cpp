#include "cloud_service/fanout.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "cloud_service/log.h"
#include "cloud_service/service.h"
#include "main/base/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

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

struct Fanout::Connection {
  PGconn* pg = nullptr;
  // Whether the database tells every instance of changed callers (Callers).
  bool callersTold = false;
  ~Connection() { PQfinish(pg); }
  // `name`: the connection's application_name, which tells a restore that the service runs.
  bool Open(const std::string& conninfo, const std::string& name, std::string* why) {
    PQfinish(pg);
    pg = PQconnectdb(conninfo.c_str());
    if (!pg || PQstatus(pg) != CONNECTION_OK) return *why = pg ? PQerrorMessage(pg) : "out of memory", false;
    PQclear(PQexec(pg, ("SET application_name = '" + name + "'").c_str()));
    PGresult* t = PQexec(pg, CallerTriggers);
    callersTold = PQresultStatus(t) == PGRES_COMMAND_OK;
    if (!callersTold) {
      // Without them every request checks its caller in the database, as before.
      Log::Warn(std::string("the database cannot tell of changed callers: ") + PQresultErrorMessage(t));
      PQclear(PQexec(pg, "ROLLBACK"));
    }
    PQclear(t);
    PGresult* r = PQexec(pg, (std::string("LISTEN ") + Channel).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) *why = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
  }
  std::string Outbox(const std::string& id) {
    const char* values[] = {id.c_str()};
    PGresult* r = PQexecParams(pg, "SELECT body FROM hub_outbox WHERE id = $1", 1, nullptr, values, nullptr, nullptr, 0);
    std::string body = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return body;
  }
};

namespace {
std::string ListenerName(const std::string& instance) { return Fanout::ListenerPrefix + instance; }

std::string ConnInfo(const std::string& database) {
  // "postgres:<connection string>", or a postgres:// or postgresql:// address as it is.
  if (database.rfind("postgres://", 0) == 0) return database;
  return database.rfind("postgres:", 0) == 0 ? database.substr(9) : database;
}
}  // namespace

Fanout::Fanout(Service& service, const std::string& conninfo)
    : service_(service), instance_(RandomHex(8)), conn_(std::make_unique<Connection>()) {
  std::string why;
  if (!conn_->Open(ConnInfo(conninfo), ListenerName(instance_), &why)) throw StoreError("cannot listen for the other instances: " + why);
  // No caller is kept on PostgreSQL: a change made through another instance reaches this
  // one's listener a moment after that instance answered, and a request in between would
  // pass (a sign-out answered there, then a request here). Each request reads its caller.
  service_.callers().Listening(false);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) throw StoreError("no eventfd for the instances' listener");
  thread_ = std::thread([this, info = ConnInfo(conninfo)] {
    Listen();
    // Lost: open again, a second apart, until stopped. Meanwhile every caller is checked in
    // the database.
    service_.callers().Listening(false);
    for (;;) {
      pollfd p{stopFd_, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 0) return;
      std::string lost;
      if (!conn_->Open(info, ListenerName(instance_), &lost)) continue;
      Log::Info("listening for the other instances again");
      // What the others sent meanwhile is lost: waiting requests read again, and the devices
      // here connect again and resync.
      service_.waits().WakeAll();
      service_.hub().CloseAllHere(4000, "resync");
      Listen();
      service_.callers().Listening(false);
    }
  });
}

Fanout::~Fanout() {
  service_.callers().Listening(false);
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void Fanout::Publish(const nlohmann::json& event) {
  std::string payload = nlohmann::json{{"i", instance_}, {"e", event}}.dump();
  if (payload.size() > MaxPayload) {
    const std::string id = RandomHex(12);
    service_.store().Transact([&] {
      service_.store().Exec("DELETE FROM hub_outbox WHERE at < ?", {service_.Now() - 60000});
      service_.store().Exec("INSERT INTO hub_outbox (id, body, at) VALUES (?, ?, ?)", {id, event.dump(), service_.Now()});
      service_.store().Query("SELECT pg_notify(?, ?)", {std::string(Channel), nlohmann::json{{"i", instance_}, {"ref", id}}.dump()});
    });
    return;
  }
  service_.store().Query("SELECT pg_notify(?, ?)", {std::string(Channel), payload});
}

void Fanout::Listen() {
  const int sock = PQsocket(conn_->pg);
  for (;;) {
    pollfd p[2] = {{stopFd_, POLLIN, 0}, {sock, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents) return;
    if (!PQconsumeInput(conn_->pg) || PQstatus(conn_->pg) != CONNECTION_OK) {
      Log::Warn(std::string("the instances' listener lost its connection: ") + PQerrorMessage(conn_->pg));
      return;
    }
    while (PGnotify* n = PQnotifies(conn_->pg)) {
      nlohmann::json note = ParseLimited(n->extra ? n->extra : "");
      PQfreemem(n);
      if (!note.is_object() || JF::Text(note, "i") == instance_) continue;
      nlohmann::json event = note.contains("ref") ? ParseLimited(conn_->Outbox(JF::Text(note, "ref"))) : note.value("e", nlohmann::json());
      if (!event.is_object()) continue;
      try {
        if (JF::Text(event, "k") == "caller") {
          service_.callers().Changed(JF::Text(event, "a"));
        } else if (JF::Text(event, "k") == "signal") {
          service_.waits().Deliver(JF::Text(event, "key"));
        } else {
          // A hub message may name the wait it wakes as well.
          if (const std::string wake = JF::Text(event, "w"); !wake.empty()) service_.waits().Deliver(wake);
          service_.hub().Deliver(event);
        }
      } catch (const std::exception& e) {
        Log::Warn(std::string("a message of another instance: ") + e.what());
      }
    }
  }
}

}  // namespace Pylonar::CloudService
