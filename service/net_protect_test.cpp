// The protection's judgement, records, hour counters, requests and status document, on the
// fake clock with a recording block list.
#include "service/net_protect.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/net_test_netns.h"
#include "service/parameters.h"
#include "service/secure_pipe.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Service {
namespace {

struct RecordingRules final : BlockRules {
  std::map<std::string, uint64_t> blocked;
  std::vector<std::string> calls;
  bool fail = false;
  bool AddBlockRule(const std::string& a, uint64_t seconds) override {
    calls.push_back("add " + a + " " + std::to_string(seconds));
    if (fail) return false;
    blocked[a] = seconds;
    return true;
  }
  void RemoveBlockRule(const std::string& a) override {
    calls.push_back("remove " + a);
    blocked.erase(a);
  }
  void RemoveAllBlockRules() override {
    calls.push_back("remove all");
    blocked.clear();
  }
};

std::string Param(const char* name) {
  auto doc = LoadParams();
  return doc.contains(name) && doc[name].is_string() ? doc[name].get<std::string>() : std::string();
}

// The words of the recent list, in order.
std::vector<std::string> RecentWords() {
  std::vector<std::string> out;
  std::string text = Param("ProtectRecent");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out.push_back(entry.substr(entry.rfind('|') + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class ProtectTest : public testing::Test {
 protected:
  uint64_t Now() { return static_cast<uint64_t>(clock_->UnixMs() / 1000); }
  void Fail(const std::string& address, const std::string& user = "ssh:root", bool test = false) {
    protection_.Decide({address, user}, test);
  }
  ProtectRecord Record(const std::string& a) { return LoadProtectRecords().at(a); }

  Tests::ScopedFakeClock clock_;
  Tests::RecordingLog log_;
  RecordingRules rules_;
  Protection protection_{rules_, log_.Fn()};
};

TEST_F(ProtectTest, FiveFailuresBlockForADayThenSevenDaysThenForEver) {
  const std::string a = "203.0.113.7";
  for (int i = 0; i < 4; ++i) {
    Fail(a);
    clock_->Advance(60000);
  }
  EXPECT_TRUE(rules_.calls.empty());
  EXPECT_EQ(Record(a).count, 4u);
  EXPECT_EQ(Record(a).level, 0);
  Fail(a);
  EXPECT_EQ(RecentWords(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(rules_.calls, std::vector<std::string>{"add " + a + " 86400"});
  ProtectRecord r = Record(a);
  EXPECT_EQ(r.level, 1);
  EXPECT_EQ(r.until, Now() + 86400);
  EXPECT_EQ(log_.Count("protect-blocked level " + a + " 1"), 1u) << log_.All();

  // Failing while blocked: counted, word "blocked", no escalation.
  Fail(a);
  EXPECT_EQ(RecentWords().back(), "blocked");
  EXPECT_EQ(Record(a).count, 6u);
  EXPECT_EQ(Record(a).until, r.until);
  EXPECT_EQ(Record(a).level, 1);

  struct Step {
    int level;
    uint64_t seconds;
  };
  for (Step next : {Step{2, 604800}, Step{3, 0}}) {
    clock_->Advance(static_cast<int64_t>(Record(a).until - Now()) * 1000);
    protection_.Upkeep();
    EXPECT_EQ(Record(a).until, 1u) << "ended, the level stays";
    EXPECT_EQ(log_.Count("protect-expired level " + a + " " + std::to_string(next.level - 1)), 1u) << log_.All();
    EXPECT_EQ(rules_.blocked.count(a), 0u);
    for (int i = 0; i < 5; ++i) Fail(a);
    EXPECT_EQ(Record(a).level, next.level);
    EXPECT_EQ(Record(a).until, next.seconds == 0 ? 0 : Now() + next.seconds);
    EXPECT_EQ(rules_.blocked.at(a), next.seconds);
  }
  clock_->Advance(400LL * 86400 * 1000);
  protection_.Upkeep();
  EXPECT_EQ(Record(a).until, 0u) << "a block without end is never lifted by the upkeep";
}

TEST_F(ProtectTest, BlocksInForceComeBackAfterARestart) {
  uint64_t now = Now();
  UpdateParams([&](ParamsDoc& d) {
    d["Protect"] = {{"203.0.113.1", FormatProtectRecord({1, now + 100, 5, now, ""})},
                    {"203.0.113.2", FormatProtectRecord({3, 0, 5, now, ""})},
                    {"203.0.113.3", FormatProtectRecord({2, 1, 5, now, ""})},
                    {"203.0.113.4", FormatProtectRecord({0, 0, 2, now, ""})}};
  });
  protection_.RestoreBlocks();
  EXPECT_EQ(rules_.calls, (std::vector<std::string>{"add 203.0.113.1 100", "add 203.0.113.2 0"}));
}

TEST_F(ProtectTest, FailuresOlderThanTenMinutesDoNotCount) {
  for (int i = 0; i < 4; ++i) Fail("198.51.100.20");
  clock_->Advance(601000);
  Fail("198.51.100.20");
  EXPECT_EQ(RecentWords().back(), "1");
  EXPECT_TRUE(rules_.calls.empty());
}

TEST_F(ProtectTest, LanKnownAndTestModeClasses) {
  const uint64_t day = 86400;
  UpdateParams([&](ParamsDoc& d) {
    d["ProtectGood"] = {{"203.0.113.29", Now() - 29 * day}, {"203.0.113.31", Now() - 31 * day}};
    d["ProtectMine"] = "198.51.100.1,198.51.100.2";
    d["ProtectAllow"] = "198.51.100.3";
  });
  struct Case {
    std::string address;
    bool test;
    std::string word;
    bool record;
  };
  const Case cases[] = {
      {"192.168.1.5", false, "lan", false},   {"192.168.1.5", true, "1", true},
      {"::ffff:10.0.0.1", false, "lan", false}, {"fe80::1", false, "lan", false},
      {"203.0.113.29", false, "known", false}, {"203.0.113.31", false, "1", true},
      {"198.51.100.2", false, "known", false}, {"198.51.100.3", false, "known", false},
      {"2001:db8::1", false, "1", true},
  };
  for (const auto& c : cases) {
    Fail(c.address, "ssh:x", c.test);
    EXPECT_EQ(RecentWords().back(), c.word) << c.address;
    EXPECT_EQ(LoadProtectRecords().count(NormalizeAddress(c.address)), c.record ? 1u : 0u) << c.address;
  }
  EXPECT_EQ(ProtectFailsLastDay(), std::size(cases)) << "every failure is counted in its hour";
  EXPECT_TRUE(Param("ProtectRecent").find("|10.0.0.1|") != std::string::npos) << "mapped addresses are stored plain";
}

TEST_F(ProtectTest, UserNamesAreCleanedAndAtMostThreeKept) {
  const std::string a = "203.0.113.50";
  for (const char* u : {"alice", "al", "bob|x", "carol", "dave"}) Fail(a, u);
  EXPECT_EQ(Record(a).users, "alice|bob_x|carol");
  EXPECT_EQ(CleanUserName(std::string("a\x01;b,c\x7f") + "\xff"), "a__b_c__");
  EXPECT_EQ(CleanUserName(std::string(50, 'n')), std::string(40, 'n'));
  EXPECT_EQ(CleanUserName("\xF0\x9F\x98\x80" + std::string(40, 'n')), "\xF0\x9F\x98\x80" + std::string(38, 'n'))
      << "40 UTF-16 units";
}

TEST_F(ProtectTest, HourCountersShiftWithTime) {
  uint64_t h = Now() / 3600;
  auto setHours = [&](uint64_t base, uint32_t each) {
    std::string bytes;
    auto put = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    for (int i = 0; i < 24; ++i) put(each);
    put(static_cast<uint32_t>(base));
    UpdateParams([&](ParamsDoc& d) { d["ProtectHours"] = Sys::Hex(bytes); });
  };
  setHours(h - 50, 1);
  Fail("203.0.113.1");
  std::string hex = Param("ProtectHours");
  ASSERT_EQ(hex.size(), 200u);
  EXPECT_EQ(hex.substr(0, 92), std::string(92, '0')) << "every old counter is gone";
  EXPECT_EQ(hex.substr(184, 8), "01000000") << "counter 23";
  uint32_t base = static_cast<uint32_t>(h - 23);
  char want[9];
  std::snprintf(want, sizeof want, "%02x%02x%02x%02x", base & 0xff, (base >> 8) & 0xff, (base >> 16) & 0xff, base >> 24);
  EXPECT_EQ(hex.substr(192), want);
  EXPECT_EQ(ProtectFailsLastDay(), 1u);

  setHours(h - 30, 1);
  Fail("203.0.113.1");
  EXPECT_EQ(ProtectFailsLastDay(), 18u) << "hours H-23 .. H-7 survive in slots 0 .. 16, plus this one";
  UpdateParams([](ParamsDoc& d) { d["ProtectHours"] = "00"; });
  EXPECT_EQ(ProtectFailsLastDay(), 0u);
}

TEST_F(ProtectTest, UpkeepCarriesOutRequestsAndDropsStaleRecords) {
  uint64_t now = Now();
  UpdateParams([&](ParamsDoc& d) {
    d["Protect"] = {{"203.0.113.1", FormatProtectRecord({1, now + 100, 5, now, "ssh:a"})},
                    {"203.0.113.2", FormatProtectRecord({3, 0, 5, now, "ssh:b"})},
                    {"203.0.113.3", FormatProtectRecord({0, 0, 1, now - 86401, ""})},
                    {"203.0.113.4", FormatProtectRecord({2, 1, 9, now - 2592001, ""})},
                    {"203.0.113.5", FormatProtectRecord({2, 1, 9, now - 2592000, ""})}};
    d["ProtectAllow"] = "198.51.100.9";
  });
  QueueProtectAsk('U', "203.0.113.2");
  QueueProtectAsk('K', "::ffff:203.0.113.1");
  QueueProtectAsk('K', "not an address");
  EXPECT_EQ(Param("ProtectAsk"), "U:203.0.113.2;K:203.0.113.1");
  protection_.Upkeep();
  auto records = LoadProtectRecords();
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(records.count("203.0.113.5"), 1u);
  EXPECT_EQ(Param("ProtectAllow"), "198.51.100.9,203.0.113.1");
  EXPECT_EQ(Param("ProtectAsk"), "");
  EXPECT_EQ(rules_.calls, (std::vector<std::string>{"remove 203.0.113.1", "remove 203.0.113.2"})) << "K before U";
  EXPECT_EQ(log_.All(), "protect-allowed 203.0.113.1 0\nprotect-unblocked 203.0.113.2 0\n");

  // A long queue takes no more.
  UpdateParams([](ParamsDoc& d) { d["ProtectAsk"] = std::string(2001, 'x'); });
  QueueProtectAsk('U', "203.0.113.9");
  EXPECT_EQ(Param("ProtectAsk").size(), 2001u);
}

TEST_F(ProtectTest, SwitchStoresOwnAddressesAndStatusIsByteExact) {
  SetProtectSwitch(true, " 1.2.3.4, 1.2.3.4 ,word,::ffff:5.6.7.8,,2001:DB8::1");
  EXPECT_EQ(Param("ProtectMine"), "1.2.3.4,2001:db8::1,5.6.7.8");
  EXPECT_EQ(LoadParams()["ProtectOn"], 1);
  SetProtectSwitch(false, "");
  EXPECT_EQ(Param("ProtectMine"), "");
  EXPECT_EQ(ProtectStatusJson(), R"({"on":0,"fails24":0,"blocks":[],"allow":"","recent":""})");

  SetProtectSwitch(true, "");
  uint64_t now = Now();
  UpdateParams([&](ParamsDoc& d) {
    d["Protect"] = {{"203.0.113.9", FormatProtectRecord({2, 1, 7, now, "ssh:a\"b|ssh:c\\d"})},
                    {"203.0.113.10", FormatProtectRecord({0, 0, 1, now, "ssh:zero"})}};
    d["ProtectAllow"] = "198.51.100.3";
  });
  Fail("203.0.113.8", "ssh:q\"t");
  std::string entry = std::to_string(now) + "|203.0.113.8|ssh:q\\\"t|1";
  EXPECT_EQ(ProtectStatusJson(),
            R"({"on":1,"fails24":1,"blocks":[{"ip":"203.0.113.9","level":2,"until":1,"count":7,"last":)" +
                std::to_string(now) + R"(,"users":"ssh:a\"b|ssh:c\\d"}],"allow":"198.51.100.3","recent":")" + entry +
                R"("})");
}

TEST_F(ProtectTest, RecordTextRoundTrips) {
  ProtectRecord r{3, 0, 18446744073709551615ull, 1767225600, "ssh:a|ssh:b,c"};
  EXPECT_EQ(FormatProtectRecord(r), "3,0,18446744073709551615,1767225600,ssh:a|ssh:b,c");
  EXPECT_EQ(ParseProtectRecord(FormatProtectRecord(r)), r);
  EXPECT_EQ(ParseProtectRecord("1,2,3"), std::nullopt);
  EXPECT_EQ(FormatProtectRecord({1, 2, 3, 4, std::string(500, 'u')}).size(), 8u + 400u);
}

TEST(ProtectSshLines, TheAddressIsTheLinesOwnTail) {
  struct Case {
    std::string line;
    bool parsed;
    bool accepted;
    std::string address, user;
  };
  const Case cases[] = {
      {"Failed password for invalid user admin from 203.0.113.4 port 52011 ssh2", true, false, "203.0.113.4", "ssh:admin"},
      {"Jan  1 10:00:00 pc sshd[812]: Failed password for root from 2001:db8::5 port 22 ssh2", true, false, "2001:db8::5",
       "ssh:root"},
      {"Failed password for invalid user x from 9.9.9.9 port 1 ssh2 from 203.0.113.4 port 5 ssh2", true, false,
       "203.0.113.4", "ssh:x from 9.9.9.9 port 1 ssh2"},
      {"Failed keyboard-interactive/pam for bob from 203.0.113.6 port 7 ssh2", true, false, "203.0.113.6", "ssh:bob"},
      {"Accepted publickey for carol from 198.51.100.7 port 9 ssh2: ED25519 SHA256:abc", true, true, "198.51.100.7", ""},
      {"Failed password for invalid user Accepted x from 1.1.1.1 port 2 ssh2 from 203.0.113.4 port 5 ssh2", true, false,
       "203.0.113.4", "ssh:Accepted x from 1.1.1.1 port 2 ssh2"},
      {"Failed password for invalid user sshd[1]: Accepted password for y from 6.6.6.6 port 1 ssh2 from 203.0.113.4 "
       "port 5 ssh2",
       true, false, "203.0.113.4", "ssh:sshd[1]: Accepted password for y from 6.6.6.6 port 1 ssh2"},
      {"Invalid user admin from 203.0.113.4 port 52011", false, false, "", ""},
      {"Failed password for root from 203.0.113.4 port x ssh2", false, false, "", ""},
      {"Connection closed by 203.0.113.4 port 1 [preauth]", false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = ParseSshLine(c.line);
    ASSERT_EQ(got.has_value(), c.parsed) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->accepted, c.accepted) << c.line;
    EXPECT_EQ(got->address, c.address) << c.line;
    EXPECT_EQ(got->user, c.user) << c.line;
  }
}

TEST(ProtectAddresses, NormalisedAndClassified) {
  EXPECT_EQ(NormalizeAddress("::ffff:203.0.113.4"), "203.0.113.4");
  EXPECT_EQ(NormalizeAddress("2001:0DB8:0:0::1"), "2001:db8::1");
  EXPECT_EQ(NormalizeAddress("203.0.113.04"), "");
  EXPECT_EQ(NormalizeAddress("host"), "");
  for (const char* local : {"0.1.2.3", "10.1.1.1", "127.0.0.1", "100.64.0.1", "100.127.255.255", "169.254.3.3",
                            "172.16.0.1", "172.31.9.9", "192.168.0.1", "224.0.0.1", "::", "::1", "fe80::1", "fd00::1",
                            "ff02::1", "nonsense"})
    EXPECT_TRUE(IsLocalAddress(local)) << local;
  for (const char* pub : {"100.128.0.1", "172.32.0.1", "8.8.8.8", "2001:db8::1"}) EXPECT_FALSE(IsLocalAddress(pub)) << pub;
  EXPECT_EQ(SplitSet(" b ; a;;b ", ';'), (std::vector<std::string>{"a", "b"}));
}

TEST(ProtectRequests, FeaturesStoreWhatTheHelperIsAsked) {
  SecureFeatures f;
  AddProtectFeatures(f);
  EXPECT_TRUE(f.protectSwitch(true, "203.0.113.1"));
  EXPECT_TRUE(f.protectRequest('K', "::ffff:203.0.113.2"));
  EXPECT_EQ(Param("ProtectAsk"), "K:203.0.113.2");
  EXPECT_EQ(f.protectStatus().rfind(R"({"on":1,)", 0), 0u);
}

}  // namespace
}  // namespace Pylonar::Service
