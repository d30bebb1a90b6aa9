/*
 * Counts land in an in-memory day table and in the account record together, then travel to the
 * service in two hops. A timer expiry only sets a flag under the worker lock, and the worker
 * thread wakes on it and does the sending. A flush takes the whole table out, posts it day by day
 * without the usage lock, and adds back the days that failed. Functions ending in Locked expect
 * the caller to hold the usage lock.
 */
#include "main/cloud/services/usage_counts.h"
#include "platform/json_fields.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/cloud/account/account.h"
#include "main/cloud/cloud_sync.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;

// The first `limit` characters of UTF-8 text (a character is never cut in two).
std::string FirstChars(const std::string& text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the top bits 10, so each byte without them starts a character.
    // The cut falls just before the start of character limit + 1: with a limit of 40, a kind of
    // two three-byte characters, the separator and 60 x keep 2 + 1 + 37 characters, which is 44
    // bytes.
    bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && chars++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

// The counter handed out holds this, so that a viewer's call that races the counter's end
// finds it gone instead of a destroyed object.
struct UsageCounts::Hook {
  // Held for the whole of a count, so the destructor waits here for one under way before it clears
  // the owner.
  std::mutex mu;
  UsageCounts* owner = nullptr;
};

UsageCounts::UsageCounts(Account* account) : account_(account), hook_(std::make_shared<Hook>()) {
  hook_->owner = this;
  worker_ = std::thread([this] { RunWorker(); });
}

UsageCounts::~UsageCounts() {
  stateConnection_.disconnect();
  {
    // A count arms the timer, so the counter handed out is cut off before the timer is dropped.
    std::lock_guard lock(hook_->mu);
    hook_->owner = nullptr;
  }
  {
    std::lock_guard lock(timerMu_);
    timer_.reset();
  }
  {
    std::lock_guard lock(workerMu_);
    stopping_ = true;
  }
  workerCv_.notify_all();
  // Waits out a flush under way. A flush that is wanted but not begun is skipped; its counts stay
  // in the account record for the next start.
  worker_.join();
}

UsageCounts::Counter UsageCounts::Counts() {
  return [hook = hook_](const std::string& kind, bool success, int64_t ms, const std::string& way,
                        const std::string& failure) {
    std::lock_guard lock(hook->mu);
    if (hook->owner) hook->owner->CountUse(kind, success, ms, way, failure);
  };
}

void UsageCounts::Install() {
  stateConnection_ = account_->StateChanged.connect([this](const AccountState& state) {
    if (state.kind == AccountState::Kind::Running) FlushIfPending();
  });
}

std::string UsageCounts::DayKey(int64_t unixMs) {
  // The shift comes before the UTC conversion, so the PC's own time zone plays no part.
  std::time_t seconds = static_cast<std::time_t>((unixMs + DayShiftMs) / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

bool UsageCounts::HasMarker() {
  std::error_code error;
  if (std::filesystem::exists(Sys::ProgramDir() / MarkerFile, error)) return true;
  // The kernel gives the arguments here separated by NUL bytes. Matching the prefix without regard
  // to case accepts --Tester=1 as well.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::string_view prefix = MarkerArgument;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string_view argument(all.data() + start, end - start);
    if (argument.size() >= prefix.size() && Sys::AsciiIEquals(argument.substr(0, prefix.size()), prefix)) return true;
    start = end + 1;
  }
  return false;
}

void UsageCounts::LoadLocked(const std::string& accountId) {
  if (loaded_ && owner_ == accountId) return;
  // Set before the record is read, so an entry that is missing or belongs to another account
  // leaves an empty table and is not looked up again for this account.
  loaded_ = true;
  owner_ = accountId;
  table_.clear();
  Json record = account_->Record().RecordCopy();
  auto entry = record.find(UsageEntry);
  if (entry == record.end() || !entry->is_object() || Base::JsonFields::Text(*entry, AccountRecord::OwnerMember) != accountId) return;
  auto days = entry->find(DaysMember);
  if (days == entry->end() || !days->is_object()) return;
  // The oldest day itself is kept: on 2026-01-31 the limit is 2026-01-01, and 2025-12-31 is
  // dropped.
  const std::string oldest = DayKey(Sys::UnixMs() - int64_t{KeepDays} * 86'400'000);
  for (const auto& [day, counters] : days->items()) {
    if (day < oldest || !counters.is_object()) continue;
    std::map<std::string, int64_t> counts;
    for (const auto& [name, count] : counters.items()) {
      if (count.is_number_integer()) counts[name] = count.get<int64_t>();
    }
    // Days without a usable counter are left out, so an empty table means that there is nothing to
    // send.
    if (!counts.empty()) table_[day] = std::move(counts);
  }
}

void UsageCounts::SaveUsageLocked() {
  account_->Record().EditRecord([&](Json& record) {
    if (table_.empty()) {
      record.erase(UsageEntry);
      return;
    }
    Json days = Json::object();
    for (const auto& [day, counts] : table_) days[day] = counts;
    record[UsageEntry] = Json{{AccountRecord::OwnerMember, owner_}, {DaysMember, days}};
  });
  account_->Record().SaveAccount();
}

void UsageCounts::CountUse(const std::string& kind, bool success, int64_t ms, const std::string& way,
                           const std::string& failure) {
  std::string accountId = account_->Record().AccountId();
  if (accountId.empty()) return;
  {
    std::lock_guard lock(usageMu_);
    LoadLocked(accountId);
    auto& day = table_[DayKey(Sys::UnixMs())];
    day[TotalCounter] += 1;
    if (success) {
      day[OkCounter] += 1;
      // Only successes add their time, so this total belongs with the ok counter and not with all
      // uses.
      day[DurationCounter] += ms;
    } else {
      day[FailedCounter] += 1;
    }
    if (!way.empty()) day[WayPrefix + way] += 1;
    if (!kind.empty()) day[KindPrefix + kind] += 1;
    if (!success && !failure.empty()) {
      day[WhyPrefix + failure] += 1;
      day[KindWhyPrefix + FirstChars(kind + KindWhySeparator + failure, KindWhyLimit)] += 1;
    }
    SaveUsageLocked();
  }
  // Each use replaces the pending expiry, so the minute runs from the last one. This also brings a
  // waiting retry forward.
  ScheduleFlush(AfterUseMs);
}

void UsageCounts::ScheduleFlush(int64_t delayMs) {
  std::unique_ptr<Sys::Timer> replaced;
  {
    std::lock_guard lock(timerMu_);
    replaced = std::move(timer_);
    timer_ = Sys::GetClock().Schedule(delayMs, 0, [this] {
      {
        std::lock_guard wanted(workerMu_);
        flushWanted_ = true;
      }
      workerCv_.notify_all();
    });
  }
  // The replaced expiry is cancelled outside the lock (its callback may be running).
  replaced.reset();
}

void UsageCounts::FlushIfPending() {
  bool waiting;
  {
    std::lock_guard lock(usageMu_);
    std::string accountId = account_->Record().AccountId();
    // Loading first lets counts left in the record by an earlier run go out too.
    if (!accountId.empty()) LoadLocked(accountId);
    waiting = !accountId.empty() && !table_.empty();
  }
  if (waiting) ScheduleFlush(AfterRunningMs);
}

UsageCounts::DayTable UsageCounts::Table() {
  std::lock_guard lock(usageMu_);
  std::string accountId = account_->Record().AccountId();
  if (!accountId.empty()) LoadLocked(accountId);
  return table_;
}

void UsageCounts::RunWorker() {
  std::unique_lock lock(workerMu_);
  while (true) {
    // The lock is free during a flush, so an expiry in that time sets the flag and the next check
    // sees it without waiting. Several expiries before a check make one flush.
    workerCv_.wait(lock, [this] { return flushWanted_ || stopping_; });
    if (stopping_) return;
    flushWanted_ = false;
    lock.unlock();
    FlushCounts();
    lock.lock();
  }
}

void UsageCounts::FlushCounts() {
  // Counts the flush as ended on every way out, the early returns included.
  struct Done {
    std::atomic<uint64_t>& count;
    ~Done() { ++count; }
  } done{flushesDone_};

  DayTable sending;
  std::string owner;
  {
    std::lock_guard lock(usageMu_);
    std::string accountId = account_->Record().AccountId();
    if (accountId.empty() || flushing_) return;
    LoadLocked(accountId);
    if (table_.empty()) return;
    sending.swap(table_);
    owner = owner_;
    // The table is empty now, so this removes the saved entry before anything is sent. A crash
    // during sending loses these counts but cannot send them twice.
    SaveUsageLocked();
    flushing_ = true;
  }

  const std::string region = Sys::AsciiUpper(DeviceRegistration::RegionCode());
  bool marker = HasMarker();
  DayTable failed;
  for (const auto& [day, counts] : sending) {
    Json report{{DayKeyMember, day}, {CountsMember, counts}, {RegionMember, region}};
    if (marker) report[MarkerMember] = 1;
    // Caught per day, so one failed report does not hold back the other days.
    try {
      account_->Api().Hub("POST", UsagePath, &report);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: usage report failed: ") + e.what());
      failed[day] = counts;
    }
  }

  {
    std::lock_guard lock(usageMu_);
    flushing_ = false;
    // Counts of an account that signed out meanwhile are not merged into another's table.
    if (failed.empty() || owner_ != owner) return;
    for (const auto& [day, counts] : failed) {
      // Added, not assigned, since uses may have been counted meanwhile: 2 failed uses and 1 new
      // one make 3.
      for (const auto& [name, count] : counts) table_[day][name] += count;
    }
    SaveUsageLocked();
  }
  ScheduleFlush(RetryMs);
}

}  // namespace Pylonar::Cloud
