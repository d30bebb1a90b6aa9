// The code list's own lock, shared by every opening of the code window: the unlock period,
// the phone that approved the last unlock and its presence, and the settings of the lock.
// Times are ticks of the program clock (Sys::TickMs). UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "main/phone/phone_approval.h"

namespace Pylonar::UI {

class OtpLock {
 public:
  // Settings keys. The auto-lock minutes are the store's otpRelockMinutes.
  static constexpr const char* LockKey = "otpLockList";      // default on
  static constexpr const char* TrustKey = "otpTrustPhone";   // default off
  static constexpr std::array<int32_t, 5> AutoLockChoices = {0, 5, 10, 30, 60};
  static constexpr int64_t TrustCheckMs = 30'000;
  static constexpr int64_t AwayAfterMs = 75'000;
  static constexpr int64_t LockAfterAwayMs = 30'000;
  static constexpr int64_t TrustLifeMs = 12LL * 3600 * 1000;
  static constexpr int32_t MinIdleMinutes = 5;
  static constexpr int64_t Never = std::numeric_limits<int64_t>::max();

  static bool Enabled();
  // Switching the lock on ends the unlock period.
  static void SetEnabled(bool on);
  static int32_t AutoLockMinutes();
  // Stores the choice and starts a period of that many minutes from now (none for 0).
  static void SetAutoLockMinutes(int32_t minutes);
  static bool TrustOn();
  // Stores the setting and forgets the trusted phone.
  static void SetTrustOn(bool on);

  // Whether opening the window now may show the list without asking.
  static bool InUnlockPeriod();
  // Called whenever the list is shown: starts a period unless one runs (so reopening inside
  // it does not extend it).
  static void StartPeriod();
  static void EndPeriod();

  // The trusted phone counts as present: trust on, a phone trusted, the app unlocked, and it
  // answered less than 75 s ago within 12 h of its approval. After 12 h the phone is forgotten.
  static bool PhoneTrusted();
  // Trusts the phone that approved an unlock and starts the 30 s presence checks over
  // `phones` (which must outlive the checks or be replaced by the next call).
  static void TrustPhone(const std::string& phoneId, Link::PhoneApproval* phones);
  static void ForgetPhone();
  static std::optional<std::string> TrustedPhone();

  // The checks of each tick while the list is shown; true when the list must lock now.
  // `inactiveSince` is Never while the window is active.
  static bool MustLock(int64_t inactiveSince);

  // Forgets all process-wide state (tests).
  static void Reset();
};

}  // namespace Pylonar::UI
