// The wipe of the account's end-to-end data: the service runs a wipe request with a waiting
// period during which a device that still holds the key can cancel it. This is the device's
// side: the wipe information record made from the service's wipe object, the notices it gives,
// and asking, cancelling, refreshing, asking for support and joining again after the wait
// (docs/cloud.md, "Recovery codes and the wipe").
//
// The wipe object reaches AccountKeys from the status answers and the live hub
// (AccountKeys::SetWipeInfo); KeyWipe follows it through AccountKeys::WipeChanged and keeps the
// record. The calls block; a text result is null on success, else a translated text.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/keys/account_keys.h"

namespace Pylonar::Cloud {

struct E2eWipeInfo {
  std::string DeviceId;           // the requesting device; empty when none
  bool AskedHere = false;         // DeviceId is this device
  bool Running = false;
  int64_t FirstTime = 0;
  int64_t Deadline = 0;           // Unix ms
  int64_t NoticeUntil = 0;        // Unix ms: the second notice only before it
  std::string DeviceName;
  std::optional<std::string> SupportLink;
  bool SupportPresent = false;
  std::string Way;
  bool Flag = false;
  std::string Text;
  int32_t Count = 3;
  int64_t SecondTime = 0;
  bool Closed = false;
  bool Variant = false;
  bool operator==(const E2eWipeInfo&) const = default;
};

class KeyWipe {
 public:
  using Json = nlohmann::json;

  static constexpr const char* WipePath = "/e2e/wipe";
  static constexpr const char* JoinPath = "/e2e/join";
  // Members of the wipe object.
  static constexpr const char* DeviceMember = "deviceId";
  static constexpr const char* RunningMember = "running";
  static constexpr const char* FirstTimeMember = "askedAt";
  static constexpr const char* DeadlineMember = "deadline";
  static constexpr const char* NoticeUntilMember = "noticeUntil";
  static constexpr const char* NameMember = "deviceName";
  static constexpr const char* SupportMember = "support";
  static constexpr const char* LinkMember = "link";
  static constexpr const char* WayMember = "way";
  static constexpr const char* FlagMember = "flag";
  static constexpr const char* TextMember = "text";
  static constexpr const char* CountMember = "count";
  static constexpr const char* SecondTimeMember = "shownAt";
  static constexpr const char* ClosedMember = "closed";
  static constexpr const char* VariantMember = "variant";
  // Members of the requests and answers.
  static constexpr const char* AskMember = "ask";
  static constexpr const char* RetryAtMember = "retryAt";
  static constexpr const char* NoticeKind = "cloud-wipe";
  static constexpr int64_t RefreshEveryMs = 300'000;

  KeyWipe(Account& account, AccountKeys& keys);
  ~KeyWipe();
  KeyWipe(const KeyWipe&) = delete;
  KeyWipe& operator=(const KeyWipe&) = delete;

  // The record of a wipe object; none for a missing object, and for one without a requesting
  // device that is not closed.
  static std::optional<E2eWipeInfo> Build(const Json& wipe, const std::string& thisDevice);
  std::optional<E2eWipeInfo> Info() const;
  // Passes the object on to AccountKeys (which raises WipeChanged, and so updates the record).
  void SetWipeInfo(const Json& wipe);

  std::optional<std::string> E2eWipeAsk(bool withFlag);
  std::optional<std::string> E2eWipeCancel();
  void E2eWipeRefresh();
  // (support link or null, error text or null).
  std::pair<std::optional<std::string>, std::optional<std::string>> E2eWipeSupport();
  std::optional<std::string> E2eJoin();

  // Raised when the record changed (after its notices were posted).
  boost::signals2::signal<void()> WipeChanged;

  static std::string LocalText(int64_t unixMs);

 private:
  void Follow();
  void PostNotices(const E2eWipeInfo& info);
  static std::string FailedText(int status);
  static Json WipeOf(const std::string& answer);

  Account& account_;
  AccountKeys& keys_;
  mutable std::mutex mu_;
  std::optional<E2eWipeInfo> info_;
  std::atomic<int64_t> lastRefresh_{INT64_MIN / 2};
  boost::signals2::scoped_connection follow_;
};

}  // namespace Pylonar::Cloud
