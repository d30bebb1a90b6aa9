// The latency probe of an SSH view: the binding of the probe to its connection's transport.
//
// libssh hides its transport, so the SSH layer hands the probe a PingTransport: the one
// operation that sends a global request with want-reply, and the two answer events. The
// binding is all or nothing: both answer handlers are in place before the transport is
// stored, and a miss switches the probe off for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Pylonar::Sftp {

class PingTransport {
 public:
  enum class Answer { Success, Failure };
  using Handler = std::function<void()>;
  virtual ~PingTransport() = default;
  // Whether the transport can send a global request at all.
  virtual bool CanSend() const = 0;
  // Sends one global request with want-reply; false when it could not be sent.
  virtual bool Send() = 0;
  // Subscribes to an answer event: a token, or nothing when the transport has no such event.
  // Throws when the event exists but cannot take the handler.
  virtual std::optional<int> Subscribe(Answer answer, Handler handler) = 0;
  // Throws when the removal fails.
  virtual void Unsubscribe(Answer answer, int token) = 0;
};

class SshPing {
 public:
  static constexpr const char* LogPrefix = "ssh ping: ";

  explicit SshPing(bool supported = true) : supported_(supported) {}
  ~SshPing() { Detach(); }

  // Binds to the transport of a connected client (nothing: the client yields none). Never throws.
  void Attach(std::shared_ptr<PingTransport> transport);
  // Removes the binding and clears the reading. Never throws.
  void Detach();
  bool Supported() const { return supported_.load(); }

  // Sends a probe when attached and none is in flight; `nowTick` is the steady-clock tick.
  bool Send(int64_t nowTick);
  // An answer arrived at `nowTick` (the answer handlers pass Sys::TickMs()).
  void OnReply(int64_t nowTick);
  bool HasReading() const { return hasReading_.load(); }
  double LastLatencyMs() const { return lastLatency_.load(); }
  bool IsAttached() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<PingTransport> attached_;
  std::vector<std::pair<PingTransport::Answer, int>> neighbours_;
  std::atomic<bool> supported_;
  std::atomic<int64_t> pendingSince_{0};
  std::atomic<bool> hasReading_{false};
  std::atomic<double> lastLatency_{0};
};

}  // namespace Pylonar::Sftp
