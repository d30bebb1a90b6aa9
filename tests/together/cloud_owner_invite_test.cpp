// A friend invited from the owner's own browser, through the service: headless Chromium is the
// account's browser on a desktop session of this PC in game mode. Its page clicks its invite
// button, the PC makes the invite at the service as the play-together window does, the page
// shows the join code and link, a friend's peer joins with that code, the page lets the friend
// in, and the friend plays in the session: it is welcomed and takes the session's picture. Then
// three browsers on one session of a private X screen, talking through this PC's voice page.
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>

#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "main/link/udp/video_assembler.h"
#include "main/serve/input/quiet_input_double.h"
#include "main/webremote/friends/friend_hosting.h"
#include "main/webremote/game/game_mode.h"
#include "main/webremote/game/recording_pads_double.h"
#include "main/webremote/game/video_channel.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/voice/friend_voice_host.h"
#include "main/webremote/voice/voice_test_support.h"
#include "tests/together/service_clouds_test_support.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"
#include "testsupport/own_network.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using FI = Web::FriendInvite;
using N = Companion::ScreenStreamNative;

// A capture that starts at once and sends the frames the test hands it.
class HandEncoder final : public Web::ScreenEncoder {
 public:
  Handle Start(int32_t, Web::Video::Size, int32_t, int32_t, int32_t, uint32_t, N::FrameFn f, void* u, std::string*) override {
    std::lock_guard lock(mu_);
    fn_ = f;
    user_ = u;
    return reinterpret_cast<Handle>(++starts_);
  }
  void Stop(Handle) override {
    std::lock_guard lock(mu_);
    fn_ = nullptr;
  }
  void SetBitrate(Handle, int32_t) override {}
  void SetFps(Handle, int32_t) override {}
  void KeyFrame(Handle) override {}
  void Resize(Handle, Web::Video::Size) override {}
  Web::Video::Size Encoded(Handle) override { return {1280, 720}; }
  N::Rect Captured(Handle) override { return {0, 0, 1280, 720}; }
  void OnPointer(Handle, N::PointerFn) override {}
  bool Hardware(Handle) override { return false; }
  std::string CaptureName(Handle) override { return "test"; }
  bool CanHevc() override { return false; }
  int MonitorCount() override { return 1; }
  N::Rect MonitorRect(int index) override { return index == 0 ? N::Rect{0, 0, 1280, 720} : N::Rect{}; }
  // A key frame of `bytes` bytes into the running capture, if one runs.
  void KeyFrame(size_t bytes) {
    std::vector<uint8_t> data(bytes, 0x5A);
    std::lock_guard lock(mu_);
    if (fn_) fn_(user_, data.data(), static_cast<uint32_t>(data.size()), 1, 1000);
  }

 private:
  std::mutex mu_;
  N::FrameFn fn_ = nullptr;
  void* user_ = nullptr;
  intptr_t starts_ = 0;
};

std::string PageFile(const std::string& name) {
  std::ifstream in(std::string(PYLONAR_PAGES_DIR) + "/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The owner's page: the session, game mode, then the invite control as a person uses it.
const char* OwnerPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font: 16px sans-serif; margin: 24px; }
.friend-invite { display: grid; gap: 12px; max-width: 420px; padding: 16px; border: 1px solid #bbb; border-radius: 8px; }
.invite-code { font-size: 28px; letter-spacing: 2px; margin-left: 8px; }
[hidden] { display: none !important; }
</style></head><body><h1>Living room</h1><script type="module">
import {InviteControl} from '/friend_invite.js';
const post = (p, t) => fetch(p, {method: 'POST', body: t});
const seen = {};
let send = () => {};
const waitFor = (test, what, ms = 30000) => new Promise((done, fail) => {
  const at = Date.now();
  const tick = setInterval(() => {
    if (test()) { clearInterval(tick); done(); }
    else if (Date.now() - at > ms) { clearInterval(tick); fail('no ' + what); }
  }, 50);
});
(async () => {
  try {
    // The fake microphone once first: in a network of the test's own the browser gathers its
    // candidates only then.
    (await navigator.mediaDevices.getUserMedia({audio: true})).getTracks().forEach(t => t.stop());
    const pc = new RTCPeerConnection({iceServers: []});
    const ch = pc.createDataChannel('browser');
    ch.binaryType = 'arraybuffer';
    send = m => ch.send(new TextEncoder().encode(JSON.stringify(m)));
    const got = [];
    let invite = null;
    ch.onmessage = e => {
      const a = new Uint8Array(e.data);
      if (a[0] !== 2) return;
      const m = JSON.parse(new TextDecoder().decode(a.slice(1)));
      got.push(m);
      if (invite) invite.handle(m);
    };
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise(r => {
      if (pc.iceGatheringState === 'complete') r();
      pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); };
      setTimeout(r, 5000);
    });
    const answer = await (await post('/offer', pc.localDescription.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    await waitFor(() => ch.readyState === 'open', 'control channel');
    send({type: 'hello', mode: 'pc', width: 1280, height: 720});
    await waitFor(() => got.some(m => m.type === 'hello'), 'hello');
    const video = pc.createDataChannel('video', {ordered: false, maxRetransmits: 0});
    await waitFor(() => video.readyState === 'open', 'video channel');
    send({type: 'game-mode', on: true});
    await waitFor(() => got.some(m => m.type === 'hello' && m.gameMode === true), 'game mode');
    invite = new InviteControl(document.body, send, {joinPage: 'https://play.example.test/j/', words: {
      invite: 'Invite a friend', stop: 'Stop inviting', code: 'Join code', ask: '{name} wants to join',
      letIn: 'Let in', decline: 'Decline', connecting: 'Connecting {name}…', joined: '{name} is playing',
      remove: 'Send away', 'friend-present': 'A friend is already here', 'not-now': 'Not possible now'}});
    await press('.invite-button');
    const code = document.querySelector('.invite-code');
    await waitFor(() => code.textContent.length > 0, 'join code');
    seen.code = code.textContent;
    seen.link = document.querySelector('.invite-link').textContent;
    await shot('owner-invite-code');
    await post('/code', seen.link);
    const asking = document.querySelector('.invite-asking');
    await waitFor(() => !asking.hidden, 'friend asking');
    seen.asking = document.querySelector('.invite-ask').textContent;
    await shot('owner-friend-asks');
    await press('.invite-let-in');
    await waitFor(() => got.some(m => m.type === 'friend' && m.state === 'joined'), 'friend joined');
    seen.status = document.querySelector('.invite-status').textContent;
    seen.buttonHidden = document.querySelector('.invite-button').hidden;
    await shot('owner-friend-plays');
    // A second invite while the friend plays is refused by this PC.
    send({type: 'invite'});
    await waitFor(() => got.some(m => m.type === 'invite' && m.state === 'failed'), 'refusal');
    seen.refusal = got.find(m => m.type === 'invite' && m.state === 'failed').error;
  } catch (e) {
    seen.error = String(e);
  }
  await post('/result', JSON.stringify(seen));
  // The owner leaves when the test says so; the friends play on.
  await post('/leave', '');
  send({type: 'bye'});
  await shot('owner-left');
  await finish();
})();
</script></body></html>)";

// A friend's page: it joins with the code the test gives it, takes the session's picture and
// says what it got, with the audio figures of its voice link; its pad's button goes down and
// its voice goes on or off when the test asks.
const char* FriendPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font: 16px sans-serif; margin: 24px; } .frames { font-size: 20px; } canvas { width: 480px; border: 1px solid #888; }
</style></head><body><h1 class="who"></h1><canvas width="640" height="480"></canvas><p class="frames">no picture yet</p>
<p class="state"></p><p class="voice">voice off</p><script type="module">
import {FriendVoice} from '/friend_voice.js';
const who = location.pathname.slice(1);
document.querySelector('.who').textContent = who;
const post = (p, t) => fetch(p, {method: 'POST', body: t});
const seen = {frames: 0, pictures: 0, types: [], bye: ''};
// The browser's own decoder draws the pictures it can decode.
const g = document.querySelector('canvas').getContext('2d', {willReadFrequently: true});
let decoder = null, parts = [];
try {
  decoder = new VideoDecoder({
    output: f => { g.drawImage(f, 0, 0, 640, 480); f.close(); seen.pictures++; },
    error: () => { decoder = null; }});
  decoder.configure({codec: 'avc1.64001f', optimizeForLatency: true});
} catch (e) { decoder = null; }
seen.decodes = decoder !== null;
const chunk = a => {
  if (a[1] & 2) parts = [];
  parts.push(a.slice(14));
  if (!(a[1] & 4) || !decoder || decoder.state !== 'configured') return;
  const data = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { data.set(p, at); at += p.length; }
  try { decoder.decode(new EncodedVideoChunk({type: (a[1] & 1) ? 'key' : 'delta', timestamp: 0, data})); } catch (e) { decoder = null; }
};
(async () => {
  try {
    // The fake microphone once first: in a network of the test's own the browser gathers its
    // candidates only then.
    (await navigator.mediaDevices.getUserMedia({audio: true})).getTracks().forEach(t => t.stop());
    const pc = new RTCPeerConnection({iceServers: []});
    const ch = pc.createDataChannel('friend');
    ch.binaryType = 'arraybuffer';
    const send = m => ch.send(new TextEncoder().encode(JSON.stringify(m)));
    const voice = new FriendVoice(send, v => {
      document.querySelector('.voice').textContent = (v.on ? 'voice on' : 'voice off') + ', ' + v.others + ' talking';
    });
    ch.onmessage = e => {
      const a = new Uint8Array(e.data);
      if (a[0] === 1) {
        if (a[1] & 2) seen.frames++;
        document.querySelector('.frames').textContent = seen.frames + ' frames, ' + seen.pictures + ' pictures';
        chunk(a);
      } else if (a[0] === 2) {
        const m = JSON.parse(new TextDecoder().decode(a.slice(1)));
        if (!seen.types.includes(m.type)) seen.types.push(m.type);
        if (m.type === 'bye') seen.bye = m.reason;
        if (voice.handle(m)) return;
        document.querySelector('.state').textContent = m.type;
      }
    };
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise(r => {
      if (pc.iceGatheringState === 'complete') r();
      pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); };
      setTimeout(r, 5000);
    });
    const answer = await (await post('/join-' + who, pc.localDescription.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    let pressed = 0;
    // What it got, every 200 ms; the answer is what the test asks of it.
    for (;;) {
      await new Promise(r => setTimeout(r, 200));
      seen.voice = await voice.figures();
      const asked = await (await post('/seen-' + who, JSON.stringify(seen))).text();
      if (asked === 'voice-on' || asked === 'voice-off') {
        voice.setOn(asked === 'voice-on');
      } else if (asked === 'press' && !pressed) {
        send({type: 'gamepad', pad: 0, id: ++pressed, buttons: 0x1000});
      } else if (asked === 'shot') {
        await shot(who);
      } else if (asked === 'picture') {
        await post('/picture-' + who, g.getImageData(0, 0, 640, 480).data);
      } else if (asked === 'done') {
        break;
      }
    }
  } catch (e) {
    seen.error = String(e);
    await post('/seen-' + who, JSON.stringify(seen));
  }
  await finish();
})();
</script></body></html>)";

// This PC over the service: its web remote with a desk in every desktop session, and the
// play-together side that readies the account's own sessions for friends.
class CloudOwnerInvite : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    pc_ = Register("own@example.test", "pc-a");
    const std::map<std::string, std::string> auth = {{"Authorization", "Bearer " + SignIn("own@example.test", "web").idToken}};
    auto opened = Api("POST", "/web/sessions", json{{"device", "pc-a"}, {"mode", "pc"}, {"name", "Ann's browser"}}.dump(), auth);
    ASSERT_EQ(200, opened.status) << opened.body;
    origin_ = opened.Json().value("origin", "");
    sessionId_ = opened.Json().value("session", "");
    Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);
    Base::Prefs::SetBool(Web::Game::GameMode::Setting, true);
    ServiceCall call = [this](const std::string& method, const std::string& path, const json& body,
                              const std::map<std::string, std::string>& headers) {
      return Api(method, path, body.is_null() ? std::string() : body.dump(), headers);
    };
    Web::WebRemote::Neighbours wn;
    wn.cloud = std::make_shared<ServiceWebCloud>(call, pc_, [this](const json& note) {
      std::lock_guard lock(answerMu_);
      if (answer_) answer_(note.value(Web::WebRemote::AnswerKey, ""));
    });
    std::shared_ptr<Web::ScreenEncoder> capture = encoder_;
    if (onScreen_) capture = Web::LibraryEncoder();
    Web::AddBrowserDesk(wn, Web::DeskNeighbours{capture, std::make_shared<Companion::QuietInput>(), {}, nullptr, nullptr});
    web_ = std::make_shared<Web::WebRemote>(std::move(wn));
    Web::FriendHosting::Neighbours hn;
    hn.web = web_;
    hn.cloud = [call, pc = pc_] { return std::make_shared<ServiceInviteCloud>(call, pc); };
    hn.pads = pads_;
    hn.voiceHost = voice_;
    hosting_ = std::make_shared<Web::FriendHosting>(std::move(hn));
    hosting_->Install();
  }
  void TearDown() override {
    if (web_) {
      if (auto s = web_->Current()) s->Hangup(Web::WebRemote::EndedByHost, false);
      EXPECT_TRUE(web_->WaitCleanup(Tests::Scaled(10'000)));
    }
    if (offering_.valid()) offering_.get();
    if (hosting_) hosting_->Quit();
    // The voice page goes on the UI thread, which is this one.
    if (voice_) {
      voice_->CloseAll();
      EXPECT_TRUE(PumpUntil([&] { return !voice_->HasPage(); }, 10'000));
    }
    Base::Prefs::SetBool(Web::Game::GameMode::Setting, false);
    CloudFixture::TearDown();
  }
  // Hands the browser's offer to this PC (which waits for the browser's channel) and gives the
  // answer this PC stored for it.
  std::string Offer(const std::string& sdp) {
    auto answered = std::make_shared<std::promise<std::string>>();
    {
      std::lock_guard lock(answerMu_);
      answer_ = [answered](const std::string& a) { answered->set_value(a); };
    }
    const json offer{{Web::WebRemote::OriginKey, origin_}, {Web::WebRemote::SessionKey, sessionId_},
                     {Web::WebRemote::SdpKey, sdp}, {Web::WebRemote::NameKey, "Ann's browser"}};
    offering_ = std::async(std::launch::async, [web = web_, offer] { web->Offer(offer, "note-owner"); });
    auto f = answered->get_future();
    return f.wait_for(Tests::ScaledLimit(std::chrono::seconds(15))) == std::future_status::ready ? f.get()
                                                                                                 : std::string();
  }

  using Routes = std::map<std::string, std::pair<std::string, LoopbackHttp::Handler>>;
  // The owner's page and what it posts: the link it shows (`code`), its findings (`result`);
  // its browser leaves once `leave` is ready.
  Routes OwnerRoutes(std::function<std::string(const std::string& link)> code, std::promise<std::string>& result,
                     std::shared_future<void> leave) {
    return {
        {"/", {"text/html", [](const std::string&) { return std::string(OwnerPage); }}},
        {"/friend_invite.js", {"text/javascript", [](const std::string&) { return PageFile("friend_invite.js"); }}},
        {"/friend_voice.js", {"text/javascript", [](const std::string&) { return PageFile("friend_voice.js"); }}},
        {"/voice_links.js", {"text/javascript", [](const std::string&) { return PageFile("voice_links.js"); }}},
        {"/wire_names.js", {"text/javascript", [](const std::string&) { return PageFile("wire_names.js"); }}},
        {"/offer", {"application/sdp", [this](const std::string& sdp) { return Offer(sdp); }}},
        {"/code", {"text/plain", std::move(code)}},
        {"/result",
         {"text/plain",
          [&result](const std::string& body) {
            result.set_value(body);
            return std::string("ok");
          }}},
        {"/leave",
         {"text/plain",
          [leave](const std::string&) {
            leave.wait_for(Tests::ScaledLimit(std::chrono::seconds(90)));
            return std::string("ok");
          }}},
    };
  }
  // The page driver on `page` of `http`, its screenshots in the shots folder.
  static ChildProcess Browse(const LoopbackHttp& http, const std::string& page) {
    return ChildProcess({*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/testsupport/page_driver.mjs",
                         "http://127.0.0.1:" + std::to_string(http.Port()) + "/" + page, std::string(PYLONAR_SHOTS)});
  }

  bool onScreen_ = false;  // the desk captures the X screen with the media library
  TestDevice pc_;
  std::string origin_, sessionId_;
  std::shared_ptr<HandEncoder> encoder_ = std::make_shared<HandEncoder>();
  std::shared_ptr<Web::Game::RecordingPads> pads_ = std::make_shared<Web::Game::RecordingPads>();
  std::shared_ptr<Web::WebRemote> web_;
  std::shared_ptr<Web::FriendHosting> hosting_;
  std::shared_ptr<Web::FriendVoiceHost> voice_;  // this PC's voice page, where the test has one
  std::mutex answerMu_;
  std::function<void(const std::string&)> answer_;
  std::future<void> offering_;
};

// The test's own X client on the private screen (defined at the end, away from the X macros).
namespace XScreen {
// Maps a window of four coloured quarters at (x, y); none when the display does not open.
std::shared_ptr<void> Window(const std::string& display, int x, int y, int width, int height);
void Move(const std::shared_ptr<void>& window, int x, int y);
// The screen's pixels, RGB rows.
std::vector<uint8_t> Grab(const std::string& display, int width, int height);
}  // namespace XScreen

// Peak signal to noise of a picture (RGBA rows) against the screen (RGB rows), in dB.
double Psnr(const std::string& rgba, const std::vector<uint8_t>& rgb) {
  const size_t pixels = rgb.size() / 3;
  if (pixels == 0 || rgba.size() != pixels * 4) return 0;
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (size_t c = 0; c < 3; ++c) {
      const double d = static_cast<double>(static_cast<uint8_t>(rgba[i * 4 + c])) - rgb[i * 3 + c];
      sum += d * d;
    }
  const double mse = sum / static_cast<double>(pixels * 3);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The same PC with its desk on a private X screen of 640 x 480, captured by the media library,
// and its voice page on a private PulseAudio, in a network of the test's own: the test runs
// again there, with the service, this PC, the voice page and the browsers; the test's own
// process only takes the copy's result.
class CloudOwnerInviteScreen : public CloudOwnerInvite {
 protected:
  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "the media library is not built";
#else
    for (const char* tool : {"chromium", "node", "unshare", "ip"}) PYLONAR_REQUIRE_TOOL(tool);
    // The web engine of the voice page keeps allocations for the process and frees some through
    // another type than it made them with: the copy's sanitizer lets both be.
    const char* asan = std::getenv("ASAN_OPTIONS");
    copied_ = RunInOwnNetwork({{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":new_delete_type_mismatch=0:detect_leaks=0"}},
                              270'000)
                  .has_value();
    if (copied_) return;
    PYLONAR_VOICE_SETUP();
    voice_ = Web::FriendVoiceHost::Make();
    std::string why;
    if (!xvfb_.Start("640x480x24", &why)) GTEST_SKIP() << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    onScreen_ = true;
    CloudOwnerInvite::SetUp();
#endif
  }
  XvfbDisplay xvfb_;
  bool copied_ = false;  // the test ran in its copy
};

// A peer of ours as a browser: the JSON messages this PC sends it.
struct Peer {
  std::shared_ptr<Link::RtcPeer> peer = Link::RtcPeer::Create({}, false);
  Link::RtcPeer::PipePtr pipe;
  std::mutex mu;
  std::vector<json> got;
  int chunks = 0;
  Tests::EventCount arrived;  // raised after each message
  bool Connect(const std::string& answer) {
    peer->SetRemote(answer);
    pipe = peer->AwaitPipe(Tests::Scaled(20'000));
    if (!pipe) return false;
    pipe->SetHandler([this](std::vector<uint8_t> b) {
      std::lock_guard lock(mu);
      if (b.size() > Web::Video::ChunkHeader && b[0] == Web::Video::ChunkKind) ++chunks;
      if (b.size() > 1 && b[0] == 2) got.push_back(json::parse(b.begin() + 1, b.end(), nullptr, false));
      arrived.Add();
    });
    return true;
  }
  void Say(const json& m) {
    const std::string t = m.dump();
    pipe->Send(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  }
  // The first message of `type` whose `key` is `value`, once it came.
  std::optional<json> Heard(const std::string& type, const std::string& key = "", const json& value = nullptr) {
    std::optional<json> found;
    arrived.WaitUntil([&] {
      std::lock_guard lock(mu);
      for (const auto& m : got)
        if (m.value("type", "") == type && (key.empty() || (m.contains(key) && m[key] == value))) {
          found = m;
          return true;
        }
      return false;
    }, 20'000);
    return found;
  }
  ~Peer() { peer->Dispose(); }
};

// Friends join a session that streams in game mode: before that the browser's invite is
// refused, and an invite it stops can no longer be joined.
TEST_P(CloudOwnerInvite, TheBrowsersInviteWaitsForGameModeAndEndsWhenTheBrowserStopsIt) {
  Peer owner;
  ASSERT_TRUE(owner.Connect(Offer(owner.peer->Offer())));
  owner.Say(json{{"type", "hello"}, {"mode", "pc"}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(owner.Heard("hello"));
  owner.Say(json{{"type", FI::InviteType}});
  auto refused = owner.Heard(FI::InviteType, FI::StateKey, FI::Failed);
  ASSERT_TRUE(refused);
  EXPECT_EQ(Web::FriendHosting::NotNow, refused->value(FI::ErrorKey, ""));

  auto video = owner.peer->OpenDatagram(Web::Game::VideoChannel::Label, 15'000);
  ASSERT_TRUE(video);
  owner.Say(json{{"type", Web::Game::GameMode::NoticeType}, {Web::Game::GameMode::OnKey, true}});
  ASSERT_TRUE(owner.Heard("hello", "gameMode", true));
  owner.Say(json{{"type", FI::InviteType}});
  auto ready = owner.Heard(FI::InviteType, FI::StateKey, FI::Ready);
  ASSERT_TRUE(ready);
  const std::string join = ready->value(FI::JoinCodeKey, "");
  ASSERT_EQ(9u, join.size());
  owner.Say(json{{"type", FI::InviteType}, {Web::FriendHosting::StopKey, true}});
  // The stop reaches the service on its own: the code's invite is over there, and a friend who
  // comes with it is told so.
  EXPECT_TRUE(WaitUntil([&] { return Api("POST", "/friends/relay", json{{"join", join}}.dump()).status == 410; }, 10'000));
  EXPECT_EQ(410, FriendJoin(join, "Jun", "v=0").reply.status);
}

TEST_P(CloudOwnerInvite, TheOwnersBrowserInvitesAFriendWhoJoinsWithTheCodeItShows) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  // The friend: its own peer, joining with the code of the link the page shows.
  auto friendPeer = Link::RtcPeer::Create({}, false);
  const std::string friendOffer = friendPeer->Offer();
  std::promise<std::pair<std::string, std::string>> joined;  // invite id, guest token
  std::promise<std::string> result;
  std::promise<void> leaving;
  std::shared_future<void> leave = leaving.get_future().share();
  // The owner's browser stays until the test is over.
  LoopbackHttp http(OwnerRoutes(
      [&](const std::string& link) {
        const std::string code = link.substr(link.rfind('/') + 1);
        const auto r = FriendJoin(code, "Jun", friendOffer);
        joined.set_value({r.id, r.token});
        return std::to_string(r.reply.status);
      },
      result, leave));
  ChildProcess browser = Browse(http, "");
  ASSERT_TRUE(browser.Started());

  // The friend reads the PC's answer from its invite's events, once the page let it in.
  auto joinedFuture = joined.get_future();
  ASSERT_EQ(std::future_status::ready, joinedFuture.wait_for(Tests::ScaledLimit(std::chrono::seconds(90))))
      << browser.Log();
  const auto [id, token] = joinedFuture.get();
  ASSERT_FALSE(token.empty()) << "the join code the page showed was refused\n" << browser.Log();
  const std::string sdp = FriendAnswer(id, token, [&] { return browser.Log(); });
  ASSERT_FALSE(sdp.empty());
  friendPeer->SetRemote(sdp);
  auto pipe = friendPeer->AwaitPipe(Tests::Scaled(20'000));
  ASSERT_TRUE(pipe);
  std::mutex mu;
  std::vector<json> heard;
  int chunks = 0;
  Tests::EventCount arrived;  // raised after each message
  pipe->SetHandler([&](std::vector<uint8_t> b) {
    std::lock_guard lock(mu);
    if (b.size() > Web::Video::ChunkHeader && b[0] == Web::Video::ChunkKind) ++chunks;
    if (b.size() > 1 && b[0] == 2) heard.push_back(json::parse(b.begin() + 1, b.end(), nullptr, false));
    arrived.Add();
  });
  auto result_ = result.get_future();
  ASSERT_EQ(std::future_status::ready, result_.wait_for(Tests::ScaledLimit(std::chrono::seconds(60)))) << browser.Log();
  const json seen = json::parse(result_.get(), nullptr, false);
  ASSERT_FALSE(seen.contains("error")) << seen.dump() << "\n" << browser.Log();
  // What the page showed: the code in groups of three, its link, the friend's name.
  const std::string code = seen.value("code", "");
  ASSERT_EQ(11u, code.size()) << seen.dump();
  EXPECT_EQ(' ', code[3]);
  EXPECT_EQ(' ', code[7]);
  EXPECT_EQ("https://play.example.test/j/" + code.substr(0, 3) + code.substr(4, 3) + code.substr(8), seen.value("link", ""));
  EXPECT_EQ("Jun wants to join", seen.value("asking", ""));
  EXPECT_EQ("Jun is playing", seen.value("status", ""));
  EXPECT_TRUE(seen.value("buttonHidden", false));
  EXPECT_EQ(Web::FriendHosting::FriendPresent, seen.value("refusal", ""));

  // The friend plays in the owner's session: welcomed, and the session's picture reaches it.
  ASSERT_TRUE(arrived.WaitUntil([&] {
    std::lock_guard lock(mu);
    return std::any_of(heard.begin(), heard.end(), [](const json& m) { return m.value("type", "") == "ready"; });
  }, 20'000));
  ASSERT_TRUE(WaitUntil([&] {
    encoder_->KeyFrame(4000);
    std::lock_guard lock(mu);
    return chunks > 0;
  }, 20'000));
  const auto rows = hosting_->Rows();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("Ann's browser", rows[0].name);
  EXPECT_EQ("Jun", rows[1].name);
  // The invite was ended at the service once the friend was handed over.
  auto over = FriendEvents(id, token).Json();
  EXPECT_EQ(FI::JoinedReason, over.value("reason", ""));

  leaving.set_value();
  browser.Stop();
  friendPeer->Dispose();
}

// A friend at this PC's end of the service, joined with a join code: its peer, and the JSON
// messages the PC sends it.
struct Joined {
  Peer side;
  std::string id, token;
};

// The owner's browser hears of the friend it let in when that friend leaves, and of no other:
// the friend the PC's window let in after it, the next player, leaves unheard.
TEST_P(CloudOwnerInvite, TheOwnersBrowserHearsOnlyItsOwnFriendLeave) {
  Peer owner;
  ASSERT_TRUE(owner.Connect(Offer(owner.peer->Offer())));
  owner.Say(json{{"type", "hello"}, {"mode", "pc"}, {"width", 1280}, {"height", 720}});
  ASSERT_TRUE(owner.Heard("hello"));
  auto video = owner.peer->OpenDatagram(Web::Game::VideoChannel::Label, 15'000);
  ASSERT_TRUE(video);
  owner.Say(json{{"type", Web::Game::GameMode::NoticeType}, {Web::Game::GameMode::OnKey, true}});
  ASSERT_TRUE(owner.Heard("hello", "gameMode", true));
  // A friend joins with `code` at the service; `decide` lets it in once it asks.
  auto join = [this](Joined& f, const std::string& code, const std::string& name, const std::function<void()>& decide) {
    const auto joined = FriendJoin(code, name, f.side.peer->Offer());
    ASSERT_EQ(200, joined.reply.status) << joined.reply.body;
    f.id = joined.id;
    f.token = joined.token;
    decide();
    const std::string sdp = FriendAnswer(f.id, f.token);
    ASSERT_FALSE(sdp.empty()) << name << " was not let in";
    ASSERT_TRUE(f.side.Connect(sdp)) << name;
    ASSERT_TRUE(f.side.Heard("ready")) << name;
  };
  // The owner's friend, let in by the owner's browser.
  owner.Say(json{{"type", FI::InviteType}});
  auto ready = owner.Heard(FI::InviteType, FI::StateKey, FI::Ready);
  ASSERT_TRUE(ready);
  Joined jun;
  join(jun, ready->value(FI::JoinCodeKey, ""), "Jun", [&] {
    ASSERT_TRUE(owner.Heard(FI::FriendType, FI::StateKey, FI::Asking));
    owner.Say(json{{"type", Web::FriendHosting::DecisionType}, {Web::FriendHosting::AcceptKey, true}});
  });
  if (HasFailure()) return;
  ASSERT_TRUE(owner.Heard(FI::FriendType, FI::StateKey, FI::Joined));
  // The window's friend, let in by this PC's window.
  std::promise<std::string> windowCode;
  std::atomic<bool> coded{false};
  hosting_->NewInvite([&](const json& m) {
    if (m.value(FI::StateKey, "") == FI::Ready && !coded.exchange(true)) windowCode.set_value(m.value(FI::JoinCodeKey, ""));
    if (m.value(FI::StateKey, "") == FI::Asking) hosting_->Decide(true);
  });
  auto code = windowCode.get_future();
  ASSERT_EQ(std::future_status::ready, code.wait_for(std::chrono::milliseconds(Scaled(WaitLimitMs))));
  Joined mina;
  join(mina, code.get(), "Mina", [] {});
  if (HasFailure()) return;
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& row : hosting_->Rows()) out.push_back(row.name);
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return names() == std::vector<std::string>{"Ann's browser", "Jun", "Mina"}; }));

  mina.side.Say(json{{"type", "bye"}});
  ASSERT_TRUE(WaitUntil([&] { return names() == std::vector<std::string>{"Ann's browser", "Jun"}; }));
  jun.side.Say(json{{"type", "bye"}});
  auto ended = owner.Heard(FI::FriendType, FI::StateKey, FI::EndedState);
  ASSERT_TRUE(ended);
  EXPECT_EQ("Jun", ended->value(FI::NameKey, ""));
  EXPECT_EQ("bye", ended->value(FI::ReasonKey, ""));
  std::lock_guard lock(owner.mu);
  EXPECT_EQ(1, std::count_if(owner.got.begin(), owner.got.end(), [](const json& m) {
              return m.value("type", "") == FI::FriendType && m.value(FI::StateKey, "") == FI::EndedState;
            })) << "the owner's browser heard of a friend not its own";
}

// Three browsers on one session: the owner's and two friends', the first friend invited from the
// owner's page and the second from this PC's window. Each friend's own decoder shows the window
// on this PC's screen (above 28 dB against the screen) wherever the window is moved, before and
// after the owner's browser leaves; each friend hears the other through this PC's voice page
// while the other talks, and nothing while the other's voice is off; a friend's pad button
// reaches the pad made for it. The waits run the Qt loop, where the voice page lives.
TEST_P(CloudOwnerInviteScreen, TwoFriendsSeeTheWindowWhereverItMovesAndPlayOnWhenTheOwnerLeaves) {
  if (copied_) return;
  auto window = XScreen::Window(xvfb_.Name(), 40, 40, 240, 180);
  ASSERT_TRUE(window);
  struct Friend {
    std::promise<std::string> code;  // the join code it comes with
    std::shared_future<std::string> codeSeen = code.get_future().share();
    std::mutex mu;
    json seen = json::object();
    std::string ask;  // what its next report is answered with
    int reports = 0, askedAt = 0;
    std::string picture;  // the last picture it sent (RGBA rows)
    int pictures = 0;
    std::optional<ChildProcess> browser;
    int Frames() {
      std::lock_guard lock(mu);
      return seen.value("frames", 0);
    }
    bool Got(const std::string& type) {
      std::lock_guard lock(mu);
      const json types = seen.value("types", json::array());
      return std::find(types.begin(), types.end(), type) != types.end();
    }
    void Ask(const std::string& what) {
      std::lock_guard lock(mu);
      ask = what;
      askedAt = reports;
    }
    // The page did what it was last asked: it reported again after the report that took it.
    bool Done() {
      std::lock_guard lock(mu);
      return ask.empty() && reports >= askedAt + 2;
    }
    // The audio bytes its voice link received, as its getStats counts them.
    int64_t VoiceIn() {
      std::lock_guard lock(mu);
      const json voice = seen.value("voice", json::object());
      return voice.is_object() ? voice.value("in", int64_t{0}) : 0;
    }
  };
  std::map<std::string, Friend> friends;
  friends["Jun"];
  friends["Mina"];
  std::promise<std::string> ownerResult;
  std::promise<void> leaving;
  std::shared_future<void> leave = leaving.get_future().share();
  Routes routes = OwnerRoutes(
      [&](const std::string& link) {
        friends["Jun"].code.set_value(link.substr(link.rfind('/') + 1));
        return std::string("ok");
      },
      ownerResult, leave);
  for (auto& [name, f] : friends) {
    Friend* me = &f;
    const std::string who = name;
    routes["/" + who] = {"text/html", [](const std::string&) { return std::string(FriendPage); }};
    // The friend's join at the service with its code, and the PC's answer read from the
    // invite's events once the friend was let in.
    routes["/join-" + who] = {
        "application/sdp", [this, me, who](const std::string& offer) {
          if (me->codeSeen.wait_for(Tests::ScaledLimit(std::chrono::seconds(60))) != std::future_status::ready)
            return std::string();
          const auto joined = FriendJoin(me->codeSeen.get(), who, offer);
          if (joined.token.empty()) {
            ADD_FAILURE() << who << "'s join: " << joined.reply.status << " " << joined.reply.body;
            return std::string();
          }
          return FriendAnswer(joined.id, joined.token, [who] { return " (" + who + ")"; });
        }};
    routes["/picture-" + who] = {"text/plain", [me](const std::string& body) {
      std::lock_guard lock(me->mu);
      me->picture = body;
      ++me->pictures;
      return std::string("ok");
    }};
    routes["/seen-" + who] = {"text/plain", [me](const std::string& body) {
      std::lock_guard lock(me->mu);
      me->seen = json::parse(body, nullptr, false);
      ++me->reports;
      return std::exchange(me->ask, std::string());
    }};
  }
  LoopbackHttp http(routes);
  ChildProcess owner = Browse(http, "");
  friends["Jun"].browser.emplace(Browse(http, "Jun"));

  // The first friend comes through the owner's page, which lets it in.
  auto ownerDone = ownerResult.get_future();
  ASSERT_EQ(std::future_status::ready, ownerDone.wait_for(Tests::ScaledLimit(std::chrono::seconds(90)))) << owner.Log();
  const json seen = json::parse(ownerDone.get(), nullptr, false);
  ASSERT_FALSE(seen.contains("error")) << seen.dump() << "\n" << owner.Log();
  EXPECT_EQ("Jun is playing", seen.value("status", ""));
  // The second through this PC's window, which lets it in too.
  std::mutex statusMu;
  std::vector<json> statuses;
  hosting_->NewInvite([&](const json& m) {
    std::lock_guard lock(statusMu);
    statuses.push_back(m);
    if (m.value(FI::StateKey, "") == FI::Ready) friends["Mina"].code.set_value(m.value(FI::JoinCodeKey, ""));
    if (m.value(FI::StateKey, "") == FI::Asking) hosting_->Decide(true);
  });
  friends["Mina"].browser.emplace(Browse(http, "Mina"));
  auto bothSee = [&](int least) {
    return PumpUntil([&] { return friends["Jun"].Frames() >= least && friends["Mina"].Frames() >= least; }, 30'000);
  };
  // Each friend's picture matches the screen as it is now.
  auto bothShowTheScreen = [&] {
    const auto screen = XScreen::Grab(xvfb_.Name(), 640, 480);
    return PumpUntil([&] {
      bool all = true;
      for (auto& [name, f] : friends) {
        std::lock_guard lock(f.mu);
        if (Psnr(f.picture, screen) > 28) continue;
        all = false;
        f.ask = "picture";
      }
      return all;
    }, 30'000);
  };
  ASSERT_TRUE(bothSee(1)) << friends["Jun"].browser->Log() << friends["Mina"].browser->Log();
  {
    std::lock_guard lock(friends["Jun"].mu);
    if (!friends["Jun"].seen.value("decodes", false)) GTEST_SKIP() << "this Chromium decodes no H.264";
  }
  ASSERT_TRUE(bothShowTheScreen()) << friends["Jun"].browser->Log();
  // The window moved here moves in every picture.
  XScreen::Move(window, 360, 260);
  ASSERT_TRUE(bothShowTheScreen());
  {
    const auto rows = hosting_->Rows();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("Ann's browser", rows[0].name);
    EXPECT_EQ("Jun", rows[1].name);
    EXPECT_EQ("Mina", rows[2].name);
  }
  for (auto& [name, f] : friends) {
    EXPECT_TRUE(f.Got("ready")) << name;
    f.Ask("shot");
  }

  // The owner's browser leaves: the session goes on for the two friends.
  auto session = web_->Current();
  ASSERT_TRUE(session);
  leaving.set_value();
  ASSERT_TRUE(PumpUntil([&] { return session->PrimaryGone(); }, 20'000)) << owner.Log();
  XScreen::Move(window, 200, 120);
  ASSERT_TRUE(bothShowTheScreen());
  EXPECT_FALSE(session->Ended());
  EXPECT_EQ(2u, hosting_->Rows().size());

  // Voice: Jun talks and Mina hears him; Mina's voice is off, so Jun hears nothing. Then they
  // swap. The quiet side is read once the talker's sound has grown twice (some four seconds of
  // it), by when this PC's voice page has long seen the other stop.
  auto grows = [](Friend& f, int64_t by) {
    const int64_t from = f.VoiceIn();
    return PumpUntil([&] { return f.VoiceIn() >= from + by; }, 30'000);
  };
  Friend& jun = friends["Jun"];
  Friend& mina = friends["Mina"];
  auto voiceSeen = [&] {
    std::scoped_lock lock(jun.mu, mina.mu);
    return "Jun: " + jun.seen.value("voice", json()).dump() + ", Mina: " + mina.seen.value("voice", json()).dump();
  };
  for (const auto& [talker, hearer] : {std::pair{&jun, &mina}, std::pair{&mina, &jun}}) {
    talker->Ask("voice-on");
    ASSERT_TRUE(grows(*hearer, 8000)) << voiceSeen();
    ASSERT_TRUE(grows(*hearer, 8000)) << voiceSeen();
    const int64_t quiet = talker->VoiceIn();
    ASSERT_TRUE(grows(*hearer, 8000)) << voiceSeen();
    EXPECT_EQ(talker->VoiceIn(), quiet) << voiceSeen();
    talker->Ask("voice-off");
    ASSERT_TRUE(PumpUntil([talker = talker] { return talker->Done(); }, 20'000));
  }
  EXPECT_GT(mina.VoiceIn(), 16000) << "Mina heard Jun before";

  // A friend's pad: its button reaches the virtual pad made for it.
  friends["Mina"].Ask("press");
  EXPECT_TRUE(PumpUntil([&] { return pads_->Pressed(0x1000); }, 20'000));
  // Each page takes its screenshot before it hears the end.
  for (auto& [name, f] : friends) f.Ask("shot");
  for (auto& [name, f] : friends) {
    Friend& player = f;
    EXPECT_TRUE(PumpUntil([&player] { return player.Done(); }, 20'000)) << name;
  }

  session->Hangup(Web::WebRemote::EndedByHost, false);
  for (auto& [name, f] : friends) {
    Friend& player = f;
    EXPECT_TRUE(PumpUntil([&player] { return player.Got("bye"); }, 20'000)) << name;
    player.Ask("done");
  }
  owner.Stop();
  for (auto& [name, f] : friends) f.browser->Stop();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudOwnerInvite, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });
INSTANTIATE_TEST_SUITE_P(Sqlite, CloudOwnerInviteScreen, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests

// The X client, with the X headers' macros kept to the end of the file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Tests {
namespace {
namespace XScreen {

struct Shown {
  ::Display* display = nullptr;
  ::Window window = 0;
  ~Shown() {
    if (display) XCloseDisplay(display);
  }
};

std::shared_ptr<void> Window(const std::string& name, int x, int y, int width, int height) {
  auto shown = std::make_shared<Shown>();
  shown->display = XOpenDisplay(name.c_str());
  if (!shown->display) return nullptr;
  ::Display* d = shown->display;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0x202020;
  shown->window = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, shown->window);
  // Four quarters: red, green, blue and white.
  const unsigned long colours[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0};
  GC gc = XCreateGC(d, shown->window, 0, nullptr);
  XSync(d, False);
  for (int q = 0; q < 4; ++q) {
    XSetForeground(d, gc, colours[q]);
    XFillRectangle(d, shown->window, gc, (q % 2) * width / 2, (q / 2) * height / 2, static_cast<unsigned>(width / 2),
                   static_cast<unsigned>(height / 2));
  }
  XFreeGC(d, gc);
  XSync(d, False);
  // The window keeps its picture while it moves.
  XSetWindowBackgroundPixmap(d, shown->window, ParentRelative);
  return shown;
}

void Move(const std::shared_ptr<void>& window, int x, int y) {
  auto* shown = static_cast<Shown*>(window.get());
  XMoveWindow(shown->display, shown->window, x, y);
  XSync(shown->display, False);
}

std::vector<uint8_t> Grab(const std::string& name, int width, int height) {
  std::vector<uint8_t> rgb;
  ::Display* d = XOpenDisplay(name.c_str());
  if (!d) return rgb;
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image) {
    rgb.reserve(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
      }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return rgb;
}

}  // namespace XScreen
}  // namespace
}  // namespace Pylonar::Tests
