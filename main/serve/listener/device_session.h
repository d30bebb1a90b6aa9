// One connected device after the companion host admitted its connection: newline-delimited
// JSON over a TLS stream or a channel stream. It checks who the device is (paired, or pairing
// now with a six-digit code shown on this PC) and dispatches its requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/serve/listener/byte_stream.h"
#include "main/serve/listener/host.h"
#include "main/serve/listener/line_reader.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class CompanionHostNeighbours;

class CompanionHost::Link : public std::enable_shared_from_this<CompanionHost::Link> {
 public:
  using Json = nlohmann::json;

  // Message kinds and fixed texts of the session protocol.
  struct Kind {
    static constexpr const char* Hello = "hello";
    static constexpr const char* PairProof = "pair-proof";
    static constexpr const char* Ping = "ping";
    static constexpr const char* Pong = "pong";
    static constexpr const char* ClientInfo = "client-info";
    static constexpr const char* Welcome = "welcome";
    static constexpr const char* PairResult = "pair-result";
    static constexpr const char* Disconnect = "disconnect";
    static constexpr const char* Ack = "ack";
    static constexpr const char* PlayRequest = "play";
  };
  struct Reason {
    static constexpr const char* NotPaired = "not-paired";
    static constexpr const char* TooManyTries = "pairing-failed";
    static constexpr const char* Refused = "pairing-refused";
    static constexpr const char* Stopped = "host-stopped";
    static constexpr const char* Forgotten = "device-forgotten";
  };
  static constexpr const char* LanLabel = "lan";
  static constexpr const char* DirectLabel = "direct";
  static constexpr const char* RelayLabel = "relay";
  static constexpr const char* DefaultName = "Device";
  // Line limits in bytes, before and after the device is admitted.
  static constexpr size_t LimitBeforeAuth = 65'536;
  static constexpr size_t LimitAfterAuth = 33'554'432;
  // Wrong pairing codes after which the code is void and the session ends.
  static constexpr int MaxCodeTries = 3;
  static constexpr int ReadTimeoutMs = 65'000;
  static constexpr int64_t DisconnectDelayMs = 300;

  struct Budget {
    int byteBudget;
    int64_t imageQuality;
    int shortestInterval;
  };
  static Budget BudgetFor(const std::string& netLabel, bool lowData);

  // The host's neighbours serve the kinds the session does not serve itself and hear of its
  // end; the session keeps its host until it ends.
  Link(std::unique_ptr<ByteStream> stream, std::string deviceId, std::string route, bool overChannel,
       std::shared_ptr<CompanionHost> host);
  ~Link();

  void Run();
  void Send(const Json& message);
  void SendKind(const std::string& kind, Json body = Json::object());
  void Disconnect(const std::string& reason);
  void Close();
  // Holds the place among the connections not yet admitted and cuts the connection off at
  // `deadlineTick` (a TickMs) unless the device was admitted by then.
  void Guard(std::shared_ptr<void> slot, int64_t deadlineTick);
  // Takes the device's rights away at once (nothing more is served) and ends the session as
  // soon as the disconnect message with the reason has left.
  void Revoke(const std::string& reason);
  void Handle(const Json& message);
  void Ack(const Json& message);

  const std::string& DeviceId() const { return deviceId_; }
  std::string DeviceName() const;
  const std::string& Route() const { return route_; }
  bool Paired() const { return paired_; }
  bool Authenticated() const { return authenticated_; }
  bool Closed() const { return closed_; }
  // The account the device proved in its hello; empty before.
  std::string Account() const;
  uint64_t Created() const { return created_; }
  const std::string& SessionNonce() const { return nonce_; }
  Budget CurrentBudget() const;

  // The proof a device makes from the code shown on this PC.
  static std::string PairProof(const std::string& code, const std::string& nonce, const std::string& deviceId,
                               const std::string& hostId);
  static constexpr const char* ProofSeparator = ":";

 private:
  void Writer();
  void OnHello(const Json& message);
  void OnPairCode(const Json& message);
  void OnClientInfo(const Json& message);
  void ClosePairingDialog();
  // Sends the disconnect message, serves nothing more, and closes once the message has left.
  void EndNow(const std::string& reason);
  // The device is admitted: its deadline and its place among the pending connections go.
  // False, with the session ending, when the device or the host holds too many sessions.
  bool Admitted();
  void ArmDeadline(int64_t delayMs, std::function<void(Link&)> expired);

  const std::shared_ptr<CompanionHost> host_;
  std::unique_ptr<ByteStream> stream_;
  const std::shared_ptr<CompanionHostNeighbours> neighbours_;
  LineReader reader_;
  const std::string deviceId_;
  const std::string route_;
  const bool overChannel_;
  const std::string nonce_;
  const uint64_t created_;

  mutable std::mutex m_;  // guards the members below it
  std::string deviceName_;
  std::optional<std::string> pairingCode_;
  std::function<void()> closeDialog_;
  std::string netLabel_;
  Budget budget_{};
  int failedTries_ = 0;
  std::unique_ptr<Sys::Timer> closeTimer_;
  std::string account_;
  bool helloSeen_ = false;
  std::shared_ptr<void> slot_;
  std::unique_ptr<Sys::Timer> deadline_;

  std::atomic<bool> paired_;
  std::atomic<bool> authenticated_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> ending_{false};

  // Sends are queued and written by one writer thread, so no caller waits on the stream.
  std::mutex sendLock_;
  std::condition_variable sendWake_;
  std::deque<std::string> outgoing_;
  bool writerStop_ = false;
  bool closeWhenSent_ = false;
  std::thread writer_;
};

}  // namespace Pylonar::Companion
