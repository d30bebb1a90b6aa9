#include "rdp/certs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

using namespace Pylonar::Rdp;

namespace {
const std::string kSha256(64, 'A');
const std::string kOther256(64, 'B');
}  // namespace

TEST(Fingerprints, Normalisation) {
  EXPECT_EQ(NormalizeFingerprint("ab:cd:0f", 64), "ABCD0F");
  EXPECT_EQ(NormalizeFingerprint("ab cd-ef", 64), "ABCDEF");
  EXPECT_EQ(NormalizeFingerprint(nullptr, 64), "");
  EXPECT_EQ(NormalizeFingerprint(std::string(65, 'a').c_str(), 64), "");
  EXPECT_EQ(NormalizeFingerprint("xyz", 64), "");
}

TEST(Pins, ExpectValidatesAndReplaces) {
  PinTable t;
  std::string colons;
  for (int i = 0; i < 32; ++i) colons += (i ? ":" : "") + std::string("ab");
  EXPECT_EQ(t.Expect("host", 3389, colons.c_str()), 1);
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += "AB";
  EXPECT_EQ(t.Verdict("HOST", 3389, digits, ""), CertMatched);
  EXPECT_EQ(t.Expect("host", 3389, std::string(63, 'a').c_str()), 0);
  EXPECT_EQ(t.Expect("host", 3389, std::string(65, 'a').c_str()), 0);
  EXPECT_EQ(t.Expect("host", 0, kSha256.c_str()), 0);
  EXPECT_EQ(t.Expect("host", 65536, kSha256.c_str()), 0);
  EXPECT_EQ(t.Expect("", 3389, kSha256.c_str()), 0);
  EXPECT_EQ(t.Expect(nullptr, 3389, kSha256.c_str()), 0);
  EXPECT_EQ(t.Expect(std::string(256, 'h').c_str(), 3389, kSha256.c_str()), 0);
  EXPECT_EQ(t.Expect("host", 3389, nullptr), 0);
  // Same host in other letter case, same port: replaced, not added.
  EXPECT_EQ(t.Expect("HoSt", 3389, kSha256.c_str()), 1);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t.Verdict("host", 3389, kSha256, ""), CertMatched);
  EXPECT_EQ(t.Expect("b", 1, kSha256.c_str()), 1);
  EXPECT_EQ(t.Expect("c", 1, kSha256.c_str()), 1);
  EXPECT_EQ(t.Expect("d", 1, kSha256.c_str()), 1);
  EXPECT_EQ(t.Expect("e", 1, kSha256.c_str()), 0);
  EXPECT_EQ(t.Count(), 4);
  EXPECT_EQ(t.Expect("d", 1, kOther256.c_str()), 1);
  EXPECT_EQ(t.Verdict("d", 1, kOther256, ""), CertMatched);
}

TEST(Pins, DecisionTable) {
  PinTable t;
  const std::string sha1(40, 'C');
  ASSERT_EQ(t.Expect("pinned", 3389, kSha256.c_str()), 1);
  ASSERT_EQ(t.Expect("sha1", 3389, "cccccccccccccccccccccccccccccccccccccccc"), 1);
  struct Case {
    const char* host;
    bool strict;
    std::string sha1;
    bool report;
    CertKind kind;
    int accept;
  } cases[] = {
      {"other", false, "", true, CertNew, 2},
      {"other", true, "", true, CertNew, 0},
      {"PINNED", false, "", true, CertMatched, 2},
      {"pinned", true, "", true, CertMatched, 2},
      {"sha1", false, sha1, true, CertMatched, 2},
      {"sha1", false, "", true, CertChanged, 0},
      {nullptr, false, "", false, CertNew, 0},
  };
  for (const auto& c : cases) {
    const CertDecision d = DecideCertificate(t, c.strict, c.host, 3389, kSha256, c.sha1);
    EXPECT_EQ(d.report, c.report) << (c.host ? c.host : "null");
    if (c.report) {
      EXPECT_EQ(d.kind, c.kind) << c.host;
    }
    EXPECT_EQ(d.accept, c.accept) << (c.host ? c.host : "null");
  }
  // Another certificate than the pinned one is refused even without the strict flag.
  const CertDecision changed = DecideCertificate(t, false, "pinned", 3389, kOther256, "");
  EXPECT_EQ(changed.kind, CertChanged);
  EXPECT_EQ(changed.accept, 0);
  // A fingerprint that is not 64 digits is refused without a verdict.
  EXPECT_FALSE(DecideCertificate(t, false, "pinned", 3389, std::string(40, 'A'), "").report);
}

// The fingerprint the openssl command prints for the certificate file, without colons.
std::string OpensslFingerprint(const std::filesystem::path& cert, const char* digest) {
  auto r = Pylonar::Sys::RunProcess({"openssl", "x509", "-noout", "-fingerprint", std::string("-") + digest, "-in",
                                     cert.string()},
                                    {.timeoutMs = 20000});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string line = r.out.substr(r.out.find('=') + 1);
  std::string out;
  for (char c : line) {
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

TEST(Pins, PemInfoReadsFingerprintsAndName) {
  PYLONAR_REQUIRE_TOOL("openssl");
  const std::filesystem::path dir = Pylonar::Tests::MakeTempDir("pem");
  const std::filesystem::path key = dir / "key.pem", cert = dir / "cert.pem";
  const std::string name = "rdp-서버.example";
  auto made = Pylonar::Sys::RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                        "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-utf8",
                                        "-subj", "/O=Pylonar Test/CN=" + name},
                                       {.timeoutMs = 30000});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string pem = Pylonar::Tests::ReadFile(cert);
  std::string a, b, cn;
  ASSERT_TRUE(PemCertificateInfo(reinterpret_cast<const uint8_t*>(pem.data()), pem.size(), a, b, cn));
  EXPECT_EQ(a, OpensslFingerprint(cert, "sha256"));
  EXPECT_EQ(b, OpensslFingerprint(cert, "sha1"));
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(b.size(), 40u);
  EXPECT_EQ(cn, name);

  // Damaged or missing input gives false and clears what an earlier call filled in.
  const char* junk = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  EXPECT_FALSE(PemCertificateInfo(reinterpret_cast<const uint8_t*>(junk), strlen(junk), a, b, cn));
  EXPECT_TRUE(a.empty() && b.empty() && cn.empty());
  EXPECT_FALSE(PemCertificateInfo(reinterpret_cast<const uint8_t*>(pem.data()), pem.size() / 2, a, b, cn));
  EXPECT_FALSE(PemCertificateInfo(nullptr, 0, a, b, cn));
}
