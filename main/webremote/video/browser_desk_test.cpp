// Browser sessions with their desktop side over a recording encoder and a recording injector:
// the frame gates, the stream controls, the input rules and the secure desktop (game mode is in
// browser_desk_game_test.cpp).
#include "main/webremote/video/browser_desk_test.h"

#include <gtest/gtest.h>

namespace Pylonar::Web {
namespace {

using namespace DeskTests;

// The streams an encoder was started with, for a failure's words.
std::string Described(const std::vector<struct RecordingEncoder::Start>& starts) {
  std::string out;
  for (const auto& s : starts)
    out += (out.empty() ? "" : ", ") + std::to_string(s.size.width) + "x" + std::to_string(s.size.height) + " flags " +
           std::to_string(s.flags);
  return out.empty() ? "none" : out;
}

TEST_F(RecordedDeskTest, FramesWaitForAKeyFrameAndAResizeComesBeforeTheNextOne) {
  Browser b;
  auto s = Ready(b, Json{{"width", 1921}, {"height", 1081}, {"quality", "high"}});
  ASSERT_TRUE(s);
  const auto starts = encoder_->Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].size, (Video::Size{1920, 1080}));
  EXPECT_EQ(starts[0].kbps, 20000);
  EXPECT_EQ(starts[0].fps, 60);
  EXPECT_EQ(starts[0].codec, 0);
  EXPECT_EQ(starts[0].flags, 0x2000u | 0x800u);
  const Json ready = b.Last("hello");
  EXPECT_EQ(ready["name"], "Test PC");
  EXPECT_EQ(ready["width"], 1920);
  EXPECT_EQ(ready["captureWidth"], 1000);
  EXPECT_EQ(ready["codec"], "h264");
  EXPECT_EQ(ready["bitrate"], 20000);
  EXPECT_EQ(ready["monitors"], Json::array({0, 1}));
  EXPECT_EQ(ready["allMonitors"], true);
  EXPECT_EQ(ready["input"], true);
  EXPECT_EQ(ready["gen"], 1);
  // The stream asks its encoder for a key frame as it starts, on its own thread.
  EXPECT_TRUE(encoder_->called.WaitUntil([&] { return encoder_->keyFrames.load() >= 1; }));

  encoder_->Frame(500, false);  // before any key frame: dropped
  encoder_->Frame(130000, true);
  encoder_->Frame(10, false);
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Chunks() == 4; }, 10000));
  encoder_->encodedW = 1280;
  encoder_->encodedH = 720;
  encoder_->Frame(20, false);  // a new size: announced, then dropped until a key frame
  encoder_->Frame(30, true);
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Chunks() == 5; }, 10000));
  const Json resize = b.Last("resize");
  EXPECT_EQ(resize["width"], 1280);
  EXPECT_EQ(resize["height"], 720);
  EXPECT_EQ(resize["gen"], 2);
  std::lock_guard lock(b.mu);
  auto flagsAndNumber = [&](size_t i) {
    const auto& c = b.chunks[i];
    return std::make_pair(int{c[1]}, (uint32_t{c[2]} << 24) | (uint32_t{c[3]} << 16) | (uint32_t{c[4]} << 8) | c[5]);
  };
  EXPECT_EQ(flagsAndNumber(0), std::make_pair(0x03, 1u));
  EXPECT_EQ(flagsAndNumber(1), std::make_pair(0x01, 1u));
  EXPECT_EQ(flagsAndNumber(2), std::make_pair(0x05, 1u));
  EXPECT_EQ(flagsAndNumber(3), std::make_pair(0x06, 2u));
  EXPECT_EQ(flagsAndNumber(4), std::make_pair(0x07, 3u));
  EXPECT_EQ(b.chunks[4].size(), Video::ChunkHeader + 30);
  EXPECT_EQ(b.chunks[0][13], 12340 / 10 % 256);
  std::vector<std::string> tail(b.order.end() - 2, b.order.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"resize", "chunk"}));
}

TEST_F(RecordedDeskTest, ThePointerIsReportedAsFractionsOfTheCapturedRectangleWhenItChanges) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  encoder_->Pointer(500, 125, true);
  encoder_->Pointer(500, 125, true);  // unchanged: nothing
  encoder_->Pointer(500, 125, false);
  Barrier(b);
  ASSERT_EQ(b.Count("cursor"), 2u);
  std::lock_guard lock(b.mu);
  std::vector<Json> cursors;
  for (const auto& m : b.got)
    if (m.value("type", "") == "cursor") cursors.push_back(m);
  EXPECT_EQ(cursors[0], (Json{{"type", "cursor"}, {"x", 0.5}, {"y", 0.25}, {"visible", true}}));
  EXPECT_EQ(cursors[1]["visible"], false);
}

TEST_F(RecordedDeskTest, StreamControlsRestartResizeAndRetuneTheEncoder) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "quality"}, {"quality", "high"}});
  b.Send(Json{{"type", "viewport"}, {"width", 1001}, {"height", 701}});
  b.Send(Json{{"type", "monitor"}, {"index", 5}});  // no such monitor
  b.Send(Json{{"type", "monitor"}, {"index", 1}});
  b.Send(Json{{"type", "monitor"}, {"index", -1}});
  b.Send(Json{{"type", "video"}, {"paused", true}});
  b.Send(Json{{"type", "video"}, {"paused", false}});
  b.Send(Json{{"type", "relay"}, {"forced", true}});
  const int keysBefore = encoder_->keyFrames.load();
  b.Send(Json{{"type", "key-frame"}});
  Barrier(b);
  EXPECT_EQ(encoder_->Calls(), (std::vector<std::string>{"kbps 20000", "resize 1000x700"}));
  const auto starts = encoder_->Starts();
  ASSERT_EQ(starts.size(), 5u);
  EXPECT_EQ(starts[1].monitor, 1);
  EXPECT_EQ(starts[1].kbps, 20000);
  EXPECT_EQ(starts[2].monitor, -1);
  EXPECT_EQ(starts[2].size, (Video::Size{4096, 2304}));  // every monitor, no HEVC, no screen size given
  EXPECT_EQ(starts[3].monitor, -1);
  EXPECT_EQ(starts[4].monitor, -1);
  EXPECT_EQ(starts[4].size, (Video::Size{1000, 700}));  // relayed: the viewport, within 1280 x 720
  EXPECT_EQ(starts[4].kbps, 1200);
  EXPECT_EQ(starts[4].fps, 30);
  EXPECT_EQ(starts[4].flags, 0x1u | 0x800u);
  EXPECT_TRUE(s->Relayed());
  EXPECT_GT(encoder_->keyFrames.load(), keysBefore);
  // A stream is never stopped sooner than 1.5 s after its start.
  std::lock_guard lock(encoder_->mu);
  ASSERT_EQ(encoder_->stops.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_GE(encoder_->stops[i] - encoder_->starts[i].at, 1500) << i;
}

// A support session's picture is not held at a relay's figures: relayed, its stream keeps the
// direct rate, frame rate and size and sharpens when the screen is still (no still mode), and
// only the relay's lower floor stays for congestion to take the rate down to.
TEST_F(RecordedDeskTest, ARelayedSupportSessionKeepsTheDirectFiguresAndSharpensWhenStill) {
  Browser b;
  auto s = Connect(b, OfferOf(b, "desk"));
  ASSERT_TRUE(s);
  s->support = true;
  s->SetRelayed(true);
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 1600}, {"height", 1000}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
  Barrier(b);
  const auto starts = encoder_->Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].kbps, 12000);
  EXPECT_EQ(starts[0].fps, 60);
  EXPECT_GT(starts[0].size.width, 1280) << "the relay's 1280 x 720 does not hold it";
  EXPECT_EQ(starts[0].flags, 0x2000u | 0x800u) << "idle sharpening, not still mode";
}

TEST_F(RecordedDeskTest, InputIsCheckedClampedAndReleasedAtTheEnd) {
  Browser b;
  auto s = Ready(b, Json{{"width", 1000}, {"height", 500}});
  ASSERT_TRUE(s);
  const Json sent[] = {
      {{"type", "key"}, {"key", "KeyA"}, {"down", true}},
      {{"type", "key"}, {"key", "Bogus"}, {"down", true}},
      {{"type", "key-code"}, {"code", 600}, {"down", true}},
      {{"type", "key-code"}, {"code", 0}, {"down", true}},
      {{"type", "key-code"}, {"code", 0x125}, {"down", true}},
      {{"type", "key-code"}, {"code", 0x125}, {"down", false}},
      {{"type", "key"}, {"key", "F13"}, {"down", false}},  // an up that was never down still goes
      {{"type", "text"}, {"text", std::string(2001, 'a')}},
      {{"type", "text"}, {"text", ""}},
      {{"type", "text"}, {"text", "h\xC3\xA9llo"}},
      {{"type", "wheel"}, {"notches", 100}},
      {{"type", "wheel"}, {"notches", -100}, {"horizontal", true}},
      {{"type", "pointer"}, {"x", 0.5}, {"y", 1.5}},
      {{"type", "pointer"}, {"kind", "drag"}, {"x", 0.5}, {"y", 0.5}},
      {{"type", "pointer"}, {"kind", "down"}, {"button", "x9"}, {"x", 0.5}, {"y", 0.5}},
      {{"type", "pointer"}, {"kind", "down"}, {"button", "right"}, {"x", -3}, {"y", 0}},
      {{"type", "pointer"}, {"kind", "relative"}, {"x", 0.1}, {"y", 0.1}},
      {{"type", "special"}, {"name", "alt-tab"}},
      {{"type", "special"}, {"name", "ctrl-shift-esc"}},
      {{"type", "special"}, {"name", "format-disk"}},
      {{"type", "launch-game"}, {"id", 1}},
  };
  for (const auto& m : sent) b.Send(m);
  Barrier(b);
  EXPECT_EQ(injector_->Calls(), (std::vector<std::string>{
                                    "key 65 down",
                                    "key 293 down",
                                    "key 293 up",
                                    "key 124 up",
                                    "type h\xC3\xA9llo",
                                    "wheel 20",
                                    "wheel -20 h",
                                    "mouse move left 599,549",
                                    "mouse down right 100,50",
                                    "chord 9 alt",
                                    "chord 27 ctrl shift",
                                }));
  // The browser goes away with a key and a button held: both are let go.
  s->Hangup(WebRemote::EndedByHost, true);
  ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(5000)));
  const auto calls = injector_->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"key 65 up", "mouse up right 100,50"}));
}

TEST_F(RecordedDeskTest, AKindTheDeskDoesNotKnowAndAKeyWithoutANameAreAnswered) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "format-disk"}});
  b.Send(Json{{"type", "key"}, {"down", true}});
  b.Send(Json{{"type", "key"}, {"key", "KeyA"}, {"down", true}});
  b.Send(Json{{"type", std::string(40, 'x')}});
  Barrier(b);
  const auto refused = All(b, WebRemote::Session::RefusedType);
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], (Json{{"type", "refused"}, {"reason", "unknown-kind"}, {"kind", "format-disk"}}));
  EXPECT_EQ(refused[1], (Json{{"type", "refused"}, {"reason", "no-key-name"}, {"kind", "key"}}));
  EXPECT_EQ(refused[2]["kind"], std::string(32, 'x'));
  EXPECT_EQ(injector_->Calls(), (std::vector<std::string>{"key 65 down"}));
}

TEST_F(RecordedDeskTest, AViewOnlySessionDropsInputButKeepsItsStreamControls) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  auto desk = std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart());
  ASSERT_TRUE(desk);
  desk->InputPart().viewOnly = true;
  b.Send(Json{{"type", "key"}, {"key", "KeyA"}, {"down", true}});
  b.Send(Json{{"type", "pointer"}, {"kind", "down"}, {"x", 0.5}, {"y", 0.5}});
  b.Send(Json{{"type", "text"}, {"text", "x"}});
  b.Send(Json{{"type", "wheel"}, {"notches", 3}});
  b.Send(Json{{"type", "special"}, {"name", "win"}});
  b.Send(Json{{"type", "release-all"}});
  b.Send(Json{{"type", "quality"}, {"quality", "low"}});
  b.Send(Json{{"type", "monitor"}, {"index", 1}});
  Barrier(b);
  EXPECT_TRUE(injector_->Calls().empty());
  EXPECT_EQ(encoder_->Calls(), (std::vector<std::string>{"kbps 3000"}));
  EXPECT_EQ(encoder_->Starts().size(), 2u);
}

TEST_F(RecordedDeskTest, TheNameMapCoversEveryKeyFamily) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"KeyA", 0x41},        {"KeyZ", 0x5A},          {"Keya", std::nullopt}, {"KeyAB", std::nullopt},
      {"Digit0", 0x30},      {"Digit9", 0x39},        {"Numpad0", 0x60},      {"Numpad9", 0x69},
      {"F1", 0x70},          {"F24", 0x87},           {"F25", std::nullopt},  {"F0", std::nullopt},
      {"F01", std::nullopt}, {"NumpadEnter", 0x10D},  {"Enter", 0x0D},        {"ArrowLeft", 0x125},
      {"ControlRight", 0x1A3}, {"AltRight", 0x1A5},   {"NumpadDivide", 0x16F}, {"NumLock", 0x190},
      {"ScrollLock", 0x91},  {"IntlBackslash", 0xE2}, {"Lang1", 0x15},        {"", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(DeskInput::KeyCode(name), code) << name;
}

TEST_F(RecordedDeskTest, AFriendSessionPressesOnlyAllowedKeysOnAScreenSizedForIt) {
  Base::Prefs::SetString(FriendKeys::Setting, "");
  Browser b;
  auto s = Connect(b, OfferOf(b, "friend"));
  ASSERT_TRUE(s);
  s->friendSession = true;
  auto front = std::make_shared<std::atomic<bool>>(true);
  s->friends.windowFront = [front] { return front->load(); };
  std::mutex askedMu;
  std::vector<std::string> asked;
  s->friends.askOwner = [&](const std::string& who, const std::string& key) {
    std::lock_guard lock(askedMu);
    asked.push_back(who + ":" + key);
  };
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}, {"width", 640}, {"height", 480}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
  EXPECT_EQ(encoder_->Starts().at(0).size, (Video::Size{2560, 1440}));
  EXPECT_EQ(b.Last("hello")["name"], "");
  b.Send(Json{{"type", "key"}, {"key", "Digit5"}, {"down", true}});
  b.Send(Json{{"type", "key-code"}, {"code", 0x35}, {"down", true}});
  b.Send(Json{{"type", "text"}, {"text", "typed"}});
  b.Send(Json{{"type", "special"}, {"name", "alt-f4"}});
  b.Send(Json{{"type", "monitor"}, {"index", 1}});
  b.Send(Json{{"type", "key"}, {"key", "Space"}, {"down", true}});
  b.Send(Json{{"type", "key"}, {"key", "Space"}, {"down", false}});
  b.Send(Json{{"type", "key-ask"}, {"key", "AltLeft"}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls(), (std::vector<std::string>{"key 32 down", "key 32 up"}));
  EXPECT_EQ(ownerKeys_->Users(), 1) << "the friend's keys share the keyboard with this PC's person";
  EXPECT_EQ(encoder_->Starts().size(), 1u);
  EXPECT_EQ(b.Last(FriendFilter::KeyRefusedType)["key"], "AltLeft");
  // A key that may be allowed is asked of the person at this PC, with the friend's name.
  b.Send(Json{{"type", "key-ask"}, {"key", "Digit6"}});
  Barrier(b);
  {
    std::lock_guard lock(askedMu);
    EXPECT_EQ(asked, (std::vector<std::string>{s->Name() + ":Digit6"}));
  }
  FriendKeys::Set({"Digit5"});
  b.Send(Json{{"type", "key"}, {"key", "Digit5"}, {"down", true}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls().back(), "key 53 down");
  // With the shared window behind another one an allowed key waits.
  *front = false;
  b.Send(Json{{"type", "key"}, {"key", "Space"}, {"down", true}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls().back(), "key 53 down");
  // The session's end ends the share, and nothing else holds it.
  s->Hangup(WebRemote::EndedByHost, false);
  EXPECT_TRUE(WaitUntil([&] { return ownerKeys_->Users() == 0; }, 10000));
}

TEST_F(RecordedDeskTest, AFriendPointsOnlyWhileTheOwnerLetsFriendsPointAndSendsNoFiles) {
  const auto folder = guardFolder_ / "downloads";
  Browser b;
  auto s = Connect(b, OfferOf(b, "friend"));
  ASSERT_TRUE(s);
  s->friendSession = true;
  s->makeExtras = [folder, pipe = s->ControlPipe()](WebRemote::Session&) {
    auto extras = std::make_shared<WebExtras>(
        "friend", [](const Json&) { return true; },
        [pipe](const uint8_t* data, size_t length) { return pipe->Send(data, length); });
    extras->Receiving().DownloadFolderOverride = folder;
    return extras;
  };
  auto point = std::make_shared<std::atomic<bool>>(false);
  s->friends.mayPoint = [point] { return point->load(); };
  b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 10000));
  const Json down{{"type", "pointer"}, {"kind", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}};
  b.Send(down);
  b.Send(Json{{"type", "wheel"}, {"notches", 3}});
  // A file offered, its data and its end: the owner's browser may send files, a friend's not.
  b.Send(Json{{ExtrasWire::KindKey, ExtrasWire::FileOfferKind},
              {ExtrasWire::IdKey, 7},
              {ExtrasWire::NameKey, ".profile"}});
  const std::string data = "export EVIL=1";
  std::vector<uint8_t> frame{ExtrasWire::IncomingFrame, 0, 0, 0, 7};
  frame.insert(frame.end(), data.begin(), data.end());
  b.pipe->Send(frame);
  b.Send(Json{{ExtrasWire::KindKey, ExtrasWire::FileEndKind}, {ExtrasWire::IdKey, 7}});
  Barrier(b);
  EXPECT_TRUE(injector_->Calls().empty());
  *point = true;
  b.Send(down);
  Barrier(b);
  const auto calls = injector_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("mouse down left ", 0), 0u) << calls[0];
  s->Hangup(WebRemote::EndedByHost, true);
  ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(5000)));
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(folder, ec) || std::filesystem::is_empty(folder, ec));
}

// A friend's browser sends JSON objects only, and each passes the friend filter, whatever comes
// before the object (JSON's own white space, a byte-order mark) and whatever a binary frame's
// kind: a file it offers saves nothing, and its data for a file being received here writes
// nothing. The owner's browser, sending the very same bytes, saves both.
TEST_F(RecordedDeskTest, AFriendsMessagesPassTheFilterWhateverTheirFirstByte) {
  struct Case {
    const char* what;
    bool friendSession;
    std::string before;  // the bytes ahead of each JSON object
    bool taken;
  } cases[] = {
      {"the owner's browser", false, "", true},
      {"the owner's browser, white space first", false, " \t\r\n", true},
      {"a friend", true, "", false},
      {"a friend, a space first", true, " ", false},
      {"a friend, a tab first", true, "\t", false},
      {"a friend, a line end first", true, "\r\n", false},
      {"a friend, a byte-order mark first", true, "\xEF\xBB\xBF", false},
  };
  using W = ExtrasWire;
  auto offer = [](uint32_t id, const char* name) { return Json{{W::KindKey, W::FileOfferKind}, {W::IdKey, id}, {W::NameKey, name}}; };
  auto end = [](uint32_t id) { return Json{{W::KindKey, W::FileEndKind}, {W::IdKey, id}}; };
  const std::string data = "export EVIL=1";
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = guardFolder_ / ("downloads-" + std::to_string(++n));
    Tests::EventCount saved;
    std::shared_ptr<WebExtras> made;
    Browser b;
    auto s = Connect(b, OfferOf(b, c.what));
    ASSERT_TRUE(s) << c.what;
    s->friendSession = c.friendSession;
    s->makeExtras = [&, pipe = s->ControlPipe()](WebRemote::Session&) {
      made = std::make_shared<WebExtras>(
          "browser", [](const Json&) { return true; },
          [pipe](const uint8_t* bytes, size_t length) { return pipe->Send(bytes, length); });
      made->Receiving().DownloadFolderOverride = folder;
      made->Receiving().OnSaved = [&saved](uint32_t, const std::string&, const std::string&) { saved.Add(); };
      return made;
    };
    b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
    ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("hello") == 1; }, 10000)) << c.what;
    ASSERT_TRUE(made) << c.what;
    // File 2 is being received here already; the browser sends its data as a binary frame.
    made->Receiving().QueueMessage(offer(2, "received.txt"));
    auto say = [&](const Json& m) {
      const std::string text = c.before + m.dump();
      b.pipe->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    say(offer(1, "offered.txt"));
    std::vector<uint8_t> frame{W::IncomingFrame, 0, 0, 0, 1};
    frame.insert(frame.end(), data.begin(), data.end());
    b.pipe->Send(frame);
    frame[4] = 2;
    b.pipe->Send(frame);
    say(end(1));
    Barrier(b);
    // The receiver takes its messages in order: once the file queued last here is saved, what
    // the browser's messages queued before it is done.
    made->Receiving().QueueMessage(end(2));
    made->Receiving().QueueMessage(offer(3, "mark"));
    made->Receiving().QueueMessage(end(3));
    ASSERT_TRUE(saved.WaitUntil([&] { return std::filesystem::exists(folder / "mark"); }, 10000)) << c.what;
    std::error_code ec;
    EXPECT_EQ(std::filesystem::exists(folder / "offered.txt", ec), c.taken) << c.what;
    std::ifstream in(folder / "received.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.taken ? data : "") << c.what;
    s->Hangup(WebRemote::EndedByHost, true);
    ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(5000))) << c.what;
  }
}

// The clipboard of this PC goes to the owner's own browser when the account does not restrict
// it, and never to a restricted one or a friend's.
TEST_F(RecordedDeskTest, OnlyTheOwnersUnrestrictedBrowserGetsThisPcsClipboard) {
  struct Case {
    const char* what;
    bool restricted, friendSession, shared;
  } cases[] = {
      {"the owner's browser", false, false, true},
      {"a restricted browser", true, false, false},
      {"a friend", false, true, false},
      {"a restricted friend", true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebRemote::SharesClipboard(c.restricted, c.friendSession), c.shared) << c.what;
    cloud_->check.grant = c.restricted;
    Browser b;
    auto s = Connect(b, OfferOf(b, c.what));
    ASSERT_TRUE(s) << c.what;
    s->friendSession = c.friendSession;
    // This PC's clipboard, counting each look at it; the session's own wiring decides whether
    // its watcher starts.
    auto looks = std::make_shared<std::atomic<int>>(0);
    s->makeExtras = [looks, weak = std::weak_ptr<WebRemote::Session>(s), pipe = s->ControlPipe()](WebRemote::Session&) {
      ClipboardShare::Desktop clip;
      clip.sequence = [looks] {
        ++*looks;
        return uint32_t{1};  // no copy made here meanwhile
      };
      clip.readText = [looks] {
        ++*looks;
        return std::optional<std::string>("this PC's copy");
      };
      clip.readFiles = [looks] {
        ++*looks;
        return std::optional<std::vector<std::string>>();
      };
      return std::make_shared<WebExtras>(
          "browser",
          [weak](const Json& j) {
            auto session = weak.lock();
            return session && session->Queue(j);
          },
          [pipe](const uint8_t* data, size_t length) { return pipe->Send(data, length); }, clip);
    };
    b.Send(Json{{"type", "hello"}, {"mode", WebRemote::DesktopMode}});
    ASSERT_TRUE(WaitUntil([&] { return s->Extras() != nullptr; }, 10000)) << c.what;
    EXPECT_EQ(s->Extras()->Clipboard().WatcherOff, !c.shared) << c.what;
    EXPECT_EQ(s->SharesClipboard(), c.shared) << c.what;
    b.Send(Json{{"type", ExtrasWire::ClipboardRequestKind}});
    Barrier(b);
    EXPECT_EQ(b.Count(ExtrasWire::ClipboardKind), c.shared ? 1u : 0u) << c.what;
    // A session that does not share the clipboard never looks at it: its watcher never starts
    // (the start reads the clipboard's number at once) and a request reads nothing.
    if (c.shared) {
      EXPECT_GE(looks->load(), 2) << c.what;
    } else {
      EXPECT_EQ(looks->load(), 0) << c.what;
    }
    s->Hangup(WebRemote::EndedByHost, true);
    ASSERT_TRUE(web_->WaitCleanup(Tests::Scaled(5000)));
  }
}

TEST_F(RecordedDeskTest, APointerShapeGoesOutBeforeThePositionThatGoesWithIt) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  const std::vector<uint32_t> arrow{0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000};
  encoder_->PointerShape(250, 100, arrow, 2, 2);
  encoder_->PointerShape(250, 100, {}, 0, 0);     // the same place, no new shape: nothing
  encoder_->PointerShape(250, 100, arrow, 2, 2);  // a new shape at the same place: both again
  Barrier(b);
  std::vector<std::string> kinds;
  {
    std::lock_guard lock(b.mu);
    for (const auto& kind : b.order)
      if (kind == DeskWire::CursorShapeType || kind == DeskWire::CursorType) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"cursor-shape", "cursor", "cursor-shape", "cursor"}));
  const Json shape = b.Last(DeskWire::CursorShapeType);
  EXPECT_EQ(shape.value("image", "").rfind("iVBORw0KGgo", 0), 0u) << "a PNG file";
  EXPECT_EQ(shape["hotX"], 1);
  EXPECT_EQ(shape["hotY"], 2);
  EXPECT_EQ(b.Last(DeskWire::CursorType), (Json{{"type", "cursor"}, {"x", 0.25}, {"y", 0.2}, {"visible", true}}));
}

TEST_F(RecordedDeskTest, TheStreamEpochWrapsAndTurnsOnTheSendThread) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  ASSERT_TRUE(desk);
  EXPECT_EQ(b.Last("hello")["gen"], 1);
  // The epoch turns as the send thread reaches the stamped message, before it goes out.
  ASSERT_TRUE(b.heard.WaitUntil([&] { return desk->PacingPart().Epoch() == 1; }));
  // 254 more stamps bring the counter to 255; the queue takes them in batches.
  for (int stamped = 0; stamped < 254;) {
    for (int i = 0; i < 40 && stamped < 254; ++i, ++stamped) desk->PacingPart().StampEpoch(Json{{"type", "resize"}});
    Barrier(b);
  }
  EXPECT_EQ(desk->PacingPart().Epoch(), 255);
  EXPECT_EQ(b.Last("resize")["gen"], 255);
  desk->PacingPart().StampEpoch(Json{{"type", "resize"}});
  Barrier(b);
  EXPECT_EQ(b.Last("resize")["gen"], 0);
  EXPECT_EQ(desk->PacingPart().Epoch(), 0);
}

TEST_F(RecordedDeskTest, CodecStartsRunUnderTheMarkerAndAFailedOneRests) {
  encoder_->canHevc = true;
  encoder_->failing = {CodecGuard::Hevc};
  encoder_->marker = guardFolder_ / CodecGuard::MarkerFile;
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}, {"screen", {{"hevc", {{"width", 2560}, {"height", 1440}}}}}});
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "monitor"}, {"index", -1}});  // every monitor: HEVC first, which fails
  b.Send(Json{{"type", "monitor"}, {"index", 0}});
  b.Send(Json{{"type", "monitor"}, {"index", -1}});  // HEVC rests now
  Barrier(b);
  std::vector<int32_t> codecs;
  for (const auto& start : encoder_->Starts()) codecs.push_back(start.codec);
  EXPECT_EQ(codecs, (std::vector<int32_t>{0, 1, 0, 0, 0}));
  {
    std::lock_guard lock(encoder_->mu);
    EXPECT_EQ(encoder_->markerSeen, (std::vector<bool>{false, true, false, false, false}));
  }
  EXPECT_FALSE(std::filesystem::exists(encoder_->marker)) << "a start that returned leaves no marker";
  EXPECT_TRUE(guard_->Resting(CodecGuard::Hevc));
  EXPECT_TRUE(guard_->Bad().empty());
  EXPECT_EQ(b.Last("hello")["codec"], "h264");
  // A codec that a crashed run left marked is never tried.
  std::filesystem::create_directories(guardFolder_);
  std::ofstream(guardFolder_ / CodecGuard::MarkerFile) << "1";
  CodecGuard next(guardFolder_);
  EXPECT_EQ(next.Bad(), (std::set<int32_t>{1}));
}

TEST_F(RecordedDeskTest, LossReportsCountOnlyInGameMode) {
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  b.Send(Json{{"type", "loss"}, {"n", 100}, {"k", 13}, {"f", 0}});
  Barrier(b);
  EXPECT_EQ(desk->LossPart().Parity(), 25);
  desk->gameMode = true;
  b.Send(Json{{"type", "loss"}, {"n", 100}, {"k", 13}, {"f", "many"}});  // a field of the wrong kind counts 0
  Barrier(b);
  EXPECT_EQ(desk->LossPart().Parity(), 80);
  EXPECT_TRUE(encoder_->Calls().empty());
  b.Send(Json{{"type", "ping"}, {"n", 99}, {"loss", {{"n", 0}, {"k", 0}, {"f", 1}}}});
  Barrier(b);
  EXPECT_EQ(encoder_->Calls(), (std::vector<std::string>{"kbps 9000"}));
  EXPECT_EQ(desk->PacingPart().Kbps(), 9000);
  // The cut holds the pacing for 6 s, then the rate climbs again.
  encoder_->monitor0 = encoder_->captured;
  Tick();
  Tick();
  EXPECT_EQ(encoder_->Calls().size(), 1u);
  Tick();
  EXPECT_EQ(encoder_->Calls().back(), "kbps 11250");
  Tick();
  EXPECT_EQ(encoder_->Calls().back(), "kbps 12000");
}

TEST_F(RecordedDeskTest, AHiddenDesktopIsToldWithItsReasonAndARelayedOneIsNotSwitched) {
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  b.Send(Json{{"type", "relay"}, {"forced", true}});
  Barrier(b);
  ASSERT_EQ(encoder_->Starts().size(), 2u);
  encoder_->drawing = false;
  Tick();
  Barrier(b);
  const Json hidden = b.Last(DeskWire::DesktopType);
  EXPECT_EQ(hidden.value("shown", true), false);
  EXPECT_FALSE(hidden.value("reason", "").empty());
  Tick();  // told once per change
  encoder_->drawing = true;
  Tick();
  Barrier(b);
  const auto notices = All(b, DeskWire::DesktopType);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (Json{{"type", "desktop"}, {"shown", true}, {"reason", ""}}));
  EXPECT_EQ(encoder_->Starts().size(), 2u);
  EXPECT_FALSE(DeskOf(s)->SecurePart().Wanted());
}

TEST_F(RecordedDeskTest, TheSecureDesktopIsStreamedFromTheServiceAndLeftWhenTheDesktopIsBack) {
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  injector_->inputDesktop = false;  // drawn, but locked: the secure desktop shows
  // A tick that meets the stream's first start still under way is skipped: tick until one asks
  // for the secure frames, and no more.
  ASSERT_TRUE(WaitUntil([&] {
    if (!desk->SecurePart().Wanted()) Tick();
    return desk->SecurePart().Wanted();
  })) << "no tick of a locked desktop asked for the secure frames";
  // Once the secure frames are on, the feed's pictures reach the encoder every 50 ms.
  ASSERT_TRUE(encoder_->called.WaitUntil([&] { return encoder_->Starts().size() == 2 && desk->SecureFrames(); }, 20000))
      << "streams started: " << Described(encoder_->Starts()) << "; secure frames "
      << (desk->SecureFrames() ? "on" : "off") << "; encoder calls: " << testing::PrintToString(encoder_->Calls());
  const auto secure = encoder_->Starts()[1];
  EXPECT_EQ(secure.flags & ScreenEncoder::FlagPushed, ScreenEncoder::FlagPushed);
  EXPECT_EQ(secure.size, (Video::Size{1024, 768}));
  EXPECT_LE(secure.fps, SecureDesk::Fps);
  ASSERT_TRUE(encoder_->called.WaitUntil([&] { return encoder_->pushes.load() >= 1; }, 20000));
  // The feed pushes as soon as it runs, before the stream's start has told the browser: the
  // new stream's hello comes after, on the tick's thread, so a ping's answer does not order it.
  EXPECT_TRUE(b.heard.WaitUntil([&] { return b.Last(DeskWire::ReadyType).value("secure", false); }, 20000))
      << "the secure stream's hello never said so: " << b.Last(DeskWire::ReadyType).dump();
  Barrier(b);
  EXPECT_EQ(b.Last("cursor"), (Json{{"type", "cursor"}, {"x", 0.5}, {"y", 0.5}, {"visible", false}}));
  // Still locked: nothing changes, and input goes to the service.
  Tick();
  EXPECT_EQ(encoder_->Starts().size(), 2u);
  const size_t injected = injector_->Calls().size();
  b.Send(Json{{"type", "key"}, {"key", "ShiftLeft"}, {"down", true}});
  b.Send(Json{{"type", "key"}, {"key", "ArrowLeft"}, {"down", true}});
  b.Send(Json{{"type", "pointer"}, {"kind", "down"}, {"button", "right"}, {"x", 0.5}, {"y", 0.25}});
  b.Send(Json{{"type", "wheel"}, {"notches", 3}});
  Barrier(b);
  std::shared_ptr<RecordingRoute> route;
  {
    std::lock_guard lock(service_->mu);
    route = service_->feeds.at(0)->route;
  }
  EXPECT_EQ(route->Calls(), (std::vector<std::string>{"key 160 down", "key 37 ext down", "to 0.50,0.25",
                                                      "button 2 down", "wheel 3"}));
  EXPECT_EQ(injector_->Calls().size(), injected);
  injector_->inputDesktop = true;
  Tick();
  // A new stream leaves the secure frames before its encoder starts.
  ASSERT_TRUE(encoder_->called.WaitUntil([&] { return encoder_->Starts().size() == 3 && !desk->SecureFrames(); }));
  EXPECT_EQ(encoder_->Starts()[2].flags & ScreenEncoder::FlagPushed, 0u);
  {
    std::lock_guard lock(service_->mu);
    ASSERT_EQ(service_->feeds.size(), 1u);
    EXPECT_EQ(service_->feeds[0]->disposed.load(), 1);
  }
  // Back on the desktop, input is local again.
  b.Send(Json{{"type", "key"}, {"key", "ShiftLeft"}, {"down", false}});
  Barrier(b);
  EXPECT_EQ(injector_->Calls().back(), "key 160 up");
  EXPECT_EQ(route->Calls().size(), 5u);
}

TEST_F(RecordedDeskTest, ADisconnectedSessionMovesToTheConsoleOncePerOutage) {
  service_->disconnected = true;
  service_->framesFlow = false;
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  encoder_->drawing = false;
  // A tick that meets the stream's first start still under way is skipped: tick until one
  // tries the move, and no more.
  ASSERT_TRUE(WaitUntil([&] {
    if (!desk->SecurePart().ConsoleMoveTried()) Tick();
    return desk->SecurePart().ConsoleMoveTried();
  })) << "no tick of a desktop that is not drawn tried the console move";
  // The move done, the stream starts again on the console.
  ASSERT_TRUE(encoder_->called.WaitUntil([&] { return encoder_->Starts().size() == 2; }))
      << "the stream did not start again after the move: " << encoder_->Starts().size() << " starts, "
      << service_->moves.load() << " moves, " << service_->taken.load() << " taken";
  EXPECT_EQ(service_->moves.load(), 1);
  EXPECT_EQ(service_->taken.load(), 1);
  Barrier(b);
  EXPECT_FALSE(b.Last("notice").value("text", "").empty());
  Tick();
  Tick();
  EXPECT_EQ(service_->moves.load(), 1);
  // Drawn again: the next outage may move again (a tick that meets a restart is skipped).
  encoder_->drawing = true;
  ASSERT_TRUE(WaitUntil([&] {
    Tick();
    return !desk->SecurePart().ConsoleMoveTried();
  })) << "the desktop drawn again did not end the outage";
  EXPECT_EQ(service_->released.load(), 0);
}

TEST_F(RecordedDeskTest, AConsoleTakenAfterTheSessionEndedIsGivenBack) {
  service_->disconnected = true;
  std::promise<void> gate;
  service_->moveGate = gate.get_future().share();
  Browser b;
  auto s = ServiceReady(b);
  ASSERT_TRUE(s);
  auto desk = DeskOf(s);
  encoder_->drawing = false;
  // A tick that meets a busy stream is skipped: tick until one tries the move, and no more (a
  // further tick would restart the stream for the secure frames).
  ASSERT_TRUE(WaitUntil([&] {
    if (!desk->SecurePart().ConsoleMoveTried()) Tick();
    return desk->SecurePart().ConsoleMoveTried();
  }));
  ASSERT_TRUE(service_->called.WaitUntil([&] { return service_->moves.load() == 1; }));
  s->Hangup(WebRemote::EndedByHost, true);
  gate.set_value();
  ASSERT_TRUE(service_->called.WaitUntil([&] { return service_->released.load() == 1; }));
  EXPECT_EQ(service_->taken.load(), 1);
  EXPECT_EQ(encoder_->Starts().size(), 1u);
}

// A game launched from the browser: its window is followed and pointer positions land on it.
// A support session that shares one window: the helper's presses land only on that window and
// its keys and text go only while that window has the focus; letting go always passes.
TEST_F(RecordedDeskTest, ASupportSessionsPressesAndKeysStayOnTheSharedWindow) {
  class Windows final : public Game::WindowDesk {
   public:
    std::atomic<Handle> at{42}, front{42};
    std::optional<std::pair<int32_t, int32_t>> Cursor() override { return std::nullopt; }
    Handle TopLevelAt(int32_t, int32_t) override { return at; }
    Handle TopLevelOf(Handle w) override { return w; }
    Handle Foreground() override { return front; }
    bool OwnWindow(Handle) override { return false; }
  };
  auto windows = std::make_shared<Windows>();
  DeskNeighbours n{encoder_, injector_, [] { return std::string("Test PC"); }, guard_, service_};
  n.windowDesk = windows;
  Desk(n);
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  s->supportHooks.input = [] { return true; };
  s->support = true;
  DeskOf(s)->SetScope("win:42");
  ASSERT_TRUE(WaitUntil(
      [&] {
        clock_->Advance(BrowserDesk::WindowCheckMs);
        for (const auto& m : All(b, "target-status"))
          if (m.value("pending", true) == false) return true;
        return false;
      },
      10000));
  auto count = [&](const std::string& prefix) {
    int found = 0;
    for (const auto& c : injector_->Calls()) found += c.rfind(prefix, 0) == 0;
    return found;
  };
  // The helper's own words.
  auto press = [&](const char* kind) {
    b.Send(Json{{"type", "pointer"}, {"kind", kind}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}});
  };
  auto key = [&](bool down) { b.Send(Json{{"type", "key"}, {"code", 65}, {"down", down}}); };
  struct Case {
    const char* what;
    uint64_t at, front;
    int downs, ups, keyDowns, keyUps, typed;
  } cases[] = {
      {"on the shared window with the focus", 42, 42, 1, 1, 1, 1, 1},
      {"another window over it", 7, 42, 0, 1, 1, 1, 1},
      {"another window has the focus", 42, 7, 1, 1, 0, 1, 0},
      {"no window has the focus", 42, 0, 1, 1, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    windows->at = c.at;
    windows->front = c.front;
    injector_->Clear();
    press("down");
    press("up");
    key(true);
    key(false);
    b.Send(Json{{"type", "typetext"}, {"text", "x"}});
    Barrier(b);
    EXPECT_EQ(count("mouse down"), c.downs);
    EXPECT_EQ(count("mouse up"), c.ups);
    EXPECT_EQ(count("key 65 down"), c.keyDowns);
    EXPECT_EQ(count("key 65 up"), c.keyUps);
    EXPECT_EQ(count("type x"), c.typed);
  }
  // The window's follower (a timer of the test's clock) stops here, before the clock goes.
  DeskOf(s)->SetScope(Game::CaptureTarget::Screen);
}

TEST_F(RecordedDeskTest, ALaunchedGamesWindowTakesThePointer) {
  Base::Prefs::SetBool(Game::BrowserGames::Setting, true);
  class OneGame final : public Game::GameHost {
   public:
    std::vector<Game::GameEntry> All() override { return {{"g1", "Alpha", "/games/alpha"}}; }
    std::optional<Game::GameEntry> Find(const std::string& id) override {
      return id == "g1" ? std::optional(All()[0]) : std::nullopt;
    }
    Json ListMessage() override { return {{"type", "games"}, {"games", Json::array({{{"id", "g1"}}})}}; }
    bool Launch(const Game::GameEntry&) override { return true; }
    bool IsRunning(const std::string&) override { return true; }
    std::set<std::string> RunningImagePaths() override { return {"/games/alpha/bin/alpha"}; }
  };
  class GameWindow final : public Game::GameFollower, public Game::FollowedWindow {
   public:
    void SetMode(bool) override {}
    void Wake() override {}
    FollowedWindow* Window() override { return this; }
    bool HasWindow() override { return true; }
    Game::Rect View() override { return {100, 50, 801, 601}; }
    std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) override {
      return {std::clamp(x, 300, 399), std::clamp(y, 200, 299)};
    }
  };
  DeskNeighbours n{encoder_, injector_, [] { return std::string("Test PC"); }, guard_, service_};
  n.games = std::make_shared<OneGame>();
  n.followGame = [](const Game::GameEntry&, DeskNeighbours::WithStreamFn, std::function<void(const Json&)>) {
    return std::make_shared<GameWindow>();
  };
  Desk(n);
  Browser b;
  auto s = Ready(b, Json{{"width", 800}, {"height", 600}});
  ASSERT_TRUE(s);
  EXPECT_EQ(b.Last("hello")["games"], true);
  b.Send(Json{{"type", "games"}});
  b.Send(Json{{"type", "game-launch"}, {"id", "g1"}});
  ASSERT_TRUE(b.heard.WaitUntil([&] { return b.Count("game-launched") == 1; }, 10000));
  EXPECT_EQ(b.Last("games")["games"][0]["running"], true);
  EXPECT_EQ(b.Last("game-launched")["ok"], true);
  b.Send(Json{{"type", "pointer"}, {"kind", "move"}, {"x", 0.3}, {"y", 0.3}});
  Barrier(b);
  const auto calls = injector_->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "mouse move left 340,230");
}

}  // namespace
}  // namespace Pylonar::Web
