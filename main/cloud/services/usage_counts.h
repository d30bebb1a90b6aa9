// The signed-in account's per-day usage counters: the RDP, SSH and VNC views count each
// connection (CountUse), the counters live in the account record so that they survive a
// restart, and FlushCounts sends them to the service, one report per day, a quiet minute after
// the last use or shortly after a sync pass. A day whose report fails comes back into the
// table and is sent again later; counts are sent at most once otherwise.
//
// Days are dates in UTC+9 written yyyy-MM-dd, so that they sort by date as text; days older
// than 30 days are dropped when the table is loaded. The table is kept for the account it was
// counted for: a table of another account reads as empty. Counter names carry fixed names of
// the session kind, the way and the failure only, never a host.
//
// Every member may be called from any thread. The usage lock guards the table and the
// flush-running flag and is never held while a report is sent; flushes run on a worker thread
// of their own, never on the clock's timer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/signals2/connection.hpp>

namespace Pylonar::Sys {
class Timer;
}

namespace Pylonar::Cloud {

class Account;

class UsageCounts {
 public:
  // The account record's entry: {"owner": account id, "days": {day: {counter: count}}}.
  static constexpr const char* UsageEntry = "usage";
  static constexpr const char* DaysMember = "days";
  static constexpr const char* UsagePath = "/usage";
  // Members of a report.
  static constexpr const char* DayKeyMember = "day";
  static constexpr const char* CountsMember = "counts";
  static constexpr const char* RegionMember = "region";
  static constexpr const char* MarkerMember = "tester";
  // Counter names.
  static constexpr const char* TotalCounter = "uses";
  static constexpr const char* OkCounter = "ok";
  static constexpr const char* FailedCounter = "failed";
  static constexpr const char* DurationCounter = "ms";
  static constexpr const char* WayPrefix = "way:";
  static constexpr const char* KindPrefix = "kind:";
  static constexpr const char* WhyPrefix = "why:";
  static constexpr const char* KindWhyPrefix = "kind-why:";
  static constexpr const char* KindWhySeparator = "/";
  static constexpr size_t KindWhyLimit = 40;  // characters after the prefix
  // A file beside the program or an argument that marks a test installation.
  static constexpr const char* MarkerFile = "pylonar.tester";
  static constexpr const char* MarkerArgument = "--tester";

  static constexpr int64_t AfterUseMs = 60'000;
  static constexpr int64_t AfterRunningMs = 20'000;
  static constexpr int64_t RetryMs = 300'000;
  static constexpr int KeepDays = 30;
  static constexpr int64_t DayShiftMs = 9 * 3'600'000;

  using DayTable = std::map<std::string, std::map<std::string, int64_t>>;

  explicit UsageCounts(Account* account);
  ~UsageCounts();
  UsageCounts(const UsageCounts&) = delete;
  UsageCounts& operator=(const UsageCounts&) = delete;

  // Arms the flush whenever the account turns Running with counts waiting. Undone by the
  // destructor.
  void Install();
  // What the account hands its users to count with (CloudSync::CountUse): counts here while
  // this lives, nothing after.
  using Counter = std::function<void(const std::string& kind, bool success, int64_t ms, const std::string& way,
                                     const std::string& failure)>;
  Counter Counts();

  // One use of a connection: its kind, success, the milliseconds it took, the fixed name of
  // the way it went and, on failure, the fixed name of why. Nothing without an account id.
  void CountUse(const std::string& kind, bool success, int64_t ms, const std::string& way, const std::string& failure);
  // Sends every day of the table; never fails.
  void FlushCounts();
  // Arms the flush timer (replacing a pending expiry).
  void ScheduleFlush(int64_t delayMs);
  // Arms the flush timer for AfterRunningMs when counts wait.
  void FlushIfPending();

  DayTable Table();
  // Flushes that have ended so far.
  uint64_t FlushesDone() const { return flushesDone_.load(); }

  static std::string DayKey(int64_t unixMs);
  static bool HasMarker();

 private:
  // Loads the table of the signed-in account when it is not the one held.
  void LoadLocked(const std::string& accountId);
  void SaveUsageLocked();
  void RunWorker();

  Account* account_;

  std::mutex usageMu_;
  bool loaded_ = false;
  std::string owner_;
  DayTable table_;
  bool flushing_ = false;

  std::mutex timerMu_;
  std::unique_ptr<Sys::Timer> timer_;

  std::mutex workerMu_;
  std::condition_variable workerCv_;
  bool flushWanted_ = false, stopping_ = false;
  std::atomic<uint64_t> flushesDone_{0};

  struct Hook;
  std::shared_ptr<Hook> hook_;
  boost::signals2::scoped_connection stateConnection_;
  std::thread worker_;  // last: it starts once everything else is made
};

}  // namespace Pylonar::Cloud
