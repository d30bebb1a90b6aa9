// Links that must go through the relay: two peers in network namespaces of their own whose
// direct path is dropped by nftables, a coturn and the service beside them in a third
// namespace that both reach. The peers take their TURN credentials from the service's answers
// (support room, browser session, friend invite), the data arrives, and coturn's own log
// shows that it allocated for the service's user name and carried the bytes.
#include <regex>

#include "main/base/prefs.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/link/rtc_peer.h"
#include "main/link/test_util.h"
#include "main/remote/support/helper_connection.h"
#include "main/remote/support/helper_peer.h"
#include "main/remote/support/support_helper.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_peer.h"
#include "main/serve/support/support_protocol.h"
#include "tests/together/service_clouds_test_support.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using Link::RtcPeer;
using Namespaces = Tests::Link::Namespaces;

Sys::ProcessResult RunIn(const std::string& ns, std::vector<std::string> argv, const std::string& input = {}) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(10000), .input = input});
}

// A (10.83.1.2) and B (10.83.2.2), each joined to the relay namespace R (10.83.1.1 and
// 10.83.2.1), which routes between them but drops, and counts, whatever it would forward.
class RelayLab : public CloudFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!FindTool("ip") || !FindTool("nft") || !FindTool("turnserver")) GTEST_SKIP() << "needs ip, nft and turnserver";
    CloudFixture::SetUp();
    const std::string tag = "pyr" + std::to_string(::getpid() % 100000);
    a_ = tag + "a", b_ = tag + "b", r_ = tag + "r";
    for (const auto& ns : {a_, b_, r_})
      if (auto why = ns_.Add(ns); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why;
    ASSERT_EQ("", ns_.Join(a_, "10.83.1.2/24", r_, "10.83.1.1/24"));
    ASSERT_EQ("", ns_.Join(b_, "10.83.2.2/24", r_, "10.83.2.1/24"));
    ASSERT_EQ(0, RunIn(a_, {"ip", "route", "add", "default", "via", "10.83.1.1"}).exitCode);
    ASSERT_EQ(0, RunIn(b_, {"ip", "route", "add", "default", "via", "10.83.2.1"}).exitCode);
    ASSERT_EQ(0, RunIn(r_, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}).exitCode);
    auto nft = RunIn(r_, {"nft", "-f", "-"},
                     "table inet lab {\n"
                     "  counter direct { }\n"
                     "  chain through { type filter hook forward priority 0; policy accept; counter name direct drop; }\n"
                     "}\n");
    ASSERT_EQ(0, nft.exitCode) << nft.err << nft.error;
    // A datagram from A to B is routed to R and dropped there.
    Namespaces::In(a_, [] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(9);
      ::inet_pton(AF_INET, "10.83.2.2", &to.sin_addr);
      EXPECT_EQ(1, ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
      ::close(fd);
    }).get();
    ASSERT_TRUE(WaitUntil([&] { return DirectDropped() == 1; }, 10000)) << DirectDropped();

    // coturn in R with the service's shared secret; its relayed addresses are R's, which
    // both sides reach without being forwarded.
    const auto dir = MakeTempDir("coturn");
    const auto secretFile = WriteFile(dir / "secret", "lab-turn-secret\n");
    turn_ = ChildProcess({"ip", "netns", "exec", r_, *FindTool("turnserver"), "-n", "--listening-ip=10.83.1.1", "--listening-ip=10.83.2.1",
                          "--relay-ip=10.83.1.1", "-p", "3478", "--use-auth-secret", "--static-auth-secret=lab-turn-secret",
                          "--realm=pylonar", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp", "--log-file=stdout", "--simple-log", "-v",
                          "--userdb=" + (dir / "turndb").string(), "--pidfile=" + (dir / "pid").string()});
    ASSERT_TRUE(turn_.Started());
    ASSERT_TRUE(WaitUntil([&] { return !turn_.Running() || turn_.Log().find("Total General servers") != std::string::npos; }, 20000))
        << turn_.Log();
    ASSERT_TRUE(turn_.Running()) << turn_.Log();

    // The service in R as well, on every address of R, with a certificate for the address the
    // programs in A and B reach it at.
    settings_ = {{"listen", "0.0.0.0"}, {"turn_urls", "turn:10.83.1.1:3478"}, {"turn_secret_file", secretFile.string()}};
    StopService();
    std::string why;
    ASSERT_TRUE(ca_.Make(&why, "IP:127.0.0.1,IP:10.83.1.1")) << why;
    Namespaces::In(r_, [this] { StartService(); }).get();
    inR_ = true;
  }
  void TearDown() override {
    if (inR_) Namespaces::In(r_, [this] { StopService(); }).get();
    else StopService();
  }

  // A call to the service from inside R.
  HttpResult In(const std::string& method, const std::string& path, const json& body = nullptr, const std::map<std::string, std::string>& headers = {}) {
    return Namespaces::In(r_, [=, this] { return Api(method, path, body.is_null() ? std::string() : body.dump(), headers); }).get();
  }
  // The same, for the program's cloud interfaces.
  ServiceCall InR() {
    return [this](const std::string& method, const std::string& path, const json& body, const std::map<std::string, std::string>& headers) {
      return In(method, path, body, headers);
    };
  }
  TestDevice RegisterIn(const std::string& email, const std::string& id) {
    return Namespaces::In(r_, [=, this] { return Register(email, id); }).get();
  }
  // Runs `fn` in R, where the fixture's own calls reach the service, and gives its result.
  template <typename Fn>
  auto OnR(Fn fn) {
    return Namespaces::In(r_, fn).get();
  }
  template <typename Fn>
  auto OnA(Fn fn) {
    return Namespaces::In(a_, fn).get();
  }
  template <typename Fn>
  auto OnB(Fn fn) {
    return Namespaces::In(b_, fn).get();
  }

  // Datagrams R refused to forward between A and B.
  int64_t DirectDropped() {
    auto r = RunIn(r_, {"nft", "list", "counter", "inet", "lab", "direct"});
    std::smatch m;
    return std::regex_search(r.out, m, std::regex("packets ([0-9]+)")) ? std::stoll(m[1]) : -1;
  }

  // The bytes coturn carried to and from peers for the account of the user name ("expiry:
  // account"), read from its usage lines (written when an allocation ends), whichever side's
  // allocation carried them; the user's allocation itself must be in the log as well.
  int64_t RelayedBytes(const std::string& user) {
    const std::string log = turn_.Log();
    if (log.find("user <" + user + ">: incoming packet ALLOCATE processed, success") == std::string::npos) return -1;
    const std::string account = user.substr(user.find(':') + 1);
    int64_t bytes = 0;
    const std::regex usage("peer usage: realm=<pylonar>, username=<[0-9]+:([^>]*)>, rp=[0-9]+, rb=([0-9]+), sp=[0-9]+, sb=([0-9]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), usage), end; it != end; ++it)
      if ((*it)[1] == account) bytes += std::stoll((*it)[2]) + std::stoll((*it)[3]);
    return bytes;
  }
  // The user name of the first TURN server of a relay answer.
  static std::string TurnUser(const json& answer) {
    const json& servers = answer.contains("iceServers") ? answer["iceServers"] : json::array();
    return servers.empty() ? std::string() : servers[0].value("username", "");
  }

  // Sends a message of `size` bytes each way over the pair of pipes and checks it arrives.
  static void Exchange(const RtcPeer::PipePtr& one, const RtcPeer::PipePtr& other, size_t size) {
    for (auto [from, to] : {std::pair{one, other}, std::pair{other, one}}) {
      auto got = std::make_shared<std::promise<std::vector<uint8_t>>>();
      to->SetHandler([got](std::vector<uint8_t> m) {
        try {
          got->set_value(std::move(m));
        } catch (const std::future_error&) {
        }
      });
      std::vector<uint8_t> message(size);
      for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 13 + size);
      ASSERT_TRUE(from->Send(message));
      auto f = got->get_future();
      ASSERT_EQ(std::future_status::ready, f.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
      EXPECT_EQ(message, f.get());
    }
  }

  Namespaces ns_;
  std::string a_, b_, r_;
  bool inR_ = false;  // the service runs in R
  ChildProcess turn_;
};

// The helper (A) makes a room and offers its direct candidates and the room's relay's; the
// helped PC (B) joins without an account, reads the same relay and answers; the dropped direct
// path leaves the relay. Both sides make their peers and read the relay answer as the program
// does.
TEST_P(RelayLab, ASupportSessionGoesThroughTheRoomsRelay) {
  Link::RtcTest::UseLoopbackOnly();
  TestDevice helper = RegisterIn("relay-helper@example.test", "pc-helper");
  const std::map<std::string, std::string> bearer = {{"Authorization", "Bearer " + helper.idToken}};
  auto made = In("POST", "/support/rooms", {{"role", "helper"}, {"name", ""}, {"client", "pylonar-desktop"}, {"mode", "full"}}, bearer);
  ASSERT_EQ(200, made.status) << made.body;
  const std::string id = made.Json().value("roomId", ""), helperToken = made.Json().value("roomToken", "");
  auto joined = In("POST", "/support/rooms/join", {{"code", made.Json().value("code", "")}, {"role", "host"}, {"name", "Desk"}});
  ASSERT_EQ(200, joined.status) << joined.body;
  const std::string hostToken = joined.Json().value("roomToken", "");
  Companion::SupportServing::Neighbours room;
  Companion::UseRtcPeers(room);

  auto helperRelay = In("POST", "/support/rooms/" + id + "/relay", json::object(), {{"X-Room-Token", helperToken}}).Json();
  const std::string user = TurnUser(helperRelay);
  EXPECT_EQ(":" + helper.account, user.substr(user.find(':'))) << helperRelay.dump();
  auto helperPeer = OnA([&] { return Companion::RtcHelperPeers()(room.readIceServers(helperRelay)); });
  const std::string offer = OnA([&] { return helperPeer->Offer(); });
  EXPECT_NE(std::string::npos, offer.find(" typ host")) << offer;
  EXPECT_NE(std::string::npos, offer.find(" typ relay")) << "the relay's candidates beside the direct ones: " << offer;
  ASSERT_EQ(200, In("POST", "/support/rooms/" + id + "/offer", {{"offer", offer}, {"relayed", true}}, {{"X-Room-Token", helperToken}}).status);

  auto events = In("GET", "/support/rooms/" + id + "/events", nullptr, {{"X-Room-Token", hostToken}}).Json();
  ASSERT_EQ(offer, events.value("offer", ""));
  auto hostRelay = In("POST", "/support/rooms/" + id + "/relay", json::object(), {{"X-Room-Token", hostToken}}).Json();
  auto hostPeer = OnB([&] { return room.newPeer(room.readIceServers(hostRelay)); });
  const std::string answer = OnB([&] { return hostPeer->Answer(offer); });
  ASSERT_EQ(200, In("POST", "/support/rooms/" + id + "/decision", {{"decision", "full"}}, {{"X-Room-Token", hostToken}}).status);
  ASSERT_EQ(200, In("POST", "/support/rooms/" + id + "/answer", {{"answer", answer}}, {{"X-Room-Token", hostToken}}).status);

  auto seen = In("GET", "/support/rooms/" + id + "/events", nullptr, {{"X-Room-Token", helperToken}}).Json();
  ASSERT_EQ(answer, seen.value("answer", ""));
  OnA([&] { helperPeer->SetRemote(answer); });
  auto hostPipe = std::async(std::launch::async, [&] { return hostPeer->AwaitPipe(Tests::Scaled(20000)); });
  auto channel = helperPeer->AwaitPipe(Tests::Scaled(20000));
  auto pipe = std::dynamic_pointer_cast<RtcPeer::MessagePipe>(hostPipe.get());
  ASSERT_TRUE(channel && pipe);
  // 200 000 bytes each way.
  std::promise<std::vector<uint8_t>> atHost, atHelper;
  pipe->SetHandler([&](std::vector<uint8_t> m) { atHost.set_value(std::move(m)); });
  channel->SetHandler([&](std::vector<uint8_t> m) { atHelper.set_value(std::move(m)); });
  const std::vector<uint8_t> toHost(200000, 0x48), toHelper(200000, 0x68);
  ASSERT_TRUE(channel->Send(toHost.data(), toHost.size()));
  ASSERT_TRUE(pipe->Send(toHelper));
  for (auto* got : {&atHost, &atHelper}) {
    auto f = got->get_future();
    ASSERT_EQ(std::future_status::ready, f.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
    EXPECT_EQ(got == &atHost ? toHost : toHelper, f.get());
  }
  EXPECT_TRUE(helperPeer->IsRelayed()) << helperPeer->SelectedPair();
  helperPeer->Dispose();
  hostPeer->Dispose();
  In("POST", "/support/rooms/" + id + "/end", {{"reason", "peer-left"}}, {{"X-Room-Token", helperToken}});
  // coturn writes an allocation's usage when it ends: the helper's went through it.
  EXPECT_TRUE(WaitUntil([&] { return RelayedBytes(user) >= 400000; }, 30000)) << RelayedBytes(user) << "\n" << turn_.Log();
}

// The helper's program (A) and the helped PC's (B) as they meet through the service's room,
// their direct path dropped: the relay's candidates go beside the direct ones at the first
// attempt, so the channel opens over the relay before a direct attempt would even give up.
TEST_P(RelayLab, TheHelperAndTheHelpedPcMeetOverTheRelayAtTheFirstAttempt) {
  namespace P = Companion::RoomProtocol;
  Link::RtcTest::UseLoopbackOnly();
  Cloud::CallGuard::ResetForTests();
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://10.83.1.1:" + std::to_string(server_->Port()) + "/v1");
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca_.caFile.string());
  TestDevice account = RegisterIn("relay-meet@example.test", "pc-helper");
  Tests::EventCount events;
  std::mutex mu;
  std::shared_ptr<Link::IPipe> served;

  // The helped PC in B: its room, its peers as the program makes them, the helper let in.
  Companion::Support::Neighbours hn;
  Companion::UseRtcPeers(hn);
  hn.serve = [&](Companion::SupportServing::Request r) -> Companion::SupportServing::Stop {
    {
      std::lock_guard lock(mu);
      served = r.pipe;
    }
    events.Add();
    // The session owns the peer from now on and closes it as it stops, as the program's does:
    // a peer left open holds itself through its channel.
    return [peer = r.peer](const std::string&) { peer->Dispose(); };
  };
  hn.lastTeardown = [] {
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
  };
  hn.guard = std::make_shared<Companion::SupportGuard>();
  hn.guard->ReportNeighbours(true, "");
  auto host = OnB([&] { return Companion::Support::Create(std::move(hn)); });
  host->Changed.connect([&] { events.Add(); });
  host->SetAskAccept([](const std::string&, const std::string&) {
    std::promise<std::string> p;
    p.set_value(std::string(P::FullControl) + "|" + P::DefaultScope);
    return p.get_future();
  });
  ASSERT_EQ(std::future_status::ready,
            OnB([&] { return host->Make(); }).wait_for(Tests::ScaledLimit(std::chrono::seconds(30))))
      << host->Status();
  ASSERT_EQ(Companion::Support::Phase::Waiting, host->GetPhase()) << host->Status();

  // The helper in A.
  Companion::SupportHelper::Neighbours n;
  n.authorize = [account](Network::HttpRequest& r) {
    for (const auto& [k, v] : account.Headers()) r.headers.emplace_back(k, v);
  };
  n.deviceId = [account] { return account.id; };
  n.newPeer = Companion::RtcHelperPeers();
  auto helper = Companion::SupportHelper::Create(std::move(n));
  helper->Changed.connect([&] { events.Add(); });
  OnA([&] { helper->Join(host->Code()); });

  // From the moment the helped PC answered, the channel opens within the time a direct attempt
  // waits for its channel before it gives up.
  ASSERT_TRUE(events.WaitUntil([&] {
    return host->GetPhase() == Companion::Support::Phase::Connecting || host->GetPhase() == Companion::Support::Phase::Connected;
  }, 60000)) << host->Status() << " / " << helper->StatusText();
  const bool opened = events.WaitUntil([&] {
    return host->GetPhase() == Companion::Support::Phase::Connected && helper->GetPhase() == Companion::SupportHelper::Phase::Connected;
  }, Companion::HelperConnection::DirectPipeMs);
  EXPECT_TRUE(opened) << host->Status() << " / " << helper->StatusText();
  if (opened) {
    EXPECT_TRUE(helper->State().Relayed.load()) << "the relayed path was taken";
    std::lock_guard lock(mu);
    EXPECT_TRUE(served);
  }
  EXPECT_GT(DirectDropped(), 1) << "the direct candidates were tried beside the relay's";
  helper->Dispose();
  host->End("", true, P::NormalReason);
  EXPECT_TRUE(WaitUntil([&] { return host.use_count() == 1; }, 20000));
}

// The account's browser (A, no relay of its own) opens a session with the PC (B); the
// program's web remote checks the offer with the service, takes the service's relay for the
// session and answers; the session's messages reach the browser through coturn.
TEST_P(RelayLab, AWebRemoteSessionGoesThroughTheSessionsRelay) {
  Link::RtcTest::UseLoopbackOnly();
  Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);
  TestDevice pc = RegisterIn("relay-web@example.test", "pc-web");
  auto opened = In("POST", "/web/sessions", {{"device", "pc-web"}, {"name", "Ann's browser"}, {"mode", "pc"}}, {{"Authorization", "Bearer " + pc.idToken}});
  ASSERT_EQ(200, opened.status) << opened.body;

  auto browser = OnA([] { return RtcPeer::Create({}, true); });
  const std::string offer = OnA([&] { return browser->Offer(); });
  std::promise<RtcPeer::PipePtr> browserPipe;
  std::future<void> answering;
  auto cloud = std::make_shared<ServiceWebCloud>(
      InR(), pc, [&](const json& note) {
        const std::string answer = note.value(Web::WebRemote::AnswerKey, "");
        if (answer.empty()) return;
        answering = Namespaces::In(a_, [&, answer] {
          browser->SetRemote(answer);
          browserPipe.set_value(browser->AwaitPipe(Tests::Scaled(20000)));
        });
      });
  Web::WebRemote::Neighbours n;
  n.cloud = cloud;
  auto web = std::make_unique<Web::WebRemote>(std::move(n));
  const json webOffer = {{Web::WebRemote::OriginKey, opened.Json().value("origin", "")},
                         {Web::WebRemote::SessionKey, opened.Json().value("session", "")},
                         {Web::WebRemote::SdpKey, offer},
                         {Web::WebRemote::NameKey, "Ann's browser"},
                         {Web::WebRemote::RelayKey, true}};
  OnB([&] { web->Offer(webOffer, "note-web"); });
  auto session = web->Current();
  ASSERT_TRUE(session) << "the PC did not take the offer";
  auto pipe = browserPipe.get_future().get();
  ASSERT_TRUE(pipe);
  std::mutex mu;
  std::vector<json> got;
  Tests::EventCount arrived;  // raised after each message
  pipe->SetHandler([&](std::vector<uint8_t> m) {
    if (m.empty() || m[0] != 0x02) return;
    std::lock_guard lock(mu);
    got.push_back(json::parse(m.begin() + 1, m.end(), nullptr, false));
    arrived.Add();
  });
  const std::string pad(100000, 'r');
  EXPECT_TRUE(session->Queue({{"type", "through-relay"}, {"pad", pad}}));
  ASSERT_TRUE(arrived.WaitUntil([&] {
    std::lock_guard lock(mu);
    return std::any_of(got.begin(), got.end(), [&](const json& j) { return j.value("type", "") == "through-relay" && j.value("pad", "") == pad; });
  }, 20000));
  EXPECT_TRUE(browser->SelectedPair().find(" typ relay") != std::string::npos) << browser->SelectedPair();
  const std::string user = TurnUser(cloud->Relay());
  EXPECT_EQ(":" + pc.account, user.substr(user.find(':'))) << cloud->Relay().dump();

  // The PC hangs up and tells the service, which marks the session ended.
  session->Hangup(Web::WebRemote::EndedByHost, true);
  ASSERT_TRUE(web->WaitCleanup(Tests::Scaled(20000)));
  EXPECT_TRUE(WaitUntil([&] {
    return !service_->store().Query("SELECT 1 FROM web_sessions WHERE id = ? AND ended = 1", {opened.Json().value("session", "")}).empty();
  }));
  web.reset();
  browser->Dispose();
  answering.get();
  EXPECT_TRUE(WaitUntil([&] { return RelayedBytes(user) >= 100000; }, 30000)) << RelayedBytes(user) << "\n" << turn_.Log();
}

// The program's friend invite on the PC (B), which asks for no relay; the friend's browser
// stand-in (A) asks the service for a relay with the join code before it offers, joins, and
// the friend's link runs through the inviting account's relay.
TEST_P(RelayLab, AFriendInviteGoesThroughTheInvitingAccountsRelay) {
  using FI = Web::FriendInvite;
  Link::RtcTest::UseLoopbackOnly();
  TestDevice pc = RegisterIn("relay-friend@example.test", "pc-friend");
  InviteReports reports;
  std::promise<RtcPeer::PipePtr> pcPipe;
  std::shared_ptr<RtcPeer> pcPeer;
  auto invite = std::make_shared<FI>(
      std::make_shared<ServiceInviteCloud>(InR(), pc),
      reports.Report(),
      [] { return true; },
      [&](std::shared_ptr<RtcPeer> peer, RtcPeer::PipePtr pipe, std::string) {
        pcPeer = peer;
        pcPipe.set_value(pipe);
      });
  OnB([&] { invite->Make(); });
  ASSERT_TRUE(reports.WaitFor({FI::Ready, FI::Failed}));
  ASSERT_TRUE(reports.Seen(FI::Ready)) << reports.Seen(FI::Failed)->dump();
  const std::string join = reports.Seen(FI::Ready)->value(FI::JoinCodeKey, "");

  // The relay is the join code's: a code one letter off gets none.
  std::string off = join;
  off.back() = off.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(404, In("POST", "/friends/relay", {{"join", off}}).status);
  auto relay = In("POST", "/friends/relay", {{"join", join}});
  ASSERT_EQ(200, relay.status) << relay.body;
  const std::string user = TurnUser(relay.Json());
  EXPECT_EQ(":" + pc.account, user.substr(user.find(':'))) << relay.body;

  auto friendPeer = OnA([&] { return RtcPeer::Create(RtcPeer::ReadIceServers(relay.Json()), false); });
  const std::string offer = OnA([&] { return friendPeer->Offer(); });
  const auto joined = OnR([&] { return FriendJoin(join, "Jun", offer); });
  ASSERT_EQ(200, joined.reply.status) << joined.reply.body;
  EXPECT_EQ(409, In("POST", "/friends/relay", {{"join", join}}).status) << "a joined invite hands out no more relays";
  ASSERT_TRUE(reports.WaitFor({FI::Asking}));
  invite->Decide(true);

  const std::string answer = OnR([&] { return FriendAnswer(joined.id, joined.token); });
  ASSERT_FALSE(answer.empty());
  OnA([&] { friendPeer->SetRemote(answer); });
  auto friendPipe = friendPeer->AwaitPipe(Tests::Scaled(20000));
  auto handed = pcPipe.get_future();
  ASSERT_EQ(std::future_status::ready, handed.wait_for(Tests::ScaledLimit(std::chrono::seconds(30))));
  Exchange(friendPipe, handed.get(), 150000);
  EXPECT_TRUE(friendPeer->IsRelayed()) << friendPeer->SelectedPair();
  ASSERT_TRUE(invite->Wait(Tests::Scaled(30000)));
  pcPeer->Dispose();
  friendPeer->Dispose();
  EXPECT_TRUE(WaitUntil([&] { return RelayedBytes(user) >= 300000; }, 30000)) << RelayedBytes(user) << "\n" << turn_.Log();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, RelayLab, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
