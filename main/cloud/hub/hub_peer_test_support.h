// The hub's peer in the tests: a TLS WebSocket server of Boost.Beast on 127.0.0.1 with a
// certificate of a CA made for the test. It records what the client sent, can refuse the
// upgrade, send a message in several frames and close with a chosen status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/releases/release_check_test_server.h"
#include "testsupport/events.h"

namespace Pylonar::Tests {

class HubPeer {
 public:
  HubPeer();
  ~HubPeer();
  bool Start(const TestCa& ca, std::string* why);
  std::string Url() const { return "wss://127.0.0.1:" + std::to_string(port_); }

  // The next `n` upgrades are answered 503.
  void RefuseNext(int n) { refuse_ = n; }
  // Sends `text` in `frames` frames over the open connection.
  void Send(const std::string& text, int frames = 1);
  void CloseWith(uint16_t code);
  // Messages received, connections upgraded, the last upgrade's target and headers.
  std::vector<std::string> Received();
  size_t Upgrades() const { return upgrades_.load(); }
  size_t Attempts() const { return attempts_.load(); }
  std::string LastTarget();
  std::map<std::string, std::string> LastHeaders();
  bool Open() const { return open_.load(); }
  // Raised after each attempt, upgrade, close and message received.
  EventCount heard;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<int> refuse_{0};
  std::atomic<size_t> upgrades_{0}, attempts_{0};
  std::atomic<bool> open_{false};
  friend struct Impl;
};

}  // namespace Pylonar::Tests
