// The counts the service limits callers by, as the store keeps them: the rate-limit windows
// every instance on the database shares and the daily counts of what callers make or miss
// (the sign-in's counts of wrong passwords are kept in memory, signin_limits.h).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

class CountStore {
 public:
  // The rate windows the table holds at most: a new key when it is full takes the place of
  // windows that ended, else of the oldest windows under their limit (EvictedAtOnce of them
  // at a time), else shares one of OverflowWindows windows (by a hash of the key), which a
  // flood of new keys soon fills but which holds no one's own window.
  static constexpr size_t MaxWindows = 50000, OverflowWindows = 64, EvictedAtOnce = 500;

  explicit CountStore(Store& db) : db_(db) {}

  // Counts a call in the key's window of a minute (a window that is over starts again with
  // it): (the window's start, the calls in it). `limit`: the calls a window takes (a window
  // with fewer is under its limit and may make room for a new key).
  std::pair<int64_t, int64_t> TakeWindow(const std::string& key, int64_t now, int64_t limit);
  void RaiseDaily(const std::string& key, const std::string& day);
  int64_t Daily(const std::string& key, const std::string& day);
  // Drops the windows started at `windowsBefore` or earlier and the daily counts of days before
  // `dayBefore`; the rows dropped.
  int64_t DropEnded(int64_t windowsBefore, const std::string& dayBefore);
  // Drops every count whose key names the account.
  void DropOfAccount(const std::string& account);

 private:
  // Whether the windows' table has room for one more, counted again at most each second or
  // when this instance's new windows since may have filled it (and room made when it is
  // full); the new windows this instance made since are counted here.
  bool RoomForWindow(int64_t now, int64_t limit);
  Store& db_;
  std::mutex windowsMu_;
  int64_t windowsCounted_ = -1, windowsCountedAt_ = 0, windowsAdded_ = 0;
};

}  // namespace Pylonar::CloudService
