// The batched prefetch into the account's GET answer cache: one request to the service fills
// the answers of the change feeds, the access check, the device list and the link secret that
// are older than PrefetchFreshMs. One prefetch runs at a time (another waits PrefetchGateMs,
// then gives up); a service without prefetch pauses it for an hour, a refusal for ten minutes
// (unless the refusal asks to keep trying). Failures are logged, never thrown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Pylonar::Cloud {

class Account;

class SyncPrefetch {
 public:
  static constexpr int64_t PrefetchGateMs = 50'000;
  static constexpr int64_t PrefetchFreshMs = 10'000;
  static constexpr int64_t BackOff404Ms = 3'600'000;
  static constexpr int64_t BackOff403Ms = 600'000;
  static constexpr const char* PrefetchPrefix = "/prefetch?keys=";
  static constexpr const char* PrefetchKeySeparator = ",";
  static constexpr const char* PrefetchDocsPart = "&docs=";
  static constexpr const char* PrefetchOtpPart = "&otp=";
  static constexpr const char* StatusMember = "status";
  static constexpr const char* BodyMember = "body";
  static constexpr const char* KeepTrying403Member = "retry";
  static constexpr const char* AccessPath = "/access";
  static constexpr const char* LinkSecretPath = "/devices/link";

  // `codesSynced`: whether the one-time codes have a feed of their own to prefetch.
  SyncPrefetch(Account& account, std::function<bool()> codesSynced)
      : account_(account), codesSynced_(std::move(codesSynced)) {}

  void Prefetch(bool accountReads, bool deviceReads, bool changeFeeds);

 private:
  void PrefetchNow(bool accountReads, bool deviceReads, bool changeFeeds);

  Account& account_;
  std::function<bool()> codesSynced_;
  std::timed_mutex gate_;
  std::atomic<int64_t> backOff_{0};
};

}  // namespace Pylonar::Cloud
