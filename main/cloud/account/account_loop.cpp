// The account loop: one pass of the steps in PassStep order, then a wait on the wake signal
// whose length follows the hub and the person's activity (docs/cloud.md).
#include "main/base/app.h"
#include "main/cloud/account/account_loop.h"
#include "main/cloud/account/loop_stop.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

struct AccountLoop::Run {
  std::atomic<bool> stop{false};
  std::thread thread;
};

AccountLoop::AccountLoop(std::function<int64_t()> waitMs) : waitMs_(std::move(waitMs)), builtTick_(Sys::TickMs()) {}

AccountLoop::~AccountLoop() { StopAndWait(); }

void AccountLoop::StopAndWait() {
  Stop();
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mu_);
    retired.swap(retired_);
  }
  for (auto& t : retired) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
}

void AccountLoop::Trace(const std::string& text) {
  if (Sys::TickMs() - builtTick_ <= TraceWindowMs) Base::App::Log("cloud: " + text);
}

void AccountLoop::SetStep(PassStep step, std::function<StepResult()> run) {
  std::lock_guard lock(mu_);
  steps_[static_cast<size_t>(step)] = std::move(run);
}

void AccountLoop::SetPassFailed(std::function<void(std::exception_ptr)> failed) {
  std::lock_guard lock(mu_);
  passFailed_ = std::move(failed);
}

void AccountLoop::Start() {
  LoopStopping();
  std::lock_guard lock(mu_);
  if (run_) {
    run_->stop = true;
    // The old loop may be the caller itself: it ends on its own and is joined at the end.
    retired_.push_back(std::move(run_->thread));
  }
  auto run = std::make_shared<Run>();
  run_ = run;
  wakeCv_.notify_all();
  run->thread = std::thread([this, run] { RunLoop(run); });
}

void AccountLoop::Stop() {
  LoopStopping();
  std::thread old;
  {
    std::lock_guard lock(mu_);
    if (!run_) return;
    run_->stop = true;
    old = std::move(run_->thread);
    run_.reset();
    wakeCv_.notify_all();
  }
  if (old.joinable() && old.get_id() != std::this_thread::get_id()) {
    old.join();
  } else if (old.joinable()) {
    // The loop stopped itself (a step signed out): it ends on its own, and the loop's end
    // joins it, as it may still be finishing its pass.
    std::lock_guard lock(mu_);
    retired_.push_back(std::move(old));
  }
}

void AccountLoop::WakeSync() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
    wakeCv_.notify_all();
  }
  Woke();
}

void AccountLoop::Nudge(const std::string& reason) {
  Trace("nudge: " + reason);
  passRequested_.exchange(1);
  WakeSync();
}

bool AccountLoop::WaitForWake(const std::shared_ptr<Run>& run, int64_t ms) {
  // The time-out is a timer of the process clock, so a test's fake clock drives it.
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  auto timer = Sys::GetClock().Schedule(ms, 0, [this, timedOut] {
    std::lock_guard lock(mu_);
    *timedOut = true;
    wakeCv_.notify_all();
  });
  std::unique_lock lock(mu_);
  wakeCv_.wait(lock, [&] { return woken_ || *timedOut || run->stop; });
  lock.unlock();
  timer->Cancel();
  return !run->stop;
}

namespace {
// The stop flag of the loop that runs this thread.
thread_local const std::atomic<bool>* loopStop = nullptr;
}  // namespace

bool LoopStopAsked() { return loopStop != nullptr && loopStop->load(); }

void AccountLoop::RunLoop(const std::shared_ptr<Run>& run) {
  loopStop = &run->stop;
  struct Clear {
    ~Clear() { loopStop = nullptr; }
  } clear;
  while (!run->stop) {
    {
      // A wake that comes while the pass runs asks for the next pass.
      std::lock_guard lock(mu_);
      woken_ = false;
    }
    passRequested_.exchange(0);
    bool stopLoop = false;
    for (size_t i = 0; i < steps_.size() && !run->stop; ++i) {
      std::function<StepResult()> step;
      {
        std::lock_guard lock(mu_);
        step = steps_[i];
      }
      if (!step) continue;
      StepResult result = StepResult::Continue;
      try {
        result = step();
      } catch (const std::exception& e) {
        Base::App::Log(std::string("cloud: pass failed: ") + e.what());
        result = StepResult::EndPass;
        std::function<void(std::exception_ptr)> failed;
        {
          std::lock_guard lock(mu_);
          failed = passFailed_;
        }
        if (failed) failed(std::current_exception());
      }
      if (result == StepResult::StopLoop) stopLoop = true;
      if (result != StepResult::Continue) break;
    }
    ++passes_;
    if (stopLoop || run->stop) break;
    // A nudge while the pass ran: the next pass at once.
    if (passRequested_.exchange(0)) continue;
    if (!WaitForWake(run, waitMs_())) break;
  }
}

}  // namespace Pylonar::Cloud
