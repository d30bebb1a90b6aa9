// The last server time seen by the account's requests: every answer whose Date header reads
// sets it (one value for the process); and the account's offset of the server's clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Pylonar::Cloud {

class ServerClock {
 public:
  // An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") as Unix ms; none otherwise.
  static std::optional<int64_t> ParseHttpDate(std::string_view text);
  // The Date header of an answer as Unix ms, when present and readable; notes it as the last
  // server time.
  static std::optional<int64_t> NoteAnswer(const std::vector<std::pair<std::string, std::string>>& headers);
  static bool Known() { return known_.load(); }
  static int64_t LastMs() { return lastMs_.load(); }

 private:
  static inline std::atomic<bool> known_{false};
  static inline std::atomic<int64_t> lastMs_{0};
};

// Server minus local time as the account's requests measured it.
class ServerOffset {
 public:
  static constexpr int64_t OffsetStepMs = 2'000;
  // Keeps server minus local time as the offset when it differs from the kept one by more
  // than OffsetStepMs.
  void NoteServerTime(int64_t serverUnixMs);
  int64_t ClockOffset() const { return offset_.load(); }

 private:
  std::atomic<int64_t> offset_{0};
};

}  // namespace Pylonar::Cloud
