// Browser sessions with their desktop side, end to end on loopback with our own WebRTC peer as
// the browser: the media library capturing a private Xvfb screen, chunks reassembled and
// decoded, input injected through XTest and read back by an X client, and Chromium decoding
// the chunks and the game frames.
#include "main/serve/input/typed_text_test_support.h"
#include "main/webremote/video/browser_desk_test.h"

#include <gtest/gtest.h>

#include "testsupport/wayland_session.h"

namespace Pylonar::Web {
namespace {

using namespace DeskTests;

// The real screen: a private Xvfb, the media library and XTest.
class ScreenDeskTest : public BrowserDeskTest {
 protected:
  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "the media library is not built";
#else
    std::string why;
    if (!xvfb_.Start("640x480x24", &why)) GTEST_SKIP() << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    N::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    BrowserDeskTest::SetUp();
    Companion::XLocalInput::Neighbours parts;
    parts.sink = Companion::MakeXTestSink(xvfb_.Name());
    Desk({LibraryEncoder(), std::make_shared<Companion::XLocalInput>(parts), {}});
#endif
  }
  // Runs `page` in headless Chromium as the session's browser (`name` names its session, its
  // note and its profile) and gives what the page posted to /result; `before` runs while the
  // session still lives, before the browser stops.
  std::optional<Json> RunPage(const std::string& page, const std::string& name,
                              const std::function<void()>& before = {}, const std::vector<std::string>& flags = {}) {
    std::future<void> offering;
    std::promise<std::string> result, answer;
    std::atomic<bool> resultSet{false};
    {
      std::lock_guard lock(cloud_->mu);
      cloud_->onAnswer = [&answer](const Json& note) { answer.set_value(note.value(WebRemote::AnswerKey, "")); };
    }
    auto answered = answer.get_future();
    Pylonar::Tests::LoopbackHttp http({
        {"/", {"text/html", [&](const std::string&) { return Pylonar::Tests::ScriptPage(page); }}},
        {"/offer",
         {"application/sdp",
          [&](const std::string& sdp) {
            Json offer{{WebRemote::OriginKey, "browser-origin"},
                       {WebRemote::SessionKey, "chromium-" + name},
                       {WebRemote::SdpKey, sdp},
                       {WebRemote::NameKey, "page"}};
            offering = std::async(std::launch::async, [this, offer, name] { web_->Offer(offer, "note-" + name); });
            return answered.wait_for(Tests::ScaledLimit(std::chrono::seconds(15))) == std::future_status::ready
                       ? answered.get()
                       : std::string();
          }}},
        {"/result",
         {"text/plain",
          [&](const std::string& body) {
            if (!resultSet.exchange(true)) result.set_value(body);
            return std::string("ok");
          }}},
    });
    auto argv = Pylonar::Tests::HeadlessChromium("chromium-" + name, "http://127.0.0.1:" + std::to_string(http.Port()) + "/");
    argv.insert(argv.end() - 1, flags.begin(), flags.end());
    Pylonar::Tests::ChildProcess browser(argv);
    if (!browser.Started()) {
      ADD_FAILURE() << "chromium did not start";
      return std::nullopt;
    }
    auto fut = result.get_future();
    if (fut.wait_for(Tests::ScaledLimit(std::chrono::seconds(90))) != std::future_status::ready) {
      ADD_FAILURE() << browser.Log();
      return std::nullopt;
    }
    const Json seen = Json::parse(fut.get(), nullptr, false);
    if (before) before();
    browser.Stop();
    if (offering.valid()) offering.get();
    return seen;
  }
  Pylonar::Tests::XvfbDisplay xvfb_;
};

TEST_F(ScreenDeskTest, TheBrowserDecodesTheScreenAndItsPointerMovesTheXPointer) {
  ASSERT_TRUE(ScreenTests::PaintHalves(xvfb_.Name(), 0xFF0000, 0x0000FF));
  Browser b;
  auto s = Connect(b, OfferOf(b, "screen"));
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 640}, {"height", 480}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 15000));
  const Json ready = b.Last("hello");
  EXPECT_EQ(ready["width"], 640);
  EXPECT_EQ(ready["height"], 480);
  EXPECT_EQ(ready["captureWidth"], 640);

  // The chunks of each frame joined and decoded; the last picture kept.
  std::mutex mu;
  int pictures = 0, width = 0;
  std::array<int, 4> uv{};  // U and V of the left half, then of the right half
  Pylonar::Tests::AvDecoder decoder(AV_CODEC_ID_H264, nullptr, [&](const AVFrame* f) {
    std::lock_guard lock(mu);
    ++pictures;
    width = f->width;
    const int y = f->height / 4;
    for (int half = 0; half < 2; ++half) {
      const int x = f->width / 4 + half * f->width / 2;
      uv[half * 2] = f->data[1][y * f->linesize[1] + x / 2];
      uv[half * 2 + 1] = f->data[2][y * f->linesize[2] + x / 2];
    }
  });
  ASSERT_TRUE(decoder.ok());
  size_t used = 0;
  std::vector<uint8_t> frame;
  auto decodeNew = [&] {
    std::vector<std::vector<uint8_t>> fresh;
    {
      std::lock_guard lock(b.mu);
      fresh.assign(b.chunks.begin() + static_cast<std::ptrdiff_t>(used), b.chunks.end());
      used = b.chunks.size();
    }
    for (const auto& c : fresh) {
      if (c[1] & Video::FirstBit) frame.clear();
      frame.insert(frame.end(), c.begin() + Video::ChunkHeader, c.end());
      if (c[1] & Video::LastBit) decoder.Decode(frame.data(), frame.size());
    }
    std::lock_guard lock(mu);
    return pictures;
  };
  ASSERT_TRUE(b.heard.WaitUntil([&] { return decodeNew() >= 1; }, 20000));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(width, 640);
    EXPECT_LT(uv[0], 128) << "left half: red has a low U";
    EXPECT_GT(uv[1], 200) << "left half: red has a high V";
    EXPECT_GT(uv[2], 200) << "right half: blue has a high U";
    EXPECT_LT(uv[3], 140) << "right half: blue has a low V";
  }

  b.Send(Json{{"type", "pointer"}, {"kind", "move"}, {"x", 0.5}, {"y", 0.25}});
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(WaitUntil(
      [&] {
        at = ScreenTests::PointerAt(xvfb_.Name());
        return at && std::abs(at->first - 319) <= 1 && std::abs(at->second - 119) <= 1;
      },
      10000))
      << (at ? std::to_string(at->first) + "," + std::to_string(at->second) : "no pointer");
}

// Text from the browser reaches a real program (a GTK entry) exactly and in order, whatever key
// mappings its characters need: each text is one message, as a paste or an input method's
// composition sends it, so one message holds many characters that have no key of the layout.
TEST_F(ScreenDeskTest, EveryCharacterOfATextMessageReachesTheProgramInOrder) {
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  const std::string iroha = Pylonar::Tests::Iroha;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"capitals: a second level of the layout's keys", "Hello World"},
      {"Latin-1", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\x87" "a va? \xC3\xB1 \xC3\xBF \xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C"},
      {"the euro", "\xE2\x82\xAC 5,00 \xE2\x82\xAC\xE2\x82\xAC"},
      {"Korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEC\x9E\x85\xEB\xA0\xA5"},
      {"Japanese, more characters than spare key codes", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E " + iroha},
      {"emoji: surrogate pairs", "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 \xF0\x9F\x91\x8D"},
      {"mixed", "Gr\xC3\xBC\xC3\x9F" "e\xE2\x82\xAC\xC3\xB1 web \xE6\x97\xA5\xE6\x9C\xAC \xED\x95\x9C \xF0\x9F\x98\x80 1x"},
  };
  Browser b;
  auto s = Connect(b, OfferOf(b, "typed"));
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 640}, {"height", 480}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 15000));
  for (const auto& c : cases) {
    Pylonar::Tests::SessionProgram entry({"zenity", "--entry", "--text=typed"}, {"DISPLAY=" + xvfb_.Name(), "GDK_BACKEND=x11"});
    ASSERT_TRUE(entry.Started()) << c.what;
    // No window manager: the keys go to the window under the pointer, and the dialog opens in
    // the middle of the screen.
    ASSERT_TRUE(WaitUntil([&] { return ScreenTests::ProgramWindowAt(xvfb_.Name(), entry.Pid(), 320, 240); })) << c.what;
    b.Send(Json{{"type", "pointer"}, {"kind", "move"}, {"x", 0.49}, {"y", 0.49}});
    b.Send(Json{{"type", "pointer"}, {"kind", "move"}, {"x", 0.5}, {"y", 0.5}});
    b.Send(Json{{"type", "text"}, {"text", c.text}});
    b.Send(Json{{"type", "key"}, {"key", "Enter"}, {"down", true}});
    b.Send(Json{{"type", "key"}, {"key", "Enter"}, {"down", false}});
    EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }), c.text) << c.what;
  }
}

// Chromium as the browser: its own decoder turns the chunks into the picture on the screen.
const char* VideoPage = R"(
(async () => {
  const seen = {};
  try {
    const config = {codec: 'avc1.64001f', optimizeForLatency: true};
    if (!(await VideoDecoder.isConfigSupported(config)).supported) {
      seen.unsupported = true;
    } else {
      const pc = new RTCPeerConnection({iceServers: []});
      const ch = pc.createDataChannel('browser');
      ch.binaryType = 'arraybuffer';
      const pictured = new Promise((done, fail) => {
        const canvas = new OffscreenCanvas(640, 480);
        const g = canvas.getContext('2d');
        const decoder = new VideoDecoder({
          output: f => {
            g.drawImage(f, 0, 0, 640, 480);
            seen.width = f.displayWidth;
            f.close();
            seen.left = Array.from(g.getImageData(160, 240, 1, 1).data.slice(0, 3));
            seen.right = Array.from(g.getImageData(480, 240, 1, 1).data.slice(0, 3));
            done();
          },
          error: e => fail('decoder: ' + e)});
        decoder.configure(config);
        let parts = [];
        ch.onmessage = e => {
          const a = new Uint8Array(e.data);
          if (a[0] !== 1) return;
          if (a[1] & 2) parts = [];
          parts.push(a.slice(14));
          if (!(a[1] & 4)) return;
          const data = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
          let at = 0;
          for (const p of parts) { data.set(p, at); at += p.length; }
          decoder.decode(new EncodedVideoChunk({type: (a[1] & 1) ? 'key' : 'delta', timestamp: 0, data}));
        };
        setTimeout(() => fail('no picture'), 20000);
      });
      await pc.setLocalDescription(await pc.createOffer());
      await gathered(pc);
      const answer = await (await post('/offer', pc.localDescription.sdp)).text();
      await pc.setRemoteDescription({type: 'answer', sdp: answer});
      await new Promise((r, j) => { if (ch.readyState === 'open') r(); ch.onopen = r; setTimeout(() => j('no open'), 15000); });
      ch.send(new TextEncoder().encode(JSON.stringify({type: 'hello', mode: 'pc', width: 640, height: 480})));
      await pictured;
    }
  } catch (e) {
    seen.error = String(e);
  }
  await post('/result', JSON.stringify(seen));
})();
)";

TEST_F(ScreenDeskTest, ChromiumDecodesTheChunksToThePictureOnTheScreen) {
  PYLONAR_REQUIRE_TOOL("chromium");
  ASSERT_TRUE(ScreenTests::PaintHalves(xvfb_.Name(), 0xFF0000, 0x0000FF));
  const auto result = RunPage(VideoPage, "video");
  ASSERT_TRUE(result);
  const Json& seen = *result;
  if (seen.value("unsupported", false)) GTEST_SKIP() << "this Chromium decodes no H.264";
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(seen["width"], 640);
  const auto left = seen["left"], right = seen["right"];
  EXPECT_GT(left[0].get<int>(), 200) << seen.dump();
  EXPECT_LT(left[2].get<int>(), 60) << seen.dump();
  EXPECT_LT(right[0].get<int>(), 60) << seen.dump();
  EXPECT_GT(right[2].get<int>(), 200) << seen.dump();
}

// Chromium in game mode: frames come as datagrams on its video channel, the page's receiver
// (the project's own) puts them together and the browser's decoder shows them; the page
// answers the reference frames, which the session then holds as acknowledged. After a gap it
// feeds the decoder again from a key frame or from a recovery frame (passed on); while its
// picture stays broken it tells the PC again every 200 ms, as a recovery asked too soon after
// the last one is not made. It counts `breaks`, the times its picture stopped. The page runs
// until `enough(seen)` or `seconds`; with `microphone` it first takes one (Chromium offers a
// loopback candidate only then where loopback is all there is).
const char* GameDatagramPage = R"(
(async () => {
  const seen = {frames: 0, decoded: 0, gaps: 0, breaks: 0, acks: 0, reports: 0, lost: 0, failed: 0, resumed: 0, keys: 0,
                broken: true};
  try {
    if (microphone) await navigator.mediaDevices.getUserMedia({audio: true});
    const pc = new RTCPeerConnection({iceServers: []});
    const ch = pc.createDataChannel('browser');
    ch.binaryType = 'arraybuffer';
    const send = m => ch.send(new TextEncoder().encode(JSON.stringify(m)));
    let broken = true, video = null, skipped = 0, toldAt = 0;
    const decoder = new VideoDecoder({
      output: f => {
        seen.decoded++;
        const id = f.timestamp;
        f.close();
        if (references.has(id)) {
          references.delete(id);
          seen.acks++;
          // On the video channel, soonest; on the control channel too, which always arrives.
          const ack = new TextEncoder().encode(JSON.stringify({type: 'ack', frame: id}));
          if (video && video.readyState === 'open') video.send(ack);
          ch.send(ack);
        }
      },
      error: e => { seen.error = 'decoder: ' + e; }});
    decoder.configure({codec: 'avc1.64001f', optimizeForLatency: true});
    const references = new Set();
    const receiver = new FrameReceiver(f => {
      seen.frames++;
      if (f.gap) {
        seen.gaps++;
        if (!broken) seen.breaks++;
        broken = true;
      }
      if (f.key && seen.decoded > 0) seen.keys++;
      if (!f.key && f.passedOn && broken && seen.decoded > 0) seen.resumed++;
      if (f.key || (f.passedOn && seen.decoded > 0)) broken = false;
      seen.broken = broken;
      if (broken && seen.decoded > 0) skipped++;
      if (broken || decoder.state !== 'configured') return;
      if (f.reference) references.add(f.id);
      decoder.decode(new EncodedVideoChunk({type: f.key ? 'key' : 'delta', timestamp: f.id, data: f.data}));
    });
    const lossReport = () => {
      const r = receiver.report();
      // Frames that came whole while the picture was broken failed too: the decoder lacked
      // what they build on.
      const failed = r.f + skipped;
      skipped = 0;
      if (failed > 0) toldAt = performance.now();
      seen.reports++;
      seen.lost += r.k;
      seen.failed += failed;
      send({type: 'loss', n: r.n, k: r.k, f: failed});
    };
    // A frame that failed is told at once: the PC can still predict from a reference the
    // decoder holds only until the encoder has marked two newer ones.
    setInterval(() => {
      if (receiver.tick() || receiver.failed > 0 || (skipped > 0 && performance.now() - toldAt > 200)) lossReport();
    }, 20);
    setInterval(lossReport, 250);
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    const answer = await (await post('/offer', pc.localDescription.sdp)).text();
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    await new Promise((r, j) => { if (ch.readyState === 'open') r(); ch.onopen = r; setTimeout(() => j('no open'), 15000); });
    const heard = type => new Promise(r => {
      const was = ch.onmessage;
      ch.onmessage = e => {
        const a = new Uint8Array(e.data);
        if (a[0] === 2 && JSON.parse(new TextDecoder().decode(a.slice(1))).type === type) { ch.onmessage = was; r(); }
      };
    });
    const ready = heard('hello');
    send({type: 'hello', mode: 'pc', width: 640, height: 480, ltr: true});
    await ready;
    // The video channel once the session has its desk (the hello's answer).
    video = pc.createDataChannel('video', {ordered: false, maxRetransmits: 0});
    video.binaryType = 'arraybuffer';
    video.onmessage = e => receiver.push(e.data);
    await new Promise((r, j) => { if (video.readyState === 'open') r(); video.onopen = r; setTimeout(() => j('no video channel'), 15000); });
    send({type: 'game-mode', on: true});
    await new Promise(r => {
      const at = Date.now();
      const check = setInterval(() => {
        if (enough(seen) || Date.now() - at > seconds * 1000) { clearInterval(check); r(); }
      }, 100);
    });
  } catch (e) {
    seen.error = String(e);
  }
  await post('/result', JSON.stringify(seen));
})();
)";

// Paints the screen anew every 30 ms while it lives, so that the stream keeps sending: its
// halves in changing colours, and with `squares` that many small squares over them each time
// (frames of a few datagrams each, which 4 % loss can cost more than their parity).
class ChangingScreen {
 public:
  explicit ChangingScreen(std::string display, int squares = 0)
      : display_(std::move(display)), painter_([this, squares] {
          for (uint32_t i = 0; on_; ++i) {
            if (squares > 0) ScreenTests::PaintSquares(display_, i, squares, 32);
            else ScreenTests::PaintHalves(display_, 0xFF0000 ^ (i * 0x010305), 0x0000FF ^ (i * 0x050301));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
          }
        }) {}
  ~ChangingScreen() {
    on_ = false;
    painter_.join();
  }

 private:
  std::string display_;
  std::atomic<bool> on_{true};
  std::thread painter_;
};

// The game page with its receiver, and what it is to wait for.
std::string GamePage(const std::string& enough, int seconds, bool microphone) {
  std::ifstream js(std::string(PYLONAR_PAGES_DIR) + "/frame_receiver.js");
  std::string receiver((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
  // The receiver's module runs in the page's own script, its export a function's result.
  const std::string exported = "export { FrameReceiver };";
  const size_t at = receiver.rfind(exported);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) receiver.replace(at, exported.size(), "return FrameReceiver;");
  receiver = "const FrameReceiver = (() => {\n" + receiver + "\n})();\n";
  return receiver + "const enough = seen => " + enough + "; const seconds = " + std::to_string(seconds) +
         "; const microphone = " + (microphone ? "true" : "false") + ";\n" + GameDatagramPage;
}

TEST_F(ScreenDeskTest, ChromiumTakesGameFramesAsDatagramsAndAnswersTheReferenceFrames) {
  PYLONAR_REQUIRE_TOOL("chromium");
  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  ChangingScreen changing(xvfb_.Name());
  int64_t byKey = -1;
  const auto result = RunPage(GamePage("seen.decoded > 150 && seen.acks > 5", 30, false), "game", [&] {
    if (auto s = web_->Current())
      if (auto desk = std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart())) byKey = desk->GameModePart().ByKeyFrame();
  });
  ASSERT_TRUE(result);
  const Json& seen = *result;
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_GT(seen["decoded"].get<int>(), 150) << seen.dump();
  EXPECT_GT(seen["acks"].get<int>(), 5) << seen.dump();
  EXPECT_EQ(seen["gaps"].get<int>(), 0) << seen.dump();
  EXPECT_EQ(byKey, 0) << "nothing was lost, nothing recovered";
}

// Under 4 % datagram loss the game frames go on: the parity makes up for what it can, and a
// frame it could not rebuild is recovered, from a reference the browser acknowledged where the
// encoder still holds one, else with a key frame; both are counted, and both must be seen. The
// test runs again in a network namespace of its own, where nftables drops 4 % of the UDP
// datagrams sent: the frames' datagrams, and the control channel's, which its retransmissions
// carry through. The loss comes in bursts, four datagrams in a row of every hundred, as a real
// link loses them: dropped one at a time, 4 % costs a frame more than its parity only once or
// twice a minute, while a burst breaks the frame it falls on every second or so, so that both
// kinds of recovery come within a short run. The namespace has loopback and one veth address:
// the session's peer gathers no candidate on loopback, Chromium one only once its page has
// taken a (fake) microphone.
TEST_F(ScreenDeskTest, UnderDatagramLossGameFramesAreRebuiltOrRecovered) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("nft");
  PYLONAR_REQUIRE_TOOL("unshare");
  if (const auto out = Tests::RunInOwnNetwork({}, 180'000)) {
    if (const auto at = out->find("recovered under loss:"); at != std::string::npos)
      std::cout << out->substr(at, out->find('\n', at) - at) << std::endl;
    return;
  }
  // In the namespace: loopback up, an address beside it that the session's peer gathers its
  // candidate on (it offers none on loopback), and the 1st to 4th UDP datagram of every 100
  // dropped.
  const std::string rules =
      "table inet pylonar_loss {\n"
      "  chain out { type filter hook output priority 0; policy accept; "
      "meta l4proto udp numgen inc mod 100 < 4 counter drop; }\n"
      "}\n";
  Sys::ProcessOptions nft;
  nft.input = rules;
  const auto made = Sys::RunProcess({"nft", "-f", "-"}, nft);
  ASSERT_EQ(made.exitCode, 0) << made.err;

  Base::Prefs::SetBool(Game::GameMode::Setting, true);
  ChangingScreen changing(xvfb_.Name(), 64);
  int64_t byReference = -1, byKey = -1;
  const auto result = RunPage(
      GamePage("seen.resumed >= 3 && seen.breaks >= 6 && seen.decoded > 600 && !seen.broken", 60, true), "lossy",
      [&] {
        if (auto s = web_->Current())
          if (auto desk = std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart())) {
            byReference = desk->GameModePart().ByReference();
            byKey = desk->GameModePart().ByKeyFrame();
          }
      },
      {"--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"});
  const auto counted = Sys::RunProcess({"nft", "list", "table", "inet", "pylonar_loss"});
  int64_t dropped = 0;
  if (const auto at = counted.out.find("packets "); at != std::string::npos) dropped = std::stoll(counted.out.substr(at + 8));
  ASSERT_TRUE(result);
  const Json& seen = *result;
  std::cout << "recovered under loss: " << byReference << " from references, " << byKey << " with key frames; "
            << dropped << " datagrams dropped; the page: " << seen.dump() << std::endl;
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_GT(dropped, 0);
  EXPECT_GT(seen["lost"].get<int>(), 0) << "the frames' datagrams were lost too";
  EXPECT_GT(seen["decoded"].get<int>(), 600) << seen.dump();
  // Every time the browser's picture stopped it came back, from a recovery frame or a key
  // frame, and the PC counted its recoveries of both kinds: the browser took up the picture
  // from a reference it had acknowledged.
  const int breaks = seen["breaks"].get<int>();
  EXPECT_GE(breaks, 6) << seen.dump();
  EXPECT_FALSE(seen["broken"].get<bool>()) << seen.dump();
  EXPECT_LE(breaks, seen["resumed"].get<int>() + seen["keys"].get<int>()) << seen.dump();
  EXPECT_GE(seen["resumed"].get<int>(), 3) << seen.dump();
  EXPECT_GE(byReference, 3);
  EXPECT_LE(seen["frames"].get<int>() - seen["decoded"].get<int>(), 30 * breaks) << seen.dump();
}

}  // namespace
}  // namespace Pylonar::Web
