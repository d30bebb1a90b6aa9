#include "main/security/pin_lock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Security {
namespace {

// Serialises the read-modify-writes of the counters.
std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

// A whole number with an optional sign and surrounding white space.
std::optional<int64_t> ParseWhole(std::string_view s) {
  s = Sys::TrimAscii(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> Derive(std::string_view pin, std::string_view salt, int64_t iterations) {
  if (iterations < AppLock::MinIterations || iterations > AppLock::MaxIterations) return std::nullopt;
  std::string key(AppLock::KeyBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(key.size()), reinterpret_cast<unsigned char*>(key.data())) != 1) {
    return std::nullopt;
  }
  return key;
}

int32_t Failures() { return Base::Prefs::GetInt(AppLock::FailuresKey, 0); }

void ResetCounters() {
  Base::Prefs::SetInt(AppLock::FailuresKey, 0);
  Base::Prefs::SetInt(AppLock::LockoutsKey, 0);
}

}  // namespace

int32_t AppLock::LockoutCount() {
  int32_t n = Base::Prefs::GetInt(LockoutsKey, 0);
  return n < 0 ? 0 : n;
}

bool AppLock::IsSet() { return !Base::Prefs::GetString(PinKey, "").empty(); }

bool AppLock::LocksOnHide() { return IsSet() && Base::Prefs::GetString(AutoLockKey, AutoLockNever) == LockOnHide; }
bool AppLock::AutoLockOn() { return IsSet() && Base::Prefs::GetString(AutoLockKey, AutoLockNever) != AutoLockNever; }

int64_t AppLock::AutoLockMs() {
  auto minutes = ParseWhole(Base::Prefs::GetString(AutoLockKey, AutoLockNever));
  if (!minutes || *minutes <= 0) return 0;
  if (*minutes > INT64_MAX / 60000) return INT64_MAX;
  return *minutes * 60000;
}

bool AppLock::IsValidPin(std::string_view pin) {
  if (pin.size() < 4 || pin.size() > 8) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string AppLock::MakeRecord(std::string_view pin, std::string_view salt, int32_t iterations) {
  auto key = Derive(pin, salt, iterations);
  if (!key) throw std::invalid_argument("PIN key derivation failed");
  return std::to_string(iterations) + ":" + Base::Sealing::Base64Encode(salt) + ":" + Base::Sealing::Base64Encode(*key);
}

void AppLock::SetPin(std::string_view pin) {
  if (pin.empty()) {
    Base::Prefs::SetString(PinKey, "");
    PinChanged();
    return;
  }
  std::string salt(SaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("no random bytes for the PIN salt");
  }
  Base::Prefs::SetString(PinKey, MakeRecord(pin, salt, Iterations));
  PinChanged();
}

bool AppLock::Verify(std::string_view pin) {
  try {
    std::string record = Base::Prefs::GetString(PinKey, "");
    std::vector<std::string_view> parts;
    std::string_view rest = record;
    for (;;) {
      size_t c = rest.find(':');
      parts.push_back(rest.substr(0, c));
      if (c == std::string_view::npos) break;
      rest.remove_prefix(c + 1);
    }
    if (parts.size() != 3) return false;
    auto iterations = ParseWhole(parts[0]);
    if (!iterations) return false;
    auto salt = Base::Sealing::Base64Decode(parts[1]);
    auto expected = Base::Sealing::Base64Decode(parts[2]);
    if (!salt || !expected) return false;
    auto key = Derive(pin, *salt, *iterations);
    if (!key || key->size() != expected->size()) return false;
    return CRYPTO_memcmp(key->data(), expected->data(), key->size()) == 0;
  } catch (...) {
    return false;
  }
}

void AppLock::Lock() {
  if (locked_.load() || !IsSet()) return;
  locked_.store(true);
  Base::Prefs::SetBool(LockedKey, true);
  Base::App::Log("App lock: locked");
  Changed();
}

void AppLock::RegisterFailure() {
  std::lock_guard lock(Mu());
  int32_t failures = Failures() + 1;
  if (failures >= MaxFailures) {
    int32_t count = LockoutCount();
    int64_t ms = FirstLockoutMs << (count < MaxDoublings ? count : MaxDoublings);
    Base::Prefs::SetInt(FailuresKey, 0);
    Base::Prefs::SetNumber(LockoutEndKey, static_cast<double>(Sys::UnixMs() + ms));
    Base::Prefs::SetInt(LockoutsKey, count < INT32_MAX ? count + 1 : count);
  } else {
    Base::Prefs::SetInt(FailuresKey, failures);
  }
}

int64_t AppLock::LockoutRemainingMs() {
  int64_t left = Base::Prefs::GetLong(LockoutEndKey, 0) - Sys::UnixMs();
  return left > 0 ? left : 0;
}

int32_t AppLock::AttemptsLeft() {
  int32_t left = MaxFailures - Failures();
  return left > 0 ? left : 0;
}

bool AppLock::TryUnlock(std::string_view pin) {
  if (LockoutRemainingMs() > 0) return false;
  if (!Verify(pin)) {
    RegisterFailure();
    return false;
  }
  ResetCounters();
  return true;
}

bool AppLock::Unlock(std::string_view pin) {
  if (!locked_.load()) return true;
  if (!TryUnlock(pin)) return false;
  locked_.store(false);
  Base::Prefs::SetBool(LockedKey, false);
  Base::App::Log("App lock: unlocked with the PIN");
  Changed();
  return true;
}

void AppLock::UnlockBy(std::string_view reason) {
  if (!locked_.load()) return;
  locked_.store(false);
  Base::Prefs::SetInt(FailuresKey, 0);
  Base::Prefs::SetBool(LockedKey, false);
  Base::App::Log("App lock: unlocked by " + std::string(reason));
  Changed();
}

void AppLock::RestoreAtStart() {
  if (!Base::Prefs::GetBool(LockedKey, false)) return;
  if (IsSet()) {
    Base::App::Log("App lock: the program was locked when it ended; locking again");
    Lock();
  } else {
    Base::Prefs::SetBool(LockedKey, false);
  }
}

}  // namespace Pylonar::Security
