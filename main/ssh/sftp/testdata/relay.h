// A TCP relay on loopback in front of a test server; Cut() drops every link it carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/events.h"

namespace Pylonar::Sftp::Tests {

class TcpRelay {
 public:
  explicit TcpRelay(uint16_t upstreamPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  uint16_t Port() const { return port_; }
  // Closes every link now open; new links are still accepted.
  void Cut();
  int Accepted() const { return accepted_.load(); }
  // Links carried now.
  int OpenLinks();
  // Raised after each link the relay carried has ended.
  Pylonar::Tests::EventCount ended;

 private:
  void AcceptLoop();
  void Pump(int a, int b);

  uint16_t upstream_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace Pylonar::Sftp::Tests
