// Key helpers: new keys in OpenSSH's format, public lines equal to ssh-keygen's, the install
// command on a real server, and the key sealed with a saved host.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "main/hosts/host.h"
#include "main/hosts/vault.h"
#include "main/hosts/vault_crypto.h"
#include "main/ssh/ssh_client.h"
#include "main/ssh/ssh_keys.h"
#include "main/ssh/testdata/ssh_server.h"
#include "testsupport/test_env.h"

namespace Pylonar::Ssh {
namespace {

std::string KeygenPublic(const std::string& privateText, const std::string& passphrase = "") {
  auto file = Pylonar::Tests::MakeTempDir("key") / "id";
  Pylonar::Tests::WriteFile(file, privateText);
  chmod(file.c_str(), 0600);
  std::vector<std::string> argv{"ssh-keygen", "-y", "-f", file.string()};
  if (!passphrase.empty()) argv.insert(argv.begin() + 2, {"-P", passphrase});
  std::string out = Tests::RunTool(argv);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(SshKeys, NewKeysMatchSshKeygen) {
  PYLONAR_REQUIRE_TOOL("ssh-keygen");
  struct Case {
    SshKeys::Kind kind;
    std::string type;
    std::string armour;
  } cases[] = {{SshKeys::Kind::Ecdsa, "ecdsa-sha2-nistp256", "-----BEGIN OPENSSH PRIVATE KEY-----"},
               {SshKeys::Kind::Ed25519, "ssh-ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----"},
               {SshKeys::Kind::Rsa, "ssh-rsa", "-----BEGIN OPENSSH PRIVATE KEY-----"}};
  for (const auto& c : cases) {
    auto [priv, line] = SshKeys::Generate("me@pc", c.kind);
    EXPECT_EQ(priv.rfind(c.armour, 0), 0u) << priv;
    EXPECT_EQ(priv.back(), '\n');
    EXPECT_EQ(line.rfind(c.type + " ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2);
    // ssh-keygen reads the private text and derives the same line, comment included.
    EXPECT_EQ(KeygenPublic(priv), line);
    EXPECT_EQ(SshKeys::Load(priv, std::nullopt, "me@pc"), line);
    EXPECT_EQ(SshKeys::Load("\n\n  " + priv.substr(0, priv.size() - 1), std::string(), "me@pc"), line);
  }
  auto [priv, line] = SshKeys::Generate("");
  auto blob = Hosts::VaultCrypto::Base64Decode(line.substr(line.find(' ') + 1));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size(), 104u);
  EXPECT_EQ(line.find(' ', line.find(' ') + 1), std::string::npos);  // no trailing space
}

TEST(SshKeys, BlobsLinesAndBadKeys) {
  std::string x(32, '\x11'), y(32, '\x22');
  std::string blob = SshKeys::EcdsaBlob(x, y);
  EXPECT_EQ(blob.size(), 104u);
  EXPECT_EQ(SshKeys::PublicLine(blob, "c"), "ecdsa-sha2-nistp256 " + Hosts::VaultCrypto::Base64Encode(blob) + " c");
  EXPECT_THROW(SshKeys::PublicLine("abc", "c"), std::out_of_range);
  EXPECT_THROW(SshKeys::Load("not a key", std::nullopt, "c"), SshError);
}

TEST(SshKeys, EncryptedKeysNeedTheirPassphrase) {
  PYLONAR_REQUIRE_TOOL("ssh-keygen");
  auto dir = Pylonar::Tests::MakeTempDir("enc");
  Tests::RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "s3cret", "-C", "x", "-f", (dir / "id").string()});
  std::string priv = Pylonar::Tests::ReadFile(dir / "id");
  EXPECT_THROW(SshKeys::Load(priv, std::nullopt, "x"), SshError);
  EXPECT_THROW(SshKeys::Load(priv, std::string("wrong"), "x"), SshError);
  std::string pub = Pylonar::Tests::ReadFile(dir / "id.pub");
  EXPECT_EQ(SshKeys::Load(priv, std::string("s3cret"), "x") + "\n", pub);
  // PEM (SEC 1) keys as other tools write them load too.
  Tests::RunTool({"ssh-keygen", "-q", "-t", "ecdsa", "-m", "PEM", "-N", "", "-C", "p", "-f", (dir / "pem").string()});
  std::string pem = Pylonar::Tests::ReadFile(dir / "pem");
  EXPECT_EQ(pem.rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(SshKeys::Load(pem, std::nullopt, "p") + "\n", Pylonar::Tests::ReadFile(dir / "pem.pub"));
  // What a key needs before it can be used, in both forms, encrypted or not.
  Tests::RunTool({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "pem-phrase", "-C", "e", "-f",
                  (dir / "pem_enc").string()});
  std::string pemEncrypted = Pylonar::Tests::ReadFile(dir / "pem_enc");
  using R = SshKeys::Readable;
  struct Case {
    const std::string* key;
    std::optional<std::string> phrase;
    R want;
  } cases[] = {{&priv, std::nullopt, R::NeedsPassphrase}, {&priv, std::string(), R::NeedsPassphrase},
               {&priv, std::string("wrong"), R::No},      {&priv, std::string("s3cret"), R::Yes},
               {&pemEncrypted, std::nullopt, R::NeedsPassphrase}, {&pemEncrypted, std::string("bad"), R::No},
               {&pemEncrypted, std::string("pem-phrase"), R::Yes}, {&pem, std::nullopt, R::Yes}};
  for (const auto& c : cases) EXPECT_EQ(SshKeys::Check(*c.key, c.phrase), c.want) << c.key->substr(0, 40) << " " << c.phrase.value_or("-");
  EXPECT_EQ(SshKeys::Check("not a key"), R::No);
}

TEST(SshKeys, InstallCommandIsOneSafeLine) {
  std::string cmd = SshKeys::InstallCommand("ssh-ed25519 AAAA it's\r\nme; rm -rf ~\n");
  EXPECT_EQ(cmd.find('\n'), std::string::npos);
  EXPECT_EQ(cmd.find('\r'), std::string::npos);
  EXPECT_NE(cmd.find("'ssh-ed25519 AAAA it'\\''s me; rm -rf ~'"), std::string::npos) << cmd;
}

// A generated key, sealed with a saved host, logs in after its install command ran once
// (twice leaves one line).
TEST(SshKeys, GeneratedKeyLogsInAfterTheInstallCommand) {
  Tests::SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  if (!server.OwnUser()) GTEST_SKIP() << "needs root to make a test user (the install command changes the account's keys)";
  Hosts::Vault vault;
  auto boot = Tests::Login(server);
  std::string expected;
  for (auto kind : {SshKeys::Kind::Ecdsa, SshKeys::Kind::Ed25519, SshKeys::Kind::Rsa}) {
    auto [priv, line] = SshKeys::Generate("pylonar-test", kind);

    Hosts::Host host;
    host.PrivateKey = priv;
    auto json = host.ToJson([&](std::string_view t) { return vault.Seal(t); }, false);
    EXPECT_EQ(json.dump().find("OPENSSH PRIVATE KEY"), std::string::npos);
    Hosts::Host back = Hosts::Host::FromJson(json, [&](std::string_view t) { return vault.Open(t); });
    ASSERT_EQ(back.PrivateKey, priv);

    auto tryKey = [&] {
      SshClient c({"127.0.0.1", server.Port(), server.User()});
      c.HostKeyReceived = [](const HostKeyEvent&) { return true; };
      c.Connect();
      try {
        c.AuthKey(back.PrivateKey, std::nullopt);
        return c.Run("echo in", 5000).Output == "in\n";
      } catch (const SshError&) {
        return false;
      }
    };
    EXPECT_FALSE(tryKey());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(boot->Run(SshKeys::InstallCommand(line), 5000).ExitStatus, 0);
    EXPECT_TRUE(tryKey()) << line;
    expected += line + "\n";
  }
  EXPECT_EQ(Pylonar::Tests::ReadFile(server.Home() / ".ssh" / "authorized_keys"), expected);
}

}  // namespace
}  // namespace Pylonar::Ssh
