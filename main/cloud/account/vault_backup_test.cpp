#include <gtest/gtest.h>

#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/vault_backup.h"

namespace Pylonar::Cloud {
namespace {

using NotABackup = VaultBackup::NotABackup;
using WrongPassword = VaultBackup::WrongPassword;

// The real derivation costs 210 000 rounds; the layout cases use the cheapest the reader takes.
std::string Small(const std::vector<Hosts::Host>& hosts, const std::vector<Hosts::PortForward>& forwards,
                  std::string_view password) {
  return VaultBackup::ExportWith(hosts, forwards, password, VaultBackup::MinIterations, VaultBackup::Pbkdf2);
}

std::string SetIterations(std::string file, uint32_t n) {
  for (int i = 0; i < 4; ++i) file[5 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  return file;
}

// A file with the given payload, sealed as Export seals.
std::string WithPayload(const std::string& payload, std::string_view password) {
  std::string salt(16, 's'), nonce(12, 'n');
  std::string file = std::string(VaultBackup::Magic) + '\x01' + std::string("\x00\x00\x27\x10", 4) + salt + nonce;
  return file + E2eCrypto::Gcm(true, VaultBackup::Pbkdf2(password, salt, 10'000), nonce, payload, VaultBackup::Magic);
}

TEST(VaultBackup, ExportThenImportGivesEveryHostWithItsSecrets) {
  Hosts::Host a;
  a.Name = "build box";
  a.Address = "10.0.0.5";
  a.Password = "pässwörd";
  a.PrivateKey = "-----BEGIN KEY-----";
  a.GatewayPassword = "gw";
  Hosts::Host b;
  b.Address = "b.example";
  Hosts::PortForward rule;
  rule.Label = "db";
  rule.HostId = a.Id;
  rule.LocalPort = 5432;
  rule.RemoteHost = "localhost";
  rule.RemotePort = 5432;
  std::string file = VaultBackup::Export({a, b}, {rule}, "correct horse");
  EXPECT_EQ(file.substr(0, 9), std::string("KRBK\x01\x00\x03\x34\x50", 9));  // 210 000 rounds
  auto same = [](std::string_view s) { return std::string(s); };
  auto contents = VaultBackup::Import(file, "correct horse");
  ASSERT_EQ(contents.hosts.size(), 2u);
  EXPECT_EQ(contents.hosts[0].ToJson(same, true), a.ToJson(same, true));
  EXPECT_EQ(contents.hosts[0].Password, "pässwörd");
  EXPECT_EQ(contents.hosts[1].ToJson(same, true), b.ToJson(same, true));
  ASSERT_EQ(contents.forwards.size(), 1u);
  EXPECT_EQ(contents.forwards[0].ToJson(), rule.ToJson());
  EXPECT_EQ(contents.payload["kind"], VaultBackup::Kind);
  EXPECT_THROW(VaultBackup::Import(file, "correct horsE"), WrongPassword);
  // The secrets are nowhere in the file's bytes.
  EXPECT_EQ(file.find("wörd"), std::string::npos);
}

TEST(VaultBackup, LayoutFaultsAreNotABackupAndDamageIsAWrongPassword) {
  std::string file = Small({}, {}, "pw");
  EXPECT_NO_THROW(VaultBackup::Import(file, "pw"));  // 10 000 rounds are taken
  // Short files, magic, version and implausible round counts: refused before any derivation.
  int derived = 0;
  VaultBackup::Derive counting = [&](std::string_view p, std::string_view s, uint32_t n) {
    ++derived;
    return VaultBackup::Pbkdf2(p, s, n);
  };
  std::string minimal = WithPayload("", "pw");
  EXPECT_EQ(minimal.size(), VaultBackup::MinSize);
  for (const std::string& bad : {minimal.substr(0, 52), std::string(), "KRBX" + file.substr(4),
                                 file.substr(0, 4) + '\x02' + file.substr(5), SetIterations(file, 9'999),
                                 SetIterations(file, 10'000'001), SetIterations(file, 0xffffffff)}) {
    EXPECT_THROW(VaultBackup::ImportWith(bad, "pw", counting), NotABackup);
  }
  EXPECT_EQ(derived, 0);
  // Any changed byte of salt, nonce, ciphertext or tag, and a changed round count in range.
  for (size_t at : {size_t{9}, size_t{24}, size_t{25}, size_t{36}, size_t{40}, file.size() - 1}) {
    std::string bad = file;
    bad[at] ^= 0x01;
    EXPECT_THROW(VaultBackup::Import(bad, "pw"), WrongPassword) << at;
  }
  EXPECT_THROW(VaultBackup::Import(SetIterations(file, 10'001), "pw"), WrongPassword);
}

TEST(VaultBackup, PayloadKindsAndMembers) {
  // An empty ciphertext opens to no JSON at all: the JSON reader's error.
  EXPECT_THROW(VaultBackup::Import(WithPayload("", "pw"), "pw"), nlohmann::json::parse_error);
  EXPECT_THROW(VaultBackup::Import(WithPayload("[1]", "pw"), "pw"), NotABackup);
  // A number too large for any reader is no backup either (it used to escape as another error).
  EXPECT_THROW(VaultBackup::Import(WithPayload(R"({"kind":"pylonar-vault","n":1e111191})", "pw"), "pw"), NotABackup);
  EXPECT_THROW(VaultBackup::Import(WithPayload(R"({"kind":"notes","version":1})", "pw"), "pw"), NotABackup);
  EXPECT_THROW(VaultBackup::Import(WithPayload(R"({"version":1})", "pw"), "pw"), NotABackup);
  // The older kind is read; missing or mistyped arrays are empty; non-objects are skipped.
  auto older = VaultBackup::Import(WithPayload(R"({"kind":"pylonar-vault","hosts":[]})", "pw"), "pw");
  EXPECT_TRUE(older.hosts.empty());
  EXPECT_TRUE(older.forwards.empty());
  auto mixed = VaultBackup::Import(
      WithPayload(R"({"kind":"pylonar-vault-backup","hosts":[1,"x",{"address":"h"}],"forwards":{}})", "pw"), "pw");
  ASSERT_EQ(mixed.hosts.size(), 1u);
  EXPECT_TRUE(mixed.forwards.empty());
  // A rule without an id is left out; the other rules and the hosts still come over.
  auto partly = VaultBackup::Import(
      WithPayload(R"({"kind":"pylonar-vault-backup","hosts":[{"address":"h"}],"forwards":[{"localPort":1},{"id":"r2","localPort":2}]})", "pw"),
      "pw");
  EXPECT_EQ(partly.hosts.size(), 1u);
  ASSERT_EQ(partly.forwards.size(), 1u);
  EXPECT_EQ(partly.forwards[0].Id, "r2");
}

TEST(VaultBackup, DefaultFileName) {
  std::string name = VaultBackup::DefaultFileName();
  EXPECT_EQ(name.rfind("pylonar-vault-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("pylonar-vault-20250101-120000.krbk").size());
  EXPECT_EQ(name.substr(name.size() - 5), ".krbk");
}

}  // namespace
}  // namespace Pylonar::Cloud
