/*
 * Supplies time, sleeping, environment lookups and developer switch files on top of POSIX calls.
 * Time requests go through Clock(), which picks the installed replacement or else the system
 * clock. Environment and file lookups are repeated on every call and nothing is cached, so a
 * changed switch counts from the next call on.
 */
#include "stream/stream_sys.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Pylonar::Stream::Sys {
namespace {

class SystemStreamClock final : public StreamClock {
 public:
  int64_t Counter() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  int64_t Frequency() override { return 1'000'000'000; }
  int64_t TickMs() override { return Counter() / 1'000'000; }
  void SleepMs(int64_t ms) override {
    if (ms <= 0) return;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    // nanosleep writes the time left back into ts, so a sleep cut short by a signal goes on with
    // the remainder. For 1500 ms, ts starts as 1 s and 500,000,000 ns.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  void SleepUntil(int64_t counter) override {
    if (counter <= 0) return;
    const timespec at{static_cast<time_t>(counter / 1'000'000'000), static_cast<long>(counter % 1'000'000'000)};
    // The deadline is absolute, so a restart after a signal does not lengthen the wait.
    // clock_nanosleep returns the error number itself and does not set errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
};

SystemStreamClock g_system;
std::atomic<StreamClock*> g_clock{nullptr};

std::string DevFolder() {
  const char* home = std::getenv("HOME");
  if (!home) return {};
  size_t n = std::strlen(home);
  // An empty result stands for no folder, which turns every developer switch off.
  if (n < 1 || n > 195) return {};
  return std::string(home) + "/.pylonar-win/";
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

StreamClock& Clock() {
  StreamClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_system;
}

// The pointer is not owned: the clock must outlive its use. The release store pairs with the
// acquire load in Clock(), so other threads see the clock fully built.
void SetClock(StreamClock* clock) { g_clock.store(clock, std::memory_order_release); }

std::string EnvText(const char* name, size_t maxChars, bool* set) {
  const char* v = std::getenv(name);
  if (set) *set = v != nullptr;
  if (!v) return {};
  std::string s(v);
  if (s.size() > maxChars) s.resize(maxChars);
  return s;
}

bool DevMarker() {
  std::string dir = DevFolder();
  return !dir.empty() && Exists(dir + "dev");
}

bool DevFlag(const char* fileName) {
  std::string dir = DevFolder();
  return !dir.empty() && Exists(dir + "dev") && Exists(dir + fileName);
}

std::string DevFileText(const char* fileName, size_t maxBytes) {
  if (!DevMarker()) return {};
  std::string path = DevFolder() + fileName;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string s(maxBytes, '\0');
  size_t got = std::fread(s.data(), 1, maxBytes, f);
  std::fclose(f);
  s.resize(got);
  return s;
}

}  // namespace Pylonar::Stream::Sys
