// A small program that follows the instance rule, for tests with two real processes. It
// prints "owner <pid> <arguments>" when it owns the instance and "got <arguments>" for each
// hand-off it takes, on its main thread as the program does on its UI thread;
// "--probe-restart" restarts it (the successor waits for it), "--probe-exit" ends it, and
// "--probe-quit" begins its quitting: it takes no more hand-offs, and the next one it is
// sent is left ("left <arguments>"), after which it closes its listener and ends.
// It ends by itself after 60 s (times the suite's time scale) so that a failed test leaves
// nothing behind.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "main/hosts/vault.h"
#include "main/instance/instance.h"
#include "platform/files.h"
#include "testsupport/wait_limit.h"

using namespace Pylonar;

int main(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  Sys::CreatePrivateDirs(Hosts::Vault::DataFolder());
  if (!Instance::SingleInstance(args)) return 3;
  std::printf("owner %d %s\n", static_cast<int>(::getpid()), DescribeArgs(Instance::GetArgs()).c_str());
  std::fflush(stdout);
  static std::mutex mu;
  static std::condition_variable cv;
  static std::deque<ReceivedHandOff> received;
  Instance::Listen([](ReceivedHandOff got) {
    std::lock_guard lock(mu);
    received.push_back(std::move(got));
    cv.notify_one();
  });
  const auto end = std::chrono::steady_clock::now() + Tests::ScaledLimit(std::chrono::seconds(60));
  bool quitting = false;
  while (true) {
    std::unique_lock lock(mu);
    if (!cv.wait_until(lock, end, [] { return !received.empty(); })) return 0;
    ReceivedHandOff got = std::move(received.front());
    received.pop_front();
    lock.unlock();
    if (quitting) {
      std::printf("left %s\n", DescribeArgs(got.args).c_str());
      std::fflush(stdout);
      Instance::StopListening();
      std::_Exit(0);
    }
    if (!got.Take()) continue;
    std::printf("got %s\n", DescribeArgs(got.args).c_str());
    std::fflush(stdout);
    if (HasArg(got.args, "--probe-restart")) {
      Instance::StartSuccessor();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still saving while the successor starts
      std::_Exit(0);
    }
    if (HasArg(got.args, "--probe-exit")) {
      Instance::StopListening();
      std::_Exit(0);
    }
    if (HasArg(got.args, "--probe-quit")) {
      Instance::BeginQuitting();
      quitting = true;
    }
  }
}
