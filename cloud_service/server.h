// The network side: HTTPS and the hub's WebSocket on one TLS port (Boost.Beast), with the
// header and body limits, slow-client time-outs and held answers of waiting routes. Routes
// below the base path go to the Service; /healthz and /metrics answer at the top.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Pylonar::CloudService {

class Service;

class Server {
 public:
  explicit Server(Service& service);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds (port 0 picks one) and starts the threads; false with why when it cannot.
  bool Start(std::string* why);
  uint16_t Port() const;
  // Stops accepting, ends every connection and joins the threads.
  void Stop();
  // Blocks until SIGINT or SIGTERM, then stops.
  void RunUntilSignal();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Pylonar::CloudService
