// Release proofs: signatures made by the openssl command with the test key pair, and the
// tables of malformed digests, signature forms, keys and download addresses that must fail.
#include "main/releases/release_trust.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <filesystem>

#include "main/base/sealing.h"
#include "platform/process.h"
#include "platform/text.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Releases {
namespace {

namespace fs = std::filesystem;

// The test key pair and the updater stand-in lie beside this file.
fs::path Fixtures() { return fs::path(PYLONAR_SOURCE_DIR) / "main" / "releases" / "testdata" / "release"; }

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

std::string TestPublicKey() { return Trim(Tests::ReadFile(Fixtures() / "test_release_key.pub.b64")); }
std::string OtherPublicKey() { return Trim(Tests::ReadFile(Fixtures() / "other_key.pub.b64")); }

// The DER signature that `openssl dgst -sign` makes over `message` with the test key.
std::string OpensslSignDer(const std::string& message) {
  fs::path dir = Tests::MakeTempDir("sign");
  fs::path msg = Tests::WriteFile(dir / "message", message);
  fs::path sig = dir / "signature";
  auto r = Sys::RunProcess({"openssl", "dgst", "-sha256", "-sign", (Fixtures() / "test_release_key.pem").string(),
                            "-out", sig.string(), msg.string()},
                           {.timeoutMs = Tests::Scaled(20000)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return Tests::ReadFile(sig);
}

std::string DerToFixed(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(sig, nullptr);
  if (!sig) return {};
  std::string fixed(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(fixed.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(fixed.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return fixed;
}

// Base64 of the fixed-field signature over version and digest, as the publisher makes it.
std::string Sign(const std::string& version, const std::string& sha256) {
  return Base::Sealing::Base64Encode(DerToFixed(OpensslSignDer(ReleaseTrust::SignedMessage(version, sha256))));
}

class ReleaseSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("openssl");
  }

  const ReleaseTrust trust_{ReleaseTrust::Anchors{{TestPublicKey()}, "download.test", 443}};
  const std::string digest_ = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
};

TEST(ReleaseTrustKeys, BuiltInKeyIsOneP256PublicKey) {
  const ReleaseTrust builtIn = ReleaseTrust::BuiltIn();
  auto keys = builtIn.Keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].size(), 124u);
  EXPECT_EQ(ReleaseTrust::ContextPrefix.size(), 19u);
  EXPECT_EQ(ReleaseTrust::Separator.size(), 1u);
  EXPECT_NE(keys[0], TestPublicKey()) << "the test key must never be the trusted one";
  // A release signed with the test key is not trusted by the program's own key.
  PYLONAR_REQUIRE_TOOL("openssl");
  std::string d(64, 'a');
  EXPECT_FALSE(builtIn.VerifySignature("1.2.3", d, Sign("1.2.3", d)));
}

TEST_F(ReleaseSignature, OpensslSignaturesVerify) {
  std::string sig = Sign("1.2.3", digest_);
  EXPECT_TRUE(trust_.VerifySignature("1.2.3", digest_, sig));
  // The message carries the lower-case digest, so the upper-case text verifies the same.
  std::string upper = digest_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(trust_.VerifySignature("1.2.3", upper, sig));
  // Valid Base64 broken over lines is accepted.
  std::string broken = sig.substr(0, 30) + "\r\n" + sig.substr(30, 30) + "\n " + sig.substr(60);
  EXPECT_TRUE(trust_.VerifySignature("1.2.3", digest_, broken));
}

TEST_F(ReleaseSignature, TableOfFailures) {
  std::string sig = Sign("1.2.3", digest_);
  std::string upper = digest_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The publisher signed the upper-case digest text itself: that message is never checked.
  std::string sigOverUpper = Base::Sealing::Base64Encode(
      DerToFixed(OpensslSignDer(std::string(ReleaseTrust::ContextPrefix) + "1.2.3|" + upper)));
  std::string der = OpensslSignDer(ReleaseTrust::SignedMessage("1.2.3", digest_));
  std::string flipped = DerToFixed(der);
  flipped[40] = static_cast<char>(flipped[40] ^ 0x01);

  struct Case {
    const char* name;
    std::optional<std::string> version, sha, signature;
  } cases[] = {
      {"absent version", std::nullopt, digest_, sig},
      {"absent digest", "1.2.3", std::nullopt, sig},
      {"absent signature", "1.2.3", digest_, std::nullopt},
      {"empty version", "", digest_, sig},
      {"empty signature", "1.2.3", digest_, ""},
      {"version with a trailing space", "1.2.3 ", digest_, sig},
      {"other version", "1.2.4", digest_, sig},
      {"digest of 63", "1.2.3", digest_.substr(0, 63), sig},
      {"digest of 65", "1.2.3", digest_ + "0", sig},
      {"digest with g", "1.2.3", "g" + digest_.substr(1), sig},
      {"digest with a space", "1.2.3", " " + digest_.substr(1), sig},
      {"other digest", "1.2.3", "0" + digest_.substr(1), sig},
      {"signed over the upper-case text", "1.2.3", digest_, sigOverUpper},
      {"DER form", "1.2.3", digest_, Base::Sealing::Base64Encode(der)},
      {"flipped bit", "1.2.3", digest_, Base::Sealing::Base64Encode(flipped)},
      {"not Base64", "1.2.3", digest_, "not*base64!"},
      {"missing padding", "1.2.3", digest_, sig.substr(0, sig.size() - 1)},
      {"63 bytes", "1.2.3", digest_, Base::Sealing::Base64Encode(DerToFixed(der).substr(0, 63))},
      {"all zero", "1.2.3", digest_, Base::Sealing::Base64Encode(std::string(64, '\0'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(trust_.VerifySignature(c.version, c.sha, c.signature));
  }
}

TEST_F(ReleaseSignature, KeysAreTriedInOrder) {
  std::string sig = Sign("2.0.0", digest_);
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool expect;
  } cases[] = {
      {"wrong key", {OtherPublicKey()}, false},
      {"wrong key first, right key second", {OtherPublicKey(), TestPublicKey()}, true},
      // A key that cannot be imported ends the check at once.
      {"broken key first", {"AAAA", TestPublicKey()}, false},
      {"not Base64 key first", {"**", TestPublicKey()}, false},
      {"no keys", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReleaseTrust trust(ReleaseTrust::Anchors{c.keys, "download.test", 443});
    EXPECT_EQ(trust.VerifySignature("2.0.0", digest_, sig), c.expect);
  }
}

TEST(ReleaseTrustUrl, Table) {
  const ReleaseTrust builtIn = ReleaseTrust::BuiltIn();
  const std::string host(ReleaseTrust::TrustedHost);
  struct Case {
    std::optional<std::string> url;
    bool expect;
  } cases[] = {
      {"https://" + host + "/pylonar/1.2.3/pylonar_1.2.3_amd64.deb", true},
      {"https://" + host + ":443/p.deb", true},
      {"https://" + host, true},
      {"HTTPS://" + host + "/p.deb", true},
      {"https://DOWNLOAD.Pylonar.APP/p.deb", true},
      {"https://" + host + "/p.deb?x=1#frag", true},
      {"https://" + host + ":/p.deb", true},
      {"https://@" + host + "/p.deb", true},
      {std::nullopt, false},
      {"", false},
      {"http://" + host + "/p.deb", false},
      {"ftp://" + host + "/p.deb", false},
      {"https://" + host + ":8443/p.deb", false},
      {"https://" + host + ":0443x/p.deb", false},
      {"https://" + host + ":99999/p.deb", false},
      {"https://cdn." + host + "/p.deb", false},
      {"https://evil" + host + "/p.deb", false},
      {"https://" + host + ".evil.com/p.deb", false},
      {"https://" + host + "./p.deb", false},
      {"https://user@" + host + "/p.deb", false},
      {"https://user:pw@" + host + "/p.deb", false},
      {"https://:pw@" + host + "/p.deb", false},
      {"https://" + host + "@evil.com/p.deb", false},
      {"https://evil.com\\@" + host + "/p.deb", false},
      {"https://evil.com#@" + host + "/p.deb", false},
      {"https://" + host + " /p.deb", false},
      {"/pylonar/p.deb", false},
      {"//" + host + "/p.deb", false},
      {host + "/p.deb", false},
      {"https:" + host + "/p.deb", false},
      {"https://[::1]/p.deb", false},
      {"https://%64ownload.pylonar.app/p.deb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.value_or("<absent>"));
    EXPECT_EQ(builtIn.IsTrustedUrl(c.url), c.expect);
  }
}

TEST(ReleaseTrustUrl, AnchorsOfAnObjectMoveHostAndPortForItAlone) {
  const ReleaseTrust loopback(ReleaseTrust::Anchors{{}, "127.0.0.1", 40123});
  EXPECT_TRUE(loopback.IsTrustedUrl("https://127.0.0.1:40123/p.deb"));
  EXPECT_FALSE(loopback.IsTrustedUrl("https://127.0.0.1/p.deb"));
  EXPECT_FALSE(loopback.IsTrustedUrl("https://" + std::string(ReleaseTrust::TrustedHost) + "/p.deb"));
  // The program's own proofs are untouched by any other object's anchors.
  EXPECT_TRUE(ReleaseTrust::BuiltIn().IsTrustedUrl("https://" + std::string(ReleaseTrust::TrustedHost) + "/p.deb"));
  EXPECT_FALSE(ReleaseTrust::BuiltIn().IsTrustedUrl("https://127.0.0.1:40123/p.deb"));
}

}  // namespace
}  // namespace Pylonar::Releases
