// The cloud account: its configuration and state, and the parts the account's flows (sign-in,
// devices, keys, sync, hub) build on: the account record, the ID token, the request layer to
// the service's API and the identity provider, the GET answer cache, the server clock, the
// person's activity, the account loop (docs/cloud.md gives its pass order), the device list
// and this PC's registration.
//
// Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account_activity.h"
#include "main/cloud/account/account_api.h"
#include "main/cloud/account/account_devices.h"
#include "main/cloud/account/account_loop.h"
#include "main/cloud/account/account_record.h"
#include "main/cloud/account/account_register.h"
#include "main/cloud/account/answer_cache.h"
#include "main/cloud/account/comparison_pace.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/id_token.h"
#include "main/cloud/account/server_clock.h"
#include "main/cloud/cloud_account.h"
#include "main/cloud/cloud_device.h"

namespace Pylonar::Hosts {
class Vault;
class ForwardStore;
}  // namespace Pylonar::Hosts

namespace Pylonar::Cloud {

// The account state record: one kind at a time, with the fields of that kind.
struct AccountState {
  using Kind = CloudAccount::State;
  Kind kind = Kind::SignedOut;
  bool otherText = false;    // NoKey: which of its two texts
  int32_t limit = 0;         // TooManyDevices: the account's device limit
  int64_t lastSync = 0;      // Running: Unix ms
  std::string account;       // WaitingApproval, Failed, KeyPending
  std::string device;        // WaitingApproval
  int64_t deadline = 0;      // WaitingApproval: Unix ms, 0 = none
  bool offline = false;      // WaitingApproval
  nlohmann::json reason;     // Failed (empty from the sign-in)
  std::string message;       // Failed
  bool untranslated = false;  // Failed: the message is shown as it is

  static AccountState Of(Kind kind) {
    AccountState s;
    s.kind = kind;
    return s;
  }
  AccountState WithOffline(bool value) const {
    AccountState s = *this;
    s.offline = value;
    return s;
  }
  static const char* KindName(Kind kind);
};

class Account {
 public:
  // Unset `inputIdleMs`: the X session's idle time.
  Account(Hosts::Vault* vault, Hosts::ForwardStore* forwards, AccountActivity::InputIdle inputIdleMs = {});
  // Stops the loop first: its steps use every part.
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // --- Configuration (the identity pair read once, at construction). An own service's
  // address alone configures the account (Endpoints::OwnService).
  bool IsConfigured() const { return Endpoints::OwnService() || (!config_.first.empty() && !config_.second.empty()); }
  const std::pair<std::string, std::string>& Config() const { return config_; }

  // --- State. Unavailable and SignedOut follow the configuration as it is now.
  AccountState CurrentState() const;
  // Replaces the state, logs its kind and raises StateChanged on the calling thread.
  void SetState(AccountState state);
  boost::signals2::signal<void(const AccountState&)> StateChanged;

  // Stops the loop; forgets the held ID token and the pairing approval value; removes the
  // signed-in account's entries from the record (the key too unless `keepKey`), saves it and
  // sets SignedOut (Unavailable when the cloud is not configured).
  void SignOut(bool keepKey, bool tellOthers);

  // False for CallHeldException; true for HTTP, socket, cancellation and I/O failures; else
  // the answer for the nested failure.
  static bool IsNetworkError(std::exception_ptr error);
  // What a pass that threw `error` leaves the state at: a failure to reach the service becomes
  // Failed with its words (ServiceProblem) while the state said the sync runs or a sign-in
  // goes on; anything else leaves the state alone.
  void ShowPassFailure(std::exception_ptr error);

  // --- The parts.
  AccountRecord& Record() { return record_; }
  const AccountRecord& Record() const { return record_; }
  IdToken& Tokens() { return tokens_; }
  AnswerCache& Cache() { return cache_; }
  ServerOffset& Clock() { return offset_; }
  const ServerOffset& Clock() const { return offset_; }
  AccountActivity& Activity() { return activity_; }
  const AccountActivity& Activity() const { return activity_; }
  AccountApi& Api() { return api_; }
  DeviceList& Devices() { return devices_; }
  const DeviceList& Devices() const { return devices_; }
  DeviceRegistration& Registration() { return registration_; }
  ComparisonPace& Pace() { return pace_; }
  AccountLoop& Loop() { return loop_; }

 private:
  std::pair<std::string, std::string> config_;
  mutable std::mutex stateMu_;
  AccountState state_;

  AccountRecord record_;
  IdToken tokens_;
  AnswerCache cache_;
  ServerOffset offset_;
  AccountActivity activity_;
  AccountApi api_;
  DeviceList devices_;
  DeviceRegistration registration_;
  ComparisonPace pace_;
  // Last, so that it stops (and joins its threads) before any part its steps use ends.
  AccountLoop loop_;
};

}  // namespace Pylonar::Cloud
