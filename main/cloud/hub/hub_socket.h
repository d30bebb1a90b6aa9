// One TLS WebSocket connection of the live hub (Boost.Beast over OpenSSL). The TCP socket
// comes from route keeping (VpnKeep::Connect), the server certificate and its host name are
// always verified (against the given CA file, else the system's store). The receive loop runs
// on the thread that calls Receive; sends from other threads are handed to it and waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "main/cloud/hub/clock_wait.h"

namespace Pylonar::Cloud {

class HubSocket {
 public:
  static constexpr size_t ReceiveBufferBytes = 65'536;
  // A message longer than this ends the connection (a peer cannot grow the buffer for ever).
  static constexpr size_t MaxMessageBytes = 16u << 20;
  static constexpr int HandshakeTimeoutMs = 20'000;

  struct Options {
    std::string url;     // wss://host[:port]/path
    std::string caFile;  // empty: the system's store
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct End {
    int closeCode = 0;  // the peer's close status; 0 without a close frame
    std::string error;  // a failure other than a close; empty after a close
  };

  // Connects and upgrades; throws std::runtime_error with the reason. `stop` ends it early.
  static std::shared_ptr<HubSocket> Connect(const Options& options, StopFlag* stop);
  ~HubSocket();

  // Reads until the connection ends; `message` gets each whole text message once its last
  // frame arrived.
  End Receive(const std::function<void(std::string&)>& message, StopFlag* stop);
  bool IsOpen() const { return open_.load(); }
  // Sends one text message; false when the socket is not open or the send failed.
  bool SendText(const std::string& text);
  // Sends a ping frame; pongs are counted.
  bool SendPing();
  uint64_t Pongs() const { return pongs_.load(); }
  // True on the thread that runs Receive (its sends are queued without waiting).
  bool OnReceivingThread() const;
  // Starts a close handshake with `code`.
  void Close(uint16_t code, const std::string& reason);
  // Ends the connection at once (any thread).
  void Abort();

  struct Impl;

 private:
  explicit HubSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> open_{false};
  std::atomic<uint64_t> pongs_{0};
};

}  // namespace Pylonar::Cloud
