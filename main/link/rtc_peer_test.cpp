#include "main/link/rtc_peer.h"

#include <atomic>
#include <future>
#include <iostream>
#include <set>
#include <numeric>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/platform_hooks.h"
#include "main/link/bridge.h"
#include "main/link/link.h"
#include "main/link/test_util.h"
#include "main/link/rtc/rtc_fixture.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/second_process.h"

namespace Pylonar::Link {
namespace {

using RtcTest::PeerPair;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

// Collects the messages a pipe receives.
// What a pipe received; `came` (shared by the inboxes of a test) is raised after each message.
struct Inbox {
  explicit Inbox(Tests::EventCount& c) : came(c) {}
  Tests::EventCount& came;
  std::mutex m;
  std::vector<std::vector<uint8_t>> got;
  void Attach(RtcPeer::MessagePipe& pipe) {
    pipe.SetHandler([this](std::vector<uint8_t> msg) {
      {
        std::lock_guard lock(m);
        got.push_back(std::move(msg));
      }
      came.Add();
    });
  }
  size_t Count() {
    std::lock_guard lock(m);
    return got.size();
  }
};

class RtcPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { RtcTest::UseLoopbackOnly(); }
};

// A resolver that does not answer (a machine whose DNS is down) holds no description back:
// the peer answers with its host candidates and leaves the server out.
TEST_F(RtcPeerTest, AStunNameThatNeverResolvesDoesNotHoldTheDescriptionBack) {
  auto released = std::make_shared<Tests::Gate>();
  auto asked = std::make_shared<Tests::EventCount>();
  RtcRoutes routes = RtcTest::LoopbackRoutes();
  routes.resolve = [released, asked](const std::string& host) -> std::optional<std::string> {
    asked->Add();
    released->Wait();
    return host == "stun.never.example" ? std::optional<std::string>("127.0.0.1") : std::nullopt;
  };
  Base::Prefs::SetString(RtcPeer::StunServer1Setting, "stun:stun.never.example:3478");
  auto described = std::async(std::launch::async, [routes] {
    auto peer = RtcPeer::Create({}, true, routes);
    std::string offer = peer->Offer();
    peer->Dispose();
    return offer;
  });
  const bool done = described.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))) ==
                    std::future_status::ready;  // bounds a failing test
  released->Open();
  Base::Prefs::SetString(RtcPeer::StunServer1Setting, "");
  ASSERT_TRUE(done) << "the description waited for the lookup";
  EXPECT_TRUE(asked->WaitFor(1));
  const std::string offer = described.get();
  EXPECT_NE(offer.find("typ host"), std::string::npos);
  EXPECT_EQ(offer.find("typ srflx"), std::string::npos);
}

// The host names a peer made with the service's relay asks the lookup for, one line per
// command, in a run of this program of its own: its settings file is new, as a person's is
// before they chose any STUN server.
constexpr const char* FreshRunVariable = "PYLONAR_RTC_FRESH_SETTINGS";
TEST(RtcPeerFreshSettings, Serve) {
  if (!std::getenv(FreshRunVariable)) GTEST_SKIP() << "runs only as the second run of a test";
  for (std::string line; std::getline(std::cin, line);) {
    std::mutex mu;
    std::set<std::string> names;
    RtcRoutes routes = RtcTest::LoopbackRoutes();
    routes.resolve = [&](const std::string& host) -> std::optional<std::string> {
      std::lock_guard lock(mu);
      names.insert(host);
      return std::string("127.0.0.1");
    };
    auto peer = RtcPeer::Create({"turn:u:p@relay.example.test:3478?transport=udp"}, true, routes);
    peer->Offer();
    peer->Dispose();
    std::string said;
    std::lock_guard lock(mu);
    for (const auto& n : names) said += (said.empty() ? "" : " ") + n;
    std::cout << "OK " << said << std::endl;
  }
}

// A peer asks no outside STUN server of its own accord: the relay the account's service hands
// out answers STUN on its own address; a server the person chose is asked beside it.
TEST_F(RtcPeerTest, OnlyTheServicesRelayAndAChosenServerAreAskedForStun) {
  Tests::SecondProcess fresh("RtcPeerFreshSettings.Serve", FreshRunVariable, "1");
  ASSERT_TRUE(fresh.Started());
  EXPECT_EQ("relay.example.test", fresh.Ask("names"));
  EXPECT_TRUE(RtcPeer::ChosenStunServers().empty());
  Base::Prefs::SetString(RtcPeer::StunServer2Setting, "stun:stun.chosen.example:3478");
  EXPECT_EQ(std::vector<std::string>{"stun:stun.chosen.example:3478"}, RtcPeer::ChosenStunServers());
  Base::Prefs::SetString(RtcPeer::StunServer2Setting, "");

  struct Case {
    const char* relay;
    std::vector<std::string> stun;
  } cases[] = {
      {"turn:1700000000%3Aacct:c%2Fred@turn.example.test:3478?transport=udp", {"stun:turn.example.test:3478"}},
      {"turn:u:p@10.83.1.1:3478", {"stun:10.83.1.1:3478"}},
      {"turn:u:p@[2001:db8::1]:3478", {"stun:[2001:db8::1]:3478"}},
      {"turn:u:p@turn.example.test:443?transport=tcp", {}},
      {"turns:u:p@turn.example.test:5349", {}},
      {"stun:turn.example.test:3478", {}},
      {"turn:u:p@", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.stun, RtcPeer::StunOfRelays({c.relay})) << c.relay;
  EXPECT_EQ(std::vector<std::string>{"stun:turn.example.test:3478"},
            RtcPeer::StunOfRelays({"turn:a:b@turn.example.test:3478?transport=udp", "turn:c:d@turn.example.test:3478"}))
      << "one entry per relay address";
}

TEST_F(RtcPeerTest, TwoPeersConnectWithWholeDescriptionsAndCarryLargestMessagesBothWays) {
  PeerPair p;
  RtcTest::Connect(p);
  // Each description holds its candidates, the fingerprint and the data section.
  for (const auto* d : {&p.Offer, &p.Answer}) {
    EXPECT_NE(d->find("a=candidate:"), std::string::npos);
    EXPECT_NE(d->find("typ host"), std::string::npos);
    EXPECT_NE(d->find("a=fingerprint:sha-256 "), std::string::npos);
    EXPECT_NE(d->find("webrtc-datachannel"), std::string::npos);
    EXPECT_NE(d->find("a=max-message-size:262144"), std::string::npos);
  }
  // Bound to one local address: every candidate of ours is on it.
  for (const auto* d : {&p.Offer, &p.Answer}) {
    std::istringstream lines(*d);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("a=candidate:", 0) == 0) {
        EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
      }
    }
  }
  EXPECT_NE(p.Offer.find("a=setup:actpass"), std::string::npos);
  EXPECT_NE(p.Answer.find("a=setup:active"), std::string::npos);
  EXPECT_EQ(p.PipeA->Label(), RtcPeer::MainLabel);
  EXPECT_EQ(p.PipeB->Label(), RtcPeer::MainLabel);
  EXPECT_TRUE(p.PipeA->Local());
  EXPECT_FALSE(p.PipeB->Local());
  EXPECT_FALSE(p.A->IsRelayed());
  EXPECT_NE(p.A->SelectedPair().find("typ host"), std::string::npos);
  ASSERT_TRUE(p.A->RemoteAddress());
  EXPECT_EQ(p.A->RemoteAddress()->to_string(), "127.0.0.1");

  Tests::EventCount came;
  Inbox inA(came), inB(came);
  inA.Attach(*p.PipeA);
  inB.Attach(*p.PipeB);
  auto big = Pattern(RtcPeer::MaxMessageSize, 7);
  ASSERT_TRUE(p.PipeA->Send(big));
  ASSERT_TRUE(p.PipeB->Send(Pattern(RtcPeer::MaxMessageSize, 9)));
  // One byte over the limit is refused, not cut.
  EXPECT_FALSE(p.PipeA->Send(Pattern(RtcPeer::MaxMessageSize + 1, 1)));
  // Ordered: many small messages keep their order.
  for (uint8_t i = 0; i < 200; ++i) ASSERT_TRUE(p.PipeA->Send(std::vector<uint8_t>{i, i}));
  ASSERT_TRUE(came.WaitUntil([&] { return inB.Count() == 201 && inA.Count() == 1; }, 10000));
  EXPECT_EQ(inB.got[0], big);
  EXPECT_EQ(inA.got[0], Pattern(RtcPeer::MaxMessageSize, 9));
  for (uint8_t i = 0; i < 200; ++i) ASSERT_EQ(inB.got[1 + i], (std::vector<uint8_t>{i, i}));
}

TEST_F(RtcPeerTest, ReliableAndDatagramChannelsOpenFromEitherSide) {
  PeerPair p;
  RtcTest::Connect(p);
  std::promise<std::shared_ptr<IPipe>> pipeAtA, pipeAtB;
  std::promise<RtcPeer::PipePtr> tunnelAtB, tunnelAtA;
  std::atomic<int> events{0};
  // Each event fires once per channel, although the channel is open when adopted and its open
  // callback arrives as well.
  p.A->PipeOpened.connect([&](std::shared_ptr<IPipe> pipe) { ++events; pipeAtA.set_value(pipe); });
  p.B->PipeOpened.connect([&](std::shared_ptr<IPipe> pipe) { ++events; pipeAtB.set_value(pipe); });
  p.A->TunnelOpened.connect([&](RtcPeer::PipePtr pipe) { ++events; tunnelAtA.set_value(pipe); });
  p.B->TunnelOpened.connect([&](RtcPeer::PipePtr pipe) { ++events; tunnelAtB.set_value(pipe); });

  auto fromA = p.A->OpenPipe(5000);
  auto fromB = p.B->OpenPipe(5000);
  auto dgFromA = p.A->OpenDatagram(std::string(RtcPeer::TunnelPrefix) + "|127.0.0.1|9", 5000);
  auto dgFromB = p.B->OpenDatagram(std::string(RtcPeer::TunnelPrefix) + "|host|7", 5000);
  auto futA = pipeAtA.get_future(), futB = pipeAtB.get_future();
  auto tunA = tunnelAtA.get_future(), tunB = tunnelAtB.get_future();
  ASSERT_EQ(futA.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  ASSERT_EQ(futB.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  ASSERT_EQ(tunA.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  ASSERT_EQ(tunB.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  auto remoteTunnelAtB = tunB.get();
  EXPECT_EQ(remoteTunnelAtB->Label(), std::string(RtcPeer::TunnelPrefix) + "|127.0.0.1|9");

  // Each pair of ends carries messages both ways.
  auto check = [](RtcPeer::MessagePipe& one, RtcPeer::MessagePipe& other) {
    Tests::EventCount came;
    Inbox in1(came), in2(came);
    in1.Attach(one);
    in2.Attach(other);
    ASSERT_TRUE(one.Send(Pattern(1000, 1)));
    ASSERT_TRUE(other.Send(Pattern(2000, 2)));
    ASSERT_TRUE(came.WaitUntil([&] { return in1.Count() == 1 && in2.Count() == 1; }, 5000));
    EXPECT_EQ(in2.got[0], Pattern(1000, 1));
    EXPECT_EQ(in1.got[0], Pattern(2000, 2));
  };
  auto atB = std::dynamic_pointer_cast<RtcPeer::MessagePipe>(futB.get());
  auto atA = std::dynamic_pointer_cast<RtcPeer::MessagePipe>(futA.get());
  ASSERT_TRUE(atA && atB);
  check(*fromA, *atB);
  check(*fromB, *atA);
  check(*dgFromA, *remoteTunnelAtB);
  check(*dgFromB, *tunA.get());
  EXPECT_EQ(events.load(), 4);
}

TEST_F(RtcPeerTest, CloseAllClosesTheChannelsOfEveryLivePeer) {
  Tests::EventCount closings;  // raised as each pipe is marked closed; outlives the pipes
  PeerPair p;
  RtcTest::Connect(p);
  auto extra = p.B->OpenPipe(5000);
  ASSERT_TRUE(extra);
  for (const auto& pipe : {p.PipeA, p.PipeB, extra}) pipe->Closed = [&closings] { closings.Add(); };
  RtcPeer::CloseAll();
  EXPECT_TRUE(closings.WaitUntil([&] { return p.PipeA->IsClosed() && p.PipeB->IsClosed() && extra->IsClosed(); }, 5000));
  EXPECT_FALSE(p.PipeA->Send(Pattern(4, 4)));
}

TEST_F(RtcPeerTest, StreamBackPressureHoldsTheBufferedAmountNearTheLimit) {
  PeerPair p;
  RtcTest::Connect(p);
  p.PipeA->SetSendLimit(RtcPeer::MessagePipe::LowSendLimit);
  constexpr size_t total = 24 * 1024 * 1024;
  std::atomic<int64_t> maxBuffered{0};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      int64_t b = p.PipeA->BufferedAmount();
      if (b > maxBuffered) maxBuffered = b;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread writer([&] {
    auto chunk = Pattern(100000, 3);
    size_t sent = 0;
    while (sent < total) {
      size_t n = std::min(chunk.size(), total - sent);
      p.PipeA->Write(chunk.data(), n);
      sent += n;
    }
    p.PipeA->Flush();
  });
  size_t got = 0;
  std::vector<uint8_t> buf(70000);
  bool inOrder = true;
  while (got < total) {
    size_t n = p.PipeB->Read(buf.data(), buf.size());
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, RtcPeer::MessagePipe::StreamMessage);
    for (size_t i = 0; i < n; ++i)
      if (buf[i] != static_cast<uint8_t>(((got + i) % 100000) * 31 + 3)) inOrder = false;
    got += n;
  }
  writer.join();
  done = true;
  watch.join();
  EXPECT_TRUE(inOrder);
  EXPECT_LE(maxBuffered.load(), RtcPeer::MessagePipe::LowSendLimit + static_cast<int64_t>(RtcPeer::MessagePipe::StreamMessage));
}

TEST_F(RtcPeerTest, ClosingAPipeEndsTheOtherSideCleanly) {
  PeerPair p;
  RtcTest::Connect(p);
  std::atomic<int> closedCalls{0};
  Tests::EventCount closings;
  p.PipeB->Closed = [&] {
    ++closedCalls;
    closings.Add();
  };
  auto extra = p.A->OpenPipe(5000);
  ASSERT_TRUE(p.PipeA->Send(Pattern(10, 1)));
  p.PipeA->Dispose();
  EXPECT_TRUE(p.PipeA->IsClosed());
  EXPECT_FALSE(p.PipeA->Send(Pattern(10, 1)));
  EXPECT_EQ(p.PipeA->BufferedAmount(), 0);
  EXPECT_THROW(p.PipeA->Flush(), IoError);
  // The message sent before the close still arrives, then the end of the stream.
  uint8_t buf[64];
  EXPECT_EQ(p.PipeB->Read(buf, sizeof buf), 10u);
  EXPECT_EQ(p.PipeB->Read(buf, sizeof buf), 0u);
  EXPECT_EQ(p.PipeB->Read(buf, sizeof buf), 0u);
  EXPECT_TRUE(p.PipeB->IsClosed());
  EXPECT_TRUE(closings.WaitUntil([&] { return closedCalls.load() == 1; }));
  // The other channel of the connection stays usable.
  EXPECT_FALSE(extra->IsClosed());
  EXPECT_TRUE(extra->Send(Pattern(5, 5)));
  p.A->Dispose();
  p.A->Dispose();  // a second disposal does nothing
  EXPECT_FALSE(p.A->RemoteAddress());
}

TEST_F(RtcPeerTest, ADescriptionWithAnotherCertificateNeverOpensAPipe) {
  auto a = RtcPeer::Create({}, true, RtcTest::LoopbackRoutes());
  auto b = RtcPeer::Create({}, true, RtcTest::LoopbackRoutes());
  auto offer = a->Offer();
  auto answer = b->Answer(offer);
  // Swap the answer's fingerprint for that of a third peer's certificate.
  auto c = RtcPeer::Create({}, true, RtcTest::LoopbackRoutes());
  auto third = c->Offer();
  auto fp = [](const std::string& d) {
    auto at = d.find("a=fingerprint:");
    return d.substr(at, d.find("\r\n", at) - at);
  };
  auto forged = answer;
  forged.replace(forged.find(fp(answer)), fp(answer).size(), fp(third));
  a->SetRemote(forged);
  EXPECT_THROW(a->AwaitPipe(4000), IoError);
  a->Dispose();
  b->Dispose();
  c->Dispose();
}

TEST_F(RtcPeerTest, DeviceLinkRunsOverTheMessagePipe) {
  PeerPair p;
  RtcTest::Connect(p);
  const std::string secret = "shared-link-secret";
  auto server = std::async(std::launch::async, [&] { return PylonarLink::Accept(p.PipeB, secret, "id-b", "Device B"); });
  auto client = PylonarLink::Connect(p.PipeA, secret, "id-a", "Device A");
  auto srv = server.get();
  ASSERT_TRUE(client && srv);
  EXPECT_EQ(srv->PeerName(), "Device A");
  EXPECT_TRUE(PylonarLink::IsDataChannelRoute(*client));
  EXPECT_STREQ(PylonarLink::Route(*client), PylonarLink::RouteDirectChannel);
  PylonarLink::SendJson(*client, {{"type", "hello"}, {"n", 1}});
  auto got = PylonarLink::ReceiveJson(*srv);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["type"], "hello");
  auto raw = Pattern(200000, 4);
  PylonarLink::Send(*srv, PylonarLink::KindRaw, raw);
  auto [payload, kind] = PylonarLink::Receive(*client);
  EXPECT_EQ(kind, PylonarLink::KindRaw);
  EXPECT_EQ(payload, raw);
}

TEST_F(RtcPeerTest, RelayCredentialsNeverReachTheLog) {
  std::mutex m;
  std::vector<std::string> lines;
  Base::Platform::SetLog([&](std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  // A relay that answers nothing, one that cannot be parsed and one without a host.
  auto peer = RtcPeer::Create({"turn:agent:Sup3rSecret@127.0.0.1:9?transport=udp", "turn:agent:Sup3rSecret",
                               "turn:agent:Sup3rSecret@:3478", "bogus:agent:Sup3rSecret@127.0.0.1"},
                              true, RtcTest::LoopbackRoutes());
  auto offer = peer->Offer();
  EXPECT_THROW(peer->AwaitPipe(100), IoError);
  peer->Dispose();
  Base::Platform::SetLog(nullptr);
  std::lock_guard lock(m);
  EXPECT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("Sup3rSecret"), std::string::npos) << l;
    EXPECT_EQ(l.find("agent"), std::string::npos) << l;
  }
}

struct RecordedRoutes final : RtcRouteHandle {
  explicit RecordedRoutes(std::atomic<int>& released) : released_(released) {}
  ~RecordedRoutes() override { ++released_; }
  std::atomic<int>& released_;
};

TEST_F(RtcPeerTest, ABridgeJoinsALinkOverTheMessagePipeToALocalTcpConnection) {
  PeerPair p;
  RtcTest::Connect(p);
  const std::string secret = "bridge-secret";
  auto server = std::async(std::launch::async, [&] { return PylonarLink::Accept(p.PipeB, secret, "id-b", "B"); });
  auto client = PylonarLink::Connect(p.PipeA, secret, "id-a", "A");
  auto srv = server.get();
  // B bridges the link to one end of a local TCP connection; the test holds the other end.
  auto [localEnd, far] = Tests::Link::TcpPair();
  auto local = localEnd;
  auto bridged = std::async(std::launch::async, [srv, local] { return PylonarLink::Bridge(srv, local); });
  auto payload = Pattern(150000, 6);
  PylonarLink::Send(*client, PylonarLink::KindRaw, payload);
  std::vector<uint8_t> got(payload.size());
  size_t have = 0;
  while (have < got.size()) {
    size_t n = far->Read(got.data() + have, got.size() - have);
    ASSERT_GT(n, 0u);
    have += n;
  }
  EXPECT_EQ(got, payload);
  far->WriteAll("back", 4);
  auto [frame, kind] = PylonarLink::Receive(*client);
  EXPECT_EQ(kind, PylonarLink::KindRaw);
  EXPECT_EQ(std::string(frame.begin(), frame.end()), "back");
  // The link side ends first: the bridge closes the TCP connection and reports it.
  PylonarLink::SendJson(*client, {{"type", PylonarLink::BridgeEndType}});
  ASSERT_EQ(bridged.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  EXPECT_TRUE(bridged.get());
  uint8_t b;
  EXPECT_EQ(far->Read(&b, 1), 0u);
}

TEST_F(RtcPeerTest, RouteKeepingHoldsTheFirstEightPublicAddressesOfTheRemoteDescription) {
  std::function<std::vector<std::string>()> provider;
  std::atomic<int> released{0}, refreshed{0};
  RtcRoutes routes = RtcTest::LoopbackRoutes();
  routes.keep = [&](std::function<std::vector<std::string>()> p, bool now) -> std::unique_ptr<RtcRouteHandle> {
    EXPECT_TRUE(now);
    provider = std::move(p);
    return std::make_unique<RecordedRoutes>(released);
  };
  routes.refreshNow = [&] { ++refreshed; };
  auto a = RtcPeer::Create({}, true, routes);
  auto b = RtcPeer::Create({}, true, routes);
  // TCP candidates are never tried by this stack, so these addresses receive no packet.
  std::string offer = a->Offer();
  std::string extra;
  for (int i = 1; i <= 12; ++i) extra += "a=candidate:9 1 TCP 10 203.0.113." + std::to_string(i) + " 9 typ host tcptype passive\r\n";
  for (const char* priv : {"10.0.0.8", "192.168.1.9", "100.64.1.1", "169.254.0.3", "fd00::1"})
    extra += std::string("a=candidate:9 1 TCP 10 ") + priv + " 9 typ host tcptype passive\r\n";
  offer.insert(offer.find("a=end-of-candidates"), extra);
  b->Answer(offer);
  std::vector<std::string> expected;
  for (int i = 1; i <= 8; ++i) expected.push_back("203.0.113." + std::to_string(i));
  EXPECT_EQ(b->RemoteAddresses(), expected);
  EXPECT_GE(refreshed.load(), 1);
  ASSERT_TRUE(provider);
  auto kept = provider();
  for (const auto& e : expected) EXPECT_NE(std::find(kept.begin(), kept.end(), e), kept.end()) << e;
  EXPECT_NE(b->RemoteSummary().find("host/203.0.x.x/tcp"), std::string::npos);
  a->Dispose();
  b->Dispose();
  EXPECT_EQ(released.load(), 2);
}

TEST(RtcPeerText, RelayUrlsCarryEscapedCredentialsAndStunEntriesAreLeftOut) {
  auto urls = RtcPeer::ReadIceServers(nlohmann::json::parse(R"({"iceServers":[
    {"username":"a:b","credential":"c/d","urls":["turn:relay.example:3478?transport=udp","stun:relay.example:3478","turns:relay.example:5349"]},
    {"urls":["turn:other.example"]},
    {"username":"x","credential":"y","urls":[":bad","turn"]}]})"));
  EXPECT_EQ(urls, (std::vector<std::string>{"turn:a%3Ab:c%2Fd@relay.example:3478?transport=udp",
                                            "turns:a%3Ab:c%2Fd@relay.example:5349", "turn::@other.example"}));
  EXPECT_TRUE(RtcPeer::ReadIceServers(nlohmann::json::parse(R"({"iceServers":5})")).empty());
  EXPECT_TRUE(RtcPeer::ReadIceServers(nlohmann::json::array()).empty());
}

TEST(RtcPeerText, FailNoteMasksAddressesAndKeepsEightDistinctCandidates) {
  EXPECT_EQ(RtcFailNote::Mask("203.0.113.77"), "203.0.x.x");
  EXPECT_EQ(RtcFailNote::Mask("fd00::5"), "(ipv6)");
  EXPECT_EQ(RtcFailNote::Mask("4f1b-aa.LOCAL"), "(mdns)");
  EXPECT_EQ(RtcFailNote::Mask("relay.example"), "(name)");
  EXPECT_EQ(RtcFailNote::Candidates("v=0\r\n"), RtcFailNote::NoCandidates);
  std::string d;
  for (int i = 0; i < 12; ++i) d += "a=candidate:1 1 UDP 100 " + std::to_string(20 + i) + ".9.0.1 5000 typ srflx\r\n";
  d += "a=candidate:1 1 UDP 100 20.9.7.7 5001 typ srflx\r\n";  // masks like the first: kept once
  auto s = RtcFailNote::Candidates(d);
  EXPECT_EQ(s, "srflx/20.9.x.x, srflx/21.9.x.x, srflx/22.9.x.x, srflx/23.9.x.x, srflx/24.9.x.x, srflx/25.9.x.x, "
               "srflx/26.9.x.x, srflx/27.9.x.x");
  auto s2 = RtcFailNote::Candidates("a=candidate:2 1 TCP 100 10.0.0.1 9 typ host tcptype active\r\n"
                                    "a=candidate:1 1 udp 100 1.2.3.4 9\r\n");  // too short: skipped
  EXPECT_EQ(s2, "host/10.0.x.x/tcp");
}

// The description goes out as soon as a pair can be tried over each kind of path the other side
// may need, not when the last server has answered: with a relay given, once its candidate is in
// and a server-reflexive one came or had its short while after it.
TEST(RtcPeerText, TheDescriptionGoesOutOnceEveryKindOfPathCanBeTried) {
  using G = RtcPeer::Gathered;
  const int64_t grace = RtcPeer::ReflexiveAfterRelayMs;
  struct Case {
    const char* name;
    G g;
    bool ready;
  };
  const Case cases[] = {
      {"relay given, host alone", {.host = true, .relayGiven = true, .elapsed = 900}, false},
      {"relay given, host and reflexive, relay missing", {.host = true, .srflx = true, .relayGiven = true, .elapsed = 900}, false},
      {"relay and reflexive", {.host = true, .srflx = true, .relay = true, .relayGiven = true, .elapsed = 40, .relayAt = 40}, true},
      {"relay just in, no reflexive", {.host = true, .relay = true, .relayGiven = true, .elapsed = 40, .relayAt = 40}, false},
      {"relay in a moment short of the grace", {.host = true, .relay = true, .relayGiven = true, .elapsed = 40 + grace - 1, .relayAt = 40}, false},
      {"relay in for the grace", {.host = true, .relay = true, .relayGiven = true, .elapsed = 40 + grace, .relayAt = 40}, true},
      {"relay only, relay in", {.relay = true, .relayGiven = true, .relayOnly = true, .elapsed = 30, .relayAt = 30}, true},
      {"relay only, host alone", {.host = true, .relayGiven = true, .relayOnly = true, .elapsed = 3000}, false},
      {"no relay, reflexive", {.host = true, .srflx = true, .elapsed = 20}, true},
      {"no relay, host before its wait", {.host = true, .elapsed = RtcPeer::HostOnlyWaitMs - 1}, false},
      {"no relay, host after its wait", {.host = true, .elapsed = RtcPeer::HostOnlyWaitMs}, true},
      {"gathering complete", {.host = true, .complete = true, .relayGiven = true, .elapsed = 5}, true},
      {"the longest wait", {.relayGiven = true, .elapsed = RtcPeer::MaxDescriptionWaitMs}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(RtcPeer::DescriptionReady(c.g), c.ready) << c.name;
}

TEST(RtcPeerText, PublicAddressesLeaveOutPrivateAndSpecialRanges) {
  auto pub = [](const char* a) { return IsPublicV4(boost::asio::ip::make_address(a)); };
  EXPECT_TRUE(pub("203.0.113.5"));
  EXPECT_TRUE(pub("8.8.4.4"));
  for (const char* a : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "127.0.0.1", "169.254.3.3",
                        "100.64.0.1", "100.127.255.1", "192.0.0.9", "224.0.0.1", "0.0.0.0", "::1", "2001:db8::1"})
    EXPECT_FALSE(pub(a)) << a;
  EXPECT_TRUE(pub("172.32.0.1"));
  EXPECT_TRUE(pub("100.128.0.1"));
  EXPECT_TRUE(pub("192.0.1.1"));
}

}  // namespace
}  // namespace Pylonar::Link

namespace Pylonar::Link {
// A pair goes through a relay when either end's candidate is a relay one: the other side's
// allocation relays it as surely as this side's. A word "relay" elsewhere in a candidate (its
// address's name, a foundation) is not its type.
TEST(RtcPeerPair, RelayedAtEitherEndOnly) {
  const std::string host = "a=candidate:1 1 UDP 2122317823 10.83.2.2 50000 typ host";
  const std::string relay = "a=candidate:3 1 UDP 16777215 10.83.1.1 49160 typ relay raddr 0.0.0.0 rport 0";
  const std::string srflx = "a=candidate:2 1 UDP 1686052607 203.0.113.5 50000 typ srflx raddr 10.0.0.2 rport 50000";
  const std::string named = "a=candidate:relay 1 UDP 2122317823 relay.example 50000 typ host";
  const std::string sep = RtcPeer::PairSeparator;
  struct Case {
    std::string pair;
    bool relayed;
  } cases[] = {
      {host + sep + host, false},   {relay + sep + host, true}, {host + sep + relay, true},
      {relay + sep + relay, true},  {srflx + sep + host, false}, {named + sep + named, false},
      {RtcPeer::NoPair, false},     {relay, false},
  };
  for (const auto& c : cases) EXPECT_EQ(RtcPeer::PairIsRelayed(c.pair), c.relayed) << c.pair;
}
}  // namespace Pylonar::Link
