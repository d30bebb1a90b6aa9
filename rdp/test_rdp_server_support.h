// What the small loopback RDP servers of the tests share: a listener with a certificate made
// for the run, and the loop that serves its clients one at a time on the server's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct rdp_freerdp_listener;
struct rdp_freerdp_peer;

namespace Pylonar::Tests {

class TestRdpListener {
 public:
  struct Neighbours {
    // Kept as each client's ContextExtra.
    void* owner = nullptr;
    // Settings and input handlers of a new client, before it is initialised.
    std::function<void(rdp_freerdp_peer*)> prepare;
    // After every round with the client's channel manager; false ends that client.
    std::function<bool(rdp_freerdp_peer*, void* vcm)> tick;
    // The client is gone (its channels are to be freed).
    std::function<void()> done;
  };

  ~TestRdpListener();
  // Listens on a free loopback port; `why` says what failed.
  bool Open(const char* name, std::string& why);
  uint16_t Port() const { return port_; }
  // The PEM file of the certificate made for the run, for a trust store set up beforehand.
  const std::string& CertificateFile() const { return certFile_; }
  // Serves clients until `stop` is set.
  void Serve(const std::atomic<bool>& stop, Neighbours& neighbours);

 private:
  uint16_t port_ = 0;
  std::string certFile_, keyFile_;
  rdp_freerdp_listener* listener_ = nullptr;
};

}  // namespace Pylonar::Tests
