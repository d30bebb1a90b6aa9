// Per-user protection against the key-file fall-back and a real keyring.
#include "platform/secret/user_protection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/secret/keyring_fixture.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sys {
namespace {

void NoBus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (Tests::TestRoot() / "no-bus").string()).c_str(), 1); }

TEST(UserProtection, KeyFileFallBackRoundTripAndFailures) {
  NoBus();
  std::string blob = ProtectForUser("thirty-two bytes of key material", "entropy");
  EXPECT_EQ(MethodOf(blob), ProtectionMethod::KeyFile);
  EXPECT_NE(blob.find("thirty-two"), 0u);
  UnprotectResult ok = UnprotectForUser(blob, "entropy");
  ASSERT_EQ(ok.status, UnprotectStatus::Ok) << ok.detail;
  EXPECT_EQ(ok.data, "thirty-two bytes of key material");
  EXPECT_EQ(std::filesystem::status(UserKeyFilePath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  EXPECT_EQ(UnprotectForUser(blob, "other entropy").status, UnprotectStatus::CannotUnprotect);
  std::string flipped = blob;
  flipped[blob.size() / 2] ^= 0x20;
  EXPECT_EQ(UnprotectForUser(flipped, "entropy").status, UnprotectStatus::CannotUnprotect);
  EXPECT_EQ(UnprotectForUser("junk", "entropy").status, UnprotectStatus::CannotUnprotect);

  // Another user or machine: the protection key is not there.
  std::filesystem::remove(UserKeyFilePath());
  EXPECT_EQ(UnprotectForUser(blob, "entropy").status, UnprotectStatus::CannotUnprotect);
}

TEST(UserProtection, KeyringProtectsAndTellsLockedFromGone) {
  Tests::TestKeyring keyring;
  if (std::string why = keyring.Start(); !why.empty()) GTEST_SKIP() << why;
  std::string blob = ProtectForUser("secret", "entropy");
  ASSERT_EQ(MethodOf(blob), ProtectionMethod::SecretService);
  EXPECT_FALSE(std::filesystem::exists(UserKeyFilePath()));
  UnprotectResult ok = UnprotectForUser(blob, "entropy");
  ASSERT_EQ(ok.status, UnprotectStatus::Ok) << ok.detail;
  EXPECT_EQ(ok.data, "secret");
  EXPECT_EQ(UnprotectForUser(blob, "other").status, UnprotectStatus::CannotUnprotect);

  // Locked: the blob may be good, so it is only unavailable.
  ASSERT_TRUE(keyring.LockAll());
  UnprotectResult locked = UnprotectForUser(blob, "entropy");
  EXPECT_EQ(locked.status, UnprotectStatus::Unavailable) << locked.detail;
  // A new protection while locked falls back to the key file rather than prompting.
  EXPECT_EQ(MethodOf(ProtectForUser("x", "entropy")), ProtectionMethod::KeyFile);

  // The keyring ends: still only unavailable.
  keyring.Stop();
  UnprotectResult absent = UnprotectForUser(blob, "entropy");
  EXPECT_EQ(absent.status, UnprotectStatus::Unavailable) << absent.detail;
}

TEST(UserProtection, KeyringWithoutOurKeyCannotUnprotect) {
  Tests::TestKeyring keyring;
  if (std::string why = keyring.Start(); !why.empty()) GTEST_SKIP() << why;
  std::string blob = ProtectForUser("secret", "entropy");
  ASSERT_EQ(MethodOf(blob), ProtectionMethod::SecretService);
  ASSERT_TRUE(keyring.ClearProtectionKey());
  EXPECT_EQ(UnprotectForUser(blob, "entropy").status, UnprotectStatus::CannotUnprotect);
}

TEST(UserProtection, NoBusMeansUnavailableForKeyringBlobs) {
  Tests::TestKeyring keyring;
  if (std::string why = keyring.Start(); !why.empty()) GTEST_SKIP() << why;
  std::string blob = ProtectForUser("secret", "entropy");
  ASSERT_EQ(MethodOf(blob), ProtectionMethod::SecretService);
  keyring.Stop();
  NoBus();
  EXPECT_EQ(UnprotectForUser(blob, "entropy").status, UnprotectStatus::Unavailable);
}

}  // namespace
}  // namespace Pylonar::Sys
