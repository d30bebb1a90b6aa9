// The account loop: one pass of the steps in PassStep order, then a wait on the wake signal
// whose length the activity gives (docs/cloud.md). Every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Cloud {

class AccountLoop {
 public:
  static constexpr int64_t TraceWindowMs = 120'000;
  // The steps of one pass, run in this order (docs/cloud.md).
  enum class PassStep { Session, Register, Approval, Access, Key, Devices, Documents, Finish };
  enum class StepResult { Continue, EndPass, StopLoop };

  // `waitMs` says how long the loop waits after a pass.
  explicit AccountLoop(std::function<int64_t()> waitMs);
  // Stops the loop and joins every thread it ran.
  ~AccountLoop();
  AccountLoop(const AccountLoop&) = delete;
  AccountLoop& operator=(const AccountLoop&) = delete;

  void SetStep(PassStep step, std::function<StepResult()> run);
  // Called on the loop's thread with what a step threw (the pass then ends).
  void SetPassFailed(std::function<void(std::exception_ptr)> failed);
  // Cancels the running loop and starts a new one.
  void Start();
  // Cancels the running loop and waits for it.
  void Stop();
  // Stops the loop and waits for every thread it ran, also a loop that stopped itself or was
  // replaced and is still finishing its pass: its owner may go next, steps and all.
  void StopAndWait();
  // Raised by Start and Stop before they cancel the running loop, so that a step that waits
  // long (the key wait) ends first.
  boost::signals2::signal<void()> LoopStopping;
  // Sets the pass-requested flag and wakes the loop.
  void Nudge(const std::string& reason);
  // Wakes the loop (a pass starts at once).
  void WakeSync();
  // Raised by WakeSync (and so by Nudge) after the loop was woken, on the waking thread; the
  // waits that run inside a pass (the approval poll) listen to it.
  boost::signals2::signal<void()> Woke;
  // The full-pass request of the live hub (a full resync); taking it clears it.
  void RequestFullPass() { fullPassRequested_ = true; }
  bool TakeFullPassRequest() { return fullPassRequested_.exchange(false); }
  // Passes run so far.
  uint64_t Passes() const { return passes_.load(); }
  // Writes to the app log during the first TraceWindowMs after construction only.
  void Trace(const std::string& text);

 private:
  struct Run;
  void RunLoop(const std::shared_ptr<Run>& run);
  bool WaitForWake(const std::shared_ptr<Run>& run, int64_t ms);

  std::function<int64_t()> waitMs_;
  int64_t builtTick_;
  std::mutex mu_;
  std::condition_variable wakeCv_;
  bool woken_ = false;
  std::atomic<int> passRequested_{0};
  std::atomic<bool> fullPassRequested_{false};
  std::atomic<uint64_t> passes_{0};
  std::shared_ptr<Run> run_;
  std::vector<std::thread> retired_;
  std::array<std::function<StepResult()>, 8> steps_;
  std::function<void(std::exception_ptr)> passFailed_;
};

}  // namespace Pylonar::Cloud
