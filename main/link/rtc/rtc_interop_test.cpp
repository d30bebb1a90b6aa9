// The data-channel stack against real peers on loopback: headless Chromium opening channels
// to our peer from a local page, and a local TURN server relaying the selected pair.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/link/rtc/connection.h"
#include "main/link/rtc/rtc.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/link/rtc_peer.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"
#include "testsupport/test_env.h"

namespace Pylonar::Link {
namespace {

using Tests::LoopbackHttp;

// Whether the connection of a channel sealed and opened its records itself once the browser
// had finished its handshake (the browser read them, so they are the records it expects).
bool RecordsSealedOutsideOpenSsl(int dc) {
  auto c = Rtc::FindChan(dc);
  auto p = c ? Rtc::FindPeer(c->Pc) : nullptr;
  return p && p->SealingOwned.load() && p->Opener.load() != nullptr;
}

// The page opens a reliable ordered channel and an unordered one without retransmissions,
// offers with every candidate, takes our answer, sends binary messages up to 262 144 bytes and
// checks what comes back: our greeting first, then each message with every byte plus one.
const char* Page = R"(
function pattern(n, s) { const a = new Uint8Array(n); for (let i = 0; i < n; i++) a[i] = (i * 31 + s) & 255; return a; }
function plusOne(a) { const b = new Uint8Array(a.length); for (let i = 0; i < a.length; i++) b[i] = (a[i] + 1) & 255; return b; }
function same(a, b) { if (a.length !== b.length) return false; for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false; return true; }
(async () => {
  try {
    const pc = new RTCPeerConnection({iceServers: []});
    const main = pc.createDataChannel('browser-main');
    const dg = pc.createDataChannel('browser-datagrams', {ordered: false, maxRetransmits: 0});
    const got = {main: [], dg: []};
    for (const [ch, list] of [[main, got.main], [dg, got.dg]]) {
      ch.binaryType = 'arraybuffer';
      ch.onmessage = e => list.push(new Uint8Array(e.data));
    }
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    const answer = await (await post('/offer', pc.localDescription.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    const open = ch => new Promise((r, j) => { if (ch.readyState === 'open') r(); ch.onopen = r; setTimeout(() => j('no open ' + ch.label), 15000); });
    await open(main); await open(dg);
    const sizes = [5, 65536, 262144];
    main.send('a text message, which our peer drops');
    main.send(new Uint8Array(0));  // empty: dropped as well
    for (const n of sizes) main.send(pattern(n, n & 255));
    // The datagram channel does not retransmit: a datagram may be lost on a busy machine, so
    // it is sent again until one comes back.
    const t0 = Date.now();
    let lastDg = 0;
    while ((got.main.length < sizes.length + 1 || got.dg.length < 1) && Date.now() - t0 < 15000) {
      if (got.dg.length < 1 && Date.now() - lastDg >= 250) { dg.send(pattern(1000, 9)); lastDg = Date.now(); }
      await new Promise(r => setTimeout(r, 50));
    }
    const greeting = new TextDecoder().decode(got.main[0] || new Uint8Array());
    let echoes = got.main.length === sizes.length + 1;
    for (let i = 0; echoes && i < sizes.length; i++) echoes = same(got.main[i + 1], plusOne(pattern(sizes[i], sizes[i] & 255)));
    const datagram = got.dg.length >= 1 && got.dg.every(d => same(d, plusOne(pattern(1000, 9))));
    await post('/result', JSON.stringify({greeting, echoes, datagram, maxMessageSize: pc.sctp ? pc.sctp.maxMessageSize : 0}));
  } catch (e) {
    await post('/result', JSON.stringify({error: String(e)}));
  }
})();
)";

void EchoPlusOne(const RtcPeer::PipePtr& pipe) {
  std::weak_ptr<RtcPeer::MessagePipe> weak = pipe;
  pipe->SetHandler([weak](std::vector<uint8_t> m) {
    for (auto& b : m) b = static_cast<uint8_t>(b + 1);
    if (auto p = weak.lock()) p->Send(m);
  });
}

TEST(RtcInterop, HeadlessChromiumOpensChannelsToOurPeerAndExchangesMessagesBothWays) {
  PYLONAR_REQUIRE_TOOL("chromium");
  RtcTest::UseLoopbackOnly();
  auto peer = RtcPeer::Create({}, true, RtcTest::LoopbackRoutes());
  std::promise<std::string> result;
  std::atomic<bool> resultSet{false};
  std::promise<std::shared_ptr<IPipe>> second;
  peer->PipeOpened.connect([&](std::shared_ptr<IPipe> pipe) {
    auto mp = std::dynamic_pointer_cast<RtcPeer::MessagePipe>(pipe);
    EchoPlusOne(mp);
    second.set_value(pipe);
  });
  std::future<void> served;
  LoopbackHttp http({
      {"/", {"text/html", [](const std::string&) { return Tests::ScriptPage(Page); }}},
      {"/offer", {"application/sdp", [&](const std::string& offer) {
         std::string answer = peer->Answer(offer);
         served = std::async(std::launch::async, [&] {
           auto pipe = peer->AwaitPipe(Tests::Scaled(20000));
           std::string hello = "hello from our peer";
           pipe->Send(reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
           EchoPlusOne(pipe);
         });
         return answer;
       }}},
      {"/result", {"text/plain", [&](const std::string& body) {
         if (!resultSet.exchange(true)) result.set_value(body);
         return std::string("ok");
       }}},
  });
  std::vector<std::string> argv =
      Tests::HeadlessChromium("chromium-profile", "http://127.0.0.1:" + std::to_string(http.Port()) + "/");
  Tests::ChildProcess browser(argv);
  ASSERT_TRUE(browser.Started());
  auto fut = result.get_future();
  ASSERT_EQ(fut.wait_for(Tests::ScaledLimit(std::chrono::seconds(45))), std::future_status::ready) << browser.Log();
  auto r = nlohmann::json::parse(fut.get());
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["greeting"], "hello from our peer");
  EXPECT_TRUE(r["echoes"].get<bool>());
  EXPECT_TRUE(r["datagram"].get<bool>());
  EXPECT_EQ(r["maxMessageSize"], 262144);
  auto sec = second.get_future();
  ASSERT_EQ(sec.wait_for(Tests::ScaledLimit(std::chrono::seconds(1))), std::future_status::ready);
  auto dg = std::dynamic_pointer_cast<RtcPeer::MessagePipe>(sec.get());
  EXPECT_EQ(dg->Label(), "browser-datagrams");
  EXPECT_TRUE(RecordsSealedOutsideOpenSsl(dg->ChannelId()));
  if (served.valid()) served.get();
  browser.Stop();
  peer->Dispose();
}

// The page answers our offer and sends every message it receives back with every byte plus one.
const char* AnsweringPage = R"(
(async () => {
  try {
    const pc = new RTCPeerConnection({iceServers: []});
    pc.ondatachannel = e => {
      const ch = e.channel;
      ch.binaryType = 'arraybuffer';
      ch.onmessage = m => {
        const a = new Uint8Array(m.data);
        const b = new Uint8Array(a.length);
        for (let i = 0; i < a.length; i++) b[i] = (a[i] + 1) & 255;
        ch.send(b);
      };
    };
    const offer = await (await fetch('/offer')).text();
    await pc.setRemoteDescription({type: 'offer', sdp: offer});
    await pc.setLocalDescription(await pc.createAnswer());
    await gathered(pc);
    await post('/answer', pc.localDescription.sdp);
  } catch (e) {
    await post('/answer', 'error ' + String(e));
  }
})();
)";

std::vector<std::string> BrowserArgs(int port) {
  return Tests::HeadlessChromium("chromium-answering", "http://127.0.0.1:" + std::to_string(port) + "/");
}

TEST(RtcInterop, HeadlessChromiumAnswersOurOfferAndEchoesOnBothKindsOfChannel) {
  PYLONAR_REQUIRE_TOOL("chromium");
  RtcTest::UseLoopbackOnly();
  auto peer = RtcPeer::Create({}, true, RtcTest::LoopbackRoutes());
  std::string offer = peer->Offer();
  std::promise<std::string> answer;
  std::atomic<bool> answered{false};
  LoopbackHttp http({
      {"/", {"text/html", [](const std::string&) { return Tests::ScriptPage(AnsweringPage); }}},
      {"/offer", {"application/sdp", [&](const std::string&) { return offer; }}},
      {"/answer", {"text/plain", [&](const std::string& body) {
         if (!answered.exchange(true)) answer.set_value(body);
         return std::string("ok");
       }}},
  });
  Tests::ChildProcess browser(BrowserArgs(http.Port()));
  ASSERT_TRUE(browser.Started());
  auto fut = answer.get_future();
  ASSERT_EQ(fut.wait_for(Tests::ScaledLimit(std::chrono::seconds(45))), std::future_status::ready) << browser.Log();
  std::string text = fut.get();
  ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;
  // Chromium answers as the DTLS client, which makes our side the DTLS server here.
  EXPECT_NE(text.find("a=setup:active"), std::string::npos);
  peer->SetRemote(text);
  auto pipe = peer->AwaitPipe(Tests::Scaled(20000));
  auto datagrams = peer->OpenDatagram("datagrams", 5000);

  // A datagram channel does not retransmit, so its message is sent again until one comes back.
  auto roundTrip = [](RtcPeer::MessagePipe& p, std::vector<uint8_t> message, bool resend) {
    std::promise<std::vector<uint8_t>> back;
    std::atomic<bool> once{false};
    p.SetHandler([&](std::vector<uint8_t> m) {
      if (!once.exchange(true)) back.set_value(std::move(m));
    });
    auto f = back.get_future();
    bool cameBack = false;
    for (int tries = 0; tries < (resend ? 20 : 1) && !cameBack; ++tries) {
      EXPECT_TRUE(p.Send(message));
      cameBack =
          f.wait_for(Tests::ScaledLimit(std::chrono::milliseconds(resend ? 500 : 10000))) == std::future_status::ready;
    }
    if (!cameBack) return false;
    for (auto& b : message) b = static_cast<uint8_t>(b + 1);
    return f.get() == message;
  };
  std::vector<uint8_t> big(RtcPeer::MaxMessageSize);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(roundTrip(*pipe, big, false));
  EXPECT_TRUE(roundTrip(*datagrams, std::vector<uint8_t>(1000, 0x41), true));
  EXPECT_TRUE(RecordsSealedOutsideOpenSsl(pipe->ChannelId()));
  browser.Stop();
  peer->Dispose();
}

// Waits until the library's description holds a relayed candidate and gathering settled.
std::string DescriptionOf(int pc) {
  std::string d;
  Tests::WaitUntil([&] { return Rtc::GetLocalDescription(pc, d) > 0 && d.find(" typ relay") != std::string::npos; }, 8000);
  return d;
}

// A TURN server on loopback with the user tester and its port; 0 when it did not come up.
int StartTurn(Tests::ChildProcess& turn) {
  // Another process may take the port between the look and the server's bind: that server
  // says so in its log, and another port is tried.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int port = Tests::FreeUdpPort();
    const int minPort = 40000 + (port % 20000);
    turn = Tests::ChildProcess({*Tests::FindTool("turnserver"), "-n", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp",
                                "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
                                "--min-port=" + std::to_string(minPort), "--max-port=" + std::to_string(minPort + 50),
                                "--lt-cred-mech", "--user=tester:pass/word", "--realm=pylonar.test",
                                "--allow-loopback-peers", "--no-multicast-peers", "--simple-log", "--log-file=stdout",
                                "--pidfile=" + (Tests::TestRoot() / ("turn" + std::to_string(port) + ".pid")).string()});
    if (!turn.Started()) return 0;
    // Its start ends with the count of its servers; a port it could not bind is logged first.
    if (!Tests::WaitUntil([&] {
          const std::string log = turn.Log();
          return !turn.Running() || log.find("Cannot bind") != std::string::npos ||
                 log.find("Total General servers") != std::string::npos;
        }, 20000))
      return 0;
    if (turn.Running() && turn.Log().find("Cannot bind") == std::string::npos) return port;
  }
  return 0;
}

std::vector<std::string> TurnUrls(int port) {
  return RtcPeer::ReadIceServers(nlohmann::json::parse(
      R"({"iceServers":[{"username":"tester","credential":"pass/word","urls":["turn:127.0.0.1:)" + std::to_string(port) +
      R"(?transport=udp"]}]})"));
}

TEST(RtcInterop, TurnServerOnLoopbackGivesARelayedSelectedPair) {
  PYLONAR_REQUIRE_TOOL("turnserver");
  Tests::ChildProcess turn;
  const int port = StartTurn(turn);
  ASSERT_NE(port, 0) << turn.Log();
  auto relay = TurnUrls(port);
  ASSERT_EQ(relay.size(), 1u);

  Rtc::Configuration cfg;
  cfg.IceServers = relay;
  cfg.BindAddress = "127.0.0.1";
  cfg.RelayOnly = true;
  int a = Rtc::CreatePeerConnection(cfg);
  int b = Rtc::CreatePeerConnection(cfg);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int dc = Rtc::CreateDataChannel(a, "relayed");
  ASSERT_GT(dc, 0);
  std::string offer = DescriptionOf(a);
  ASSERT_NE(offer.find(" typ relay"), std::string::npos) << turn.Log();
  EXPECT_EQ(offer.find(" typ host"), std::string::npos);
  ASSERT_EQ(Rtc::SetRemoteDescription(b, offer, "offer"), 0);
  std::string answer = DescriptionOf(b);
  ASSERT_EQ(Rtc::SetRemoteDescription(a, answer, "answer"), 0);
  ASSERT_TRUE(Tests::WaitUntil([&] { return Rtc::IsOpen(dc); }, 15000)) << turn.Log();
  std::string local, remote;
  ASSERT_GT(Rtc::GetSelectedCandidatePair(a, local, remote), 0);
  EXPECT_NE(local.find(" typ relay"), std::string::npos) << local;
  EXPECT_NE(remote.find(" typ relay"), std::string::npos) << remote;
  std::vector<uint8_t> msg(262144, 0x5a);
  EXPECT_EQ(Rtc::SendMessage(dc, msg.data(), msg.size()), 0);
  Rtc::DeleteDataChannel(dc);
  Rtc::DeletePeerConnection(a);
  Rtc::DeletePeerConnection(b);
}

// Two peers that could reach each other on loopback: asked to use the relay alone, they offer
// relayed candidates only and their channel runs through the relay on both sides; one peer
// asked so is enough for the pair to be relayed. Without a relay a relay-only peer is refused.
TEST(RtcInterop, RelayOnlyPeersSendThroughTheRelayAlone) {
  PYLONAR_REQUIRE_TOOL("turnserver");
  RtcTest::UseLoopbackOnly();
  Tests::ChildProcess turn;
  const int port = StartTurn(turn);
  ASSERT_NE(port, 0) << turn.Log();
  const auto relay = TurnUrls(port);
  using C = RtcPeer::Candidates;
  EXPECT_THROW(RtcPeer::Create({}, true, RtcTest::LoopbackRoutes(), C::RelayOnly), IoError);
  for (const C second : {C::RelayOnly, C::All}) {
    SCOPED_TRACE(second == C::All ? "one side relay-only" : "both sides relay-only");
    RtcTest::PeerPair p;
    p.A = RtcPeer::Create(relay, true, RtcTest::LoopbackRoutes(), C::RelayOnly);
    p.B = RtcPeer::Create(relay, true, RtcTest::LoopbackRoutes(), second);
    p.Offer = p.A->Offer();
    EXPECT_NE(p.Offer.find(" typ relay"), std::string::npos) << p.Offer;
    EXPECT_EQ(p.Offer.find(" typ host"), std::string::npos) << p.Offer;
    p.Answer = p.B->Answer(p.Offer);
    if (second == C::RelayOnly) {
      EXPECT_EQ(p.Answer.find(" typ host"), std::string::npos) << p.Answer;
    }
    p.A->SetRemote(p.Answer);
    auto b = std::async(std::launch::async, [&] { return p.B->AwaitPipe(Tests::Scaled(20000)); });
    p.PipeA = p.A->AwaitPipe(Tests::Scaled(20000));
    p.PipeB = b.get();
    EXPECT_TRUE(p.A->IsRelayed()) << p.A->SelectedPair();
    // The pair's far end is the relay's address for the other side too.
    EXPECT_NE(p.B->SelectedPair().find(" typ relay"), std::string::npos) << p.B->SelectedPair();
    std::promise<std::vector<uint8_t>> got;
    p.PipeB->SetHandler([&got](std::vector<uint8_t> m) { got.set_value(std::move(m)); });
    const std::vector<uint8_t> message(65536, 0x3c);
    ASSERT_TRUE(p.PipeA->Send(message));
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(Tests::ScaledLimit(std::chrono::seconds(15))), std::future_status::ready);
    EXPECT_EQ(f.get(), message);
  }
}

}  // namespace
}  // namespace Pylonar::Link
