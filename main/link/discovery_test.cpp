/*
 * Runs real queries and answers between network namespaces, and checks broadcast addresses and
 * account tags without a network. The namespace test joins a with b and c with d, starts
 * responders on their own threads and waits until they are heard before it counts answers. The
 * responders share one running flag, which has to outlive them.
 */
#include "main/link/discovery.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "main/link/test_util.h"

namespace {

using Pylonar::Link::LanDiscovery;
using Pylonar::Tests::Link::Namespaces;

// An answering device in a namespace until the test ends.
class Responder {
 public:
  // The lambda refers to this object, so the object must stay in place until the future is ready;
  // the destructor waits for that.
  Responder(const std::string& ns, std::vector<uint8_t> key, LanDiscovery::Found me, std::atomic<bool>& running)
      : running_(running) {
    done_ = Namespaces::In(ns, [this, key, me] {
      try {
        LanDiscovery::Answer(key, [me] { return me; }, [this] { return running_.load(); });
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string();
    });
  }
  ~Responder() {
    running_ = false;  // stops every responder of the test at once
    // Can take about a second, as Answer looks at the flag again only after its receive returns or
    // times out.
    done_.wait();
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

 private:
  std::atomic<bool>& running_;
  std::future<std::string> done_;
};

const std::vector<uint8_t> Account = {'a', 'c', 'c', 't'};
const std::vector<uint8_t> OtherAccount = {'o', 't', 'h', 'e', 'r'};

TEST(LanDiscovery, FindsResponderAcrossVethAndNoOtherNetwork) {
  Namespaces ns;
  const std::string tag = std::to_string(::getpid());
  const std::string a = "pyl-" + tag + "-a", b = "pyl-" + tag + "-b", c = "pyl-" + tag + "-c", d = "pyl-" + tag + "-d";
  // Creating a namespace needs privileges, so failure on the first one skips the test; failure on
  // a later one is an error.
  if (auto why = ns.Add(a); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why;
  for (const auto& n : {b, c, d}) ASSERT_EQ(ns.Add(n), "");
  ASSERT_EQ(ns.Join(a, "10.77.0.1/24", b, "10.77.0.2/24"), "");
  ASSERT_EQ(ns.Join(c, "10.78.0.1/24", d, "10.78.0.2/24"), "");

  // Stopped together when the test ends (declared before the responders, so it outlives them).
  struct Stop {
    std::atomic<bool> running{true};
    ~Stop() { running = false; }
  };
  Stop stop;
  Responder home(a, Account, {"pc-home", "Home PC", LanDiscovery::KindPc, "", 47177}, stop.running);
  // Binds the same port in the same namespace as the responder above, which works because Answer
  // sets SO_REUSEADDR. Both get the query, but their tags differ.
  Responder stranger(a, OtherAccount, {"pc-stranger", "Not ours", LanDiscovery::KindPc, "", 47177}, stop.running);
  Responder elsewhere(d, Account, {"pc-elsewhere", "Other network", LanDiscovery::KindPc, "", 47177}, stop.running);
  // Carries the id that the search from b uses below, so its answer must be left out.
  Responder self(b, Account, {"phone-1", "Me", LanDiscovery::KindPc, "", 1}, stop.running);

  // The responders start on their own threads: wait until each network hears its device.
  auto heard = [](const std::string& n, const std::string& id) {
    // A query sent before the responder has bound its port is lost, so the search is repeated: 20
    // tries of 300 ms, about 6 seconds at most.
    for (int i = 0; i < 20; ++i) {
      // The id "warm-up" belongs to no responder, so no answer is dropped as the searcher's own.
      auto got = Namespaces::In(n, [] { return LanDiscovery::Find(Account, "warm-up", 300); }).get();
      for (const auto& f : got)
        if (f.Id == id) return true;
    }
    return false;
  };
  ASSERT_TRUE(heard(b, "pc-home"));
  ASSERT_TRUE(heard(c, "pc-elsewhere"));

  auto found = Namespaces::In(b, [] { return LanDiscovery::Find(Account, "phone-1", 1200); }).get();
  // Exactly one: the stranger has another tag, elsewhere is on the other network, and self has the
  // searcher's id.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (LanDiscovery::Found{"pc-home", "Home PC", LanDiscovery::KindPc, "10.77.0.1", 47177}));

  // The other network finds only its own device.
  auto there = Namespaces::In(c, [] { return LanDiscovery::Find(Account, "phone-2", 1200); }).get();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].Id, "pc-elsewhere");
  EXPECT_EQ(there[0].Address, "10.78.0.2");

  // Another account's search gets only that account's answer.
  auto theirs = Namespaces::In(b, [] { return LanDiscovery::Find(OtherAccount, "phone-x", 1200); }).get();
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].Id, "pc-stranger");

  // Looking for one device ends as soon as it answers with a port.
  const auto started = std::chrono::steady_clock::now();
  auto wanted = Namespaces::In(b, [] { return LanDiscovery::Find(Account, "phone-1", 20'000, "pc-home"); }).get();
  // Without the early return the search would last its full 20 seconds, so the 10-second bound
  // tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0].Id, "pc-home");
  stop.running = false;
}

TEST(LanDiscovery, QueriesGoToDirectedAndLimitedBroadcast) {
  // The IPv6 address beside the IPv4 one must add nothing to the list.
  Pylonar::Sys::NetInterface wifi{"wlan0", "", true, Pylonar::Sys::NetKind::Wireless,
                                  {{false, "192.168.1.20", "255.255.255.0"}, {true, "fe80::1", ""}}};
  Pylonar::Sys::NetInterface down{"eth1", "", false, Pylonar::Sys::NetKind::Ethernet, {{false, "10.1.2.3", "255.0.0.0"}}};
  Pylonar::Sys::NetInterface lo{"lo", "", true, Pylonar::Sys::NetKind::Loopback, {{false, "127.0.0.1", "255.0.0.0"}}};
  // The same adapter is passed twice to check that its address appears once; the loopback and
  // inactive adapters must give none.
  EXPECT_EQ(LanDiscovery::BroadcastAddresses({lo, wifi, down, wifi}),
            (std::vector<std::string>{"192.168.1.255", "255.255.255.255"}));
  // With no adapters the limited broadcast address remains, so a query still has a target.
  EXPECT_EQ(LanDiscovery::BroadcastAddresses({}), std::vector<std::string>{"255.255.255.255"});
}

TEST(LanDiscovery, AccountTagIs24HexDigitsPerAccount) {
  const auto t = LanDiscovery::AccountTag(Account);
  EXPECT_EQ(t.size(), 24u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(t, LanDiscovery::AccountTag(OtherAccount));
}

}  // namespace
