// A call that must end without waiting on something outside the test (a FIFO in a file's place,
// say): where it waits, the test fails with words within its own limit, rather than hang until
// ctest ends it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>

#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

// Runs `call` on a thread of its own. True when it ended within `ms` (times the suite's scale);
// otherwise `release` runs to let it go (gives the FIFO it waits on a writer, closes one), the
// call's end is awaited, and the answer is false. What the call throws reaches the caller.
inline bool EndsWithin(const std::function<void()>& call, const std::function<void()>& release, int64_t ms = 30'000) {
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(std::chrono::milliseconds(Scaled(ms))) != std::future_status::ready) {
    release();
    running.get();
    return false;
  }
  running.get();
  return true;
}

// Gives a FIFO a writer that goes at once: a reader held in its open, or in a read with no
// other writer left, sees its end.
inline void LetFifoGo(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace Pylonar::Tests
