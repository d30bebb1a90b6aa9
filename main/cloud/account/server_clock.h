// The last server time seen by the account's requests: every answer whose Date header reads
// sets it (one value for the process).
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

}  // namespace Pylonar::Cloud
