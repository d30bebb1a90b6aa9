// What the shell's pages and questions read and ask of the cloud account: its state for the
// account overlay, the phone approval of an app unlock, the marketing choice and the merge
// question. Only the interface is declared here; the account itself comes with its own work.
//
// Calls that wait for the service take a callback, which may run on any thread; the caller
// moves the result to its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Pylonar::Cloud {

class CloudAccount {
 public:
  // The account's state kinds.
  enum class State { Unavailable, SignedOut, SigningIn, NoKey, TooManyDevices, Running, WaitingApproval, Failed, KeyPending };

  // Devices one account may hold.
  static constexpr int DeviceLimit = 5;

  virtual ~CloudAccount() = default;

  // --- State for the account overlay.
  virtual bool HasSession() = 0;
  virtual bool IsSignedIn() = 0;
  virtual State CurrentState() = 0;
  // A number that changes whenever the account takes a new state object (the check-again
  // button waits for it to move).
  virtual uint64_t StateSerial() = 0;
  // This device is the account's approved device.
  virtual bool DeviceApproved() = 0;
  // The set-up of this device is still pending: the account holds a saved account value and a
  // key step has not finished, though the state does not say so.
  virtual bool SetupPending() = 0;
  // The failure of the Failed state (empty when none) and whether it is only a warning.
  virtual std::string FailureText() = 0;
  virtual bool FailureIsWarning() = 0;
  virtual void Retry() = 0;
  virtual void CheckDevicesAgain() = 0;

  // --- The account's identifier (empty when none).
  virtual std::string AccountId() = 0;

  // --- Phone approval of an app unlock.
  struct PhoneAsk {
    bool sent = false;       // the request reached the service
    int devicesAsked = 0;    // phones that can approve
    bool refused = false;    // the service refused the request
    std::string requestId;   // empty: no identifier came back
  };
  struct PhoneAnswer {
    enum class Outcome { Approved, Denied, Expired, DeviceGone, Failed };
    Outcome outcome = Outcome::Failed;
    std::string deviceLabel;  // the device concerned, for Denied and DeviceGone
  };
  virtual void AskPhoneUnlock(std::function<void(PhoneAsk)> done) = 0;
  // Waits for the answer to `requestId`; `stop` is polled and ends the wait early (the answer is
  // then Failed and the caller drops it).
  virtual void WaitPhoneUnlock(const std::string& requestId, std::function<bool()> stop,
                               std::function<void(PhoneAnswer)> done) = 0;

  // --- Marketing consent.
  struct MarketingFlags {
    bool consent = false;
    bool known = false;  // the service already has the account's answer
  };
  // None when the service cannot say.
  virtual void Marketing(std::function<void(std::optional<MarketingFlags>)> done) = 0;
  // True when the service took the choice.
  virtual void SetMarketing(bool consent, std::function<void(bool)> done) = 0;

  // --- Merge of this PC's data into the account.
  struct MergeQuestion {
    std::string account;
    int hosts = 0;
    int codes = 0;
    bool aiKeys = false;
  };
  virtual std::optional<MergeQuestion> PendingMerge() = 0;
  virtual void DropPendingMerge() = 0;
  // true: merge this PC's data into the account; false: keep it on this PC only.
  virtual void ResolveMerge(bool merge) = 0;
};

}  // namespace Pylonar::Cloud
