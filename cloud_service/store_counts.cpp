#include "cloud_service/store_counts.h"

namespace Pylonar::CloudService {

std::pair<int64_t, int64_t> CountStore::TakeWindow(const std::string& key, int64_t now) {
  // One row per key: a window that is over starts again with this call.
  Rows r = db_.Query(
      "INSERT INTO rate_windows (key, started, n) VALUES (?, ?, 1) ON CONFLICT (key) DO UPDATE SET "
      "n = CASE WHEN ? - rate_windows.started >= 60000 THEN 1 ELSE rate_windows.n + 1 END, "
      "started = CASE WHEN ? - rate_windows.started >= 60000 THEN ? ELSE rate_windows.started END RETURNING started, n",
      {key, now, now, now, now});
  if (r.empty()) return {now, 0};
  return {r[0].Int(0), r[0].Int(1)};
}

bool CountStore::TakeGuess(const std::string& key, const GuessRule& rule, int64_t now) {
  // One statement counts the check and sets when the next may run, unless one may not run
  // now: checks in parallel take their turns one after the other, on every instance.
  const std::string wait = "CASE WHEN password_guesses.failures + 1 < " + std::to_string(rule.free) +
                           " THEN 0 WHEN password_guesses.wait_ms = 0 THEN " + std::to_string(rule.firstWaitMs) +
                           " WHEN password_guesses.wait_ms * 2 > " + std::to_string(rule.maxWaitMs) + " THEN " +
                           std::to_string(rule.maxWaitMs) + " ELSE password_guesses.wait_ms * 2 END";
  Rows taken = db_.Query(
      "INSERT INTO password_guesses (key, failures, wait_ms, next_at, last_at) VALUES (?, 1, 0, 0, ?) ON CONFLICT (key) DO UPDATE SET "
      "failures = password_guesses.failures + 1, wait_ms = " + wait + ", next_at = CASE WHEN password_guesses.failures + 1 < " +
          std::to_string(rule.free) + " THEN password_guesses.next_at ELSE ? + " + wait + " END, last_at = ? " +
          "WHERE password_guesses.next_at <= ? RETURNING failures",
      {key, now, now, now, now});
  return !taken.empty();
}

std::optional<int64_t> CountStore::NextGuessAt(const std::string& key) {
  Rows r = db_.Query("SELECT next_at FROM password_guesses WHERE key = ?", {key});
  if (r.empty()) return std::nullopt;
  return r[0].Int(0);
}

void CountStore::ClearGuesses(const std::string& key) { db_.Exec("DELETE FROM password_guesses WHERE key = ?", {key}); }

void CountStore::RaiseDaily(const std::string& key, const std::string& day) {
  db_.Exec("INSERT INTO daily_counts (key, day, n) VALUES (?, ?, 1) ON CONFLICT (key, day) DO UPDATE SET n = daily_counts.n + 1", {key, day});
}

int64_t CountStore::Daily(const std::string& key, const std::string& day) {
  Rows r = db_.Query("SELECT n FROM daily_counts WHERE key = ? AND day = ?", {key, day});
  return r.empty() ? 0 : r[0].Int(0);
}

int64_t CountStore::DropEnded(int64_t windowsBefore, int64_t guessesBefore, int64_t now, const std::string& dayBefore) {
  return db_.Exec("DELETE FROM rate_windows WHERE started <= ?", {windowsBefore}) +
         db_.Exec("DELETE FROM password_guesses WHERE last_at <= ? AND next_at <= ?", {guessesBefore, now}) +
         db_.Exec("DELETE FROM daily_counts WHERE day < ?", {dayBefore});
}

void CountStore::DropOfAccount(const std::string& account) {
  db_.Exec("DELETE FROM daily_counts WHERE key LIKE ?", {"%" + account + "%"});
  db_.Exec("DELETE FROM rate_windows WHERE key LIKE ?", {"%" + account + "%"});
}

}  // namespace Pylonar::CloudService
