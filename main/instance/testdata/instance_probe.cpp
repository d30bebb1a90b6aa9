// A small program that follows the instance rule, for tests with two real processes. It
// prints "owner <pid> <arguments>" when it owns the instance and "got <arguments>" for each
// hand-off; "--probe-restart" restarts it (the successor waits for it), "--probe-exit" ends it.
// It ends by itself after 60 s so that a failed test leaves nothing behind.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "main/core/vault.h"
#include "main/instance/instance.h"
#include "platform/files.h"

using namespace Pylonar;

int main(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  Sys::CreatePrivateDirs(Core::Vault::DataFolder());
  if (!Instance::SingleInstance(args)) return 3;
  std::printf("owner %d %s\n", static_cast<int>(::getpid()), DescribeArgs(Instance::GetArgs()).c_str());
  std::fflush(stdout);
  Instance::Listen([](Args got) {
    std::printf("got %s\n", DescribeArgs(got).c_str());
    std::fflush(stdout);
    if (HasArg(got, "--probe-restart")) {
      Instance::StartSuccessor();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still saving while the successor starts
      std::_Exit(0);
    }
    if (HasArg(got, "--probe-exit")) std::_Exit(0);
  });
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
