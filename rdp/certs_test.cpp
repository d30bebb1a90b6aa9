/*
 * Tests for fingerprint normalisation, the pin table, the accept decision and the reading of PEM
 * certificates. Most cases need no more than literal digit strings and a fresh PinTable. The last
 * test makes a real certificate with the openssl command and compares the digests with those the
 * same tool prints, so the expected values come from outside the code under test.
 */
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
// Both have the full 64 digits, the length DecideCertificate insists on before it looks at a pin.
const std::string SomeSha256(64, 'A');
const std::string OtherSha256(64, 'B');
}  // namespace

TEST(Fingerprints, Normalisation) {
  EXPECT_EQ(NormalizeFingerprint("ab:cd:0f", 64), "ABCD0F");
  EXPECT_EQ(NormalizeFingerprint("ab cd-ef", 64), "ABCDEF");
  EXPECT_EQ(NormalizeFingerprint(nullptr, 64), "");
  // One digit over the limit empties the result; a cut to 64 digits would fail here.
  EXPECT_EQ(NormalizeFingerprint(std::string(65, 'a').c_str(), 64), "");
  EXPECT_EQ(NormalizeFingerprint("xyz", 64), "");
}

TEST(Pins, ExpectValidatesAndReplaces) {
  PinTable t;
  std::string colons;
  // 32 pairs and 31 colons make 95 characters but 64 digits, so the limit must count digits and
  // not characters.
  for (int i = 0; i < 32; ++i) colons += (i ? ":" : "") + std::string("ab");
  EXPECT_EQ(t.Expect("host", 3389, colons.c_str()), 1);
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += "AB";
  // The pin was given in lower case with colons for "host"; the lookup with "HOST" and bare
  // upper-case digits must still find it.
  EXPECT_EQ(t.Verdict("HOST", 3389, digits, ""), CertMatched);
  // This and the following refusals use the pinned host or a bad key, and none of them may add a
  // pin, as the count of 1 further down confirms.
  EXPECT_EQ(t.Expect("host", 3389, std::string(63, 'a').c_str()), 0);
  EXPECT_EQ(t.Expect("host", 3389, std::string(65, 'a').c_str()), 0);
  EXPECT_EQ(t.Expect("host", 0, SomeSha256.c_str()), 0);
  EXPECT_EQ(t.Expect("host", 65536, SomeSha256.c_str()), 0);
  EXPECT_EQ(t.Expect("", 3389, SomeSha256.c_str()), 0);
  EXPECT_EQ(t.Expect(nullptr, 3389, SomeSha256.c_str()), 0);
  // The host field holds 256 bytes with the terminator, so 255 characters is the longest name and
  // 256 is refused.
  EXPECT_EQ(t.Expect(std::string(256, 'h').c_str(), 3389, SomeSha256.c_str()), 0);
  EXPECT_EQ(t.Expect("host", 3389, nullptr), 0);
  // Same host in other letter case, same port: replaced, not added.
  EXPECT_EQ(t.Expect("HoSt", 3389, SomeSha256.c_str()), 1);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t.Verdict("host", 3389, SomeSha256, ""), CertMatched);
  // With "host" already stored, these three fill the four slots, so "e" finds no room.
  EXPECT_EQ(t.Expect("b", 1, SomeSha256.c_str()), 1);
  EXPECT_EQ(t.Expect("c", 1, SomeSha256.c_str()), 1);
  EXPECT_EQ(t.Expect("d", 1, SomeSha256.c_str()), 1);
  EXPECT_EQ(t.Expect("e", 1, SomeSha256.c_str()), 0);
  EXPECT_EQ(t.Count(), 4);
  // A full table still takes a new fingerprint for a host and port it knows, since that needs no
  // new slot.
  EXPECT_EQ(t.Expect("d", 1, OtherSha256.c_str()), 1);
  EXPECT_EQ(t.Verdict("d", 1, OtherSha256, ""), CertMatched);
}

TEST(Pins, DecisionTable) {
  PinTable t;
  const std::string sha1(40, 'C');
  ASSERT_EQ(t.Expect("pinned", 3389, SomeSha256.c_str()), 1);
  // A pin of 40 digits, given in lower case, is compared with the SHA-1 digest of the certificate.
  ASSERT_EQ(t.Expect("sha1", 3389, "cccccccccccccccccccccccccccccccccccccccc"), 1);
  // Strict changes the outcome just for a host without a pin. The "sha1" host shows both sides of
  // a SHA-1 pin: matched when that digest is supplied, changed when it is empty.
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
    const CertDecision d = DecideCertificate(t, c.strict, c.host, 3389, SomeSha256, c.sha1);
    EXPECT_EQ(d.report, c.report) << (c.host ? c.host : "null");
    // Without a report there was no verdict, so kind carries no information and is not compared.
    if (c.report) {
      EXPECT_EQ(d.kind, c.kind) << c.host;
    }
    EXPECT_EQ(d.accept, c.accept) << (c.host ? c.host : "null");
  }
  // Another certificate than the pinned one is refused even without the strict flag.
  const CertDecision changed = DecideCertificate(t, false, "pinned", 3389, OtherSha256, "");
  EXPECT_EQ(changed.kind, CertChanged);
  EXPECT_EQ(changed.accept, 0);
  // A fingerprint that is not 64 digits is refused without a verdict.
  EXPECT_FALSE(DecideCertificate(t, false, "pinned", 3389, std::string(40, 'A'), "").report);
}

// A pin matches only the whole fingerprint: letter case and separators aside, one digit off,
// a digit more or less, or the other digest's prefix is another certificate.
TEST(Pins, NearMissFingerprintsAreAnotherCertificate) {
  // The digits are mixed and have no simple repetition, so a comparison that skipped or shifted a
  // part would show. The sizes are asserted because the cases below cut at fixed positions.
  const std::string sha256 = "3FA4C1D2E5B60718293A4B5C6D7E8F9001122334455667788990AABBCCDDEEF0";
  const std::string sha1 = "9A8B7C6D5E4F30211203F4E5D6C7B8A990817263";
  ASSERT_EQ(sha256.size(), 64u);
  ASSERT_EQ(sha1.size(), 40u);
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Puts a colon between pairs of digits: "3FA4C1" becomes "3F:A4:C1".
  auto colons = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) out += (i ? ":" : "") + s.substr(i, 2);
    return out;
  };
  // The replacement differs from the old digit in either branch: a final 0 turns into 1, and
  // another digit turns into 0.
  auto lastDigit = [](std::string s) {
    s.back() = s.back() == '0' ? '1' : '0';
    return s;
  };
  auto firstDigit = [](std::string s) {
    s.front() = s.front() == '0' ? '1' : '0';
    return s;
  };
  // pin is what gets stored, while sha256 and sha1 are what the certificate presents. The prefix
  // cases check that a 40-digit pin is held against SHA-1 alone, and a 64-digit pin against the
  // whole SHA-256.
  struct Case {
    std::string what, pin, sha256, sha1;
    CertKind kind;
  } cases[] = {
      {"the same digits", sha256, sha256, "", CertMatched},
      {"pinned in lower case with colons", lower(colons(sha256)), sha256, "", CertMatched},
      {"pinned with spaces and dashes", "3fa4 c1d2-e5b6 0718 293a4b5c6d7e8f9001122334455667788990aabbccddeef0", sha256, "",
       CertMatched},
      {"the last digit off", sha256, lastDigit(sha256), "", CertChanged},
      {"the first digit off", sha256, firstDigit(sha256), "", CertChanged},
      {"one digit short", sha256, sha256.substr(0, 63), "", CertChanged},
      {"a certificate whose SHA-1 is the SHA-256 pin's first 40 digits", sha256, lastDigit(sha256), sha256.substr(0, 40),
       CertChanged},
      {"a SHA-1 pin", sha1, sha256, sha1, CertMatched},
      {"a SHA-1 pin in lower case with colons", lower(colons(sha1)), sha256, sha1, CertMatched},
      {"a SHA-1 pin, the last digit off", sha1, sha256, lastDigit(sha1), CertChanged},
      {"a SHA-1 pin, one digit short", sha1, sha256, sha1.substr(0, 39), CertChanged},
      {"a SHA-1 pin that is the certificate's SHA-256 prefix", sha256.substr(0, 40), sha256, lastDigit(sha256.substr(0, 40)),
       CertChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table for each case keeps an earlier pin from influencing the verdict.
    PinTable t;
    ASSERT_EQ(t.Expect("host", 3389, c.pin.c_str()), 1);
    EXPECT_EQ(t.Verdict("host", 3389, c.sha256, c.sha1), c.kind);
    // The case with 63 digits is left out here, because DecideCertificate refuses that length
    // before asking for a verdict.
    if (c.sha256.size() == 64) {
      const CertDecision d = DecideCertificate(t, false, "host", 3389, c.sha256, c.sha1);
      EXPECT_EQ(d.kind, c.kind);
      EXPECT_EQ(d.accept, c.kind == CertMatched ? 2 : 0);
    }
  }
  // A pin of 63 or 65 digits, or with a digit too many hidden among separators, is not stored.
  PinTable t;
  EXPECT_EQ(t.Expect("host", 3389, sha256.substr(0, 63).c_str()), 0);
  EXPECT_EQ(t.Expect("host", 3389, (sha256 + "0").c_str()), 0);
  // The colons make the 65th digit easy to overlook, yet it counts like the others.
  EXPECT_EQ(t.Expect("host", 3389, (colons(sha256) + ":0").c_str()), 0);
  EXPECT_EQ(t.Expect("host", 3389, sha1.substr(0, 39).c_str()), 0);
  EXPECT_EQ(t.Expect("host", 3389, (sha1 + "a").c_str()), 0);
  EXPECT_EQ(t.Count(), 0);
  // The pin belongs to its host and port alone: a longer or shorter name or another port has none.
  ASSERT_EQ(t.Expect("rdp.example", 3389, sha256.c_str()), 1);
  // Host names must match over their full length, so a common beginning is not enough, and port
  // 338 is not taken for 3389.
  for (auto [host, port] : {std::pair{"rdp.example.evil", 3389}, {"rdp.exampl", 3389}, {"rdp.example", 3390}, {"rdp.example", 338}})
    EXPECT_EQ(t.Verdict(host, port, sha256, ""), CertNew) << host << ":" << port;
}

// The fingerprint the openssl command prints for the certificate file, without colons.
std::string OpensslFingerprint(const std::filesystem::path& cert, const char* digest) {
  auto r = Pylonar::Sys::RunProcess(
      {"openssl", "x509", "-noout", "-fingerprint", std::string("-") + digest, "-in", cert.string()},
      {.timeoutMs = Pylonar::Tests::Scaled(20000)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The label before the equals sign can itself hold hexadecimal digits, such as the 256 of a
  // digest name, so it is cut off before filtering. Without an equals sign, npos + 1 wraps to 0
  // and the whole line stays.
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
  // The Korean letters check that the common name comes back as UTF-8 and that its length is
  // counted in bytes.
  const std::string name = "rdp-서버.example";
  // The subject puts an organisation before the common name, so taking merely the first entry
  // would give the wrong text.
  auto made = Pylonar::Sys::RunProcess(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       key.string(), "-out", cert.string(), "-days", "2", "-utf8", "-subj", "/O=Pylonar Test/CN=" + name},
      {.timeoutMs = Pylonar::Tests::Scaled(30000)});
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
  // Half of the text has lost its END line, so the PEM reader finds no complete certificate.
  EXPECT_FALSE(PemCertificateInfo(reinterpret_cast<const uint8_t*>(pem.data()), pem.size() / 2, a, b, cn));
  EXPECT_FALSE(PemCertificateInfo(nullptr, 0, a, b, cn));
}
