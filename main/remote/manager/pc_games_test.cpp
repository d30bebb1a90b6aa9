// The games of a linked PC: the list order and search rule, and the loader against the link's
// real request server with this PC's real games library behind it (covers included); a
// scripted PC for the bad covers it never sends, time-outs and closing during a wait.
#include "main/remote/manager/pc_games.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/games/library_service.h"
#include "main/remote/manager/manager_test_link.h"
#include "main/link/messages.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace PL = Link::PylonarLink;

// Builds the nesting that ParseList walks: the array sits inside an object, and both are stored
// under the key "games".
Json ListOf(std::vector<Json> games) { return Json{{"type", "games"}, {"games", Json{{"games", games}}}}; }

TEST(PcGamesTest, TheLastPickComesFirstAndGamesWithoutAnIdAreDropped) {
  // Of five entries, the one with an empty id and the one with no id are dropped. The game b has
  // no name, so it shows as "?", and its cover version gives it the star.
  Json reply = ListOf({Json{{"id", "a"}, {"name", "Alpha"}}, Json{{"id", ""}, {"name", "No id"}}, Json{{"name", "Bare"}},
                       Json{{"id", "b"}, {"coverVersion", 3}}, Json{{"id", "c"}, {"name", "Gamma"}}});
  auto names = [](const std::vector<PcGames::Game>& g) {
    std::vector<std::string> out;
    for (const auto& x : g) out.push_back(x.Id + ":" + x.Name + (x.HasCover ? "*" : ""));
    return out;
  };
  EXPECT_EQ(names(PcGames::ParseList(reply, std::nullopt)), (std::vector<std::string>{"a:Alpha", "b:?*", "c:Gamma"}));
  EXPECT_EQ(names(PcGames::ParseList(reply, "c")), (std::vector<std::string>{"c:Gamma", "a:Alpha", "b:?*"}));
  // A picked game that has left the list must not disturb the order.
  EXPECT_EQ(names(PcGames::ParseList(reply, "gone")), (std::vector<std::string>{"a:Alpha", "b:?*", "c:Gamma"}));
  EXPECT_TRUE(PcGames::ParseList(Json{{"type", "games"}}, std::nullopt).empty());
  // Picks are shared by the whole process, so those of earlier tests are cleared first.
  PcGames::ForgetPicks();
  PcGames::RememberPick("pc-1", "b");
  PcGames::RememberPick("pc-1", "");  // the desktop changes nothing
  EXPECT_EQ(PcGames::LastPick("pc-1"), std::optional<std::string>("b"));
  EXPECT_FALSE(PcGames::LastPick("pc-2"));
}

TEST(PcGamesTest, SearchHidesGamesButNeverTheDesktop) {
  struct Case {
    std::string id, name, search;
    bool shown;
  };
  // The first case has the desktop's empty id, which no search text hides. The blanks-only search
  // shows everything, " valley " matches once trimmed, and the last case needs case folding beyond
  // ASCII.
  for (const Case& c : {Case{"", "Desktop", "zzz", true}, Case{"g", "Stardew Valley", "", true},
                        Case{"g", "Stardew Valley", "   ", true}, Case{"g", "Stardew Valley", " valley ", true},
                        Case{"g", "Stardew Valley", "VALLEY", true}, Case{"g", "Stardew Valley", "doom", false},
                        Case{"g", "Ärger", "ärg", true}})
    EXPECT_EQ(PcGames::Matches(c.id, c.name, c.search), c.shown) << c.name << " / '" << c.search << "'";
}

// The linked PC with its real games library: two added games, one with a stored cover.
class PcGamesOnTheLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adds the game handlers to the request table of pc, so it has to happen before a link is
    // opened. The game files go under HOME, which must be set.
    games = std::make_unique<Tests::SharedGames>(pc, fs::path(std::getenv("HOME")) / "games",
                                                 std::initializer_list<const char*>{"Nebula Run", "Quiet Farm"});
    peer.Id = "pc-1";
  }
  void TearDown() override { games.reset(); }
  // Each call makes a fresh link, as a loader and every SetCover use one of their own and close it
  // when done.
  PcGames::Opener Linked() {
    return [this](const Link::Peer&) { return pc.Open(); };
  }
  // Runs a loader to its end, recording what it reports.
  struct Seen {
    std::vector<PcGames::Game> games;
    std::vector<std::pair<std::string, size_t>> covers;
    std::vector<std::string> failures;
  };
  // Run works on the calling thread, so everything is recorded by the time it returns. Listed
  // fills the tiles as a picker would, which lets HasTile accept the covers that follow.
  Seen Load(PcGames::Opener opener, std::set<std::string> tiles = {}) {
    auto seen = std::make_shared<Seen>();
    PcGames::Events e;
    e.Listed = [seen, &tiles](const std::vector<PcGames::Game>& g) {
      seen->games = g;
      for (const auto& x : g) tiles.insert(x.Id);
    };
    e.HasTile = [&tiles](const std::string& id) { return tiles.count(id) > 0; };
    e.Cover = [seen](const std::string& id, const std::vector<uint8_t>& b) { seen->covers.emplace_back(id, b.size()); };
    e.Failed = [seen](const std::string& t) { seen->failures.push_back(t); };
    PcGames::Loader loader(std::move(opener), peer, e);
    loader.Run();
    return *seen;
  }
  std::unique_ptr<Tests::SharedGames> games;
  Tests::LinkedPc pc;
  Link::Peer peer;
};

TEST_F(PcGamesOnTheLinkTest, TheListAndTheCoversOfTheRealLibrary) {
  auto first = Load(Linked());
  ASSERT_EQ(first.games.size(), 2u) << (first.failures.empty() ? "" : first.failures[0]);
  // Found by name, because the order in which the library lists its games is not assumed.
  const std::string farm = first.games[0].Name == "Quiet Farm" ? first.games[0].Id : first.games[1].Id;
  EXPECT_TRUE(first.covers.empty());
  // A cover stored on the PC comes with the next list; the last pick comes first.
  ASSERT_TRUE(PcGames::SetCover(Linked(), peer, farm, std::vector<uint8_t>(5000, 7)));
  // Makes the farm come first in the next list whatever the library's own order.
  PcGames::RememberPick(peer.Id, farm);
  auto second = Load(Linked());
  ASSERT_EQ(second.games.size(), 2u);
  EXPECT_EQ(second.games[0].Id, farm);
  EXPECT_TRUE(second.games[0].HasCover);
  ASSERT_EQ(second.covers.size(), 1u);
  // The size survives unchanged because SharedGames replaces the shrinking step with one that
  // returns the same bytes.
  EXPECT_EQ(second.covers[0], std::make_pair(farm, size_t(5000)));
  // Removed on the PC: no cover any more.
  ASSERT_TRUE(PcGames::SetCover(Linked(), peer, farm, std::nullopt));
  EXPECT_TRUE(Load(Linked()).covers.empty());
  // A refusal from the PC comes back as false, not as an exception.
  EXPECT_FALSE(PcGames::SetCover(Linked(), peer, "no-such-game", std::vector<uint8_t>(10, 1)));
  PcGames::ForgetPicks();
}

TEST_F(PcGamesOnTheLinkTest, APcThatDoesNotShareItsGamesSaysSo) {
  // Switched off after SetUp has already added the handlers, so the refusal has to come from the
  // setting as it stands when the request is answered.
  Base::Prefs::SetBool(Link::PylonarLink::ShareGamesSetting, false);
  auto seen = Load(Linked());
  EXPECT_TRUE(seen.games.empty());
  ASSERT_EQ(seen.failures.size(), 1u);
  // Of the loader's fixed failure texts, only the one for a PC that does not share its games has
  // this word, so a general failure would not pass.
  EXPECT_NE(seen.failures[0].find("설정"), std::string::npos);
  // An opener that throws never yields a link; Run catches the exception and puts its text into
  // the failure report.
  auto gone = Load([](const Link::Peer&) -> PL::ChannelPtr { throw std::runtime_error("no route"); });
  ASSERT_EQ(gone.failures.size(), 1u);
  EXPECT_NE(gone.failures[0].find("no route"), std::string::npos);
}

// A scripted PC on the other end of a link: answers each request with the given messages.
struct ScriptedPc {
  std::vector<std::vector<Json>> answers;  // per request, in order
  // A request is stored before its answer is sent, so a loader that has received its last answer
  // has all its requests in here.
  std::vector<Json> requests;
  Tests::EventCount asked;  // raised after each request taken
  std::thread thread;
  Tests::LinkedPc pair;
  PL::ChannelPtr Open() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    // Both ends are given the same key, while the flag after it differs: false for the answering
    // end, true for the end the loader gets.
    std::array<uint8_t, 32> key{};
    auto host = std::make_shared<PL::Channel>(std::make_shared<Tests::SocketPipe>(fds[0], false), key, false, "V", "v");
    auto device = std::make_shared<PL::Channel>(std::make_shared<Tests::SocketPipe>(fds[1], false), key, true, "P", "p");
    // Kept so the destructor can close this end while the thread is waiting in a read.
    hostEnd = host;
    thread = std::thread([this, host] {
      try {
        for (size_t i = 0;; ++i) {
          auto r = PL::ReceiveJson(*host);
          // A message that yields no JSON is stored as null, so the count still matches the
          // messages taken.
          requests.push_back(r.value_or(Json()));
          asked.Add();
          // Requests beyond the script get no answer, so a script without answers plays a silent
          // PC.
          if (i < answers.size())
            for (const auto& a : answers[i]) PL::SendJson(*host, a);
        }
      } catch (const std::exception&) {
      }
    });
    return device;
  }
  ~ScriptedPc() {
    // Closed before the join: the thread leaves its loop through the exception a closed link
    // causes, and joining first would wait for it without end.
    if (hostEnd) hostEnd->Dispose();
    if (thread.joinable()) thread.join();
  }
  PL::ChannelPtr hostEnd;
};

TEST_F(PcGamesOnTheLinkTest, BadCoversAreSkippedAndTheFollowingOnesStillRead) {
  std::vector<Json> games;
  // Fourteen covers are more than the twelve of one request, so the loader has to ask twice.
  for (int i = 0; i < 14; ++i) games.push_back(Json{{"id", "g" + std::to_string(i)}, {"name", "G"}, {"coverVersion", 1}});
  const std::string good = Base::Sealing::Base64Encode(std::string(100, 'p'));
  auto cover = [](const std::string& id, const Json& data) { return Json{{"type", "game-cover"}, {"id", id}, {"data", data}}; };
  ScriptedPc script;
  // One inner list per request: the game list, the first group, the second group. In the first
  // group g0 is not base64, g1 is empty, "nobody" has no tile and g3 holds a number, which leaves
  // g4. The "end" message closes each group.
  script.answers = {{ListOf(games)},
                    {cover("g0", "not base64!"), cover("g1", ""), cover("nobody", good),
                     cover("g3", 5), cover("g4", good), Json{{"type", "end"}}},
                    {cover("g13", good), Json{{"type", "end"}}}};
  auto seen = Load([&](const Link::Peer&) { return script.Open(); });
  // That g13 arrives shows the bad covers did not shift the second group's answers out of step.
  EXPECT_EQ(seen.covers, (std::vector<std::pair<std::string, size_t>>{{"g4", 100}, {"g13", 100}}));
  EXPECT_TRUE(seen.failures.empty());
  ASSERT_EQ(script.requests.size(), 3u);
  // Index 0 is the list request, so the cover requests start at 1.
  EXPECT_EQ(script.requests[1]["ids"].size(), 12u);
  EXPECT_EQ(script.requests[2]["ids"], Json::array({"g12", "g13"}));
}

TEST_F(PcGamesOnTheLinkTest, ASilentPcEndsTheLoaderAfterTwentySecondsAndClosingEndsItAtOnce) {
  // In place before the loader starts, because ReadWithin takes its timer from the current clock.
  Tests::ScopedFakeClock clock;
  ScriptedPc silent;  // answers nothing
  auto seen = std::make_shared<std::vector<std::string>>();
  PcGames::Events e;
  e.Failed = [seen](const std::string& t) { seen->push_back(t); };
  PcGames::Loader loader([&](const Link::Peer&) { return silent.Open(); }, peer, e);
  // Run blocks in its read, so it gets a thread of its own while the test moves the clock.
  auto run = std::async(std::launch::async, [&] { loader.Run(); });
  ASSERT_TRUE(silent.asked.WaitUntil([&] { return silent.requests.size() == 1; }));
  // The loader is reading against its twenty seconds, and nothing else ends it.
  ASSERT_TRUE(clock->WaitForTimers([&] { return clock->TimerDueIn(PcGames::WaitMs); }));
  // A zero wait only asks whether Run has returned; it must still be reading.
  EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Fires the timer, which closes the link and makes the read fail, so Run reports one failure.
  clock->Advance(PcGames::WaitMs);
  run.get();
  ASSERT_EQ(seen->size(), 1u);

  ScriptedPc silent2;
  auto seen2 = std::make_shared<std::vector<std::string>>();
  PcGames::Events e2;
  e2.Failed = [seen2](const std::string& t) { seen2->push_back(t); };
  PcGames::Loader closing([&](const Link::Peer&) { return silent2.Open(); }, peer, e2);
  auto run2 = std::async(std::launch::async, [&] { closing.Run(); });
  ASSERT_TRUE(silent2.asked.WaitUntil([&] { return silent2.requests.size() == 1; }));
  // The clock is not moved in this half, so only Cancel can end the read.
  closing.Cancel();
  run2.get();
  // The closed link does raise an error inside Run, but after a cancel it is not reported.
  EXPECT_TRUE(seen2->empty());
}

}  // namespace
}  // namespace Pylonar::Companion
