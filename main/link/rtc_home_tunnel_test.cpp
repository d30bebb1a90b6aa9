#include "main/link/rtc_home_tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <set>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/link/messages.h"
#include "main/link/rtc_services.h"
#include "main/link/test_util.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/tunnel_raw_udp.h"
#include "main/link/udp/udp_neighbours.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link {
namespace {

// The UDP service behind the home PC: answers every datagram with "re:" and the datagram.
struct Service {
  UdpSocket sock;
  std::thread t;
  Service() {
    sock.Bind(0, 0x7f000001);
    t = std::thread([this] {
      uint8_t buf[65536];
      Endpoint4 from;
      for (;;) {
        int n = sock.Receive(buf, sizeof buf, &from, 100);
        if (n == -2) return;
        if (n <= 0) continue;
        {
          std::lock_guard lock(mu);
          seen.insert(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
        }
        std::vector<uint8_t> out = {'r', 'e', ':'};
        out.insert(out.end(), buf, buf + n);
        sock.SendTo(from, out.data(), out.size());
      }
    });
  }
  ~Service() {
    sock.Close();
    t.join();
  }
  bool Saw(const std::string& text) {
    std::lock_guard lock(mu);
    return seen.count(text) > 0;
  }
  std::mutex mu;
  std::set<std::string> seen;
};

// A local program talking to the tunnel's loopback port.
struct LocalProgram {
  UdpSocket sock;
  explicit LocalProgram(int tunnelPort) : to{0x7f000001, static_cast<uint16_t>(tunnelPort)} { sock.Bind(0, 0x7f000001); }
  // Sends until a reply comes (datagrams may be dropped while a carrier is set up).
  std::optional<std::string> Ask(const std::string& text, int64_t ms) {
    asked_.insert(text);
    int64_t waited = 0;
    while (waited < ms) {
      sock.SendTo(to, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      uint8_t buf[2048];
      int n = sock.Receive(buf, sizeof buf, nullptr, 200);
      std::string reply = n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) : "";
      // A late answer to an earlier question (sent again while the channel opened) is skipped.
      bool stale = reply.rfind("re:", 0) == 0 && reply != "re:" + text && asked_.count(reply.substr(3));
      if (n > 0 && !stale) return reply;
      waited += 200;
    }
    return std::nullopt;
  }
  Endpoint4 to;
  std::set<std::string> asked_;
};

class HomeTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RtcTest::UseLoopbackOnly();
    phoneLink.OpenUdpTarget = [this](const std::string& host, int port) -> std::shared_ptr<UdpSocket> {
      ++targetsOpened;
      auto s = std::make_shared<UdpSocket>();
      auto ep = Endpoint4::Parse(host, port);
      if (!ep || !s->Connect(*ep)) return nullptr;
      return s;
    };
    phoneLink.PhoneLinkEnabled = [] { return true; };
    receiver.UdpTargets = phoneLink.OpenUdpTarget;
  }
  void TearDown() override {
    if (tunnel) tunnel->Dispose();
  }
  // The home PC's WebRTC side: its tunnel channels are relayed to the UDP target.
  HomeTunnelUdp::PeerProviderFn WebRtcHome() {
    return [this]() -> std::shared_ptr<RtcPeer> {
      ++peersAsked;
      std::lock_guard lock(m);
      if (!pair.A) {
        RtcTest::Connect(pair);
        pair.B->TunnelOpened.connect([this](RtcPeer::PipePtr pipe) { PylonarLink::ServeUdp(pipe, receiver); });
      }
      return pair.A;
    };
  }
  Peer HomePeer(const std::string& textA, int level) {
    Peer p;
    p.Id = "home";
    p.Name = "Home PC";
    p.TextA = textA;
    p.NumberA = level;
    return p;
  }

  std::mutex m;
  RtcTest::PeerPair pair;
  RtcTest::NullReceiver receiver;
  // The phone link of the home PC: every target is allowed.
  UdpNeighbours phoneLink;
  std::atomic<int> peersAsked{0};
  std::atomic<int> targetsOpened{0};
  std::shared_ptr<HomeTunnelUdp> tunnel;
};

TEST_F(HomeTunnelTest, WithoutADirectAddressDatagramsGoOverAWebRtcChannel) {
  Service service;
  int connects = 0;
  tunnel = HomeTunnelUdp::Open(0, HomePeer("", 3), "127.0.0.1", service.sock.LocalPort(),
                               [&]() -> PylonarLink::ChannelPtr { ++connects; return nullptr; }, WebRtcHome());
  ASSERT_TRUE(tunnel);
  EXPECT_GT(tunnel->LocalPort(), 0);
  LocalProgram program(tunnel->LocalPort());
  EXPECT_EQ(program.Ask("one", 8000), "re:one");
  EXPECT_EQ(program.Ask("two", 3000), "re:two");
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(peersAsked.load(), 1);
}

// The tunnel's port is on loopback, where every user of the machine can send: another user's
// datagrams are not carried, and no reply goes to them.
TEST_F(HomeTunnelTest, AnotherUsersDatagramsAreNotCarriedAndGetNoReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user needs a process that may change its user";
  Service service;
  tunnel = HomeTunnelUdp::Open(0, HomePeer("", 3), "127.0.0.1", service.sock.LocalPort(), nullptr, WebRtcHome());
  ASSERT_TRUE(tunnel);
  LocalProgram program(tunnel->LocalPort());
  ASSERT_EQ(program.Ask("one", 8000), "re:one");
  const uint16_t port = static_cast<uint16_t>(tunnel->LocalPort());
  int sent[2], done[2], result[2];
  ASSERT_EQ(::pipe(sent), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The user one above this one: sends, then counts what comes back until told to stop.
    int got = -1;
    if (::setgid(::getegid() + 1) == 0 && ::setuid(::geteuid() + 1) == 0) {
      got = 0;
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      for (int i = 0; i < 3; ++i) (void)::sendto(fd, "evil", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      (void)!::write(sent[1], "x", 1);
      for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0) break;
        if (p[0].revents & POLLIN) {
          char b[64];
          if (::recv(fd, b, sizeof b, 0) > 0) ++got;
        }
        if (p[1].revents) break;
      }
    }
    (void)!::write(result[1], &got, sizeof got);
    ::_exit(0);
  }
  char b;
  ASSERT_EQ(::read(sent[0], &b, 1), 1);
  // What this user sends after the stranger's datagrams still comes back to this user alone.
  EXPECT_EQ(program.Ask("two", 8000), "re:two");
  EXPECT_FALSE(service.Saw("evil"));
  (void)!::write(done[1], "x", 1);
  int got = -2;
  (void)!::read(result[0], &got, sizeof got);
  ::waitpid(child, nullptr, 0);
  for (int fd : {sent[0], sent[1], done[0], done[1], result[0], result[1]}) ::close(fd);
  EXPECT_EQ(got, 0);
}

TEST_F(HomeTunnelTest, AHomePcBelowTheWebRtcLevelGetsNoChannelAndItsDatagramsAreDropped) {
  Service service;
  tunnel = HomeTunnelUdp::Open(0, HomePeer("", 2), "127.0.0.1", service.sock.LocalPort(), nullptr, WebRtcHome());
  ASSERT_TRUE(tunnel);
  LocalProgram program(tunnel->LocalPort());
  EXPECT_FALSE(program.Ask("one", 1000));
  EXPECT_EQ(peersAsked.load(), 0);
}

TEST_F(HomeTunnelTest, AHomePcThatAcceptsADirectFlowCarriesDatagramsOverSealedUdp) {
  Service service;
  Base::Prefs::SetLinkPort(Tests::FreeUdpPort());
  auto raw = std::make_shared<TunnelRawUdp>(phoneLink);
  receiver.requests->Set(Msg::RawUdp, [raw](const PylonarLink::ChannelPtr& ch, const PylonarLink::Json& request) {
    raw->Serve(ch, request);
    return true;
  });
  std::vector<std::thread> servers;
  std::vector<Tests::Link::LinkedPair> links;
  std::mutex lm;
  auto connect = [&]() -> PylonarLink::ChannelPtr {
    std::lock_guard lock(lm);
    links.push_back(Tests::Link::Handshake());
    auto server = links.back().Server;
    servers.emplace_back([server, this] {
      try {
        PylonarLink::Serve(server, receiver);
      } catch (...) {
      }
    });
    return links.back().Client;
  };
  tunnel = HomeTunnelUdp::Open(0, HomePeer("127.0.0.1:" + std::to_string(Base::Prefs::LinkPort()), 3), "127.0.0.1",
                               service.sock.LocalPort(), connect, WebRtcHome());
  ASSERT_TRUE(tunnel);
  LocalProgram program(tunnel->LocalPort());
  EXPECT_EQ(program.Ask("direct", 8000), "re:direct");
  EXPECT_EQ(program.Ask("again", 3000), "re:again");
  EXPECT_EQ(peersAsked.load(), 0);
  tunnel->Dispose();
  tunnel.reset();
  {
    std::lock_guard lock(lm);
    for (auto& l : links) l.Server->Dispose();
  }
  for (auto& t : servers) t.join();
}

TEST_F(HomeTunnelTest, TheDirectFlowTakesDatagramsFromTheHomeAddressOnlyAndDropsReplays) {
  // The home PC played by hand: it accepts with a key and the port of its own socket.
  UdpSocket home, otherPort, stranger;
  ASSERT_TRUE(home.Bind(0, 0x7f000001));
  ASSERT_TRUE(otherPort.Bind(0, 0x7f000001));
  ASSERT_TRUE(stranger.Bind(0, 0x7f000002));
  std::array<uint8_t, 32> key;
  key.fill(7);
  auto link = Tests::Link::Handshake();
  std::thread homeSide([&] {
    auto request = PylonarLink::ReceiveJson(*link.Server);
    PylonarLink::SendJson(*link.Server, {{Msg::Type, TunnelMsg::Accepted},
                                         {TunnelMsg::Key, ToBase64(key.data(), key.size())},
                                         {TunnelMsg::LinkPort, home.LocalPort()}});
  });
  auto seal = [&](UdpSocket& from, const Endpoint4& to, uint8_t kind, uint64_t seq, const std::string& text) {
    FlowCipher cipher(key);
    std::vector<uint8_t> out(text.size() + Sealed::Overhead);
    size_t n = RawVideo::Seal(cipher, HomeTunnelUdp::Direct::HomePrefix, kind, seq,
                              reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), out.size());
    from.SendTo(to, out.data(), n);
  };
  Endpoint4 away;
  std::thread answerHello([&] {
    uint8_t buf[2048];
    if (home.Receive(buf, sizeof buf, &away, 3000) > 0) seal(home, away, HomeTunnelUdp::Direct::KindKeepAlive, 0, "");
  });
  std::mutex m;
  std::vector<std::string> got;
  Tests::EventCount taken;  // raised after each datagram the flow hands on
  auto flow = HomeTunnelUdp::Direct::Open(link.Client, HomePeer("127.0.0.1:1", 3), "service", 9, [&](const uint8_t* d, size_t n) {
    {
      std::lock_guard lock(m);
      got.emplace_back(reinterpret_cast<const char*>(d), n);
    }
    taken.Add();
  });
  homeSide.join();
  answerHello.join();
  ASSERT_TRUE(flow);
  using D = HomeTunnelUdp::Direct;
  seal(home, away, D::KindData, 5, "first");
  seal(home, away, D::KindData, 5, "replayed");
  seal(otherPort, away, D::KindData, 6, "from another port");
  seal(stranger, away, D::KindData, 7, "from another address");
  seal(home, away, D::KindData, 100, "ahead");
  seal(home, away, D::KindData, 36, "64 below");
  seal(home, away, D::KindData, 37, "63 below");
  // The datagrams arrive in the order sent: once the last one is in, every one before it was
  // taken or dropped.
  seal(home, away, D::KindData, 101, "last");
  ASSERT_TRUE(taken.WaitUntil([&] {
    std::lock_guard lock(m);
    return !got.empty() && got.back() == "last";
  }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "from another port", "ahead", "63 below", "last"}));
  }
  // The home PC's close ends the flow.
  seal(home, away, D::KindClose, 102, "");
  EXPECT_TRUE(Tests::WaitUntil([&] { return flow->IsClosed(); }));
  EXPECT_FALSE(flow->Send(D::KindData, nullptr, 0));
}

}  // namespace
}  // namespace Pylonar::Link
