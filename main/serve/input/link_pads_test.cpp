/*
 * Drives the relay over a real in-process link pair: the test plays the device on the client end
 * while Serve runs on the server end with fake input and pads. The fakes write down what the
 * relay's threads do, and the tests compare that record and the messages coming back. Since those
 * threads are detached, each fixture closes its link and waits for the running count to reach zero
 * before it goes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/input/link_pads.h"
#include "main/link/test_util.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace PL = Link::PylonarLink;
using Json = nlohmann::json;

// Turns each relayed call into a line of text. The mutex is needed because the relay's threads
// write and read here while the test thread looks at the lines.
class FakeLocal final : public LocalInput {
 public:
  void Chord(int, bool, bool, bool, bool) override {}
  void SendKey(int vk, bool down) override { Add("key " + std::to_string(vk) + (down ? " down" : " up")); }
  void Type(const std::string&) override {}
  void Open(const std::string&) override {}
  void Mouse(const std::string&, const std::string&, int, int, int) override {}
  void MouseRaw(int dx, int dy) override { Add("raw " + std::to_string(dx) + "," + std::to_string(dy)); }
  void Button(const std::string& b, bool down) override { Add("button " + b + (down ? " down" : " up")); }
  void Wheel(int n, bool h) override { Add("wheel " + std::to_string(n) + (h ? " h" : "")); }
  void LockWorkStation() override {}
  // Hands out one queued title per poll; once the queue is empty the relay gets empty names, which
  // it ignores.
  std::string ForegroundName() override {
    std::lock_guard hold(mu);
    if (titles.empty()) return {};
    auto t = titles.front();
    titles.pop_front();
    return t;
  }
  void Add(std::string s) {
    {
      std::lock_guard hold(mu);
      lines.push_back(std::move(s));
    }
    added.Add();
  }
  std::vector<std::string> Lines() {
    std::lock_guard hold(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
  Tests::EventCount added;  // raised after each line
  std::deque<std::string> titles;
};

struct Pads final : PadSink {
  std::atomic<int> applied{0};
  void Apply(const Json&) override { ++applied; }
};

struct Fixture {
  std::shared_ptr<FakeLocal> local = std::make_shared<FakeLocal>();
  std::shared_ptr<Pads> pads = std::make_shared<Pads>();
  std::atomic<int> made{0};
  std::optional<std::string> problem;
  Tests::Link::LinkedPair link = Tests::Link::Handshake();
  // These functions capture the fixture and are copied into the relay's state, so no relay thread
  // may outlive the fixture.
  LinkPads::Neighbours parts{.input = local,
                             .padProblem = [this] { return problem; },
                             .makePads = [this](auto) {
                               ++made;
                               return pads;
                             },
                             .snap = [](int x, int y) { return std::make_pair(x - x % 100, y - y % 100); }};
  // Closing the client end makes the relay's receive fail, which ends its loops. The wait must
  // finish before the members are destroyed, and it leaves time for a title loop that is asleep
  // between polls.
  ~Fixture() {
    link.Client->Dispose();
    Tests::WaitUntil([] { return LinkPads::Running() == 0; }, 10000);
  }
  Json Answer(const Json& request) {
    EXPECT_TRUE(LinkPads::Serve(parts, link.Server, request));
    return PL::ReceiveJson(*link.Client).value_or(Json());
  }
};

TEST(LinkPads, TheSwitchesDecideWhatIsServed) {
  // The first case shows that the input setting stops pads and input but not cursor queries. In
  // the second, pads are on although the request names only input. In the third, a bus problem
  // stops the pads alone, as input was not asked for. In the last, the relay setting stops
  // everything, titles included.
  struct Case {
    bool relay, input;
    std::optional<std::string> problem;
    Json request;
    bool pads, cursor, inputAllowed;
  } cases[] = {
      {true, false, std::nullopt, {{"input", true}, {"cursor", true}}, false, true, false},
      {true, true, std::nullopt, {{"input", true}}, true, false, true},
      {true, true, std::string("no bus"), {{"input", false}, {"cursor", true}}, false, true, false},
      {false, true, std::nullopt, {{"input", true}, {"cursor", true}, {"titles", true}}, false, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    Base::Prefs::SetBool(LinkPads::RelaySetting, c.relay);
    Base::Prefs::SetBool(LinkPads::InputSetting, c.input);
    f.problem = c.problem;
    const Json a = f.Answer(c.request);
    EXPECT_EQ(a.value("type", ""), LinkPads::AnswerType);
    // The fallback is the opposite of the expected value, so an answer that lacks the field fails
    // too.
    EXPECT_EQ(a.value("pads", !c.pads), c.pads);
    EXPECT_EQ(a.value("cursor", !c.cursor), c.cursor);
    EXPECT_EQ(a.value("input", !c.inputAllowed), c.inputAllowed);
    if (!c.pads && !c.cursor && !c.inputAllowed) {
      // Nothing allowed: the channel is closed right after the answer.
      EXPECT_THROW(PL::ReceiveJson(*f.link.Client), std::exception);
    }
  }
}

TEST(LinkPads, CursorQueriesAndPadsAreServedAndTheDropReleasesWhatIsHeld) {
  Fixture f;
  Base::Prefs::SetBool(LinkPads::InputSetting, true);
  f.Answer({{"input", true}, {"cursor", true}});
  auto& c = *f.link.Client;
  PL::SendJson(c, {{"type", "cursor"}, {"id", 4}, {"x", 1234}, {"y", 567}});
  const auto snapped = PL::ReceiveJson(c).value_or(Json());
  EXPECT_EQ(snapped, (Json{{"type", "cursor"}, {"id", 4}, {"x", 1200}, {"y", 500}}));
  PL::SendJson(c, {{"type", "pad"}, {"pad", 2}, {"buttons", 1}});
  PL::SendJson(c, {{"type", "pad"}, {"pad", 2}, {"buttons", 0}});
  PL::SendJson(c, {{"type", "key"}, {"vk", 65}, {"down", true}});
  // Code 0 is dropped by the relay, so it leaves no line and nothing to release; the unknown
  // button word after it becomes left.
  PL::SendJson(c, {{"type", "key"}, {"vk", 0}, {"down", true}});
  PL::SendJson(c, {{"type", "button"}, {"button", "thumb"}, {"down", true}});
  PL::SendJson(c, {{"type", "wheel"}, {"notches", -2}});
  PL::SendJson(c, {{"type", "move"}, {"dx", 5}, {"dy", -6}});
  PL::SendJson(c, {{"type", "unknown"}});
  // Key, button, wheel and move make four lines. The link is dropped only after they arrived, so
  // the last two lines can come only from the release.
  ASSERT_TRUE(f.local->added.WaitUntil([&] { return f.local->Lines().size() >= 4; }));
  f.link.Client->Dispose();
  ASSERT_TRUE(Tests::WaitUntil([] { return LinkPads::Running() == 0; }));
  EXPECT_EQ(f.made, 1);
  EXPECT_EQ(f.pads->applied, 2);
  EXPECT_EQ(f.local->Lines(), (std::vector<std::string>{"key 65 down", "button left down", "wheel -2", "raw 5,-6",
                                                       "key 65 up", "button left up"}));
}

TEST(LinkPads, AProgramIsReportedAfterTwoPollsOnce) {
  Tests::ScopedFakeClock clock;  // outlives the watch, which sleeps on it
  Fixture f;
  // Titles alone do not keep a relay open; with this setting on, the input permission does.
  Base::Prefs::SetBool(LinkPads::InputSetting, true);
  f.local->titles = {"editor", "game", "game", "game", "game", "other", "game", "game", "last", "last"};
  f.Answer({{"input", true}, {"titles", true}});
  // The first report comes at the third title, the second game in a row; the next comes at the
  // second last.
  const auto first = PL::ReceiveJson(*f.link.Client).value_or(Json());
  const auto second = PL::ReceiveJson(*f.link.Client).value_or(Json());
  EXPECT_EQ(first, (Json{{"type", "foreground"}, {"name", "game"}}));
  // "game" again after "other" was only seen once is not a new report.
  EXPECT_EQ(second, (Json{{"type", "foreground"}, {"name", "last"}}));
}

}  // namespace
}  // namespace Pylonar::Companion
