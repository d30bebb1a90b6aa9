// The calls per minute each key may make, in this instance's memory or in the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "cloud_service/store.h"
#include "cloud_service/store_counts.h"

namespace Pylonar::CloudService {

// A fixed window per key: at most `limit` calls per minute. A long key is kept as its hash,
// and the table holds at most MaxWindows windows, so that callers without an account cannot
// make it grow. A window that limits its key now is never given up for a new one: a new key
// takes the place of a window that ended, else of the oldest window still under its limit;
// when every window limits its key, new keys share one of OverflowWindows windows (by a hash
// of the key), which a flood of new keys soon fills, but which holds no one's own window.
class RateLimits {
 public:
  static constexpr size_t MaxKey = 128, MaxWindows = CountStore::MaxWindows,
                          OverflowWindows = CountStore::OverflowWindows;
  // 0 when the call may go on, else the seconds until it may.
  int64_t Take(const std::string& key, int limit, int64_t nowMs);
  size_t Windows();
  // Keeps the windows in the database, so that every instance on it counts the same calls.
  void Share(Store* store) { shared_.emplace(*store); }

 private:
  struct Window {
    int64_t start = 0;
    int count = 0, limit = 0;
    bool Limits() const { return count >= limit; }
  };
  using Order = std::set<std::pair<int64_t, std::string>>;  // (start, key)
  Order& OrderOf(const Window& w) { return w.Limits() ? limiting_ : open_; }
  void Drop(std::string key);
  std::optional<CountStore> shared_;
  std::mutex mu_;
  std::map<std::string, Window> windows_;
  Order open_, limiting_;  // the windows under their limit, and those at it
};

}  // namespace Pylonar::CloudService
