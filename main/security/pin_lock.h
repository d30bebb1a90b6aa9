// The app PIN lock: the person may protect the running program with a numeric PIN. While it
// is locked the main window shows its lock screen, and windows that show secrets ask for the
// PIN again. This is the model only: the PIN record, the lock state, the counting of wrong PINs
// with growing lock-outs, and the change event.
//
// Everything that must outlive the process is in the settings store: the PIN record, the
// auto-lock setting, the locked flag, the end of the current lock-out, the number of wrong
// PINs and the number of lock-outs since the last right PIN (so a restart neither unlocks the
// program nor shortens the next lock-out).
//
// PIN record: "<iterations>:<Base64 salt (16 bytes)>:<Base64 key (32 bytes)>", the key being
// PBKDF2-HMAC-SHA256 of the PIN's UTF-8 bytes. A record whose iteration count lies outside
// [MinIterations, MaxIterations] is refused like a damaged one: a small count is too weak, a
// huge one would freeze the program on every try.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Security {

class AppLock {
 public:
  // Settings keys.
  static constexpr const char* PinKey = "appLockPin";
  static constexpr const char* AutoLockKey = "appLockAuto";
  static constexpr const char* LockedKey = "appLocked";
  static constexpr const char* LockoutEndKey = "appLockOutUntil";
  static constexpr const char* FailuresKey = "appLockFailures";
  static constexpr const char* LockoutsKey = "appLockOuts";
  // The auto-lock setting's value that means never.
  static constexpr const char* AutoLockNever = "never";
  // The auto-lock setting's value that locks the app when its main window is hidden.
  static constexpr const char* LockOnHide = "hide";

  static constexpr int32_t Iterations = 100000;
  static constexpr int32_t MinIterations = 100000;
  static constexpr int32_t MaxIterations = 1000000;
  static constexpr size_t SaltBytes = 16;
  static constexpr size_t KeyBytes = 32;
  static constexpr int32_t MaxFailures = 5;
  static constexpr int64_t FirstLockoutMs = 30000;
  // Lock-outs double up to 2^6 times the first one (1920 s).
  static constexpr int32_t MaxDoublings = 6;

  // Raised on the thread that changed the state, after the state and settings are written.
  static inline boost::signals2::signal<void()> Changed;
  // Raised on the thread that set or removed the PIN, after it is stored.
  static inline boost::signals2::signal<void()> PinChanged;

  static bool Locked() { return locked_.load(); }
  // Lock-outs since the last right PIN (stored).
  static int32_t LockoutCount();

  static bool IsSet();
  static bool AutoLockOn();
  // A PIN is set and the auto-lock setting says to lock when the main window is hidden.
  static bool LocksOnHide();
  // The auto-lock minutes times 60000 when they parse as a whole number above 0; else 0.
  static int64_t AutoLockMs();
  // 4 to 8 ASCII digits.
  static bool IsValidPin(std::string_view pin);
  // The empty text removes the PIN; any other text stores a new record with a fresh salt.
  static void SetPin(std::string_view pin);
  // Whether `pin` matches the stored record; a damaged record matches nothing.
  static bool Verify(std::string_view pin);

  static void Lock();
  static bool Unlock(std::string_view pin);
  // Checks the PIN for a window that asks again, without changing the lock state.
  static bool TryUnlock(std::string_view pin);
  // Unlocks after another proof of presence; `reason` goes to the app log.
  static void UnlockBy(std::string_view reason);
  static void RegisterFailure();
  static int64_t LockoutRemainingMs();
  static int32_t AttemptsLeft();
  // Called once by the main window when it is built: a program that quit while locked starts
  // locked again (when a PIN is still set).
  static void RestoreAtStart();

  // Builds a record for `pin` with the given salt and count (the stored form).
  static std::string MakeRecord(std::string_view pin, std::string_view salt, int32_t iterations);

 private:
  static inline std::atomic<bool> locked_{false};
};

}  // namespace Pylonar::Security
