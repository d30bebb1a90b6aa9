// The helper's side against the host side's room calls through a room service double (HTTPS
// on loopback), over a message pipe pair standing in for the WebRTC peers, on the fake clock;
// the picture is H.264 from FFmpeg's x264 decoded by pylonar-stream.
#include "main/remote/support/support_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <future>
#include <mutex>
#include <thread>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/cloud_double.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/remote/support/helper_room_test_support.h"
#include "main/remote/support/helper_protocol.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "main/network/http_client.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/x264_units.h"

namespace Pylonar::Companion {


namespace {

namespace C = ChannelProtocol;
namespace P = RoomProtocol;
namespace fs = std::filesystem;
using Access = SupportHelperTestAccess;
using Base::Lang;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;
using Tests::HelperPipes::MakePair;
using Tests::HelperPipes::Parts;
using Tests::HelperPipes::PipeEnd;
using Tests::HelperPipes::PipePair;
using Tests::HelperPipes::TestPeer;
using Tests::HelperRooms::HostSide;

// --- H.264 frames from x264.

std::vector<std::pair<Bytes, bool>> X264Frames(int count, int gop) {
  std::vector<std::pair<Bytes, bool>> out;
  // Grey pictures, each a little lighter than the last.
  for (auto& unit : Tests::X264Units(count, gop, [](int i) {
         return std::array<uint8_t, 3>{static_cast<uint8_t>(40 + i * 8), 128, 128};
       }))
    out.emplace_back(std::move(unit.Data), unit.Key);
  return out;
}

class HelperSide : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cloud's call guard counts for the whole process; each case starts with none.
    Cloud::CallGuard::ResetForTests();
    ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    SupportHelper::Neighbours n;
    n.authorize = [](Network::HttpRequest& r) { r.headers.emplace_back("X-Test-Account", "helper"); };
    n.name = [this] {
      std::lock_guard lock(m);
      return accountName;
    };
    n.newPeer = [this](const std::vector<std::string>& servers) -> std::shared_ptr<HelperPeer> {
      std::lock_guard lock(m);
      auto peer = std::make_shared<TestPeer>();
      peer->end = pair.helper;
      peer->fails = failing > 0;
      if (failing > 0) --failing;
      serversGiven.push_back(servers);
      peers.push_back(peer);
      return peer;
    };
    helper = SupportHelper::Create(std::move(n));
    helper->PictureReady.connect([this](int32_t w, int32_t h, const std::function<bool(uint8_t*, int32_t)>& copy) {
      Bytes bgra(static_cast<size_t>(w) * h * 4);
      if (copy(bgra.data(), w * 4)) pictures += 1;
      events.Add();
    });
    helper->Notice.connect([this](const std::string& text) {
      {
        std::lock_guard lock(m);
        notices.push_back(text);
      }
      events.Add();
    });
    helper->Changed.connect([this] { events.Add(); });
    helper->TransferEnded.connect(
        [this](const std::string&, bool, const std::string&, const std::optional<std::string>&) { events.Add(); });
  }
  void TearDown() override {
    helper->Leave("");
    helper->Dispose();
  }
  // Connected over the pair without the room service.
  void Connect(bool relayed = false) {
    auto peer = std::make_shared<TestPeer>();
    peer->end = pair.helper;
    Access::FullControl(*helper);
    Access::Begin(*helper, peer, pair.helper, relayed);
    ASSERT_EQ(helper->GetPhase(), SupportHelper::Phase::Connected);
  }
  void HostHello(json extra = json::object()) {
    json hello{{"type", C::Hello}, {"width", 64}, {"height", 48}, {"interactive", true}, {C::ClipPermit, true},
               {C::DrawPermit, false}, {"version", 2}, {"name", "Bo"}};
    hello.update(extra);
    pair.host->SendJson(hello);
  }
  int KeyFrames() { return static_cast<int>(pair.host->OfType(C::KeyFrame).size()); }

  // Raised at each of the helper's events: its changes, notices, pictures and ended transfers.
  Tests::EventCount events;
  Tests::ScopedFakeClock clock;
  PipePair pair = MakePair();
  std::shared_ptr<SupportHelper> helper;
  std::mutex m;
  int failing = 0;
  std::vector<std::vector<std::string>> serversGiven;
  std::vector<std::shared_ptr<TestPeer>> peers;
  std::vector<std::string> notices;
  std::atomic<int> pictures{0};
  std::string accountName = "Ann\tLee\x07";
};

TEST_F(HelperSide, JoinsTheHostSidesRoomAndTheyTalkOverThePipePair) {
  HostSide side;
  std::string why;
  ASSERT_TRUE(side.Start(pair, P::FullControl, &why)) << why;
  auto& broker = side.broker;
  auto& host = side.host;
  auto& served = side.served;
  host->Changed.connect([this] { events.Add(); });
  // The host grants full control only while its input guard works; otherwise it answers
  // "view" whatever its person chose.
  side.guard->ReportNeighbours(true, "");
  ASSERT_EQ(host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  ASSERT_EQ(host->Code(), "123456789");

  helper->Join("123 456 78");  // eight digits: only the text changes
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Idle);
  EXPECT_FALSE(helper->StatusText().empty());
  helper->Join("123 456 789");
  ASSERT_TRUE(events.WaitUntil([&] { return helper->GetPhase() == SupportHelper::Phase::Connected; }, 15000));
  ASSERT_TRUE(events.WaitUntil([&] { return host->GetPhase() == Support::Phase::Connected; }, 15000));
  EXPECT_EQ(helper->State().PeerName(), "Bo's PC");
  {
    std::lock_guard lock(broker.m);
    EXPECT_EQ(broker.decision, P::FullControl);
  }
  EXPECT_FALSE(helper->State().ViewOnly);  // the host granted full control
  EXPECT_EQ(host->HelperName(), "Helper Ann");
  ASSERT_EQ(served, pair.host);
  EXPECT_EQ(peers.at(0)->remote, "answer to offer-sdp");
  EXPECT_EQ(peers.at(0)->awaited, HelperConnection::DirectPipeMs);
  auto join = broker.cloud.Requests();
  bool bearer = false;
  std::string sentName = "none";
  for (auto& r : join)
    if (r.path == "/support/rooms/join") {
      bearer = r.headers["x-test-account"] == "helper" && !r.headers.count("x-room-token");
      sentName = json::parse(r.body).value(P::NameKey, "none");
    }
  EXPECT_TRUE(bearer);
  // The helped person is told the account's name, as one line the service takes.
  EXPECT_EQ(sentName, "Ann Lee");

  // The helper's Hello goes first (right after its phase turns connected), then the host's
  // picture reaches the decoder.
  ASSERT_TRUE(pair.host->delivered.WaitUntil([&] { return !pair.host->OfType(C::Hello).empty(); }));
  auto hellos = pair.host->OfType(C::Hello);
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0]["width"], 1280);
  EXPECT_EQ(hellos[0][C::ClientKey], C::ClientKind);
  HostHello();
  auto frames = X264Frames(4, 30);
  ASSERT_EQ(frames.size(), 4u);
  for (uint32_t i = 0; i < frames.size(); ++i)
    for (auto& part : Parts(frames[i].first, frames[i].second, i + 1, 3)) pair.host->Send(part.data(), part.size());
  ASSERT_TRUE(events.WaitUntil([&] { return pictures >= 4; }, 10000));
  EXPECT_EQ(helper->State().HostWidth(), 64);
  ASSERT_TRUE(helper->Input().SendKey(65, true));
  ASSERT_EQ(pair.host->OfType(C::Key).size(), 1u);
  EXPECT_EQ(pair.host->OfType(C::Key)[0]["down"], true);

  host->End("", false, P::NormalReason);
  helper->Leave("");
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Ended);
  ASSERT_FALSE(pair.host->OfType(C::End).empty());
  // The room ends as the helper's leaving, which the helped PC tells its person as such.
  std::string endReason;
  EXPECT_TRUE(broker.cloud.answered.WaitUntil([&] {
    for (auto& r : broker.cloud.Requests())
      if (r.path == "/support/rooms/r1/end" && r.headers.count("x-room-token") && r.headers["x-room-token"] == "tj")
        endReason = json::parse(r.body).value(P::ReasonKey, "");
    return !endReason.empty();
  }));
  EXPECT_EQ(endReason, P::PeerLeftReason);
}

// The room hears the helper's name as one line of at most 40 characters: of a name of 41 the
// first 40 go, the 40th with them.
TEST_F(HelperSide, TheRoomHearsAtMost40CharactersOfTheName) {
  HostSide side;
  std::string why;
  ASSERT_TRUE(side.Start(pair, P::FullControl, &why)) << why;
  side.guard->ReportNeighbours(true, "");
  ASSERT_EQ(side.host->Make().wait_for(std::chrono::milliseconds(Tests::Scaled(Tests::WaitLimitMs))), std::future_status::ready);
  const std::string fortieth = std::string(39, 'n') + "X";
  {
    std::lock_guard lock(m);
    accountName = fortieth + "Y";
  }
  helper->Join("123 456 789");
  std::string sent;
  ASSERT_TRUE(side.broker.cloud.answered.WaitUntil([&] {
    for (auto& r : side.broker.cloud.Requests())
      if (r.path == "/support/rooms/join") sent = json::parse(r.body).value(P::NameKey, "");
    return !sent.empty();
  }));
  EXPECT_EQ(sent, fortieth);
}

TEST_F(HelperSide, AViewOnlyHelperAsksForControlAndTheHostsPersonAnswers) {
  HostSide side;
  std::string why;
  ASSERT_TRUE(side.Start(pair, P::ViewOnly, &why)) << why;
  side.guard->ReportNeighbours(true, "");
  std::deque<bool> answers{true, false, true};  // yes while the guard is down, no, yes
  std::vector<std::string> asked;
  side.host->SetAskControl([&](const std::string& name, std::function<bool()>) {
    std::lock_guard lock(m);
    asked.push_back(name);
    std::promise<bool> p;
    p.set_value(answers.front());
    answers.pop_front();
    return p.get_future();
  });
  std::atomic<int> answered{0};
  helper->Messages().RequestAnswered.connect([&](bool) {
    ++answered;
    events.Add();
  });
  side.host->Changed.connect([this] { events.Add(); });
  ASSERT_EQ(side.host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  helper->Join("123456789");
  ASSERT_TRUE(events.WaitUntil([&] { return side.host->GetPhase() == Support::Phase::Connected; }, 15000))
      << side.host->Status() << " | " << helper->StatusText();
  ASSERT_TRUE(events.WaitUntil([&] { return helper->GetPhase() == SupportHelper::Phase::Connected; }, 15000));
  HostHello({{"interactive", false}});
  ASSERT_TRUE(helper->State().ViewOnly);
  EXPECT_FALSE(helper->Input().SendKey(65, true));

  // The host grants control only while its input guard works.
  side.guard->ReportNeighbours(false, "hook gone");
  ASSERT_TRUE(helper->Input().AskControl());
  EXPECT_FALSE(helper->Input().AskControl());  // one question at a time
  ASSERT_TRUE(events.WaitUntil([&] { return answered == 1; }));
  side.guard->ReportNeighbours(true, "");
  ASSERT_TRUE(helper->Input().AskControl());
  ASSERT_TRUE(events.WaitUntil([&] { return answered == 2; }));
  EXPECT_TRUE(helper->State().ViewOnly);
  EXPECT_TRUE(side.host->ViewOnly());
  EXPECT_FALSE(helper->State().ControlAsked);
  // An answer nobody asked for opens nothing.
  pair.host->SendJson({{"type", C::AskYes}});
  EXPECT_TRUE(helper->State().ViewOnly);

  ASSERT_TRUE(helper->Input().AskControl());
  ASSERT_TRUE(events.WaitUntil([&] { return answered == 4; }));
  EXPECT_FALSE(helper->State().ViewOnly);
  EXPECT_FALSE(side.host->ViewOnly());
  EXPECT_TRUE(helper->Input().SendKey(65, true));
  EXPECT_FALSE(helper->Input().AskControl());  // nothing left to ask
  {
    std::lock_guard lock(m);
    EXPECT_EQ(asked, (std::vector<std::string>(3, "Helper Ann")));
    EXPECT_EQ(std::count(notices.begin(), notices.end(), Lang::Tr("상대가 제어 요청을 거절했습니다.")), 2);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), Lang::Tr("상대가 제어를 허락했습니다.")), 1);
  }
  side.host->End("", false, P::NormalReason);
}

TEST_F(HelperSide, APartLostAsksForAKeyFrameAtMostOncePerSecondUntilOneComes) {
  Connect();
  HostHello();
  auto frames = X264Frames(8, 4);  // key frames at 0 and 4
  ASSERT_EQ(frames.size(), 8u);
  ASSERT_TRUE(frames[4].second);
  auto send = [&](uint32_t i, int skipPart) {
    auto parts = Parts(frames[i].first, frames[i].second, i + 1, 3);
    for (int k = 0; k < 3; ++k)
      if (k != skipPart) pair.host->Send(parts[k].data(), parts[k].size());
  };
  send(0, -1);
  ASSERT_TRUE(events.WaitUntil([&] { return pictures == 1; }));
  clock->Advance(2000);
  send(1, 2);  // its last part is lost: frame 2's first part finds frame 1 unfinished
  send(2, -1);
  send(3, -1);
  EXPECT_EQ(KeyFrames(), 1);
  clock->Advance(999);
  send(3, 0);  // a later part with no frame started
  EXPECT_EQ(KeyFrames(), 1);
  clock->Advance(1);
  send(3, 0);
  EXPECT_EQ(KeyFrames(), 2);
  send(4, -1);  // the key frame
  ASSERT_TRUE(events.WaitUntil([&] { return pictures == 2; }));
  send(5, -1);
  ASSERT_TRUE(events.WaitUntil([&] { return pictures == 3; }));
  EXPECT_EQ(KeyFrames(), 2);
  // Short parts are ignored; a Pong changes nothing.
  Bytes shortPart{C::VideoKind, C::FirstFlag, 0, 0, 0, 9};
  pair.host->Send(shortPart.data(), shortPart.size());
  pair.host->SendJson({{"type", C::Pong}, {"tick", 5}});
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Connected);
}

TEST_F(HelperSide, StalledAfterFiveSecondsWithoutPictureAndLostAfterTwenty) {
  Connect();
  HostHello();
  clock->Advance(4000);
  EXPECT_FALSE(helper->State().Stalled);
  clock->Advance(2000);
  EXPECT_TRUE(helper->State().Stalled);
  Bytes part{C::VideoKind, C::FirstFlag | C::LastFlag, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  pair.host->Send(part.data(), part.size());
  EXPECT_FALSE(helper->State().Stalled);
  EXPECT_EQ(pair.host->OfType(C::Ping).size(), 3u);
  // Relayed sessions never stall on the picture.
  Access::Relayed(*helper, true);
  clock->Advance(8000);
  EXPECT_FALSE(helper->State().Stalled);
  // Nothing at all for more than 20 s: the next keep-alive ends the session.
  clock->Advance(12000);
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Connected);  // 20 s exactly
  clock->Advance(2000);
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Ended);
  EXPECT_FALSE(pair.host->OfType(C::End).empty());
}

// The helped PC's session says its end as the web session does ("bye"): the helper is told the
// other side ended it, not that the connection was lost; an unknown kind ends nothing.
TEST_F(HelperSide, TheHelpedSessionsByeEndsItAsTheOtherSidesEnd) {
  Connect();
  HostHello();
  pair.host->SendJson({{"type", "byebye"}, {"reason", "closed"}});
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Connected);
  pair.host->SendJson({{"type", C::Bye}, {"reason", "closed"}});
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Ended);
  EXPECT_EQ(helper->StatusText(), Lang::Tr("상대가 지원 세션을 끝냈습니다."));
}

TEST_F(HelperSide, HelloRulesAndHostMessages) {
  Connect();
  HostHello({{"interactive", false}, {C::DrawPermit, true}, {"name", "  Bo\u0007 "}, {"relayed", true}});
  EXPECT_TRUE(helper->State().ViewOnly);
  EXPECT_TRUE(helper->State().DrawModeOn);  // first Hello of a view-only session with drawing allowed
  EXPECT_TRUE(helper->State().DrawPermitted);
  EXPECT_TRUE(helper->State().ClipboardAllowed);
  EXPECT_TRUE(helper->State().Relayed);
  EXPECT_EQ(helper->State().HostVersion(), 2);
  HostHello({{"relayed", false}, {C::DrawPermit, false}});
  EXPECT_TRUE(helper->State().Relayed);  // a Hello never clears it
  EXPECT_FALSE(helper->State().DrawPermitted);
  // Sizes and versions beyond an int are held at its end, never cast past it.
  HostHello({{"width", 1e300}, {"version", 1e300}});
  EXPECT_EQ(helper->State().HostWidth(), INT_MAX);
  EXPECT_EQ(helper->State().HostVersion(), INT_MAX);
  std::vector<std::string> chats;
  helper->Messages().ChatReceived.connect([&](const std::string& t) { chats.push_back(t); });
  pair.host->SendJson({{"type", C::Chat}, {"text", std::string(2001, 'a')}});
  pair.host->SendJson({{"type", C::Chat}, {"text", std::string(2000, 'a')}});
  EXPECT_EQ(chats.size(), 1u);
  int images = 0;
  helper->Messages().CursorImage.connect([&](const Bytes&, int, int) { ++images; });
  auto png = [](uint32_t w) {
    std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');
    for (uint32_t v : {w, 16u})
      for (int k = 0; k < 4; ++k) b += static_cast<char>(v >> (24 - 8 * k));
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < b.size(); i += 3) {
      uint32_t n = (static_cast<uint8_t>(b[i]) << 16) | (i + 1 < b.size() ? static_cast<uint8_t>(b[i + 1]) << 8 : 0) |
                   (i + 2 < b.size() ? static_cast<uint8_t>(b[i + 2]) : 0);
      out += a[(n >> 18) & 63];
      out += a[(n >> 12) & 63];
      out += i + 1 < b.size() ? a[(n >> 6) & 63] : '=';
      out += i + 2 < b.size() ? a[n & 63] : '=';
    }
    return out;
  };
  pair.host->SendJson({{"type", C::CursorShape}, {C::PictureKey, png(512)}});
  pair.host->SendJson({{"type", C::CursorShape}, {C::PictureKey, png(513)}});
  pair.host->SendJson({{"type", C::CursorShape}, {C::PictureKey, "bm90IGEgcG5nIGF0IGFsbCwgbm90IGF0IGFsbA=="}});
  EXPECT_EQ(images, 1);
  // Broken messages are caught; the channel stays.
  Bytes broken{C::JsonKind, '{', 'x'};
  pair.host->Send(broken.data(), broken.size());
  pair.host->SendJson({{"type", C::End}, {"reason", "whatever"}});
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Ended);
  EXPECT_FALSE(helper->StatusText().empty());
  // A second end does nothing.
  helper->Leave("x");
  EXPECT_NE(helper->StatusText(), "x");
}

TEST_F(HelperSide, InputGates) {
  Connect();
  HostHello();
  ASSERT_TRUE(helper->Input().InputOpen());
  struct KeyCase {
    int code;
    bool sent;
  };
  for (auto [code, sent] : {KeyCase{0, false}, KeyCase{511, true}, KeyCase{512, false}})
    EXPECT_EQ(helper->Input().SendKey(code, true), sent) << code;
  EXPECT_FALSE(helper->Input().SendKey(70, false));  // never sent down
  for (auto [delta, out] : {std::pair{45, 20}, std::pair{-3, -3}, std::pair{-99, -20}}) {
    ASSERT_TRUE(helper->Input().SendWheel(delta, false));
    EXPECT_EQ(pair.host->OfType(C::Wheel).back()[C::DeltaKey], out);
  }
  EXPECT_FALSE(helper->Input().SendWheel(0, false));
  ASSERT_TRUE(helper->Input().SendPoint(C::MoveKind, "left", 1.7, -0.2));
  EXPECT_EQ(pair.host->OfType(C::Pointer).back()["x"], 1.0);
  EXPECT_EQ(pair.host->OfType(C::Pointer).back()["y"], 0.0);
  // A key held while the host pauses input: the pause releases all; the release still goes.
  ASSERT_TRUE(helper->Input().SendKey(65, true));
  pair.host->SendJson({{"type", C::InputPause}, {"flag", true}});
  EXPECT_EQ(pair.host->OfType(C::ReleaseAll).size(), 1u);
  EXPECT_FALSE(helper->Input().SendKey(66, true));
  EXPECT_FALSE(helper->Input().SendText("x"));
  EXPECT_FALSE(helper->Input().SendKey(65, false));  // the pause already released it
  pair.host->SendJson({{"type", C::InputPause}, {"flag", false}});
  // Drawing: permitted by the host, points 50 ms apart.
  pair.host->SendJson({{"type", C::DrawPermit}, {"flag", true}});
  EXPECT_TRUE(helper->Drawing().SendInk(0.123456, 0.5, 3, 1, true, false));
  auto ink = pair.host->OfType(C::InkPoint).back();
  EXPECT_DOUBLE_EQ(ink["x"].get<double>(), 0.1235);
  EXPECT_EQ(ink[C::TextKey], 3);
  EXPECT_EQ(ink[C::StyleFlagKey], 1);
  clock->Advance(30);
  EXPECT_FALSE(helper->Drawing().SendInk(0.2, 0.2, 3, 1, false, false));
  EXPECT_TRUE(helper->Drawing().SendInk(0.2, 0.2, 3, 1, false, true));
  clock->Advance(50);
  EXPECT_TRUE(helper->Drawing().SendInk(0.3, 0.3, 3, 1, false, false));
}

// One attempt: the room's relay is asked first and its servers go beside the direct
// candidates; without a relay for the account the attempt is direct alone, and its failure says
// why there was no relay.
TEST_F(HelperSide, TheOneAttemptCarriesTheRoomsRelayBesideTheDirectCandidates) {
  struct Case {
    const char* relay;  // the room's relay answer
    std::vector<std::string> servers;
    int64_t awaited;
    std::string said;
  } cases[] = {
      {R"({"iceServers":[{"urls":["turn:127.0.0.1:3478"],"username":"1700000000:acc","credential":"c/d+e="}],"lifetime":60})",
       {"turn:1700000000%3Aacc:c%2Fd%2Be%3D@127.0.0.1:3478"}, HelperConnection::RelayPipeMs, Lang::Tr("상대와 연결하지 못했습니다.")},
      {R"({"iceServers":[],"refusal":"relay-off"})", {}, HelperConnection::DirectPipeMs, Lang::Tr("이 계정에서는 중계 연결을 쓸 수 없습니다.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relay);
    {
      std::lock_guard lock(m);
      peers.clear();
      serversGiven.clear();
      failing = 1;
    }
    Tests::CloudDouble room;
    std::string why;
    ASSERT_TRUE(room.Start(&why)) << why;
    const std::string relay = c.relay;
    room.OnOpen("POST", "/support/", [relay](const Request& r) -> Answer {
      if (r.path == "/support/rooms/join") return {200, R"({"roomId":"r1","roomToken":"tj","peer":{"name":"Bo"}})"};
      if (r.path == "/support/rooms/r1/relay") return {200, relay};
      return {200, "{}"};
    });
    room.OnOpen("GET", "/support/", [](const Request&) -> Answer { return {200, R"({"decision":"view","answer":"a"})"}; });
    helper->Join("123456789");
    ASSERT_TRUE(events.WaitUntil([&] { return helper->GetPhase() == SupportHelper::Phase::Ended; }, 15000));
    EXPECT_EQ(c.said, helper->StatusText());
    std::lock_guard lock(m);
    ASSERT_EQ(peers.size(), 1u) << helper->StatusText();
    // The room's relay answer is read as the helped PC reads it: objects, names escaped.
    EXPECT_EQ(serversGiven[0], c.servers);
    EXPECT_EQ(peers[0]->awaited, c.awaited);
    EXPECT_TRUE(peers[0]->disposing.WaitUntil([&] { return peers[0]->disposed.load(); }));  // off the attempt's thread
    std::vector<std::string> asked;
    for (auto& r : room.Requests())
      if (r.path.rfind("/support/rooms/r1/", 0) == 0) asked.push_back(r.path.substr(18));
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ("relay", asked[0]) << "the relay before the offer";
    EXPECT_EQ(1, std::count(asked.begin(), asked.end(), "offer"));
    for (auto& r : room.Requests()) {
      if (r.path == "/support/rooms/r1/offer") {
        EXPECT_EQ(r.headers["x-room-token"], "tj");
      }
    }
    EXPECT_TRUE(room.answered.WaitUntil([&] {
      size_t n = 0;
      for (auto& r : room.Requests()) n += r.path == "/support/rooms/r1/end" ? 1 : 0;
      return n == 1;
    }));
  }
}

TEST_F(HelperSide, OnlyTheFullControlDecisionOpensInput) {
  struct Case {
    const char* reply;
    bool viewOnly;
  };
  const Case cases[] = {
      {R"({"decision":"full","answer":"a"})", false},
      {R"({"answer":"a"})", true},
      {R"({"decision":"","answer":"a"})", true},
      {R"({"decision":"Full","answer":"a"})", true},
      {R"({"decision":"full ","answer":"a"})", true},
      {R"({"decision":7,"answer":"a"})", true},
  };
  for (const auto& c : cases) {
    Tests::CloudDouble room;
    std::string why;
    ASSERT_TRUE(room.Start(&why)) << why;
    room.OnOpen("POST", "/support/", [](const Request& r) -> Answer {
      if (r.path == "/support/rooms/join") return {200, R"({"roomId":"r1","roomToken":"tj","peer":{"name":"Bo"}})"};
      return {200, "{}"};
    });
    const std::string reply = c.reply;
    room.OnOpen("GET", "/support/", [reply](const Request&) -> Answer { return {200, reply}; });
    helper->Join("123456789");
    ASSERT_TRUE(events.WaitUntil([&] { return helper->GetPhase() == SupportHelper::Phase::Connected; }, 15000))
        << c.reply << " " << helper->StatusText();
    EXPECT_EQ(helper->State().ViewOnly.load(), c.viewOnly) << c.reply;
    EXPECT_EQ(helper->Input().SendKey(65, true), !c.viewOnly) << c.reply;
    helper->Leave("");
    ASSERT_TRUE(events.WaitUntil([&] { return helper->GetPhase() != SupportHelper::Phase::Connected; }));
  }
}

// --- Files.

class HelperFiles : public HelperSide {
 protected:
  void Offer(uint32_t id, int64_t size, const std::string& name = "a.txt") { pair.host->OfferFile(id, size, name); }
  void Chunk(uint32_t id, const std::string& data) { pair.host->SendChunk(id, data); }
  void EndFile(uint32_t id) { pair.host->EndFile(id); }
  // The fixture's: the file thread raises the last ends while the session closes.
  std::vector<std::tuple<std::string, bool, std::string>> ended;
  bool Said(const std::string& part) {
    std::lock_guard lock(m);
    for (auto& n : notices)
      if (n.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(HelperFiles, ReceivingLimitsAndSavingUnderAFreeName) {
  Connect();
  HostHello();
  helper->TransferEnded.connect([&](const std::string& key, bool out, const std::string& text, const std::optional<std::string>&) {
    {
      std::lock_guard lock(m);
      ended.emplace_back(key, out, text);
    }
    events.Add();
  });
  for (uint32_t id = 1; id <= 5; ++id) Offer(id, 3, "f" + std::to_string(id) + ".txt");
  ASSERT_TRUE(events.WaitUntil([&] { return Said("f5.txt"); }));
  Chunk(5, "abc");  // the fifth was refused: ignored
  Chunk(1, "abc");
  EndFile(1);
  Chunk(2, "abcd");  // one byte more than announced
  Offer(6, 3221225472LL, "big.iso");
  ASSERT_TRUE(events.WaitUntil([&] { return helper->Received().PendingFiles().size() == 1 && Said("big.iso"); }));
  ASSERT_TRUE(events.WaitUntil([&] {
    std::lock_guard lock(m);
    return ended.size() == 2;
  }));
  EXPECT_EQ(std::get<0>(ended[1]), "in-2");
  EXPECT_EQ(fs::exists(helper->Received().PendingFiles()[0].TempPath), true);
  // Saved under the name, then (2), then (3).
  const fs::path downloads = fs::path(Base::Prefs::DownloadFolder());
  fs::create_directories(downloads);
  std::ofstream(downloads / "f1.txt") << "x";
  std::ofstream(downloads / "f1 (2).txt") << "x";
  helper->Received().Accept(helper->Received().PendingFiles()[0]);
  auto saved = helper->Received().SavedFiles();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(fs::path(saved[0].second).filename(), "f1 (3).txt");
  // The helped PC hears that the file was taken, by the name it sent it under.
  ASSERT_TRUE(pair.host->delivered.WaitUntil([&] { return !pair.host->OfType(C::ReplySaved).empty(); }));
  EXPECT_EQ(pair.host->OfType(C::ReplySaved)[0].value("name", ""), "f1.txt");
  std::ifstream in(saved[0].second);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "abc");
  // Pending files go when the session ends.
  Chunk(3, "xyz");
  EndFile(3);
  ASSERT_TRUE(events.WaitUntil([&] { return helper->Received().PendingFiles().size() == 1; }));
  const std::string temp = helper->Received().PendingFiles()[0].TempPath;
  helper->Leave("");
  EXPECT_FALSE(fs::exists(temp));
  // Dispose returns once the file thread is done: the file still open (4) has ended by then,
  // its temporary file gone, and no event comes later.
  helper->Dispose();
  std::lock_guard lock(m);
  auto open = std::find_if(ended.begin(), ended.end(), [](auto& e) { return std::get<0>(e) == "in-4"; });
  ASSERT_NE(open, ended.end());
  EXPECT_FALSE(std::get<1>(*open));
  EXPECT_TRUE(fs::is_empty(HelperReceivedFiles::TempFolder()));
}

// A file's id is what a chunk's four bytes can name. An offer whose id lies past them (or is
// negative, a fraction or a text) names no file, so the chunks and the end sent to the number
// it would wrap onto finish nothing; the largest id still names one.
TEST_F(HelperFiles, AnIdPastWhatAChunkCanNameNamesNoFile) {
  Connect();
  HostHello();
  struct Case {
    json id;
    uint32_t wrapped;  // the id the number names once cut to 32 bits
  } cases[] = {
      {json(4294967296LL), 0}, {json(4294967296LL + 7), 7}, {json(-1), 4294967295u}, {json(7.5), 7}, {json("8"), 8},
  };
  for (const auto& c : cases) {
    pair.host->SendJson({{"type", C::FileOffer}, {"id", c.id}, {"name", "wrapped-" + c.id.dump() + ".txt"}, {"size", 1}});
    if (c.wrapped != 4294967295u) {
      Chunk(c.wrapped, "x");
      EndFile(c.wrapped);
    }
  }
  Offer(4294967295u, 1, "last.txt");
  Chunk(4294967295u, "y");
  EndFile(4294967295u);
  ASSERT_TRUE(events.WaitUntil([&] { return !helper->Received().PendingFiles().empty(); }));
  const auto pending = helper->Received().PendingFiles();
  ASSERT_EQ(pending.size(), 1u) << pending.back().Name;
  EXPECT_EQ(pending[0].Name, "last.txt");
  std::ifstream in(pending[0].TempPath);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "y");
}

TEST_F(HelperFiles, ReceivedFilesWaitInAPrivateFolderOfTheRuntimeFolder) {
  const fs::path runtime = fs::temp_directory_path() / ("runtime-" + std::to_string(::getpid()));
  fs::remove_all(runtime);
  fs::create_directories(runtime / "elsewhere");
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::string before = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const fs::path folder = runtime / "pylonar-support";
  ASSERT_EQ(fs::path(HelperReceivedFiles::TempFolder()), folder);
  // A link planted where the folder goes is not followed.
  fs::create_directory_symlink(runtime / "elsewhere", folder);
  Connect();
  HostHello();
  Offer(1, 3, "a.txt");
  ASSERT_TRUE(events.WaitUntil([&] { return Said("not this user's own"); }));
  EXPECT_TRUE(fs::is_empty(runtime / "elsewhere"));
  fs::remove(folder);
  // A folder of ours open to others is narrowed first.
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
  Offer(2, 3, "b.txt");
  Chunk(2, "abc");
  EndFile(2);
  ASSERT_TRUE(events.WaitUntil([&] { return helper->Received().PendingFiles().size() == 1; }));
  const std::string temp = helper->Received().PendingFiles()[0].TempPath;
  EXPECT_EQ(fs::path(temp).parent_path(), folder);
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  helper->Received().Accept(helper->Received().PendingFiles()[0]);
  ASSERT_EQ(helper->Received().SavedFiles().size(), 1u);
  std::ifstream in(helper->Received().SavedFiles()[0].second);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "abc");
  EXPECT_FALSE(fs::exists(temp));
  ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  fs::remove_all(runtime);
}

TEST_F(HelperFiles, SendingIsRefusedAboveTheRelayLimitAndOfferedOtherwise) {
  Connect(true);
  HostHello();
  const fs::path big = fs::temp_directory_path() / "big.bin";
  {
    std::ofstream f(big, std::ios::binary);
  }
  fs::resize_file(big, HelperSentFiles::LargestRelayedFile + 1);
  helper->SendFiles({big.string()});
  ASSERT_TRUE(events.WaitUntil([&] { return Said("100MB") && Said("big.bin"); }));
  EXPECT_TRUE(pair.host->OfType(C::FileOffer).empty());
  // The host accepts a small file and confirms it.
  const fs::path small = fs::temp_directory_path() / "note.txt";
  std::ofstream(small) << "hello";
  helper->SendFiles({small.string()});
  ASSERT_TRUE(pair.host->delivered.WaitUntil([&] { return pair.host->OfType(C::FileOffer).size() == 1; }));
  auto offer = pair.host->OfType(C::FileOffer)[0];
  EXPECT_EQ(offer["size"], 5);
  pair.host->SendJson({{"type", C::ReplyAccept}, {"id", offer["id"]}});
  ASSERT_TRUE(pair.host->delivered.WaitUntil([&] { return pair.host->OfType(C::FileEnd).size() == 1; }));
  pair.host->SendJson({{"type", C::ReplySaved}, {"id", offer["id"]}, {"name", "note (2).txt"}});
  // The sending thread's last word names the host's saved name.
  ASSERT_TRUE(events.WaitUntil([&] { return Said(Lang::TrFormat("{0}을(를) 전달했습니다.", "note (2).txt")); }));
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Connected);
  std::lock_guard lock(pair.host->m);
  size_t chunkBytes = 0;
  for (auto& b : pair.host->got)
    if (!b.empty() && b[0] == C::HelperChunkKind) chunkBytes += b.size() - C::ChunkHeader;
  EXPECT_EQ(chunkBytes, 5u);
}

// A file that ends one byte short of its size is not kept; a watching helper sends none.
TEST_F(HelperFiles, AShortFileIsDroppedAndAWatchingHelperSendsNoFile) {
  Connect();
  HostHello();
  helper->TransferEnded.connect([&](const std::string& key, bool out, const std::string& text, const std::optional<std::string>&) {
    {
      std::lock_guard lock(m);
      ended.emplace_back(key, out, text);
    }
    events.Add();
  });
  Offer(1, 4, "short.txt");
  Chunk(1, "abc");
  EndFile(1);
  Offer(2, 3, "whole.txt");
  Chunk(2, "abc");
  EndFile(2);
  ASSERT_TRUE(events.WaitUntil([&] {
    std::lock_guard lock(m);
    return ended.size() == 2;
  }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(std::get<2>(ended[0]), Lang::TrFormat("{0}을(를) 받지 못했습니다.", "short.txt"));
    // Only offered until the person saves it.
    EXPECT_EQ(std::get<2>(ended[1]),
              Lang::TrFormat("상대가 {0}을(를) 보내왔습니다. 저장하거나 거절하세요.", "whole.txt"));
  }
  ASSERT_EQ(helper->Received().PendingFiles().size(), 1u);
  EXPECT_EQ(helper->Received().PendingFiles()[0].Name, "whole.txt");

  HostHello({{"interactive", false}});
  ASSERT_TRUE(events.WaitUntil([&] { return helper->State().ViewOnly.load(); }));
  const fs::path small = fs::temp_directory_path() / "watching.txt";
  std::ofstream(small) << "hello";
  helper->SendFiles({small.string()});
  EXPECT_TRUE(Said(Lang::Tr("보기 전용 세션에서는 파일을 보낼 수 없습니다.")));
  EXPECT_TRUE(pair.host->OfType(C::FileOffer).empty());
}

}  // namespace
}  // namespace Pylonar::Companion
