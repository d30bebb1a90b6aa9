// The voice page in Qt WebEngine with real browsers as the players: one headless Chromium page
// (fake microphones) plays two friends of a roster, each over a data channel to a peer of ours,
// and this PC's microphone is a tone source of a private PulseAudio whose speakers are a null
// sink. Sound flows only from someone who talks.
#include "main/webremote/voice/friend_voice_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <QWidget>

#include <gtest/gtest.h>

#include "main/link/rtc/rtc_fixture.h"
#include "main/ssh/ui/page_host.h"
#include "main/webremote/voice/voice_test_support.h"
#include "testsupport/events.h"
#include "testsupport/loopback_http.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

// The lines pactl lists of a kind ("source-outputs": who records, "sink-inputs": who plays).
int PulseStreams(const std::string& kind) {
  Tests::ChildProcess p({"pactl", "list", "short", kind});
  Tests::WaitUntil([&] { return !p.Running(); }, 5000);
  const std::string out = p.Log();
  return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// What the voice page gets of the browser: the microphone alone, and only once allowed.
TEST(VoicePagePermissions, OnlyAnAllowedPageGetsTheMicrophoneAndNeverTheCamera) {
  PYLONAR_VOICE_SETUP();
  struct Case {
    bool allowed;
    const char* ask;
    bool granted;
  };
  for (const Case c : {Case{true, "{audio: true}", true}, Case{true, "{video: true}", false},
                       Case{true, "{audio: true, video: true}", false}, Case{false, "{audio: true}", false}}) {
    // Declared before the page: the page's last answers come while it goes.
    QVariant answer;
    bool asked = false;
    QWidget parent;
    Ssh::PageHost page(&parent,
                       Ssh::PageFiles{"voice", "voice_host.html", ":/pylonar/pages/voice/",
                                      {{"voice_host.html", "text/html"}, {"voice_host.js", "text/javascript"},
                                       {"voice_links.js", "text/javascript"}}},
                       {});
    if (c.allowed) page.AllowVoice();
    page.Load();
    const QString ask = QString("navigator.mediaDevices.getUserMedia(%1).then(s => { s.getTracks().forEach(t => t.stop());"
                                " window.asked = 'granted'; }, e => { window.asked = e.name; }); 1")
                            .arg(c.ask);
    ASSERT_TRUE(Tests::PumpUntil([&] {
      if (!asked) {
        page.Run("window.voice ? 1 : 0", [&](const QVariant& v) {
          if (v.toInt() == 1 && !asked) {
            asked = true;
            page.Run(ask);
          }
        });
        return false;
      }
      page.Run("window.asked || ''", [&](const QVariant& v) { answer = v; });
      return !answer.toString().isEmpty();
    }, 30'000)) << c.ask;
    EXPECT_EQ(answer.toString() == "granted", c.granted) << c.ask << " allowed " << c.allowed << ": " << answer.toString().toStdString();
  }
}

// Offers come from the players' browsers: whatever text they carry reaches the page as one text,
// and a participant number below 0 is no link at all.
TEST(VoicePageCommands, AnOfferIsOneTextWhateverItHoldsAndNegativeParticipantsAreIgnored) {
  PYLONAR_VOICE_SETUP();
  auto host = FriendVoiceHost::Make();
  std::vector<Json> heard;
  host->Listen([&](const Json& m) { heard.push_back(m); });
  // Given before the page is there: they wait for it, in order.
  host->Offer(-1, "v=0");
  host->Offer(4, "\"}); window.voice.command({do: 'close', participant: 4}); ({\"a\": \"\u2028</script>");
  ASSERT_TRUE(Tests::PumpUntil([&] { return !heard.empty(); }, 30'000));
  Json figures;
  bool got = false;
  host->Figures([&](const Json& f) { figures = f, got = true; });
  ASSERT_TRUE(Tests::PumpUntil([&] { return got; }, 10'000));
  EXPECT_EQ(heard, (std::vector<Json>{{{"participant", 4}, {"kind", "link"}, {"state", "failed"}}}));
  EXPECT_TRUE(figures.empty()) << figures.dump();
  host->CloseAll();
  ASSERT_TRUE(Tests::PumpUntil([&] { return !host->HasPage(); }, 10'000));
}

std::string VoiceFile(const std::string& name) { return Tests::ReadFile(std::string(PYLONAR_VOICE_PAGES) + "/" + name); }

// The two friends' page: each joins over a data channel of its own and has its own voice part.
const char* FriendsPage = R"(<!doctype html><html><body><script type="module">
import {FriendVoice} from '/friend_voice.js';
const enc = new TextEncoder(), dec = new TextDecoder();
const gathered = pc => new Promise(r => {
  if (pc.iceGatheringState === 'complete') r();
  pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); };
  setTimeout(r, 5000);
});
async function join(i) {
  const pc = new RTCPeerConnection({iceServers: []});
  const ch = pc.createDataChannel('browser');
  ch.binaryType = 'arraybuffer';
  const send = m => ch.send(enc.encode(JSON.stringify(m)));
  const voice = new FriendVoice(send);
  ch.onmessage = async e => {
    const a = new Uint8Array(e.data);
    if (a[0] !== 2) return;
    const m = JSON.parse(dec.decode(a.subarray(1)));
    if (voice.handle(m)) return;
    if (m.type === 'test-voice') voice.setOn(m.on);
    if (m.type === 'test-figures') send(Object.assign({type: 'test-figures'}, await voice.figures()));
  };
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  const answer = await (await fetch('/offer' + i, {method: 'POST', body: pc.localDescription.sdp})).text();
  await pc.setRemoteDescription({type: 'answer', sdp: answer});
}
// The fake microphone once first: the browser then gathers its loopback candidates.
navigator.mediaDevices.getUserMedia({audio: true}).then(s => {
  s.getTracks().forEach(t => t.stop());
  return Promise.all([join(1), join(2)]);
});
</script></body></html>)";

// A STUN server that only counts the binding requests it gets (and never answers them).
class CountingStun {
 public:
  CountingStun() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        uint8_t b[1500];
        const ssize_t n = recv(fd_, b, sizeof b, 0);
        if (n >= 20 && b[0] == 0x00 && b[1] == 0x01) ++requests;
      }
    });
  }
  ~CountingStun() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "stun:127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> requests{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A friend of the roster: the page's player over a data channel to our peer; it keeps the
// figures the page reports and hands everything else to the roster.
struct Player final : RosterFriend {
  std::shared_ptr<Link::RtcPeer> peer;  // made once the test's STUN servers are set
  std::mutex mu;
  Link::RtcPeer::PipePtr pipe;
  Json figures;
  int reports = 0;
  std::function<void(const Json&)> onMessage;
  Tests::EventCount opened;  // raised once its pipe is set

  ~Player() override {
    if (peer) peer->Dispose();
  }
  std::string Answer(const std::string& offer) {
    std::string answer = peer->Answer(offer);
    std::thread([this] {
      auto p = peer->AwaitPipe(Tests::Scaled(20'000));
      if (!p) return;
      p->SetHandler([this](std::vector<uint8_t> bytes) {
        Json m = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (!m.is_object()) return;
        if (m.value("type", "") == "test-figures") {
          std::lock_guard lock(mu);
          figures = m;
          ++reports;
        } else if (onMessage) {
          onMessage(m);
        }
      });
      {
        std::lock_guard lock(mu);
        pipe = p;
      }
      opened.Add();
    }).detach();
    return answer;
  }
  bool Open() {
    std::lock_guard lock(mu);
    return pipe != nullptr;
  }
  bool Send(const Json& m) override {
    const std::string text = m.dump();
    std::vector<uint8_t> frame(text.size() + 1, 2);
    std::copy(text.begin(), text.end(), frame.begin() + 1);
    std::lock_guard lock(mu);
    return pipe && pipe->Send(frame);
  }
  void End(const std::string&, bool) override {}
  // The page's audio figures of this player's link, asked now.
  Json Figures() {
    int before;
    {
      std::lock_guard lock(mu);
      before = reports;
    }
    Send(Json{{"type", "test-figures"}});
    Tests::PumpUntil([&] {
      std::lock_guard lock(mu);
      return reports > before;
    }, 10'000);
    std::lock_guard lock(mu);
    return figures;
  }
  int64_t In() { return Figures().value("in", int64_t{-1}); }
};

class VoiceFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("chromium");
    PYLONAR_VOICE_SETUP();
    std::signal(SIGPIPE, SIG_IGN);
    for (auto* p : {&one, &two}) p->peer = Link::RtcPeer::Create({}, true, Link::RtcTest::LoopbackRoutes());
    // The page asks the STUN servers the players' own links use.
    Base::Prefs::SetString(Link::RtcPeer::StunServer1Setting, stun.Url());
    FriendRoster::Host h;
    h.ended = [] { return false; };
    roster = std::make_shared<FriendRoster>(h, board, host);
    roster->SetVoiceListener([r = std::weak_ptr<FriendRoster>(roster)](const Json& m) {
      if (auto roster = r.lock()) roster->OnVoiceHostMessage(m);
    });
    // The session's own browser has left: the two friends play on.
    roster->MarkPrimaryGone("test");
    for (auto* p : {&one, &two}) {
      ASSERT_TRUE(roster->Add(p == &one ? "One" : "Two", [p](int) { return std::shared_ptr<RosterFriend>(p, [](auto*) {}); }));
    }
    one.onMessage = [this](const Json& m) { roster->HandleFriendMessage(1, m); };
    two.onMessage = [this](const Json& m) { roster->HandleFriendMessage(2, m); };
    http = std::make_unique<Tests::LoopbackHttp>(std::map<std::string, std::pair<std::string, Tests::LoopbackHttp::Handler>>{
        {"/", {"text/html", [](const std::string&) { return std::string(FriendsPage); }}},
        {"/friend_voice.js", {"text/javascript", [](const std::string&) { return VoiceFile("friend_voice.js"); }}},
        {"/voice_links.js", {"text/javascript", [](const std::string&) { return VoiceFile("voice_links.js"); }}},
        {"/wire_names.js", {"text/javascript", [](const std::string&) { return VoiceFile("wire_names.js"); }}},
        {"/offer1", {"application/sdp", [this](const std::string& sdp) { return one.Answer(sdp); }}},
        {"/offer2", {"application/sdp", [this](const std::string& sdp) { return two.Answer(sdp); }}},
    });
    auto argv = Tests::HeadlessChromium("chromium-voice", "http://127.0.0.1:" + std::to_string(http->Port()) + "/");
    argv.insert(argv.end() - 1, {"--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                                 "--autoplay-policy=no-user-gesture-required"});
    browser = Tests::ChildProcess(argv);
    ASSERT_TRUE(browser.Started());
    ASSERT_TRUE(one.opened.WaitUntil([&] { return one.Open(); }, 30'000)) << browser.Log();
    ASSERT_TRUE(two.opened.WaitUntil([&] { return two.Open(); }, 30'000)) << browser.Log();
  }
  void TearDown() override {
    if (roster) roster->StopAllVoice();
    Tests::PumpPosted();
    browser.Stop();
  }
  // The page's figures of every link, asked now.
  Json HostFigures() {
    Json out;
    bool got = false;
    host->Figures([&](const Json& f) { out = f, got = true; });
    Tests::PumpUntil([&] { return got; }, 10'000);
    return out;
  }
  int64_t HostIn(int participant) {
    const Json f = HostFigures();
    const std::string key = std::to_string(participant);
    return f.contains(key) ? f[key].value("in", int64_t{-1}) : -1;
  }
  // This PC's voice switch, as the play window turns it.
  void OwnerVoice(bool on) {
    host->SetLocalVoice(on);
    roster->SetLocalVoice(on);
  }
  // Waits until `grows` has grown by `by` from where it is now, while the Qt loop runs.
  bool Grows(const std::function<int64_t()>& grows, int64_t by) {
    const int64_t from = grows();
    return Tests::PumpUntil([&] { return grows() >= from + by; }, 30'000);
  }

  CountingStun stun;
  std::shared_ptr<FriendVoiceHost> host = FriendVoiceHost::Make();
  std::shared_ptr<VoiceBoard> board = std::make_shared<VoiceBoard>();
  std::shared_ptr<FriendRoster> roster;
  Player one, two;
  std::unique_ptr<Tests::LoopbackHttp> http;
  Tests::ChildProcess browser;
};

TEST_F(VoiceFlowTest, SoundFlowsFromWhoTalksAndNoneWhileVoiceIsOff) {
  // This PC talks: both friends are asked to connect and hear it; they send nothing.
  OwnerVoice(true);
  ASSERT_TRUE(Tests::PumpUntil([&] { return board->Status().anyConnected; }, 30'000));
  ASSERT_TRUE(Grows([&] { return one.In(); }, 8000)) << one.Figures().dump();
  ASSERT_TRUE(Grows([&] { return two.In(); }, 8000)) << two.Figures().dump();
  EXPECT_EQ(HostIn(1), 0);
  EXPECT_EQ(HostIn(2), 0);
  EXPECT_GE(PulseStreams("source-outputs"), 1);  // the microphone is open
  EXPECT_GT(stun.requests.load(), 0);

  // This PC stops and friend one talks: the PC hears it and passes it to friend two; friend one
  // gets nothing while nobody else talks, and the microphone is let go.
  OwnerVoice(false);
  one.Send(Json{{"type", "test-voice"}, {"on", true}});
  ASSERT_TRUE(Tests::PumpUntil([&] { return board->IsWanted(1); }, 10'000));
  ASSERT_TRUE(Grows([&] { return HostIn(1); }, 8000)) << HostFigures().dump();
  ASSERT_TRUE(Grows([&] { return two.In(); }, 8000)) << two.Figures().dump();
  const int64_t quiet = one.In();
  ASSERT_TRUE(Grows([&] { return HostIn(1); }, 8000));
  EXPECT_EQ(one.In(), quiet);
  EXPECT_GT(HostFigures()["1"].value("energy", 0.0), 0.0);  // sound, not silence
  EXPECT_EQ(HostIn(2), 0);
  EXPECT_EQ(PulseStreams("source-outputs"), 0);
  EXPECT_GE(PulseStreams("sink-inputs"), 1);  // the friends' voices play on this PC

  // Friend one mutes: nothing more comes from it, while this PC talks to both again.
  one.Send(Json{{"type", "test-voice"}, {"on", false}});
  ASSERT_TRUE(Tests::PumpUntil([&] { return !board->IsWanted(1); }, 10'000));
  OwnerVoice(true);
  ASSERT_TRUE(Grows([&] { return one.In(); }, 8000));
  const int64_t muted = HostIn(1);
  ASSERT_TRUE(Grows([&] { return two.In(); }, 8000));
  EXPECT_EQ(HostIn(1), muted);
  OwnerVoice(false);

  // Friend one leaves: its link closes, and friend two, talking now, hears nobody.
  roster->Remove(1, "bye");
  ASSERT_TRUE(Tests::PumpUntil([&] { return !HostFigures().contains("1"); }, 10'000));
  two.Send(Json{{"type", "test-voice"}, {"on", true}});
  ASSERT_TRUE(Grows([&] { return HostIn(2); }, 8000)) << HostFigures().dump();
  const int64_t alone = two.In();
  ASSERT_TRUE(Grows([&] { return HostIn(2); }, 8000));
  EXPECT_EQ(two.In(), alone);

  // The session's end disposes of the page.
  roster->StopAllVoice();
  ASSERT_TRUE(Tests::PumpUntil([&] { return !host->HasPage(); }, 10'000));
  EXPECT_TRUE(HostFigures().empty());
}

}  // namespace
}  // namespace Pylonar::Web
