// The bound on the password checks and hashes that run at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Pylonar::CloudService {

// The password checks and hashes running at once, at most `slots`: each takes the password
// cost's memory. One more waits up to `waitMs` for a slot, then gives up.
class PasswordGate {
 public:
  void SetSlots(int64_t most) { slots_ = most; }
  int64_t Slots() const { return slots_; }
  // False when no slot came free in time.
  bool Take(int64_t waitMs);
  void Give();
  int64_t Running();
  // Checks and hashes begun so far.
  int64_t Begun() const { return begun_.load(); }
  // For tests: called on the checking thread as each check or hash begins, in its slot.
  void OnBegin(std::function<void()> hook);
  void Began();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int64_t slots_ = 1, running_ = 0;
  std::atomic<int64_t> begun_{0};
  std::function<void()> onBegin_;
};

// Thrown where a request cannot be served now (the password checks all taken): answered 503
// with Retry-After.
struct ServiceBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The memory one check of the cost takes, in MiB (the smallest counts as one).
int64_t PasswordCostMb(const std::string& cost);

// A slot of the gate for one check or hash, held while it lives (ServiceBusy when none came
// free in time).
class PasswordSlot {
 public:
  explicit PasswordSlot(PasswordGate& gate);
  ~PasswordSlot() { gate_.Give(); }
  PasswordSlot(const PasswordSlot&) = delete;
  PasswordSlot& operator=(const PasswordSlot&) = delete;

 private:
  PasswordGate& gate_;
};

}  // namespace Pylonar::CloudService
