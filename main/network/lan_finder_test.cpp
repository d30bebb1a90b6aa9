// The LAN finder inside network namespaces made by the test: responders on the LAN side, a
// NetBIOS node status responder, and a PC without a gateway.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "main/network/lan_finder.h"
#include "main/network/lan_finder_netns.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Network {
namespace {

// One name entry of a node status reply.
std::string Entry(const std::string& name, uint8_t suffix, bool group) {
  // An entry is 18 bytes: the name cut or padded with spaces to 15, the suffix byte and two flag
  // bytes. "WG" thus becomes two letters and 13 spaces, so a parser has to strip the padding.
  std::string e = name;
  e.resize(15, ' ');
  e.push_back(static_cast<char>(suffix));
  // The top bit of the first flag byte marks a group name: 0x84 has it, 0x04 does not.
  e.push_back(static_cast<char>(group ? 0x84 : 0x04));
  e.push_back(0);
  return e;
}

// Builds a reply as the parser expects it: 56 leading bytes, of which the first two repeat the
// request's id, the entry count at offset 56 and the entries from offset 57. The count is a single
// byte, so a list must stay below 256 entries.
std::string NodeStatusReply(const std::vector<std::string>& entries) {
  std::string r(56, '\0');
  r[0] = 0x4B;
  r[1] = 0x52;
  r.push_back(static_cast<char>(entries.size()));
  for (const auto& e : entries) r += e;
  return r;
}

TEST(LanFinder, NodeStatusRequestAndReplies) {
  std::string req = LanFinder::NodeStatusRequest();
  ASSERT_EQ(req.size(), 50u);
  EXPECT_EQ(req.substr(0, 13), std::string("\x4B\x52\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x20", 13));
  // Each byte of the 16-byte name is sent as two letters, 'A' plus each half: 0x2A gives 'A'+2 =
  // 'C' and 'A'+10 = 'K'. The 15 zero bytes after it give 30 times 'A', two of them checked here
  // and 28 on the next line.
  EXPECT_EQ(req.substr(13, 4), "CKAA");  // '*' = 0x2A
  EXPECT_EQ(req.substr(17, 28), std::string(28, 'A'));
  EXPECT_EQ(req.substr(45), std::string("\x00\x00\x21\x00\x01", 5));

  // Suffix 0 alone is not enough, because the group entry has it too, and the 0x20 entry is unique
  // but has the wrong suffix. The third entry is the first to meet both conditions.
  EXPECT_EQ(LanFinder::NameFromNodeStatus(NodeStatusReply({Entry("OFFICE", 0, true), Entry("OFFICE", 0x20, false),
                                                           Entry("OFFICE-PC", 0, false)})),
            "OFFICE-PC");
  EXPECT_EQ(LanFinder::NameFromNodeStatus(NodeStatusReply({Entry("WG", 0, true)})), std::nullopt);
  EXPECT_EQ(LanFinder::NameFromNodeStatus(NodeStatusReply({})), std::nullopt);
  // The reply is 57 + 2 * 18 = 93 bytes and loses its last one, while its count still says 2. The
  // first entry has suffix 0x20 and cannot supply a name, so the result depends on how the cut
  // entry is treated.
  std::string cut = NodeStatusReply({Entry("A", 0x20, false), Entry("B", 0, false)});
  EXPECT_EQ(LanFinder::NameFromNodeStatus(cut.substr(0, cut.size() - 1)), std::nullopt);  // second entry does not fit
  // 40 bytes end before the count at offset 56, so there is nothing to read entries from.
  EXPECT_EQ(LanFinder::NameFromNodeStatus(std::string(40, '\0')), std::nullopt);
  EXPECT_EQ(LanFinder::NameFromNodeStatus(NodeStatusReply({Entry("", 0, false)})), std::nullopt);
}

class LanNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    PYLONAR_REQUIRE_TOOL("ip");
    if (!Tests::TestNetns::ResolverStaysInNamespace())
      GTEST_SKIP() << "the system resolver answers from outside the namespaces (nsswitch); reverse look-ups would leave them";
  }
};

// Checks a whole scan: who is found, which name comes with each address, and what the scan
// returns.
TEST_F(LanNetTest, SweepFindsAndNamesTheResponders) {
  Tests::TestNetns ns;
  std::string why;
  if (!ns.Setup(41, true, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(ns.AddLanAddress(5, why)) << why;
  ASSERT_TRUE(ns.AddLanAddress(9, why)) << why;
  const uint16_t port = 3389;
  std::atomic<bool> stop{false};
  Tests::Gate up;
  // Responders at .5 and .9 (not at .1); .9 also answers NetBIOS.
  std::thread lan = Tests::TestNetns::StartIn(ns.lan, [&] {
    // The vector keeps the listeners open while the thread loops below. Nothing calls accept: the
    // kernel completes connections into the backlog, which is enough for a connection test.
    std::vector<Sys::Socket> socks;
    for (int last : {5, 9}) {
      Sys::Socket s(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      sa.sin_addr.s_addr = Sys::ParseIpv4(ns.net + std::to_string(last))->be;
      if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s.Fd(), 8) != 0) return;
      socks.push_back(std::move(s));
    }
    Sys::Socket nb(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(LanFinder::NetbiosPort);
    sa.sin_addr.s_addr = Sys::ParseIpv4(ns.net + "9")->be;
    if (::bind(nb.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    // Opened after all three sockets are bound, so the scan cannot start before the responders
    // exist.
    up.Open();
    // The group entry comes first, so taking simply the first name would report WORKGROUP instead
    // of FILESRV.
    const std::string reply = NodeStatusReply({Entry("WORKGROUP", 0, true), Entry("FILESRV", 0, false)});
    while (!stop) {
      char buf[512];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      // The receive gives up after 100 ms, so the loop sees `stop` even when no datagram arrives.
      timeval tv{0, 100000};
      ::setsockopt(nb.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ssize_t n = ::recvfrom(nb.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n == 50 && std::string(buf, 50) == LanFinder::NodeStatusRequest())
        ::sendto(nb.Fd(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  ASSERT_TRUE(up.WaitFor(20000)) << "the LAN side did not start";

  std::mutex mu;
  std::set<std::pair<std::string, std::string>> found;
  // Neither a possible count nor the -1 of a scan without a LAN address, so a scan that never ran
  // cannot look like a result.
  int32_t count = -2;
  std::optional<Sys::Ipv4> local;
  ASSERT_TRUE(Tests::TestNetns::RunIn(ns.pc, [&] {
    local = LanFinder::LocalAddress();
    count = LanFinder::Scan(port, [&](const LanFinder::Found& f) {
      std::lock_guard lock(mu);
      found.insert({f.Address, f.Name.value_or("<none>")});
    });
  }));
  // Must come before the join, since the responder loop ends on this flag alone.
  stop = true;
  lan.join();
  ASSERT_TRUE(local);
  EXPECT_EQ(Sys::FormatIpv4(*local), ns.net + "20");
  // The LAN side also owns .1, but nothing listens there on this port, so it does not count.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{{ns.net + "5", "<none>"}, {ns.net + "9", "FILESRV"}}));
}

TEST_F(LanNetTest, NoGatewayMeansNoLanAddress) {
  Tests::TestNetns ns;
  std::string why;
  if (!ns.Setup(42, false, why)) GTEST_SKIP() << why;
  int32_t count = 0;
  bool called = false;
  ASSERT_TRUE(Tests::TestNetns::RunIn(ns.pc, [&] { count = LanFinder::Scan(22, [&](const LanFinder::Found&) { called = true; }); }));
  EXPECT_EQ(count, -1);
  EXPECT_FALSE(called);
}

TEST_F(LanNetTest, CancelledScanEndsByCancellationWithoutCallbacks) {
  Tests::TestNetns ns;
  std::string why;
  if (!ns.Setup(43, true, why)) GTEST_SKIP() << why;
  std::stop_source source;
  // The stop is requested before the scan begins, so the token is already stopped on entry and the
  // outcome does not depend on timing.
  source.request_stop();
  bool called = false, cancelled = false;
  ASSERT_TRUE(Tests::TestNetns::RunIn(ns.pc, [&] {
    // Caught inside the function because it runs on a thread of its own, where an escaping
    // exception would end the process.
    try {
      LanFinder::Scan(22, [&](const LanFinder::Found&) { called = true; }, source.get_token());
    } catch (const LanFinder::Cancelled&) {
      cancelled = true;
    }
  }));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace Pylonar::Network
