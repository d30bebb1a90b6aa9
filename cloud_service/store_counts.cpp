#include "cloud_service/store_counts.h"

namespace Pylonar::CloudService {

std::pair<int64_t, int64_t> CountStore::TakeWindow(const std::string& key, int64_t now, int64_t limit) {
  // One row per key: a window that is over starts again with this call.
  const std::string count =
      "n = CASE WHEN ? - rate_windows.started >= 60000 THEN 1 ELSE rate_windows.n + 1 END, "
      "started = CASE WHEN ? - rate_windows.started >= 60000 THEN ? ELSE rate_windows.started END";
  Rows r = db_.Query("UPDATE rate_windows SET " + count + " WHERE key = ? RETURNING started, n", {now, now, now, key});
  if (r.empty()) {
    // A new key: callers without an account make as many as they like, and the table keeps
    // no more than MaxWindows of their windows.
    const std::string slot = RoomForWindow(now, limit) ? key : "~" + std::to_string(std::hash<std::string>{}(key) % OverflowWindows);
    r = db_.Query("INSERT INTO rate_windows (key, started, n) VALUES (?, ?, 1) ON CONFLICT (key) DO UPDATE SET " + count + " RETURNING started, n",
                  {slot, now, now, now, now});
  }
  if (r.empty()) return {now, 0};
  return {r[0].Int(0), r[0].Int(1)};
}

bool CountStore::RoomForWindow(int64_t now, int64_t limit) {
  std::lock_guard lock(windowsMu_);
  const auto most = static_cast<int64_t>(MaxWindows);
  if (windowsCounted_ < 0 || now - windowsCountedAt_ >= 1000 || now < windowsCountedAt_ ||
      (windowsCounted_ < most && windowsCounted_ + windowsAdded_ >= most)) {
    Rows n = db_.Query("SELECT COUNT(*) FROM rate_windows");
    windowsCounted_ = n.empty() ? 0 : n[0].Int(0);
    // Full: the windows that ended go, else the oldest that limit no one (a window at its limit
    // is never given up for a new key).
    if (windowsCounted_ >= most) windowsCounted_ -= db_.Exec("DELETE FROM rate_windows WHERE started <= ?", {now - 60000});
    if (windowsCounted_ >= most)
      windowsCounted_ -= db_.Exec("DELETE FROM rate_windows WHERE key IN (SELECT key FROM rate_windows WHERE n < ? ORDER BY started LIMIT " +
                                      std::to_string(EvictedAtOnce) + ")",
                                  {limit});
    windowsCountedAt_ = now;
    windowsAdded_ = 0;
  }
  if (windowsCounted_ + windowsAdded_ >= static_cast<int64_t>(MaxWindows)) return false;
  ++windowsAdded_;
  return true;
}

void CountStore::RaiseDaily(const std::string& key, const std::string& day) {
  db_.Exec("INSERT INTO daily_counts (key, day, n) VALUES (?, ?, 1) ON CONFLICT (key, day) DO UPDATE SET n = daily_counts.n + 1", {key, day});
}

int64_t CountStore::Daily(const std::string& key, const std::string& day) {
  Rows r = db_.Query("SELECT n FROM daily_counts WHERE key = ? AND day = ?", {key, day});
  return r.empty() ? 0 : r[0].Int(0);
}

int64_t CountStore::DropEnded(int64_t windowsBefore, const std::string& dayBefore) {
  return db_.Exec("DELETE FROM rate_windows WHERE started <= ?", {windowsBefore}) +
         db_.Exec("DELETE FROM daily_counts WHERE day < ?", {dayBefore});
}

void CountStore::DropOfAccount(const std::string& account) {
  db_.Exec("DELETE FROM daily_counts WHERE key LIKE ?", {"%" + account + "%"});
  db_.Exec("DELETE FROM rate_windows WHERE key LIKE ?", {"%" + account + "%"});
}

}  // namespace Pylonar::CloudService
