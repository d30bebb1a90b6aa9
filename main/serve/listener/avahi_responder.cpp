// The LAN announcement through the system's mDNS responder (avahi-daemon over the system bus).
// Avahi publishes this PC's addresses itself, so the service carries no address list.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <unistd.h>

#include <stdexcept>

#include "main/serve/listener/host.h"

namespace Pylonar::Companion {

namespace {

// Avahi runs its event loop on a thread of its own: poll_ drives client_, and group_ holds the one
// service entry. Once the loop has started, calls into client_ or group_ need the poll lock.
class AvahiAnnouncement final : public CompanionHost::Announcement {
 public:
  AvahiAnnouncement() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) throw std::runtime_error("mDNS: no event loop");
    int error = 0;
    // AVAHI_CLIENT_NO_FAIL lets creation succeed while the daemon is not running. The loop thread
    // has not started yet, so no lock is needed.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, nullptr, nullptr, &error);
    if (!client_) {
      // A constructor that throws gets no destructor call, so the loop is freed here.
      avahi_threaded_poll_free(poll_);
      throw std::runtime_error(std::string("mDNS: ") + avahi_strerror(error));
    }
    avahi_threaded_poll_start(poll_);
  }

  ~AvahiAnnouncement() override {
    // Stopping the loop first ends its thread, so the rest can be freed without the lock, each
    // object before the one it was built on.
    avahi_threaded_poll_stop(poll_);
    if (group_) avahi_entry_group_free(group_);
    avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
  }

  void Advertise(uint16_t port, const std::vector<std::pair<std::string, std::string>>& properties) override {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name(host);
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    // The host name living-room-computer.lan is cut at the dot and then to 15 characters, giving
    // living-room-com.
    if (name.size() > 15) name.resize(15);
    AvahiStringList* txt = nullptr;
    for (const auto& [k, v] : properties) txt = avahi_string_list_add_pair(txt, k.c_str(), v.c_str());
    avahi_threaded_poll_lock(poll_);
    int r = 0;
    if (!group_) group_ = avahi_entry_group_new(client_, nullptr, nullptr);
    if (!group_) r = avahi_client_errno(client_);
    else {
      // Clears an earlier advertisement so the same group can carry the new port and properties;
      // nothing is published before the commit.
      avahi_entry_group_reset(group_);
      r = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
                                                name.c_str(), CompanionHost::ServiceType, nullptr, nullptr, port, txt);
      if (r >= 0) r = avahi_entry_group_commit(group_);
    }
    avahi_threaded_poll_unlock(poll_);
    avahi_string_list_free(txt);
    // Thrown only after the lock is released and the list freed, so a failure keeps neither.
    if (r < 0) throw std::runtime_error(std::string("mDNS: ") + avahi_strerror(r));
  }

 private:
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<CompanionHost::Announcement> CompanionHost::SystemResponder() { return std::make_unique<AvahiAnnouncement>(); }

}  // namespace Pylonar::Companion
