// Import of authenticator entries: otpauth URIs, migration payloads (including damaged ones),
// and bare secrets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/core/otp_import.h"
#include "main/core/vault_crypto.h"

namespace Pylonar::Core {
namespace {

// ---- A small writer of the protocol-buffer wire format for the payloads below ----

std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += char((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += char(v);
  return out;
}
std::string VarintField(uint64_t number, uint64_t value) { return Varint(number << 3) + Varint(value); }
std::string BytesField(uint64_t number, const std::string& bytes) {
  return Varint((number << 3) | 2) + Varint(bytes.size()) + bytes;
}

struct Param {
  std::string secret = "12345678901234567890";
  std::string name;
  std::string issuer;
  int algorithm = 1, digits = 1, type = 2;
};

std::string ParamMessage(const Param& p) {
  std::string m = BytesField(1, p.secret);
  if (!p.name.empty()) m += BytesField(2, p.name);
  if (!p.issuer.empty()) m += BytesField(3, p.issuer);
  m += VarintField(4, uint64_t(p.algorithm)) + VarintField(5, uint64_t(p.digits)) + VarintField(6, uint64_t(p.type));
  m += VarintField(7, 12345);  // a counter: not read
  return m;
}

std::string UriEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string MigrationUri(const std::string& payload) {
  return "otpauth-migration://offline?data=" + UriEscape(VaultCrypto::Base64Encode(payload));
}

// ---- otpauth URIs ----

TEST(OtpImport, TotpUris) {
  auto one = [](const std::string& uri) {
    auto list = OtpImport::Parse(uri);
    EXPECT_EQ(list.size(), 1u) << uri;
    return list.empty() ? OtpEntry() : list[0];
  };
  OtpEntry e = one("otpauth://totp/Example:alice%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Other%20Co");
  EXPECT_EQ(e.Issuer, "Other Co");  // the parameter wins over the label
  EXPECT_EQ(e.Account, "alice@example.com");
  EXPECT_EQ(e.Secret, "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(e.Algorithm, "SHA1");
  EXPECT_EQ(e.Digits, 6);
  EXPECT_EQ(e.Period, 30);
  EXPECT_EQ(e.Id.size(), 36u);

  e = one("  OTPAUTH://TOTP/Big%20Bank%3A%20 bob ?SECRET=jbsw+y3dp+ehpk+3pxp&ALGORITHM=sha256&DIGITS=8&PERIOD=60  ");
  EXPECT_EQ(e.Issuer, "Big Bank");
  EXPECT_EQ(e.Account, "bob");
  EXPECT_EQ(e.Secret, "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(e.Algorithm, "SHA256");
  EXPECT_EQ(e.Digits, 8);
  EXPECT_EQ(e.Period, 60);

  e = one("otpauth://totp/a+b?secret=JBSWY3DPEHPK3PXP&issuer=%20%20");
  EXPECT_EQ(e.Account, "a+b");  // a plus sign in the label stays
  EXPECT_EQ(e.Issuer, "");

  struct Row {
    std::string query;
    std::string algorithm;
    int digits, period;
  };
  const Row rows[] = {
      {"&digits=7", "SHA1", 7, 30},          {"&digits=%2B8", "SHA1", 8, 30}, {"&digits=%208%20", "SHA1", 8, 30},
      {"&period=120", "SHA1", 6, 120},       {"&period=10", "SHA1", 6, 10},   {"&algorithm=SHA512", "SHA512", 6, 30},
      {"&algorithm=sha256", "SHA256", 6, 30}, {"&digits=6&digits=8", "SHA1", 8, 30},
      // Blank values are missing values: the defaults.
      {"&digits=&period=%20&algorithm=", "SHA1", 6, 30},
  };
  for (const Row& r : rows) {
    e = one("otpauth://totp/x?secret=JBSWY3DPEHPK3PXP" + r.query);
    EXPECT_EQ(e.Algorithm, r.algorithm) << r.query;
    EXPECT_EQ(e.Digits, r.digits) << r.query;
    EXPECT_EQ(e.Period, r.period) << r.query;
  }
}

// Links that would give codes that never match are refused with the reason, never read with
// the offending part dropped or replaced by a default.
TEST(OtpImport, LinksWithValuesThatCannotMatchAreRefused) {
  struct Row {
    std::string query;
    const char* why;
  };
  const Row rows[] = {
      {"secret=JBSWY3DPEHPK3PXP1", "Base32"},          // 1 is no Base32 digit
      {"secret=JBSWY3DP%2FEHPK3PXP", "Base32"},        // a slash
      {"secret=JBSWY3DPEHPK3PXP%C3%A9", "Base32"},     // a letter outside ASCII
      {"secret=JBSWY3DP.EHPK.3PXP", "Base32"},
      {"secret=JBSWY3DPEHPK3PX", ""},                 // too short: the reason in the language of the run
      {"secret=JBSWY3DPEHPK3PXP&digits=9", "digits"},
      {"secret=JBSWY3DPEHPK3PXP&digits=5", "digits"},
      {"secret=JBSWY3DPEHPK3PXP&digits=x", "digits"},
      {"secret=JBSWY3DPEHPK3PXP&digits=6.5", "digits"},
      {"secret=JBSWY3DPEHPK3PXP&period=5", "period"},
      {"secret=JBSWY3DPEHPK3PXP&period=-60", "period"},
      {"secret=JBSWY3DPEHPK3PXP&period=121", "period"},
      {"secret=JBSWY3DPEHPK3PXP&algorithm=MD5", "MD5"},
      {"secret=JBSWY3DPEHPK3PXP&algorithm=SHA-1", "SHA-1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query);
    const std::string uri = "otpauth://totp/x?" + r.query;
    EXPECT_TRUE(OtpImport::Parse(uri).empty());
    std::string why;
    EXPECT_FALSE(OtpImport::ParseUri(uri, &why));
    EXPECT_NE(why.find(r.why), std::string::npos) << why;
  }
  // Spaces, dashes and padding between the letters are taken.
  std::string why;
  auto e = OtpImport::ParseUri("otpauth://totp/x?secret=jbsw-y3dp%20ehpk-3pxp%3D%3D%3D%3D", &why);
  ASSERT_TRUE(e) << why;
  EXPECT_EQ(e->Secret, "JBSWY3DPEHPK3PXP");
}

TEST(OtpImport, UrisThatGiveNothing) {
  for (const char* uri : {
           "otpauth://totp/x?secret=JBSWY3DPEHPK3PX",        // 15 characters
           "otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP&counter=1",  // event codes are not taken
           "otpauth://totp/x?issuer=Example",                 // no secret
           "otpauth://totp/x",
           "otpauth:/x?s=JBSW",
           "hello world",
           "",
           "https://x.io/?s=JBSW",
       }) {
    EXPECT_TRUE(OtpImport::Parse(uri).empty()) << uri;
  }
  EXPECT_FALSE(OtpImport::ParseUri("otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP"));
}

TEST(OtpImport, QueryParameters) {
  auto q = OtpImport::Query("x://y?A=1&b=two+words&noequals&c=%E2%9C%93&d=%FF%41&e=50%&B=last&=empty");
  EXPECT_EQ(q["a"], "1");
  EXPECT_EQ(q["b"], "last");
  EXPECT_EQ(q["c"], "\u2713");
  EXPECT_EQ(q["d"], "%FFA");  // an escape that is no UTF-8 stays as written
  EXPECT_EQ(q["e"], "50%");
  EXPECT_EQ(q[""], "empty");
  EXPECT_EQ(q.count("noequals"), 0u);
  EXPECT_TRUE(OtpImport::Query("no query").empty());
}

TEST(OtpImport, BareSecret) {
  auto list = OtpImport::Parse("  jbsw y3dp ehpk 3pxp  ");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Secret, "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(list[0].Issuer, "");
  EXPECT_EQ(list[0].Digits, 6);
  EXPECT_TRUE(OtpImport::Parse("JBSW Y3DP EHPK 3PX").empty());  // 15 characters
  // Any other text is read the same way: its Base32 letters count.
  EXPECT_EQ(OtpImport::Parse("https://example.com/?secret=JBSWY3DPEHPK3PXP").size(), 1u);
}

// ---- Migration payloads ----

TEST(OtpImport, MigrationPayload) {
  Param a;
  a.name = "Example:alice@example.com";
  Param b;
  b.name = "bob";
  b.issuer = "Bank";
  b.algorithm = 2;
  b.digits = 2;
  b.secret = std::string("\x00\xFF\x10", 3);
  Param hotp;
  hotp.name = "counter";
  hotp.type = 1;
  Param c;
  c.name = " Shop : carol ";
  c.algorithm = 3;
  Param noSecret;
  noSecret.secret = "";
  std::string payload = BytesField(1, ParamMessage(a)) + BytesField(1, ParamMessage(b)) + BytesField(1, ParamMessage(hotp)) +
                        VarintField(2, 1) +  // version
                        BytesField(1, ParamMessage(c)) + BytesField(1, ParamMessage(noSecret)) + VarintField(3, 1);

  auto list = OtpImport::Parse(MigrationUri(payload));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Issuer, "Example");
  EXPECT_EQ(list[0].Account, "alice@example.com");
  EXPECT_EQ(list[0].Secret, Totp::Encode(std::vector<uint8_t>(a.secret.begin(), a.secret.end())));
  EXPECT_EQ(list[0].Algorithm, "SHA1");
  EXPECT_EQ(list[0].Digits, 6);
  EXPECT_EQ(list[0].Period, 30);
  EXPECT_EQ(list[1].Issuer, "Bank");
  EXPECT_EQ(list[1].Account, "bob");
  EXPECT_EQ(list[1].Secret, "AD7RA");
  EXPECT_EQ(list[1].Algorithm, "SHA256");
  EXPECT_EQ(list[1].Digits, 8);
  EXPECT_EQ(list[2].Issuer, "Shop");
  EXPECT_EQ(list[2].Account, "carol");
  EXPECT_EQ(list[2].Algorithm, "SHA512");
  // The codes come out as those of the original secret.
  EXPECT_EQ(Totp::Code(list[0], 59'000), "287082");

  // The payload's Base64 written with '+' read as spaces still reads; so do odd cases.
  std::string base64 = VaultCrypto::Base64Encode(payload);
  std::string spaced = base64;
  for (char& ch : spaced) {
    if (ch == '+') ch = ' ';
  }
  EXPECT_EQ(OtpImport::Parse("OTPAUTH-MIGRATION://offline?DATA=" + UriEscape(spaced)).size(), 3u);
  // A field of the wrong wire type is ignored: digits sent as bytes leave the default.
  std::string odd = BytesField(1, BytesField(1, "12345678901234567890") + BytesField(5, "xx") + VarintField(6, 2));
  list = OtpImport::Parse(MigrationUri(odd));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Digits, 6);
}

// Damaged payloads give the entries before the damage and never read outside the bytes.
TEST(OtpImport, DamagedMigrationPayloads) {
  Param a;
  a.name = "first";
  Param b;
  b.name = "second";
  std::string first = BytesField(1, ParamMessage(a));
  std::string second = BytesField(1, ParamMessage(b));
  std::string whole = first + second;

  // Cut at every position inside the second entry: only the first is left.
  for (size_t cut = first.size() + 1; cut < whole.size(); ++cut) {
    auto list = OtpImport::Parse(MigrationUri(whole.substr(0, cut)));
    ASSERT_EQ(list.size(), 1u) << cut;
    EXPECT_EQ(list[0].Account, "first");
  }
  EXPECT_EQ(OtpImport::Parse(MigrationUri(whole)).size(), 2u);

  const std::string huge[] = {
      Varint((1 << 3) | 2) + Varint(0xFFFFFFFFull),           // negative as a 32-bit number
      Varint((1 << 3) | 2) + Varint(0x100000005ull) + "abcde",  // 2^32 + 5: would wrap to 5
      Varint((1 << 3) | 2) + Varint(~0ull),                    // the largest varint
      Varint((1 << 3) | 2) + Varint(1000) + "short",
  };
  for (const std::string& bad : huge) {
    EXPECT_TRUE(OtpImport::ProtoFields(bad).empty());
    auto list = OtpImport::Parse(MigrationUri(first + bad + second));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Account, "first");
  }

  // A varint of 11 bytes is refused; one of 10 is read.
  std::string eleven(10, char(0x80));
  eleven += char(0x01);
  EXPECT_TRUE(OtpImport::ProtoFields(VarintField(4, 0).substr(0, 1) + eleven).empty());
  EXPECT_TRUE(OtpImport::ProtoFields(eleven + VarintField(4, 1)).empty());  // as a tag
  std::string ten(9, char(0xFF));
  ten += char(0x01);
  auto fields = OtpImport::ProtoFields(Varint(4 << 3) + ten);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(std::get<uint64_t>(fields[0].Value), ~0ull);
  auto list = OtpImport::Parse(MigrationUri(first + Varint(4 << 3) + eleven + second));
  ASSERT_EQ(list.size(), 1u);

  // Inside an entry: a damaged parameter message keeps what was read before the damage.
  std::string inner = BytesField(1, "12345678901234567890") + BytesField(2, "kept") + Varint(3 << 3 | 2) + Varint(99);
  list = OtpImport::Parse(MigrationUri(BytesField(1, inner)));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Account, "kept");

  // Fixed-size fields that do not fit, unknown wire types, a varint cut off at the end.
  EXPECT_TRUE(OtpImport::ProtoFields(Varint(9 << 3 | 1) + "1234567").empty());
  EXPECT_TRUE(OtpImport::ProtoFields(Varint(9 << 3 | 5) + "123").empty());
  EXPECT_EQ(OtpImport::ProtoFields(Varint(9 << 3 | 5) + "1234" + VarintField(4, 3)).size(), 1u);
  EXPECT_TRUE(OtpImport::ProtoFields(Varint(9 << 3 | 3) + VarintField(4, 3)).empty());
  fields = OtpImport::ProtoFields(Varint(4 << 3) + std::string(1, char(0x85)));
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(std::get<uint64_t>(fields[0].Value), 5u);  // the bits read so far

  // Bad Base64 and a missing payload give nothing.
  EXPECT_TRUE(OtpImport::Parse("otpauth-migration://offline?data=%%%").empty());
  EXPECT_TRUE(OtpImport::Parse("otpauth-migration://offline?data=abc").empty());
  EXPECT_TRUE(OtpImport::Parse("otpauth-migration://offline").empty());
}

}  // namespace
}  // namespace Pylonar::Core
