// The account's small answers that depend on the operator's files or on the account's first
// answer: the country of a blocked address, the weather reading the hub hands out, and the
// marketing question's state.
#include "cloud_service/countries.h"
#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

// Checks a country table on its own first, then the service's answers through a running instance,
// once for each of the two storage backends. The service tests register devices, send requests as
// one of them or talk over its hub connection, and compare the status and JSON that come back. A
// test that needs an operator's file stops the service, sets settings_ and starts it again, then
// goes on with the device it registered before, so accounts and devices must outlive a restart.
TEST(CountryTable, RangesHoldTheirEdgesAndBadLinesAreRefused) {
  auto dir = MakeTempDir("countries");
  // One file mixes the forms a loader must take: a comment line, quoted fields with a lower-case
  // country and a CRLF end, a blank line, and bare IPv4 and IPv6 ranges.
  auto file = WriteFile(dir / "ranges.csv",
                        "# first,last,country\n"
                        "\"203.0.113.0\",\"203.0.113.255\",\"nz\"\r\n"
                        "198.51.100.0,198.51.100.127,DE\n"
                        "\n"
                        "2001:db8::,2001:db8::ffff,JP\n");
  CloudService::CountryTable t;
  std::string why;
  ASSERT_TRUE(t.Load(file.string(), &why)) << why;
  struct Case {
    const char* address;
    const char* country;
  } cases[] = {{"203.0.113.0", "NZ"},   {"203.0.113.255", "NZ"}, {"203.0.114.0", ""},       {"203.0.112.255", ""},
               {"198.51.100.127", "DE"}, {"198.51.100.128", ""},  {"2001:db8::ffff", "JP"},  {"2001:db8::1:0", ""},
               {"::ffff:198.51.100.5", "DE"}, {"10.0.0.1", ""}};
  for (const auto& c : cases) {
    CloudService::CountryTable::Bytes b;
    ASSERT_TRUE(CloudService::CountryTable::Parse(c.address, b)) << c.address;
    EXPECT_EQ(c.country, t.Find(b)) << c.address;
  }
  // In order: a three-letter country, a digit in the country, first after last, mixed address
  // families, a field missing, a field too many, an octet above 255, and a range that overlaps the
  // good line by the single address 203.0.113.0.
  for (const char* bad : {"198.51.100.0,198.51.100.9,DEU", "198.51.100.0,198.51.100.9,D1", "198.51.100.9,198.51.100.0,DE",
                          "198.51.100.0,2001:db8::1,DE", "198.51.100.0,198.51.100.9", "198.51.100.0,198.51.100.9,DE,x",
                          "198.51.100.0,198.51.100.300,DE", "198.51.100.0,203.0.113.0,DE"}) {
    // The good line stands first, so one bad line must refuse the whole file even after a range
    // was read.
    WriteFile(dir / "bad.csv", std::string("203.0.113.0,203.0.113.255,NZ\n") + bad + "\n");
    EXPECT_FALSE(t.Load((dir / "bad.csv").string(), &why)) << bad;
    EXPECT_NE(std::string::npos, why.find("bad.csv")) << why;
  }
  // A refused file leaves the table it had.
  CloudService::CountryTable::Bytes b;
  CloudService::CountryTable::Parse("203.0.113.7", b);
  EXPECT_EQ("NZ", t.Find(b));
}

// Adds nothing to CloudFixture; as a suite of its own it is tied to its backends by the
// instantiation at the end.
class CloudExtras : public CloudFixture {};

TEST_P(CloudExtras, ABlockedAddressIsNamedFromTheTableAndNoTableNamesNone) {
  auto d = Register("ann@example.test", "pc-a");
  // No table configured: a valid address has no country, what is no address is refused.
  EXPECT_EQ(json({{"country", ""}}), As(d, "GET", "/blocked/country/203.0.113.7").Json());
  EXPECT_EQ(400, As(d, "GET", "/blocked/country/203.0.113.256").status);

  auto file = WriteFile(MakeTempDir("countries") / "ranges.csv", "203.0.113.0,203.0.113.255,NZ\n2001:db8::,2001:db8::ff,JP\n");
  StopService();
  settings_ = {{"country_file", file.string()}};
  StartService();
  EXPECT_EQ("NZ", As(d, "GET", "/blocked/country/203.0.113.7").Json().value("country", "?"));
  // The colons arrive percent-encoded here and plain in the next request; both must parse. The
  // next address, ::100, lies one past the range's last, ::ff.
  EXPECT_EQ("JP", As(d, "GET", "/blocked/country/2001%3Adb8%3A%3A1").Json().value("country", "?"));
  EXPECT_EQ("", As(d, "GET", "/blocked/country/2001:db8::100").Json().value("country", "?"));
  EXPECT_EQ(400, As(d, "GET", "/blocked/country/example.org").status);
  TestDevice stranger = SignIn("bob@example.test", "pc-b");
  stranger.idToken.clear();
  EXPECT_EQ(401, As(stranger, "GET", "/blocked/country/203.0.113.7").status);
}

TEST_P(CloudExtras, TheHubHandsOutTheConfiguredWeatherAndNothingWithoutOne) {
  auto d = Register("ann@example.test", "pc-a");
  {
    auto hub = Hub(d);
    hub->Say(R"({"type":"wx-ask"})");
    // The hub answers wx-ask before it reads the ping, so once the pong is here a reading would
    // have been sent already, and a short wait is enough to show there is none.
    hub->Say(R"({"type":"ping"})");
    ASSERT_TRUE(hub->Next("pong").has_value());
    EXPECT_FALSE(hub->Next("wx", 200).has_value()) << "no weather source is configured";
  }
  // Only the path is configured; the file does not exist until the first case writes it, which
  // works because the service reads it at each ask.
  auto file = MakeTempDir("weather") / "now.json";
  StopService();
  settings_ = {{"weather_file", file.string()}};
  StartService();
  auto hub = Hub(d);
  // Levels are held to 0..1, so 3 becomes 1.0, and a missing level is 0.0. A missing time leaves
  // "at" out altogether. An unknown condition or text that is no JSON sends nothing.
  struct Case {
    std::string text;
    bool sent;
    json want;
  } cases[] = {
      {R"({"condition":"rain","levelA":0.4,"levelB":3,"label":"Rain","at":1767000000000})", true,
       {{"type", "wx"}, {"condition", "rain"}, {"levelA", 0.4}, {"levelB", 1.0}, {"label", "Rain"}, {"at", 1767000000000}}},
      // The label is cut between characters: 63 bytes of 'a' and a two-byte letter.
      {R"({"condition":"fog","label":")" + std::string(63, 'a') + "\xc3\xa9" + R"("})", true,
       {{"type", "wx"}, {"condition", "fog"}, {"levelA", 0.0}, {"levelB", 0.0}, {"label", std::string(63, 'a')}}},
      {R"({"condition":"hail"})", false, nullptr},
      {"not json", false, nullptr},
  };
  for (const auto& c : cases) {
    WriteFile(file, c.text);
    hub->Say(R"({"type":"wx-ask"})");
    hub->Say(R"({"type":"ping"})");
    ASSERT_TRUE(hub->Next("pong").has_value());
    // The reading was sent before the pong already taken, so this relies on Next keeping messages
    // of other types that it passed over.
    auto wx = hub->Next("wx", c.sent ? 10000 : 200);
    ASSERT_EQ(c.sent, wx.has_value()) << c.text;
    if (c.sent) {
      EXPECT_EQ(c.want, *wx) << c.text;
    }
  }
}

TEST_P(CloudExtras, TheMarketingQuestionIsOpenUntilOneDeviceAnswersIt) {
  auto a = Register("ann@example.test", "pc-a");
  EXPECT_EQ(json({{"on", false}, {"answered", false}}), As(a, "GET", "/consent/marketing").Json());
  EXPECT_EQ(json({{"on", true}}), As(a, "POST", "/consent/marketing", {{"on", true}, {"source", "pc"}}).Json());
  // The account's other device finds it answered.
  auto b = Register("ann@example.test", "pc-b");
  // The account's second device stays pending until the first approves it.
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  EXPECT_EQ(json({{"on", true}, {"answered", true}}), As(b, "GET", "/consent/marketing").Json());
  auto other = Register("bob@example.test", "pc-c");
  EXPECT_EQ(json({{"on", false}, {"answered", false}}), As(other, "GET", "/consent/marketing").Json());
}

// Without a key the account's first device could neither seal its codes nor turn protection on.
TEST_P(CloudExtras, TheAccountKeyIsMadeOnceAndLeavesTheServiceWithProtection) {
  auto a = Register("ann@example.test", "pc-a");
  auto first = As(a, "GET", "/e2e/key");
  ASSERT_EQ(200, first.status) << first.body;
  const std::string key = first.Json().value("key", "");
  // Ten groups of three bytes and a last one of two make eleven groups of four characters.
  EXPECT_EQ(44u, key.size()) << "32 bytes in Base64";
  EXPECT_EQ(200, As(a, "GET", "/e2e").status);
  auto b = Register("ann@example.test", "pc-b");
  EXPECT_EQ(403, As(b, "GET", "/e2e/key").status) << "a pending device gets no key";
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  EXPECT_EQ(key, As(b, "GET", "/e2e/key").Json().value("key", ""));
  EXPECT_NE(key, As(Register("bob@example.test", "pc-c"), "GET", "/e2e/key").Json().value("key", ""));
  ASSERT_EQ(200, As(a, "PUT", "/e2e", {{"on", true}, {"keyCheck", "check"}, {"wrappedKey", {{"nonce", "n"}, {"data", "d"}}}}).status);
  EXPECT_EQ(404, As(a, "GET", "/e2e/key").status);
  // Searches the records of every account. An empty key would turn the pattern into one that
  // matches any text, so the size check above matters here too.
  EXPECT_TRUE(service_->store().Query("SELECT 1 FROM account_records WHERE body LIKE ?", {"%" + key + "%"}).empty());
}

// A name longer than its limit is cut between characters: the cut never leaves half a
// character that would make the device's record and every answer naming it invalid UTF-8.
TEST_P(CloudExtras, ALongDeviceNameIsCutBetweenCharacters) {
  const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC";
  // The limit is 200 bytes, not characters: 198 + 2 fits, 199 + 2 = 201 falls back to 199, and 198
  // + 3 = 201 falls back to 198.
  struct Case {
    std::string sent, kept;
  } cases[] = {
      {std::string(198, 'a') + e, std::string(198, 'a') + e},          // ends on the limit: whole
      {std::string(199, 'a') + e, std::string(199, 'a')},              // one byte over: the character goes
      {std::string(197, 'a') + euro, std::string(197, 'a') + euro},
      {std::string(198, 'a') + euro, std::string(198, 'a')},
      {std::string(200, 'a') + "b", std::string(200, 'a')},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "pc-" + std::to_string(++n);
    // A new account for each case keeps its device list at exactly one entry, the one read below.
    auto d = Register("case" + std::to_string(n) + "@example.test", id, {{"name", c.sent}});
    auto list = As(d, "GET", "/devices");
    ASSERT_EQ(200, list.status) << list.body;
    ASSERT_TRUE(list.Json().is_array() && list.Json().size() == 1u) << list.body;
    EXPECT_EQ(c.kept, list.Json()[0].value("name", "")) << c.sent.size() << " bytes sent";
  }
}

// The backend's name becomes part of the test's name, where GoogleTest takes only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, CloudExtras, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
