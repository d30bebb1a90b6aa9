// What a friend's browser may make this PC do, as tables: allowed keys only (and their ups
// only after their downs), the host's hold, throttled refreshes, the hello sized from the
// monitor, key asks, and everything else dropped.
#include "main/webremote/video/friend_filter.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

// Records what the filter answers and asks, in order, so a test can check the callbacks as well as
// the returned messages. GoogleTest makes a new fixture for each test, so pressed keys, the hello
// flag and the ask times start fresh.
class FriendFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setting lives outside the fixture, and the last test stores its own keys. Emptying it
    // brings back the default set, which the tests count on for Space being allowed and Digit5
    // not.
    Base::Prefs::SetString(FriendKeys::Setting, "");
    filter_.reply = [this](const Json& m) { replies_.push_back(m); };
    filter_.askHost = [this](const std::string& key) { asked_.push_back(key); };
  }
  FriendFilter filter_;
  std::vector<Json> replies_;
  std::vector<std::string> asked_;
};

TEST_F(FriendFilterTest, MessagesBecomeSafeControlMessagesOrNothing) {
  // Everything is permitted in this state, and each variant below changes one field, so a row that
  // comes out empty under a variant has a single cause.
  FriendFilter::Now now;
  now.gameWindowFront = true;
  now.pointerAllowed = true;
  FriendFilter::Now paused = now;
  paused.videoPaused = true;
  FriendFilter::Now behind = now;
  behind.gameWindowFront = false;
  FriendFilter::Now held = now;
  held.held = true;
  FriendFilter::Now noPointer = now;
  noPointer.pointerAllowed = false;
  const Json pointer{{"type", "pointer"}, {"kind", "down"}, {"x", 0.5}, {"y", 0.5}};
  struct Case {
    const char* what;
    // The rows run in order through one filter, so their order matters: the up without a press
    // must come before the row that presses Space, and the row named "its up" passes only because
    // that press was forwarded just before it.
    Json in;
    FriendFilter::Now now;
    // Compared as whole JSON values, so a member the filter should have left behind, such as
    // "extra" or "report", fails the row just as a missing one does.
    std::vector<Json> out;
  } cases[] = {
      {"not a friend key", {{"type", "key"}, {"key", "Digit5"}, {"down", true}}, now, {}},
      {"a guarded key", {{"type", "key"}, {"key", "AltLeft"}, {"down", true}}, now, {}},
      {"an up never pressed", {{"type", "key"}, {"key", "Space"}, {"down", false}}, now, {}},
      {"allowed but paused", {{"type", "key"}, {"key", "Space"}, {"down", true}}, paused, {}},
      {"allowed, game behind", {{"type", "key"}, {"key", "Space"}, {"down", true}}, behind, {}},
      {"allowed", {{"type", "key"}, {"key", "Space"}, {"down", true}, {"extra", 1}}, now,
       {{{"type", "key"}, {"key", "Space"}, {"down", true}}}},
      {"its up", {{"type", "key"}, {"key", "Space"}, {"down", false}}, now,
       {{{"type", "key"}, {"key", "Space"}, {"down", false}}}},
      {"pointer", pointer, now, {pointer}},
      {"pointer held", pointer, held, {}},
      {"wheel held", {{"type", "wheel"}, {"notches", 3}}, held, {}},
      {"pointer not allowed", pointer, noPointer, {}},
      {"wheel not allowed", {{"type", "wheel"}, {"notches", 3}}, noPointer, {}},
      {"nothing known of the session", pointer, FriendFilter::Now{}, {}},
      {"a key, nothing known", {{"type", "key"}, {"key", "KeyW"}, {"down", true}}, FriendFilter::Now{}, {}},
      {"key code", {{"type", "key-code"}, {"code", 0x41}, {"down", true}}, now, {}},
      {"text", {{"type", "text"}, {"text", "rm -rf"}}, now, {}},
      {"chord", {{"type", "special"}, {"name", "alt-f4"}}, now, {}},
      {"monitor", {{"type", "monitor"}, {"index", 1}}, now, {}},
      {"clipboard", {{"type", "clipboard"}, {"value", "x"}}, now, {}},
      {"ping", {{"type", "ping"}, {"n", 4}, {"report", {{"loss", 1}}}}, now, {{{"type", "ping"}, {"n", 4}}}},
      {"ack", {{"type", "ack"}, {"frame", 0}, {"extra", 1}}, now, {{{"type", "ack"}, {"frame", 0}}}},
      {"ack of no frame", {{"type", "ack"}, {"frame", -1}}, now, {}},
      {"ack of a fraction", {{"type", "ack"}, {"frame", 1.5}}, now, {}},
      {"ack without a number", {{"type", "ack"}, {"frame", "7"}}, now, {}},
      {"loss", {{"type", "loss"}, {"n", 100}, {"k", 13}, {"f", 0}, {"x", 1}}, now,
       {{{"type", "loss"}, {"n", 100}, {"k", 13}, {"f", 0}}}},
      {"loss with a word", {{"type", "loss"}, {"n", 100}, {"k", "all"}}, now, {{{"type", "loss"}, {"n", 100}}}},
      {"not an object", Json::array({1, 2}), now, {}},
  };
  // The row's name is printed on failure, as the loop gives every row the same source line.
  for (const auto& c : cases) EXPECT_EQ(filter_.Filter(c.in, c.now), c.out) << c.what;
}

TEST_F(FriendFilterTest, RefreshesAreThrottledAndOnlyTheFirstHelloCounts) {
  FriendFilter::Now now;
  // The first refresh passes at any ordinary tick, because the stored time starts far in the past.
  now.tick = 10'000;
  EXPECT_EQ(filter_.Filter(Json{{"type", "refresh"}}, now).size(), 1u);
  // At 11,499 the wait is one millisecond short. The dropped refresh leaves the stored time at
  // 10,000, so the next one passes at exactly 11,500.
  now.tick += 1499;
  EXPECT_TRUE(filter_.Filter(Json{{"type", "refresh"}}, now).empty());
  now.tick += 1;
  EXPECT_EQ(filter_.Filter(Json{{"type", "refresh"}}, now).size(), 1u);

  // The hello asks for game mode first; of the browser's own it keeps its screen's rate and
  // whether it answers reference frames.
  now.monitor = {3840, 2160};
  // The browser's own mode, width and codecs are there to be ignored; the rate and the reference
  // frame answer are the two members that should survive.
  const auto hello =
      filter_.Filter(Json{{"type", "hello"}, {"mode", "ssh"}, {"width", 9000}, {"hz", 144}, {"ltr", true}, {"codecs", {"av1"}}}, now);
  ASSERT_EQ(hello.size(), 2u);
  EXPECT_EQ(hello[0], (Json{{"type", "game-mode"}, {"on", true}}));
  EXPECT_EQ(hello[1]["mode"], "pc");
  // From the monitor, not the 9000 asked for: 3840 x 2160 is scaled by two thirds to 2560 x 1440.
  EXPECT_EQ(hello[1]["width"], 2560);
  EXPECT_EQ(hello[1]["height"], 1440);
  EXPECT_EQ(hello[1]["hz"], 144);
  EXPECT_EQ(hello[1]["ltr"], true);
  EXPECT_FALSE(hello[1].contains("codecs")) << "one encode for every friend: H.264 alone";
  // The hello flag belongs to the filter and is not reset, so a repeated hello cannot start the
  // stream's setup again.
  EXPECT_TRUE(filter_.Filter(Json{{"type", "hello"}}, now).empty());
  EXPECT_EQ(FriendFilter::HelloSize({1920, 1080}), (Video::Size{1920, 1080}));
  // The width is the tighter limit here: 2560 / 5120 is 0.5, which halves the height too, although
  // 1440 alone would have fitted.
  EXPECT_EQ(FriendFilter::HelloSize({5120, 1440}), (Video::Size{2560, 720}));
}

TEST_F(FriendFilterTest, KeyAsksAnswerAskTheHostOrRefuse) {
  FriendFilter::Now now;
  now.tick = 100'000;
  now.gameWindowFront = true;
  // An ask never becomes a control message, whatever its outcome, so the helper checks for an
  // empty result and the effects are read from replies_ and asked_.
  auto ask = [&](const std::string& key) { EXPECT_TRUE(filter_.Filter(Json{{"type", "key-ask"}, {"key", key}}, now).empty()); };
  // A key that is already allowed is answered with the whole list, and the host is not asked.
  ask("Space");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0]["type"], FriendFilter::FriendKeysType);
  const Json keys = replies_[0]["keys"];
  // The 26 letters take places 0 to 25, so Space is at 26 and eight named keys make up the 34.
  ASSERT_EQ(keys.size(), 34u);  // the letters, then the named keys, in the catalogue's order
  EXPECT_EQ(keys[0], "KeyA");
  EXPECT_EQ(keys[26], "Space");
  EXPECT_EQ(keys[33], "ShiftLeft");
  // Known, neither allowed nor guarded, so this goes to the host as a question and the friend gets
  // no reply.
  ask("Digit5");
  ask("Digit6");  // within 2 s of the last question
  // Exactly 2 s after the first question another key may be asked about. Digit6 then goes through,
  // which shows that its earlier dropped ask did not count as asked and that the repeated Digit5
  // did not restart the wait.
  now.tick += 2000;
  ask("Digit5");  // asked within the minute
  ask("Digit6");
  EXPECT_EQ(asked_, (std::vector<std::string>{"Digit5", "Digit6"}));
  // A guarded key is refused at once and the host is never asked about it.
  ask("AltLeft");
  // One character over the limit of 24, so the refusal carries an empty name.
  ask(std::string(25, 'x'));
  // One key list and two refusals; the four asks for digits added nothing.
  ASSERT_EQ(replies_.size(), 3u);
  EXPECT_EQ(replies_[1], (Json{{"type", FriendFilter::KeyRefusedType}, {"key", "AltLeft"}}));
  EXPECT_EQ(replies_[2], (Json{{"type", FriendFilter::KeyRefusedType}, {"key", ""}}));

  // The host allows the key: the next press goes through; guarded keys never do.
  EXPECT_TRUE(filter_.Filter(Json{{"type", "key"}, {"key", "Digit5"}, {"down", true}}, now).empty());
  // Replaces the whole set, so the default letters are no longer allowed after this. AltLeft is
  // left out when the set is stored, as the next check shows.
  FriendKeys::Set({"Digit5", "Space", "AltLeft"});
  EXPECT_EQ(Base::Prefs::GetString(FriendKeys::Setting, ""), "Digit5,Space");
  // The same filter accepts the key it has just dropped, since the setting is read again at each
  // press.
  EXPECT_EQ(filter_.Filter(Json{{"type", "key"}, {"key", "Digit5"}, {"down", true}}, now).size(), 1u);
  EXPECT_TRUE(filter_.Filter(Json{{"type", "key"}, {"key", "AltLeft"}, {"down", true}}, now).empty());
}

}  // namespace
}  // namespace Pylonar::Web
