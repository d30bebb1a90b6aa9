#include "cloud_service/fanout.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "cloud_service/log.h"
#include "cloud_service/service.h"
#include "cloud_service/store_feed.h"
#include "platform/json_fields.h"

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
  sender_ = std::make_unique<FeedSender>();
  if (!sender_->Open(target, ListenerName(instance_) + FeedSenderSuffix, &why)) throw StoreError("cannot send to the other instances: " + why);
  stopFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopFd_) throw StoreError("no eventfd for the instances' listener");
  sending_ = std::thread([this] { Send(); });
  thread_ = std::thread([this, target] {
    Listen();
    // Lost: open again, a second apart, until stopped. Meanwhile every caller is checked in
    // the database.
    service_.callers().Listening(false);
    for (;;) {
      pollfd p{stopFd_.get(), POLLIN, 0};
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
  if (stopFd_) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  stopFd_.reset();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  published_.notify_one();
  if (sending_.joinable()) sending_.join();
}

void Fanout::Publish(const nlohmann::json& event) {
  service_.store().AfterCommit([this, text = event.dump()]() mutable {
    {
      std::lock_guard lock(mu_);
      waiting_.push_back(std::move(text));
    }
    published_.notify_one();
  });
}

// While one batch is being sent the next one gathers: under load each commit carries many
// messages, and alone a message goes out at once.
void Fanout::Send() {
  for (;;) {
    std::vector<std::string> batch;
    {
      std::unique_lock lock(mu_);
      published_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      batch.swap(waiting_);
    }
    // {"i": instance, "n": batch, "es": [event or {"ref": kept id}, ...]}, each below the limit.
    std::vector<std::string> payloads;
    std::vector<std::pair<std::string, std::string>> kept;
    std::string open;
    size_t inOpen = 0;  // the events in `open`
    auto start = [&] {
      open = R"({"i":")" + instance_ + R"(","n":)" + std::to_string(++batches_) + R"(,"es":[)";
      inOpen = 0;
    };
    const size_t empty = (start(), open.size());
    for (std::string& text : batch) {
      if (text.size() + empty + 2 > MaxPayload) {
        const std::string id = RandomHex(12);
        kept.emplace_back(id, std::move(text));
        text = R"({"ref":")" + id + R"("})";
      }
      if (open.size() + text.size() + 2 > MaxPayload) {
        payloads.push_back(open + "]}");
        start();
      }
      // (A later notification's number may be a digit longer: its events are counted, not its length.)
      if (inOpen++ > 0) open += ',';
      open += text;
    }
    payloads.push_back(open + "]}");
    // A connection the database ended is opened again for a second try.
    std::string why;
    if (!sender_->Send(payloads, kept, service_.Now(), &why) && !sender_->Send(payloads, kept, service_.Now(), &why))
      Log::Warn("the other instances were not told of " + std::to_string(batch.size()) + " messages: " + why);
  }
}

void Fanout::Listen() {
  const int sock = conn_->Socket();
  for (;;) {
    pollfd p[2] = {{stopFd_.get(), POLLIN, 0}, {sock, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents) return;
    if (std::string lost; !conn_->Read(&lost)) {
      Log::Warn("the instances' listener lost its connection: " + lost);
      return;
    }
    while (std::optional<std::string> heard = conn_->Next()) {
      nlohmann::json note = ParseLimited(*heard);
      if (!note.is_object() || JF::Text(note, "i") == instance_) continue;
      // Several events of one commit, or one (as the database's triggers and older instances
      // send it).
      const auto many = note.find("es");
      const bool packed = many != note.end() && many->is_array();
      nlohmann::json one = nlohmann::json::array();
      if (!packed) one.push_back(note.contains("ref") ? note : note.value("e", nlohmann::json()));
      for (const nlohmann::json& item : packed ? *many : one)
        Hand(item.is_object() && item.contains("ref") && !item.contains("k") ? ParseLimited(conn_->Kept(JF::Text(item, "ref"))) : item);
    }
  }
}

void Fanout::Hand(const nlohmann::json& event) {
  if (!event.is_object()) return;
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

}  // namespace Pylonar::CloudService
