// The stream library's own small OS layer: its clocks, short sleeps, environment switches and
// the developer switch files. The library is a deliverable of its own and does not link the
// program's platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace Pylonar::Stream::Sys {

// The clocks of the session's capture and encode threads, replaceable so that tests can drive time.
class StreamClock {
 public:
  virtual ~StreamClock() = default;
  // A high-resolution monotonic counter and its ticks per second.
  virtual int64_t Counter() = 0;
  virtual int64_t Frequency() = 0;
  // Milliseconds of a monotonic clock.
  virtual int64_t TickMs() = 0;
  virtual void SleepMs(int64_t ms) = 0;
  // Blocks until Counter() reaches `counter` (the wait of less than a millisecond before a
  // slot, which once was a busy loop of pause steps).
  virtual void SleepUntil(int64_t counter) = 0;
};

StreamClock& Clock();
// Replaces the process-wide clock; nullptr restores the system clock.
void SetClock(StreamClock* clock);

inline int64_t Counter() { return Clock().Counter(); }
inline int64_t Frequency() { return Clock().Frequency(); }
inline int64_t TickMs() { return Clock().TickMs(); }
inline void SleepMs(int64_t ms) { Clock().SleepMs(ms); }

// The value of an environment variable, cut to `maxChars`; empty when unset. `set` tells
// whether it exists at all.
std::string EnvText(const char* name, size_t maxChars, bool* set = nullptr);

// Developer switches: files in the folder `.pylonar-win` of the user's home folder, honoured
// only while that folder also holds a file `dev`.
bool DevMarker();
bool DevFlag(const char* fileName);
// The first `maxBytes` of a developer option file; empty without the marker or the file.
std::string DevFileText(const char* fileName, size_t maxBytes);

}  // namespace Pylonar::Stream::Sys
