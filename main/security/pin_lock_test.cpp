// App PIN lock: the PIN record (cross-checked with the openssl command), damaged and
// out-of-bounds records, the growing lock-outs on the fake clock, and the state kept in the
// settings across a restart.
#include "main/security/pin_lock.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "platform/process.h"
#include "platform/text.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Security {
namespace {

std::string Hex(std::string_view bytes) { return Pylonar::Sys::Hex(bytes); }

TEST(AppLock, PinAndAutoLockTexts) {
  for (const char* ok : {"0000", "1234", "12345678"}) EXPECT_TRUE(AppLock::IsValidPin(ok)) << ok;
  for (const char* bad : {"", "123", "123456789", "12a4", "12 4", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94", "-123"}) {
    EXPECT_FALSE(AppLock::IsValidPin(bad)) << bad;
  }
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {{"15", 900000}, {" 15 ", 900000}, {"+15", 900000}, {"1", 60000}, {"0", 0},
               {"-5", 0},      {"never", 0},     {"2.5", 0},     {"", 0},     {"15m", 0}};
  for (const Case& c : cases) {
    Base::Prefs::SetString(AppLock::AutoLockKey, c.text);
    EXPECT_EQ(AppLock::AutoLockMs(), c.ms) << c.text;
  }
  Base::Prefs::SetString(AppLock::AutoLockKey, "15");
  EXPECT_FALSE(AppLock::AutoLockOn()) << "no PIN, no auto-lock";
  AppLock::SetPin("1234");
  EXPECT_TRUE(AppLock::AutoLockOn());
  Base::Prefs::SetString(AppLock::AutoLockKey, AppLock::AutoLockNever);
  EXPECT_FALSE(AppLock::AutoLockOn());
}

TEST(AppLock, RecordMatchesOpensslPbkdf2) {
  AppLock::SetPin("2468");
  std::string record = Base::Prefs::GetString(AppLock::PinKey, "");
  size_t a = record.find(':'), b = record.rfind(':');
  ASSERT_NE(a, b);
  EXPECT_EQ(record.substr(0, a), "100000");
  auto salt = Base::Sealing::Base64Decode(record.substr(a + 1, b - a - 1));
  auto key = Base::Sealing::Base64Decode(record.substr(b + 1));
  ASSERT_TRUE(salt && key);
  EXPECT_EQ(salt->size(), 16u);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_TRUE(AppLock::Verify("2468"));
  EXPECT_FALSE(AppLock::Verify("2469"));
  EXPECT_FALSE(AppLock::Verify(""));

  PYLONAR_REQUIRE_TOOL("openssl");
  auto r = Sys::RunProcess({"openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:2468",
                            "-kdfopt", "hexsalt:" + Hex(*salt), "-kdfopt", "iter:100000", "PBKDF2"},
                           {.timeoutMs = Tests::Scaled(20000)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string theirs;
  for (char c : r.out) {
    if (std::isxdigit(static_cast<unsigned char>(c))) theirs.push_back(static_cast<char>(std::tolower(c)));
  }
  EXPECT_EQ(theirs, Hex(*key));

  // A new PIN gets a fresh salt.
  AppLock::SetPin("2468");
  EXPECT_NE(Base::Prefs::GetString(AppLock::PinKey, ""), record);
  AppLock::SetPin("");
  EXPECT_FALSE(AppLock::IsSet());
  EXPECT_FALSE(AppLock::Verify("2468"));
}

TEST(AppLock, DamagedAndUnboundedRecordsMatchNothing) {
  std::string salt(16, 's');
  std::string good = AppLock::MakeRecord("1234", salt, 100000);
  std::string key = good.substr(good.rfind(':') + 1);
  std::string saltB64 = Base::Sealing::Base64Encode(salt);
  struct Case {
    const char* name;
    std::string record;
    bool expect;
  } cases[] = {
      {"good", good, true},
      {"count with spaces and sign", " +100000 :" + saltB64 + ":" + key, true},
      {"two parts", saltB64 + ":" + key, false},
      {"four parts", "100000:" + saltB64 + ":" + key + ":x", false},
      {"count not a number", "many:" + saltB64 + ":" + key, false},
      {"bad salt Base64", "100000:*:" + key, false},
      {"bad key Base64", "100000:" + saltB64 + ":***", false},
      {"short key", "100000:" + saltB64 + ":" + Base::Sealing::Base64Encode("short"), false},
      // Below the floor: too weak to trust, even with the right key for that count.
      {"50000 iterations", "50000:" + saltB64 + ":" + key, false},
      {"zero iterations", "0:" + saltB64 + ":" + key, false},
      {"negative iterations", "-5:" + saltB64 + ":" + key, false},
      // Far above the ceiling: refused at once instead of deriving for hours.
      {"huge count", "2000000000:" + saltB64 + ":" + key, false},
      {"count past 64 bits", "99999999999999999999999:" + saltB64 + ":" + key, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base::Prefs::SetString(AppLock::PinKey, c.record);
    EXPECT_EQ(AppLock::Verify("1234"), c.expect);
  }
  EXPECT_THROW(AppLock::MakeRecord("1234", salt, 50000), std::invalid_argument);
}

TEST(AppLock, LockoutsGrowFrom30sTo1920s) {
  Tests::ScopedFakeClock clock;
  AppLock::SetPin("1357");
  AppLock::Lock();
  ASSERT_TRUE(AppLock::Locked());
  const int64_t expected[] = {30000, 60000, 120000, 240000, 480000, 960000, 1920000, 1920000};
  for (int64_t ms : expected) {
    SCOPED_TRACE(ms);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(AppLock::Unlock("0000"));
      EXPECT_EQ(AppLock::LockoutRemainingMs(), 0);
    }
    EXPECT_EQ(AppLock::AttemptsLeft(), 1);
    EXPECT_FALSE(AppLock::Unlock("0000"));
    EXPECT_EQ(AppLock::LockoutRemainingMs(), ms);
    EXPECT_EQ(AppLock::AttemptsLeft(), 5);
    // During the lock-out even the right PIN is refused, and nothing is counted.
    EXPECT_FALSE(AppLock::Unlock("1357"));
    EXPECT_FALSE(AppLock::TryUnlock("1357"));
    EXPECT_EQ(AppLock::AttemptsLeft(), 5);
    clock->Advance(ms - 1);
    EXPECT_EQ(AppLock::LockoutRemainingMs(), 1);
    EXPECT_FALSE(AppLock::Unlock("1357"));
    clock->Advance(1);
    EXPECT_EQ(AppLock::LockoutRemainingMs(), 0);
  }
  EXPECT_EQ(AppLock::LockoutCount(), 8);
  // A right PIN resets the escalation: the next five failures lock out for 30 s again.
  int changes = 0;
  auto conn = AppLock::Changed.connect([&] { ++changes; });
  EXPECT_TRUE(AppLock::Unlock("1357"));
  EXPECT_FALSE(AppLock::Locked());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(AppLock::LockoutCount(), 0);
  AppLock::Lock();
  for (int i = 0; i < 5; ++i) AppLock::Unlock("9999");
  EXPECT_EQ(AppLock::LockoutRemainingMs(), 30000);
}

TEST(AppLock, LockoutStateIsInTheSettingsFile) {
  Tests::ScopedFakeClock clock;
  AppLock::SetPin("1357");
  for (int i = 0; i < 10; ++i) {
    AppLock::RegisterFailure();
    if (i == 4) clock->Advance(30000);
  }
  EXPECT_EQ(AppLock::LockoutRemainingMs(), 60000);
  // What a restart reads: the file itself holds the end, the count and the failures.
  auto root = Base::Prefs::Load();
  EXPECT_EQ(root.value(AppLock::LockoutEndKey, 0.0), static_cast<double>(clock->UnixMs() + 60000));
  EXPECT_EQ(root.value(AppLock::LockoutsKey, 0.0), 2.0);
  EXPECT_EQ(root.value(AppLock::FailuresKey, -1.0), 0.0);
  // A count found in the settings continues the escalation (the third lock-out is 120 s).
  clock->Advance(60000);
  Base::Prefs::SetInt(AppLock::LockoutsKey, 2);
  for (int i = 0; i < 5; ++i) AppLock::RegisterFailure();
  EXPECT_EQ(AppLock::LockoutRemainingMs(), 120000);
}

TEST(AppLock, TryUnlockAndUnlockBy) {
  AppLock::SetPin("8642");
  AppLock::Lock();
  AppLock::RegisterFailure();
  EXPECT_TRUE(AppLock::TryUnlock("8642"));
  EXPECT_TRUE(AppLock::Locked()) << "TryUnlock never changes the lock state";
  EXPECT_EQ(AppLock::AttemptsLeft(), 5);
  for (int i = 0; i < 5; ++i) AppLock::RegisterFailure();
  EXPECT_EQ(AppLock::LockoutCount(), 1);
  int changes = 0;
  auto conn = AppLock::Changed.connect([&] { ++changes; });
  AppLock::UnlockBy("phone");
  EXPECT_FALSE(AppLock::Locked());
  EXPECT_FALSE(Base::Prefs::GetBool(AppLock::LockedKey, true));
  EXPECT_EQ(AppLock::LockoutCount(), 1) << "another proof keeps the escalation";
  EXPECT_EQ(changes, 1);
  AppLock::UnlockBy("again");
  EXPECT_EQ(changes, 1) << "only when locked";
  EXPECT_TRUE(AppLock::Unlock("wrong")) << "not locked: true";
}

TEST(AppLock, RestoreAtStart) {
  Base::Prefs::SetBool(AppLock::LockedKey, true);
  AppLock::RestoreAtStart();
  EXPECT_FALSE(AppLock::Locked()) << "no PIN: starts unlocked";
  EXPECT_FALSE(Base::Prefs::GetBool(AppLock::LockedKey, true)) << "and the flag is cleared";

  AppLock::SetPin("1111");
  AppLock::Lock();
  EXPECT_TRUE(Base::Prefs::GetBool(AppLock::LockedKey, false));
  // Removing the PIN does not unlock by itself.
  AppLock::SetPin("");
  EXPECT_TRUE(AppLock::Locked());
  AppLock::UnlockBy("test");
  AppLock::Lock();
  EXPECT_FALSE(AppLock::Locked()) << "without a PIN Lock does nothing";
}

TEST(AppLock, RestoreAtStartLocksWithPin) {
  AppLock::SetPin("1111");
  Base::Prefs::SetBool(AppLock::LockedKey, true);
  AppLock::RestoreAtStart();
  EXPECT_TRUE(AppLock::Locked());
}

}  // namespace
}  // namespace Pylonar::Security
