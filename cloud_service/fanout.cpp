#include "cloud_service/fanout.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "cloud_service/log.h"
#include "cloud_service/service.h"
#include "cloud_service/store_feed.h"
#include "main/base/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {
std::string ListenerName(const std::string& instance) { return Fanout::ListenerPrefix + instance; }

// Opens the listening connection; the triggers that tell of changed callers may be missing.
bool OpenListener(FeedListener& listener, const std::string& conninfo, const std::string& name, std::string* why) {
  const bool ok = listener.Open(conninfo, name, why);
  // Without them every request checks its caller in the database, as before.
  if (!listener.Untold().empty()) Log::Warn("the database cannot tell of changed callers: " + listener.Untold());
  return ok;
}
}  // namespace

Fanout::Fanout(Service& service, const std::string& conninfo)
    : service_(service), instance_(RandomHex(8)), conn_(std::make_unique<FeedListener>()) {
  // The address as the store opens it: a connection string, or a URI with its scheme.
  const std::string target = ReadStoreAddress(conninfo).target;
  std::string why;
  if (!OpenListener(*conn_, target, ListenerName(instance_), &why)) throw StoreError("cannot listen for the other instances: " + why);
  // No caller is kept on PostgreSQL: a change made through another instance reaches this
  // one's listener a moment after that instance answered, and a request in between would
  // pass (a sign-out answered there, then a request here). Each request reads its caller.
  service_.callers().Listening(false);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) throw StoreError("no eventfd for the instances' listener");
  thread_ = std::thread([this, target] {
    Listen();
    // Lost: open again, a second apart, until stopped. Meanwhile every caller is checked in
    // the database.
    service_.callers().Listening(false);
    for (;;) {
      pollfd p{stopFd_, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 0) return;
      std::string lost;
      if (!OpenListener(*conn_, target, ListenerName(instance_), &lost)) continue;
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
    FeedStore(service_.store()).SendKept(id, event.dump(), nlohmann::json{{"i", instance_}, {"ref", id}}.dump(), service_.Now());
    return;
  }
  FeedStore(service_.store()).Send(payload);
}

void Fanout::Listen() {
  const int sock = conn_->Socket();
  for (;;) {
    pollfd p[2] = {{stopFd_, POLLIN, 0}, {sock, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents) return;
    if (std::string lost; !conn_->Read(&lost)) {
      Log::Warn("the instances' listener lost its connection: " + lost);
      return;
    }
    while (std::optional<std::string> heard = conn_->Next()) {
      nlohmann::json note = ParseLimited(*heard);
      if (!note.is_object() || JF::Text(note, "i") == instance_) continue;
      nlohmann::json event = note.contains("ref") ? ParseLimited(conn_->Kept(JF::Text(note, "ref"))) : note.value("e", nlohmann::json());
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
