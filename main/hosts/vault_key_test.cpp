// The vault key file in its states: none, raw, protected, not openable, keyring absent or
// locked. Each test runs in its own process with its own data folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "main/hosts/vault.h"
#include "main/hosts/vault_crypto.h"
#include "platform/secret/keyring_fixture.h"
#include "platform/process.h"
#include "platform/secret/user_protection.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Hosts {
namespace {
namespace fs = std::filesystem;

fs::path KeyPath() { return Vault::DataFolder() / Vault::KeyFileName; }

// Points the session bus at a socket path inside the test folder, so a keyring of the user running
// the tests is not used. It has to be called before the vault protects its key.
void NoBus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (Tests::TestRoot() / "no-bus").string()).c_str(), 1);
}

std::vector<std::string> AsideFiles() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(Vault::DataFolder()))
    if (e.path().filename().string().find(Vault::AsideMarker) != std::string::npos) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests refer to the names by position.
  std::sort(out.begin(), out.end());
  return out;
}

Host SavedHost(const std::string& name) {
  Host h;
  h.Name = name;
  h.Address = name + ".example";
  // The password follows from the name, so "a" gives "pw-a", which the tests expect after a
  // reload.
  h.Password = "pw-" + name;
  return h;
}

TEST(VaultKey, NoKeyFileCreatesAProtectedKey) {
  NoBus();
  {
    Vault vault;
    vault.Put(SavedHost("a"));
  }
  std::string bytes = Tests::ReadFile(KeyPath());
  // A file of exactly KeySize bytes would be read as a raw key on the next start, so the protected
  // form must have another length.
  EXPECT_NE(bytes.size(), Vault::KeySize);
  EXPECT_EQ(Sys::MethodOf(bytes), Sys::ProtectionMethod::KeyFile);
  // Comparing all the permission bits also proves that group and others have none.
  EXPECT_EQ(fs::status(KeyPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Reading the password back shows that the stored key was unprotected to the same value and not
  // replaced.
  Vault again;
  ASSERT_EQ(again.Hosts().size(), 1u);
  EXPECT_EQ(again.Hosts()[0].Password, "pw-a");
  EXPECT_TRUE(AsideFiles().empty());
}

TEST(VaultKey, RawKeyIsUsedThenRewrittenProtected) {
  NoBus();
  auto raw = VaultCrypto::NewKey();
  fs::create_directories(Vault::DataFolder());
  Tests::WriteFile(KeyPath(), std::string(reinterpret_cast<const char*>(raw.data()), raw.size()));
  // Sealed outside the vault with the raw key. The vault can open it only if it took over these
  // very bytes and did not create a key.
  std::string sealedEarlier = VaultCrypto::SealWithKey(raw, "kept secret");
  {
    Vault vault;
    EXPECT_EQ(vault.Open(sealedEarlier), "kept secret");
  }
  std::string rewritten = Tests::ReadFile(KeyPath());
  EXPECT_NE(rewritten.size(), Vault::KeySize);
  // A different length alone would not prove protection, so the raw bytes must not appear anywhere
  // in the file.
  EXPECT_EQ(rewritten.find(std::string(reinterpret_cast<const char*>(raw.data()), raw.size())), std::string::npos);
  // The next start reads it through unprotection: same key.
  Vault again;
  EXPECT_EQ(again.Open(sealedEarlier), "kept secret");
}

TEST(VaultKey, KeyThatCannotBeUnprotectedSetsTheSealedFilesAside) {
  NoBus();
  {
    Vault vault;
    vault.Put(SavedHost("a"));
  }
  // These two make all four names in SetAside exist. Their content does not matter, as they are
  // only renamed.
  Tests::WriteFile(Vault::DataFolder() / Vault::CloudStateFileName, "{}");
  Tests::WriteFile(Vault::DataFolder() / Vault::OtpFileName, "[]");
  std::string oldKey = Tests::ReadFile(KeyPath());
  // Another user or machine: this user's protection key is not the one that protected it.
  fs::remove(Sys::UserKeyFilePath());

  Vault vault;
  EXPECT_TRUE(vault.Hosts().empty());
  std::vector<std::string> aside = AsideFiles();
  ASSERT_EQ(aside.size(), 4u);
  // rfind with position 0 tests for a prefix: the original name stays in front of the marker and
  // stamp. The positions follow the sorted names.
  EXPECT_EQ(aside[0].rfind(Vault::CloudStateFileName, 0), 0u);
  EXPECT_EQ(aside[1].rfind(Vault::HostsFileName, 0), 0u);
  EXPECT_EQ(aside[2].rfind(Vault::OtpFileName, 0), 0u);
  EXPECT_EQ(aside[3].rfind(Vault::KeyFileName, 0), 0u);
  // Setting aside must not alter the old key, as the sealed files beside it can be opened only
  // with that key.
  EXPECT_EQ(Tests::ReadFile(Vault::DataFolder() / aside[3]), oldKey);
  // The saved-host file was moved, and no new one appears until the list is changed.
  EXPECT_FALSE(fs::exists(Vault::DataFolder() / Vault::HostsFileName));
  // A fresh key that works from now on.
  EXPECT_EQ(vault.Open(vault.Seal("new")), "new");
  EXPECT_NE(Tests::ReadFile(KeyPath()), oldKey);
}

TEST(VaultKey, DamagedKeyFileSetsTheSealedFilesAside) {
  NoBus();
  fs::create_directories(Vault::DataFolder());
  // Forty bytes is not KeySize, so the file is taken as protected data, which then fails to
  // unprotect.
  Tests::WriteFile(KeyPath(), std::string(40, 'x'));
  Vault vault;
  // Only the key file existed, and missing files are skipped.
  EXPECT_EQ(AsideFiles().size(), 1u);
}

TEST(VaultKey, LegacyFilesAreCopiedOnceAndLeftInPlace) {
  NoBus();
  auto raw = VaultCrypto::NewKey();
  std::string rawBytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  // The password is sealed with the legacy key, so reading it needs both files copied before the
  // vault loads its key.
  std::string hosts = "[{\"id\":\"old\",\"name\":\"Old\",\"password\":\"" + VaultCrypto::SealWithKey(raw, "old pw") + "\"}]";
  Tests::WriteFile(Vault::LegacyFolder() / Vault::KeyFileName, rawBytes);
  Tests::WriteFile(Vault::LegacyFolder() / Vault::HostsFileName, hosts);
  {
    Vault vault;
    ASSERT_EQ(vault.Hosts().size(), 1u);
    EXPECT_EQ(vault.Hosts()[0].Password, "old pw");
    // This writes an empty list to the data folder, and the checks below show that the legacy
    // files are not touched.
    vault.Remove("old");
  }
  EXPECT_EQ(Tests::ReadFile(Vault::LegacyFolder() / Vault::KeyFileName), rawBytes);
  EXPECT_EQ(Tests::ReadFile(Vault::LegacyFolder() / Vault::HostsFileName), hosts);
  // The data folder has its own saved-host file now: nothing is copied again.
  Vault again;
  // A repeated migration would bring the removed host back.
  EXPECT_TRUE(again.Hosts().empty());
}

// Runs a copy of the key probe from `dir`; returns its exit code and output lines.
std::pair<int, std::vector<std::string>> RunProbe(const fs::path& dir, std::vector<std::string> args) {
  fs::create_directories(dir);
  // Each run works from a copy inside dir, so that the marker and the portable folder lie beside
  // the program that runs.
  fs::copy_file(Tests::TestProgramDir() / "vault_key_probe", dir / "vault_key_probe", fs::copy_options::overwrite_existing);
  args.insert(args.begin(), (dir / "vault_key_probe").string());
  auto r = Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(20000)});
  std::vector<std::string> lines;
  size_t start = 0;
  // Collects only lines that end in a newline; text after the last newline is dropped.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(r.out.substr(start, nl - start));
  return {r.exitCode, lines};
}

TEST(VaultKey, PortableModeKeepsARawKeyBesideTheProgram) {
  NoBus();
  fs::path dir = Tests::MakeTempDir("portable");
  Tests::WriteFile(dir / Vault::PortableMarkerName, "");
  // The probe prints the mode and then the result, so lines[1] is the sealed text that later runs
  // try to open.
  auto [code, lines] = RunProbe(dir, {"seal", "portable secret"});
  ASSERT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "portable");
  fs::path key = dir / Vault::PortableFolderName / Vault::KeyFileName;
  std::string raw = Tests::ReadFile(key);
  EXPECT_EQ(raw.size(), Vault::KeySize);
  auto [code2, lines2] = RunProbe(dir, {"open", lines[1]});
  ASSERT_EQ(code2, 0);
  EXPECT_EQ(lines2.at(1), "portable secret");
  EXPECT_EQ(Tests::ReadFile(key), raw);  // never rewritten protected in portable mode
  // A portable key of the wrong size cannot be used: the sealed files are set aside.
  Tests::WriteFile(key, "short");
  auto [code3, lines3] = RunProbe(dir, {"open", lines[1]});
  // The probe fails because the vault has made a new key, which cannot open text sealed with the
  // old one.
  EXPECT_EQ(code3, 2);
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(dir / Vault::PortableFolderName))
    aside += e.path().filename().string().find(Vault::AsideMarker) != std::string::npos;
  // The probe runs saved no hosts, so the key file is the only one to set aside.
  EXPECT_EQ(aside, 1u);
  EXPECT_EQ(Tests::ReadFile(key).size(), Vault::KeySize);
}

// Runs `body` with a real keyring; the vault's key is protected there.
class VaultKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so these tests do not fail on a machine where the
    // keyring cannot start.
    if (std::string why = keyring.Start(); !why.empty()) GTEST_SKIP() << why;
    Vault vault;
    vault.Put(SavedHost("a"));
    // The tests below mean something only if the keyring really protects the key; with the
    // key-file method, stopping the keyring would change nothing.
    ASSERT_EQ(Sys::MethodOf(Tests::ReadFile(KeyPath())), Sys::ProtectionMethod::SecretService);
    // Kept so that later checks can compare the files byte for byte after a failed start.
    keyBytes = Tests::ReadFile(KeyPath());
    hostBytes = Tests::ReadFile(Vault::DataFolder() / Vault::HostsFileName);
  }

  // Looks for set-aside names and for changed content, since a new key written over the old one
  // would leave no extra file.
  void ExpectNothingSetAside() {
    EXPECT_TRUE(AsideFiles().empty());
    EXPECT_EQ(Tests::ReadFile(KeyPath()), keyBytes);
    EXPECT_EQ(Tests::ReadFile(Vault::DataFolder() / Vault::HostsFileName), hostBytes);
  }

  Tests::TestKeyring keyring;
  std::string keyBytes, hostBytes;
};

TEST_F(VaultKeyring, ProtectedKeyOpensOnTheNextStart) {
  Vault vault;
  ASSERT_EQ(vault.Hosts().size(), 1u);
  EXPECT_EQ(vault.Hosts()[0].Password, "pw-a");
  ExpectNothingSetAside();
}

TEST_F(VaultKeyring, AbsentKeyringRetriesAndNeverStartsEmpty) {
  keyring.StopDaemon();
  // Created before the vault, so the waits between attempts advance this clock instead of taking
  // real time.
  Tests::ScopedFakeClock clock;
  int64_t before = clock->TickMs();
  EXPECT_THROW(Vault(), VaultKeyUnavailable);
  // It waited between its attempts.
  EXPECT_EQ(clock->TickMs() - before, (Vault::KeyAttempts - 1) * Vault::KeyRetryDelayMs);
  ExpectNothingSetAside();

  // Once the keyring is back (same keyring files), the same files open.
  if (std::string why = keyring.StartDaemon(); !why.empty()) GTEST_SKIP() << why;
  // Shows why the failed start must not touch the files: the same key and hosts open once the
  // keyring answers.
  Vault vault;
  ASSERT_EQ(vault.Hosts().size(), 1u);
  EXPECT_EQ(vault.Hosts()[0].Password, "pw-a");
}

TEST_F(VaultKeyring, NoSessionBusRetriesAndSetsNothingAside) {
  // Stops the whole fixture, not just the daemon as in the test above, so there is no session bus
  // to connect to either.
  keyring.Stop();
  Tests::ScopedFakeClock clock;
  EXPECT_THROW(Vault(), VaultKeyUnavailable);
  ExpectNothingSetAside();
}

TEST_F(VaultKeyring, LockedKeyringIsNotAReasonToSetFilesAside) {
  ASSERT_TRUE(keyring.LockAll());
  Tests::ScopedFakeClock clock;
  // A locked keyring can be unlocked later, so it has to count as Unavailable and not as a key
  // that is lost.
  EXPECT_THROW(Vault(), VaultKeyUnavailable);
  ExpectNothingSetAside();
}

TEST_F(VaultKeyring, KeyGoneFromAnAnsweringKeyringSetsFilesAside) {
  // The keyring still answers but no longer has the key. Waiting cannot help, so this start goes
  // on with a new key instead of throwing.
  ASSERT_TRUE(keyring.ClearProtectionKey());
  Vault vault;
  EXPECT_TRUE(vault.Hosts().empty());
  // The key file and the saved-host file; the fixture did not create the other two.
  EXPECT_EQ(AsideFiles().size(), 2u);
}

}  // namespace
}  // namespace Pylonar::Hosts
