/*
 * Counts calls per key in one-minute windows, in the shared store when there is one, else in a map
 * guarded by the mutex. Windows in the map are also listed by start time in open_ or limiting_,
 * which is how Take finds one to drop when the map is full.
 */
#include "cloud_service/rate_limits.h"

#include <algorithm>
#include <functional>

#include "cloud_service/identity.h"

namespace Pylonar::CloudService {

int64_t RateLimits::Take(const std::string& rawKey, int limit, int64_t nowMs) {
  const std::string key = rawKey.size() <= MaxKey ? rawKey : "#" + Sha256Hex(rawKey);
  if (shared_) {
    const auto [started, calls] = shared_->TakeWindow(key, nowMs, limit);
    if (calls <= limit) return 0;
    return std::max<int64_t>(1, (started + 60000 - nowMs + 999) / 1000);
  }
  std::lock_guard lock(mu_);
  std::string slot = key;
  auto it = windows_.find(slot);
  if (it == windows_.end() && windows_.size() >= MaxWindows) {
    if (!limiting_.empty() && nowMs - limiting_.begin()->first >= 60000) {
      Drop(limiting_.begin()->second);  // it ended, and limits no one now
    } else if (!open_.empty()) {
      Drop(open_.begin()->second);
    } else {
      slot = "~" + std::to_string(std::hash<std::string>{}(key) % OverflowWindows);
    }
    it = windows_.find(slot);
  }
  if (it == windows_.end()) {
    it = windows_.emplace(slot, Window{nowMs, 0, limit}).first;
    open_.emplace(nowMs, slot);
  }
  Window& w = it->second;
  if (nowMs - w.start >= 60000 || w.limit != limit) {
    // Count and limit choose the set and start is part of the entry, so it is erased before they
    // change and added again after.
    OrderOf(w).erase({w.start, slot});
    if (nowMs - w.start >= 60000) {
      w.start = nowMs;
      w.count = 0;
    }
    w.limit = limit;
    OrderOf(w).emplace(w.start, slot);
  }
  // Rounds up to whole seconds: 44500 ms left gives 45499 / 1000 = 45.
  if (w.Limits()) return std::max<int64_t>(1, (w.start + 60000 - nowMs + 999) / 1000);
  ++w.count;
  if (w.Limits()) {
    open_.erase({w.start, slot});
    limiting_.emplace(w.start, slot);
  }
  return 0;
}

void RateLimits::Drop(std::string key) {
  auto it = windows_.find(key);
  if (it == windows_.end()) return;
  OrderOf(it->second).erase({it->second.start, key});
  windows_.erase(it);
}

size_t RateLimits::Windows() {
  std::lock_guard lock(mu_);
  return windows_.size();
}

}  // namespace Pylonar::CloudService
