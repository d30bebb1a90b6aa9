// Whether the signed-in account may use the service's features, and the two reports of the
// RDP host's address protection (the country of a blocked address, blocked addresses for the
// account's other devices).
//
// CheckAccess keeps the service's answer in the account record (entry {owner, allowed, reason,
// checkedAt}); until a check has succeeded for the account, a failed check retries after
// 30 000 ms, doubling to 300 000 ms. The calls block; the retry runs on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/cloud/account/account.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

class AccessCheck {
 public:
  static constexpr const char* AccessPath = "/access";
  static constexpr const char* CountryPathPrefix = "/blocked/country/";
  static constexpr const char* ReportPath = "/blocked";
  static constexpr const char* AccessEntry = "access";
  static constexpr const char* AllowedMember = "allowed";
  static constexpr const char* ReasonMember = "reason";
  static constexpr const char* CheckedAtMember = "checkedAt";
  static constexpr const char* CountryMember = "country";
  // Members of a blocked-address report.
  static constexpr const char* DeviceNameMember = "deviceName";
  static constexpr const char* CountMember = "count";
  static constexpr const char* AddressMember = "address";
  static constexpr const char* LabelMember = "label";
  static constexpr const char* TimeMember = "at";
  static constexpr const char* DetailMember = "detail";
  static constexpr const char* NotObjectMessage = "the access answer is not a JSON object";
  static constexpr const char* NoAllowedMessage = "the access answer has no allowed value";
  static constexpr int64_t FirstRetryMs = 30'000;
  static constexpr int64_t LastRetryMs = 300'000;

  explicit AccessCheck(Account& account);
  ~AccessCheck();
  AccessCheck(const AccessCheck&) = delete;
  AccessCheck& operator=(const AccessCheck&) = delete;

  // Makes the check the account loop's Access step: a refusal ends the pass with Failed.
  void Install();

  void CheckAccess();
  // The stored answer of the signed-in account; none before the first successful check.
  std::optional<bool> AccessAllowed() const;
  std::string AccessReason() const;
  std::string AccessError() const;
  void SetAccessError(std::string text);
  int64_t RetryPeriod() const { return retryPeriod_.load(); }
  // Retries scheduled so far (for the tests, which move the clock once one is).
  uint64_t RetriesScheduled() const { return retriesScheduled_.load(); }

  std::string BlockedCountry(const std::string& address);
  bool TellBlocked(int32_t count, const std::string& address, const std::string& label, const std::string& country,
                   int64_t at, const std::string& detail);

  boost::signals2::signal<void()> AccessChanged;

 private:
  void ScheduleRetry();

  Account& account_;
  mutable std::mutex mu_;
  std::string error_;
  std::atomic<int64_t> retryPeriod_{0};
  std::atomic<int> retryScheduled_{0};
  std::atomic<uint64_t> retriesScheduled_{0};
  std::unique_ptr<Sys::Timer> retryTimer_;
  std::vector<std::thread> retries_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  boost::signals2::scoped_connection signedOut_;
};

}  // namespace Pylonar::Cloud
