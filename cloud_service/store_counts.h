// The counts the service limits callers by, as the store keeps them: the rate-limit windows
// every instance on the database shares, the wrong password guesses per sign-in address, and
// the daily counts of what callers make or miss.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

// How a sign-in address's guesses are spaced: free ones first, then each next check waits
// twice as long as the one before, from the first wait up to the longest.
struct GuessRule {
  int64_t free = 0, firstWaitMs = 0, maxWaitMs = 0;
};

class CountStore {
 public:
  explicit CountStore(Store& db) : db_(db) {}

  // Counts a call in the key's window of a minute (a window that is over starts again with
  // it): (the window's start, the calls in it).
  std::pair<int64_t, int64_t> TakeWindow(const std::string& key, int64_t now);
  // Counts a guess under `key` when one may run now and sets when the next may; false when
  // one may not run now.
  bool TakeGuess(const std::string& key, const GuessRule& rule, int64_t now);
  // When the next guess under `key` may run, when the key has guesses counted.
  std::optional<int64_t> NextGuessAt(const std::string& key);
  void ClearGuesses(const std::string& key);
  void RaiseDaily(const std::string& key, const std::string& day);
  int64_t Daily(const std::string& key, const std::string& day);
  // Drops the windows started at `windowsBefore` or earlier, the guesses last counted at
  // `guessesBefore` or earlier whose wait is over at `now`, and the daily counts of days
  // before `dayBefore`; the rows dropped.
  int64_t DropEnded(int64_t windowsBefore, int64_t guessesBefore, int64_t now, const std::string& dayBefore);
  // Drops every count whose key names the account.
  void DropOfAccount(const std::string& account);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
