// The wake-up of the account loop after local changes: each change (a saved host, a rule, a
// macro, a code) starts a quiet wait of PushQuietMs that a later change starts again, so that
// a burst of edits runs one pass; the pass runs only while the account runs or failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Pylonar::Sys {
class Timer;
}

namespace Pylonar::Cloud {

class Account;

class SyncSoon {
 public:
  static constexpr int64_t PushQuietMs = 1'500;

  explicit SyncSoon(Account& account);
  // Cancels the wait that runs.
  ~SyncSoon();
  SyncSoon(const SyncSoon&) = delete;
  SyncSoon& operator=(const SyncSoon&) = delete;

  // A local change: the loop wakes once the changes have been quiet for PushQuietMs.
  void Changed();

 private:
  Account& account_;
  std::atomic<int64_t> stamp_{0};
  std::mutex mu_;
  std::unique_ptr<Sys::Timer> timer_;
};

}  // namespace Pylonar::Cloud
