// One-time codes: Base32, HOTP and TOTP against the published vectors and oathtool, the JSON
// forms of an entry, display order and groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/codes/otp.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Codes {
namespace {

using Json = OtpEntry::Json;

// The published keys are ASCII text, so each character stands for one key byte.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The key goes in as Base32 because an entry holds its secret as text. Totp::Code must decode it
// again, so every code checked through this helper also tests Encode and Decode.
OtpEntry EntryWith(const std::vector<uint8_t>& key, const char* algorithm, int digits, int period) {
  OtpEntry e;
  e.Secret = Totp::Encode(key);
  e.Algorithm = algorithm;
  e.Digits = digits;
  e.Period = period;
  return e;
}

// One 20-byte key with counters 0 to 9; the index in `expected` is the counter, and a failing row
// prints it.
TEST(Totp, Rfc4226HotpValues) {
  const auto key = Bytes("12345678901234567890");
  const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                            "254676", "287922", "162583", "399871", "520489"};
  for (int counter = 0; counter < 10; ++counter) {
    EXPECT_EQ(Totp::Hotp(key, counter, 6, OtpEntry::Sha1), expected[counter]) << counter;
  }
}

TEST(Totp, Rfc6238TotpValuesOnTheFakeClock) {
  Tests::ScopedFakeClock clock;
  const auto sha1 = Bytes("12345678901234567890");
  // The key grows with the hash: 20, 32 and 64 bytes, the digest lengths of SHA-1, SHA-256 and
  // SHA-512. With the 20-byte key in all three columns, b and c would not match.
  const auto sha256 = Bytes("12345678901234567890123456789012");
  const auto sha512 = Bytes("1234567890123456789012345678901234567890123456789012345678901234");
  struct Row {
    int64_t seconds;
    const char *a, *b, *c;
  };
  // Columns a, b and c are the SHA-1, SHA-256 and SHA-512 codes. 07081804 shows that leading zeros
  // are kept, and 20000000000 seconds does not fit in 32 bits.
  const Row rows[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Row& r : rows) {
    // The extra 999 ms must be rounded down. 59,999 ms is still second 59 and step 59 / 30 = 1;
    // rounding up to 60 would give step 2 and another code.
    clock->SetUnixMs(r.seconds * 1000 + 999);
    int64_t now = Sys::UnixMs();
    EXPECT_EQ(Totp::Code(EntryWith(sha1, "SHA1", 8, 30), now), r.a) << r.seconds;
    EXPECT_EQ(Totp::Code(EntryWith(sha256, "SHA256", 8, 30), now), r.b) << r.seconds;
    EXPECT_EQ(Totp::Code(EntryWith(sha512, "sha512", 8, 30), now), r.c) << r.seconds;  // any case
  }
}

// Codes agree with oathtool for every algorithm, several lengths and periods, at times from
// the fake clock.
TEST(Totp, AgreesWithOathtool) {
  PYLONAR_REQUIRE_TOOL("oathtool");
  Tests::ScopedFakeClock clock;
  // The lengths 32, 16 and 56 are multiples of eight characters (20, 10 and 35 bytes), so padding
  // plays no part in the comparison.
  const std::vector<std::string> secrets = {"JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI", "GEZDGNBVGY3TQOJQ",
                                            "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43UOV3HO6DZPIYTEMZUGU3DOOBZ"};
  struct Case {
    const char* algorithm;
    const char* oathName;
    int digits;
    int period;
  };
  const Case cases[] = {{"SHA1", "SHA1", 6, 30}, {"SHA256", "SHA256", 7, 60}, {"SHA512", "SHA512", 8, 30},
                        {"SHA1", "SHA1", 8, 10}, {"SHA512", "SHA512", 6, 120}};
  // The first time is an exact multiple of 30 seconds, the second the last millisecond of that
  // same 30-second step, and the third has stray milliseconds.
  const int64_t times[] = {1'767'225'600'000, 1'767'225'629'999, 1'800'000'000'123};
  for (const std::string& secret : secrets) {
    for (const Case& c : cases) {
      for (int64_t t : times) {
        clock->SetUnixMs(t);
        OtpEntry e;
        e.Secret = secret;
        e.Algorithm = c.algorithm;
        e.Digits = c.digits;
        e.Period = c.period;
        std::string ours = Totp::Code(e, Sys::UnixMs());
        // The time goes along in --now because the fake clock does not reach another process.
        // oathtool gets whole seconds, so both sides must drop the milliseconds alike.
        auto r = Sys::RunProcess(
            {"oathtool", std::string("--totp=") + c.oathName, "--base32", "-d", std::to_string(c.digits), "-s",
             std::to_string(c.period) + "s", "--now", "@" + std::to_string(Sys::UnixMs() / 1000), secret},
            {.timeoutMs = Tests::Scaled(10000)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // oathtool ends its output with a newline, so one is added to our code before comparing.
        EXPECT_EQ(ours + "\n", r.out) << secret << " " << c.algorithm << " " << t;
      }
    }
    // The event-counter form too.
    for (int64_t counter : {0, 1, 77, 1'000'000}) {
      // No -d is passed here: oathtool gives six digits by default, the length asked of Hotp
      // below.
      auto r = Sys::RunProcess({"oathtool", "--hotp", "--base32", "-c", std::to_string(counter), secret},
                               {.timeoutMs = Tests::Scaled(10000)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(Totp::Hotp(Totp::Decode(secret), counter, 6, "SHA1") + "\n", r.out);
    }
  }
}

TEST(Totp, Base32RulesAndSecretCheck) {
  EXPECT_EQ(Totp::Normalize("jbsw y3dp-ehpk 3pxp===="), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(Totp::Normalize("a1b8c0d9 ?"), "ABCD");  // 0, 1, 8, 9 are no Base32 digits
  EXPECT_EQ(Totp::Normalize(""), "");
  // Sixteen characters are the least accepted: 16 x 5 bits are 80 bits, or 10 bytes.
  EXPECT_FALSE(Totp::IsValidSecret("JBSWY3DPEHPK3PX"));  // 15 characters
  EXPECT_TRUE(Totp::IsValidSecret("JBFHX9CSUMMI2IFV"));
  EXPECT_TRUE(Totp::IsValidSecret("jbsw y3dp ehpk 3pxp"));
  // All its letters are Base32 digits, so normalising leaves THISISNOTONE. That is twelve
  // characters, four too few.
  EXPECT_FALSE(Totp::IsValidSecret("this is not one"));

  // Values from both ends of the byte range. The leading zero byte must survive the round trip,
  // and ten bytes fill 16 characters exactly, with no bits left over.
  std::vector<uint8_t> ten = {0, 1, 2, 3, 250, 251, 252, 253, 254, 255};
  std::string encoded = Totp::Encode(ten);
  EXPECT_EQ(encoded.size(), 16u);
  EXPECT_EQ(Totp::Decode(encoded), ten);
  EXPECT_EQ(Totp::Encode({0xFF}), "74");  // 11111 111(00): the last group carries two zero bits
  // Two characters carry ten bits: eight make the byte and the two left over are dropped, not
  // turned into a second byte.
  EXPECT_EQ(Totp::Decode("74"), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(Totp::Encode(Bytes("foobar")), "MZXW6YTBOI");  // RFC 4648 vector, without padding
  EXPECT_EQ(Totp::Decode("MZXW6YTBOI======"), Bytes("foobar"));
  EXPECT_TRUE(Totp::Decode("A").empty());  // fewer than 8 bits give nothing
}

TEST(Totp, SecondsLeftAndCodeOfAnEmptyKey) {
  OtpEntry e;
  e.Period = 30;
  // The result is the period less the whole seconds gone in the current step, so it runs from 30
  // down to 1 and is never 0. At 600,999 ms no whole second has gone and 30 is still right; at
  // 601,000 ms one has, which leaves 29.
  EXPECT_EQ(Totp::SecondsLeft(e, 1'767'225'600'000), 30);  // an exact multiple
  EXPECT_EQ(Totp::SecondsLeft(e, 1'767'225'600'999), 30);
  EXPECT_EQ(Totp::SecondsLeft(e, 1'767'225'601'000), 29);
  EXPECT_EQ(Totp::SecondsLeft(e, 1'767'225'629'999), 1);
  e.Secret = "";
  EXPECT_EQ(Totp::Code(e, 59'000).size(), 6u);  // HMAC with an empty key still gives a code
  // The time is divided by the period, so a period of zero has no step to compute. Both calls
  // report it as an exception.
  e.Period = 0;
  EXPECT_THROW(Totp::Code(e, 59'000), std::invalid_argument);
  EXPECT_THROW(Totp::SecondsLeft(e, 59'000), std::invalid_argument);
}

TEST(OtpEntry, NewEntryAndJsonForms) {
  Tests::ScopedFakeClock clock;
  OtpEntry e;
  EXPECT_EQ(e.Id.size(), 36u);
  EXPECT_EQ(e.Algorithm, "SHA1");
  EXPECT_EQ(e.Digits, 6);
  EXPECT_EQ(e.Period, 30);
  // The equality holds because both readings come from the fake clock; with a running clock they
  // could differ by a millisecond.
  EXPECT_EQ(e.CreatedMs, Sys::UnixMs());
  // The title is the issuer, else the account, else a fixed text. An issuer of white space only
  // counts as none.
  EXPECT_EQ(e.Title(), OtpEntry::UntitledText);
  e.Account = "me@example.com";
  EXPECT_EQ(e.Title(), "me@example.com");
  e.Issuer = "  ";
  EXPECT_EQ(e.Title(), "me@example.com");
  e.Issuer = "Example";
  EXPECT_EQ(e.Title(), "Example");

  e.Secret = "JBFHX9CSUMMI2IFV";
  // Lists the names in the order the object holds them, so the comparisons below check the order
  // of the fields as well as their presence.
  auto keys = [](const Json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  };
  const std::vector<std::string> base = {"Id", "Issuer", "Account", "Secret", "Algorithm", "Digits", "Period", "Pinned", "CreatedMs"};
  // Order is 0, Group is empty and both marks are unset, so none of the four is written.
  EXPECT_EQ(keys(e.ToJson()), base);
  EXPECT_EQ(keys(e.ToJsonLocal()), base);  // Synced only when set
  e.Order = 2000;
  e.Group = "Work";
  e.Synced = true;
  e.LocalOnly = true;
  std::vector<std::string> all = base;
  // Order and Group are written in both forms, the two marks only in the local one. A field added
  // to an entry has to be placed in these lists too.
  all.insert(all.end(), {"Order", "Group"});
  EXPECT_EQ(keys(e.ToJson()), all);
  all.insert(all.end(), {"Synced", "LocalOnly"});
  EXPECT_EQ(keys(e.ToJsonLocal()), all);
  EXPECT_EQ(OtpEntry::FromJson(e.ToJsonLocal()), e);
  // The shared form carries no marks, so reading it gives false for both although `e` has them
  // set.
  OtpEntry shared = OtpEntry::FromJson(e.ToJson());
  EXPECT_FALSE(shared.Synced);
  EXPECT_FALSE(shared.LocalOnly);
}

TEST(OtpEntry, FromJsonDefaultsAndLimits) {
  // Digits, Period and Pinned are lenient: 10 digits, a period of 5 and a text for a boolean all
  // give the default instead of an error. The secret is normalised and the group trimmed on the
  // way in.
  OtpEntry r = OtpEntry::FromJson(Json::parse(
      R"({"Secret":"jbsw y3dp ehpk 3pxp","Digits":10,"Period":5,"Pinned":"yes","Group":"  Home  ","CreatedMs":12})"));
  EXPECT_EQ(r.Id.size(), 36u);  // a new identity
  EXPECT_EQ(r.Secret, "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(r.Algorithm, "SHA1");
  EXPECT_EQ(r.Digits, 6);
  EXPECT_EQ(r.Period, 30);
  EXPECT_FALSE(r.Pinned);
  EXPECT_EQ(r.Group, "Home");
  EXPECT_EQ(r.CreatedMs, 12);
  EXPECT_EQ(r.Order, 0);

  r = OtpEntry::FromJson(Json::parse(R"({"Id":"x","Digits":8,"Period":120,"Algorithm":"Whirlpool","Pinned":true})"));
  EXPECT_EQ(r.Id, "x");
  EXPECT_EQ(r.Digits, 8);
  EXPECT_EQ(r.Period, 120);
  EXPECT_EQ(r.Algorithm, "Whirlpool");  // kept as it is, but codes are SHA-1 codes
  EXPECT_TRUE(r.Pinned);
  // The SHA-1 key of the published TOTP table at 59 seconds, so the expected code is the one in
  // its SHA-1 column.
  r.Secret = Totp::Encode(Bytes("12345678901234567890"));
  r.Period = 30;
  EXPECT_EQ(Totp::Code(r, 59'000), "94287082");

  // One step beyond each end of the ranges takes the default; a fraction too.
  r = OtpEntry::FromJson(Json::parse(R"({"Digits":9,"Period":121,"Order":9.2e18,"CreatedMs":-12.0})"));
  EXPECT_EQ(r.Digits, 6);
  EXPECT_EQ(r.Period, 30);
  // A whole number written as a floating-point value is taken when it fits in 64 signed bits:
  // 9.2e18 is just below the limit of about 9.223e18.
  EXPECT_EQ(r.Order, 9'200'000'000'000'000'000);
  EXPECT_EQ(r.CreatedMs, -12);
  r = OtpEntry::FromJson(Json::parse(R"({"Digits":7,"Period":10})"));
  EXPECT_EQ(r.Digits, 7);
  EXPECT_EQ(r.Period, 10);
  r = OtpEntry::FromJson(Json::parse(R"({"Digits":7.5,"Period":9})"));
  EXPECT_EQ(r.Digits, 6);
  EXPECT_EQ(r.Period, 30);

  // The other fields are strict: a wrong type, a fraction or a number outside 64 signed bits
  // throws. 18446744073709551615 is the largest unsigned 64-bit value and must not wrap round to
  // -1. A root that is no object throws as well.
  for (const char* bad : {R"({"Issuer":7})", R"({"Secret":[1]})", R"({"CreatedMs":"12"})", R"({"Order":1.5})",
                          R"({"Order":9.3e18})", R"({"Order":18446744073709551615})", R"({"Group":false})", R"([1])"}) {
    EXPECT_THROW(OtpEntry::FromJson(Json::parse(bad)), std::invalid_argument) << bad;
  }
}

// The issuer serves as the title, so Titles can tell the entries apart in the sorting and group
// tests.
OtpEntry Named(const std::string& issuer, bool pinned, int64_t order, const std::string& group = "") {
  OtpEntry e;
  e.Issuer = issuer;
  e.Pinned = pinned;
  e.Order = order;
  e.Group = group;
  return e;
}

std::vector<std::string> Titles(const std::vector<OtpEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Title());
  return out;
}

// Pinned entries come first. Within the pinned and the unpinned, those with an Order come first by
// rising Order, then those with Order 0 by title, ignoring case. So pinPlaced (3000) precedes pin
// (0), and early (500) precedes placed (1000).
TEST(OtpEntry, SortedOrder) {
  std::vector<OtpEntry> list = {Named("zeta", false, 0), Named("Alpha", false, 0), Named("placed", false, 1000),
                                Named("pin", true, 0), Named("beta", false, 0), Named("early", false, 500),
                                Named("pinPlaced", true, 3000)};
  EXPECT_EQ(Titles(OtpEntry::Sorted(list)),
            (std::vector<std::string>{"pinPlaced", "pin", "early", "placed", "Alpha", "beta", "zeta"}));
  // Equal keys keep their order.
  std::vector<OtpEntry> same = {Named("Same", false, 0), Named("same", false, 0)};
  // The two titles differ only in case and tie in the sort, so the account shows which entry came
  // first.
  same[0].Account = "first";
  auto sorted = OtpEntry::Sorted(same);
  EXPECT_EQ(sorted[0].Account, "first");
}

TEST(OtpGroups, NamesGroupedAndCanonical) {
  std::vector<OtpEntry> list = {Named("a", false, 0, "Work"), Named("b", false, 0, "home"), Named("c", false, 0),
                                Named("d", false, 0, "Work"), Named("e", false, 0, "Éclair"), Named("f", false, 0, "work")};
  // Names that differ only in case stay separate groups but sort side by side; the accented name
  // comes after the ASCII ones.
  EXPECT_EQ(OtpGroups::Names(list), (std::vector<std::string>{"home", "Work", "work", "Éclair"}));
  auto grouped = OtpGroups::Grouped(list);
  // Four named groups and one with an empty name for the entries without a group, which comes
  // first. Within a group the entries keep the order of the list.
  ASSERT_EQ(grouped.size(), 5u);
  EXPECT_EQ(grouped[0].first, "");
  EXPECT_EQ(Titles(grouped[0].second), std::vector<std::string>{"c"});
  EXPECT_EQ(grouped[1].first, "home");
  EXPECT_EQ(grouped[2].first, "Work");
  EXPECT_EQ(Titles(grouped[2].second), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(grouped[3].first, "work");

  std::vector<OtpEntry> noUngrouped = {Named("a", false, 0, "X")};
  // The group with the empty name appears only when some entry needs it.
  EXPECT_EQ(OtpGroups::Grouped(noUngrouped).size(), 1u);

  std::vector<std::string> names = {"Home", "Work"};
  // A typed name is trimmed and matched against the existing names ignoring case, beyond ASCII
  // too, and the existing spelling wins. Without a match the trimmed text is the name.
  EXPECT_EQ(OtpGroups::Canonical("  work ", names), "Work");
  EXPECT_EQ(OtpGroups::Canonical("ÉCLAIR", {"éclair"}), "éclair");
  EXPECT_EQ(OtpGroups::Canonical(" Games ", names), "Games");
}

}  // namespace
}  // namespace Pylonar::Codes
