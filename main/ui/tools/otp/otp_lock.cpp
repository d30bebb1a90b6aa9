/*
 * Decides when the code list may open without asking and when a shown list must lock again. All of
 * it rests on one process-wide state: the end of the unlock period, and the trusted phone with the
 * time of its last answer. TrustPhone starts a timer whose checks renew that time, and MustLock
 * weighs the phone's presence against the window's idle time.
 */
#include "main/ui/tools/otp/otp_lock.h"

#include <algorithm>
#include <memory>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/security/pin_lock.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {

struct State {
  int64_t unlockUntil = 0;
  std::optional<std::string> trustedPhone;
  int64_t trustedAt = 0, lastSeen = 0, awaySince = OtpLock::Never;
  std::unique_ptr<UiTimer> trustTimer;
  bool pinging = false;
  Link::PhoneApproval* phones = nullptr;
  // Running checks hold a weak pointer to this, so replacing it expires them all.
  std::shared_ptr<int> generation = std::make_shared<int>(0);
};

State& S() {
  static State* s = new State;  // outlives every window; never destroyed at exit
  return *s;
}

// Asks the trusted phone for a sign of life, one question at a time. A phone that is unlinked or
// no longer among the peers is not asked, so lastSeen ages until the phone counts as away.
void CheckTrusted() {
  State& s = S();
  if (!s.trustedPhone || !OtpLock::TrustOn()) {
    s.trustTimer.reset();
    return;
  }
  if (s.pinging || !s.phones) return;
  std::string id = *s.trustedPhone;
  bool found = false;
  for (const auto& p : s.phones->Peers()) found |= p.Id == id;
  if (!found || !s.phones->IsLinked(id)) return;
  s.pinging = true;
  std::weak_ptr<int> gen = s.generation;
  s.phones->Answers(id, [gen, id](bool answered) {
    if (gen.expired()) return;
    State& st = S();
    st.pinging = false;
    // The id is compared again because TrustPhone can switch phones without starting a new
    // generation.
    if (answered && st.trustedPhone == id) st.lastSeen = Sys::TickMs();
  });
}

}  // namespace

bool OtpLock::Enabled() { return Base::Prefs::GetBool(LockKey, true); }

void OtpLock::SetEnabled(bool on) {
  Base::Prefs::SetBool(LockKey, on);
  if (on) EndPeriod();
}

// Out-of-range stored values are pulled in: 5000 counts as 1440 minutes, -3 as 0.
int32_t OtpLock::AutoLockMinutes() { return std::clamp(Base::Prefs::OtpRelockMinutes(), 0, 24 * 60); }

void OtpLock::SetAutoLockMinutes(int32_t minutes) {
  Base::Prefs::SetOtpRelockMinutes(minutes);
  S().unlockUntil = minutes > 0 ? Sys::TickMs() + int64_t(minutes) * 60'000 : 0;
}

bool OtpLock::TrustOn() { return Base::Prefs::GetBool(TrustKey, false); }

void OtpLock::SetTrustOn(bool on) {
  Base::Prefs::SetBool(TrustKey, on);
  ForgetPhone();
}

bool OtpLock::InUnlockPeriod() { return Sys::TickMs() < S().unlockUntil; }

void OtpLock::StartPeriod() {
  int64_t now = Sys::TickMs();
  if (now < S().unlockUntil) return;
  int32_t m = AutoLockMinutes();
  // With 10 minutes, a start at tick 1'000'000 ends the period at 1'600'000, and a call at
  // 1'300'000 changes nothing.
  S().unlockUntil = m > 0 ? now + int64_t(m) * 60'000 : 0;
}

void OtpLock::EndPeriod() { S().unlockUntil = 0; }

bool OtpLock::PhoneTrusted() {
  State& s = S();
  if (!TrustOn() || !s.trustedPhone || Security::AppLock::Locked()) return false;
  int64_t now = Sys::TickMs();
  // With a check every 30 s, one missed answer is tolerated: last heard at 0 s, silent at 30 s and
  // answering at 60 s stays present. Silent at both, the phone is away from 75 s on.
  if (now - s.trustedAt <= TrustLifeMs) return now - s.lastSeen < AwayAfterMs;
  Base::App::Log("Code list: the phone trust ended after 12 hours");
  ForgetPhone();
  return false;
}

void OtpLock::TrustPhone(const std::string& phoneId, Link::PhoneApproval* phones) {
  State& s = S();
  s.trustedPhone = phoneId;
  // The approval counts as the first answer, so the phone is present before the first check.
  s.trustedAt = s.lastSeen = Sys::TickMs();
  s.awaySince = Never;
  s.phones = phones;
  if (!s.trustTimer) {
    s.trustTimer = std::make_unique<UiTimer>();
    s.trustTimer->Start(TrustCheckMs, TrustCheckMs, CheckTrusted);
  }
}

void OtpLock::ForgetPhone() {
  State& s = S();
  s.trustedPhone.reset();
  s.awaySince = Never;
  s.pinging = false;
  s.generation = std::make_shared<int>(0);  // answers of running checks are dropped
}

std::optional<std::string> OtpLock::TrustedPhone() { return S().trustedPhone; }


bool OtpLock::MustLock(int64_t inactiveSince) {
  if (!Enabled()) return false;
  State& s = S();
  int64_t now = Sys::TickMs();
  bool present = false;
  if (TrustOn() && s.trustedPhone) {
    if (PhoneTrusted()) {
      s.awaySince = Never;
      present = true;
    } else if (s.awaySince == Never) {
      // The first tick that finds the phone away only starts the 30 s grace, so the list locks
      // about 105 s after the last answer.
      s.awaySince = now;
    } else if (now - s.awaySince >= LockAfterAwayMs) {
      Base::App::Log("Code list: the trusted phone stopped answering; locked");
      ForgetPhone();
      EndPeriod();
      return true;
    }
  }
  // A present phone suspends the idle lock. Otherwise the limit is at least 5 minutes: a setting
  // of 0 or 3 locks after more than 300'000 ms, a setting of 30 after more than 1'800'000.
  if (!present && inactiveSince != Never &&
      now - inactiveSince > int64_t(std::max(MinIdleMinutes, AutoLockMinutes())) * 60'000) {
    EndPeriod();
    return true;
  }
  return false;
}

void OtpLock::Reset() {
  State& s = S();
  s.unlockUntil = 0;
  ForgetPhone();
  s.trustTimer.reset();
  s.phones = nullptr;
}

}  // namespace Pylonar::UI
