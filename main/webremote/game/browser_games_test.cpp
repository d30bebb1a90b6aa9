// Games for browser sessions: at most 8 requests waiting, the 5 s list cache, the running test
// against a real process, launches refused on the secure desktop, and the exit watch on the
// fake clock (exit 6-9 s after the last process, give-up after 180 s).
#include "main/webremote/game/browser_games.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <latch>

#include "main/base/prefs.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

extern char** environ;

namespace Pylonar::Web::Game {
namespace {

class ScriptedHost final : public GameHost {
 public:
  std::vector<GameEntry> games{{"g1", "Alpha", "/games/A"}, {"g2", "Beta", "/games/B"}};
  std::set<std::string> running;
  std::atomic<int> lists{0}, launches{0};
  std::function<void()> inList;
  // IsRunning answers from this script (one answer per check, the last one repeated).
  std::vector<bool> script{false};
  std::atomic<size_t> checks{0};
  Tests::EventCount checked;  // raised after each check
  std::vector<GameEntry> All() override { return games; }
  std::optional<GameEntry> Find(const std::string& id) override {
    for (const auto& g : games)
      if (g.id == id) return g;
    return std::nullopt;
  }
  Json ListMessage() override {
    ++lists;
    if (inList) inList();
    Json list = Json::array();
    for (const auto& g : games) list.push_back({{"id", g.id}, {"name", g.name}});
    return {{"type", "games"}, {"games", list}};
  }
  bool Launch(const GameEntry&) override {
    ++launches;
    return true;
  }
  bool IsRunning(const std::string&) override {
    const size_t i = checks++;
    checked.Add();
    return script[std::min(i, script.size() - 1)];
  }
  std::set<std::string> RunningImagePaths() override { return running; }
  std::vector<Json> Icons(int size) override { return {{{"type", "game-icon"}, {"size", size}}}; }
  bool StoreCover(const std::string&, const std::string& picture) override { return picture == "pic"; }
  std::vector<Json> CoversFor(const std::vector<std::string>& ids) override {
    return {{{"type", "game-cover"}, {"count", ids.size()}}};
  }
};

class CountingFollower final : public GameFollower {
 public:
  std::vector<bool> modes;
  int wakes = 0;
  void SetMode(bool on) override { modes.push_back(on); }
  void Wake() override { ++wakes; }
};

struct World {
  std::mutex mu;
  std::vector<std::pair<Json, int64_t>> sent;
  Tests::EventCount put;  // raised after each message put
  bool secure = false;
  std::vector<std::shared_ptr<CountingFollower>> followers;
  GamesSession Session() {
    GamesSession s;
    s.ended = [] { return false; };
    s.secureFrames = [this] { return secure; };
    s.put = [this](const Json& m) {
      {
        std::lock_guard lock(mu);
        sent.emplace_back(m, Sys::TickMs());
      }
      put.Add();
      return true;
    };
    s.follow = [this](const GameEntry&) {
      std::lock_guard lock(mu);
      return followers.emplace_back(std::make_shared<CountingFollower>());
    };
    return s;
  }
  std::vector<Json> Of(const std::string& type) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& [m, t] : sent)
      if (m.value("type", "") == type) out.push_back(m);
    return out;
  }
};

class BrowserGamesTest : public ::testing::Test {
 protected:
  void SetUp() override { Base::Prefs::SetBool(BrowserGames::Setting, true); }
};

TEST_F(BrowserGamesTest, NineRequestsAtOnceGetEightAnswers) {
  World w;
  auto host = std::make_shared<ScriptedHost>();
  std::latch release(1);
  std::atomic<bool> first{true};
  host->inList = [&] {
    if (first.exchange(false)) release.wait();
  };
  BrowserGames g(w.Session(), host);
  int accepted = 0;
  for (int i = 0; i < 9; ++i) accepted += g.Queue(Json{{"type", "games"}});
  EXPECT_EQ(accepted, 8);
  release.count_down();
  g.Drain();
  EXPECT_EQ(w.Of("games").size(), 8u);
  EXPECT_TRUE(g.Queue(Json{{"type", "games"}})) << "room again once they ran";
  g.Drain();
  Base::Prefs::SetBool(BrowserGames::Setting, false);
  EXPECT_FALSE(g.Queue(Json{{"type", "games"}}));
  EXPECT_TRUE(g.GamesOff());
}

TEST_F(BrowserGamesTest, TheListComesFromAFiveSecondCacheUntilACoverChanges) {
  Tests::ScopedFakeClock clock;
  World w;
  auto host = std::make_shared<ScriptedHost>();
  host->running = {"/GAMES/a/bin/alpha"};
  BrowserGames g(w.Session(), host);
  auto list = [&] {
    g.Handle(Json{{"type", "games"}});
    return w.Of("games").back();
  };
  const Json first = list();
  EXPECT_EQ(first["games"][0]["running"], true);
  EXPECT_FALSE(first["games"][1].contains("running"));
  clock->Advance(4000);
  host->running = {"/games/B/beta"};
  EXPECT_EQ(list(), first) << "from the cache, a game started meanwhile or not";
  EXPECT_EQ(host->lists, 1);
  g.Handle(Json{{"type", "game-cover-set"}, {"id", "g1"}, {"picture", "cGlj"}});
  EXPECT_EQ(w.Of("game-cover").back()["ok"], true);
  EXPECT_EQ(list()["games"][1]["running"], true);
  EXPECT_EQ(host->lists, 2);
  clock->Advance(5000);
  list();
  EXPECT_EQ(host->lists, 3);
  g.Handle(Json{{"type", "game-cover-set"}, {"id", "g1"}, {"picture", "not base64!"}});
  g.Handle(Json{{"type", "game-cover-set"}, {"id", "zz"}, {"picture", "cGlj"}});
  const auto covers = w.Of("game-cover");
  EXPECT_EQ(covers[1]["ok"], false);
  EXPECT_EQ(covers[2]["ok"], false);
}

TEST_F(BrowserGamesTest, RunningTestMatchesTheFolderAsAPrefixInAnyCase) {
  const std::set<std::string> paths{"/home/u/Games/A/bin/game", "/home/u/Games/AB/x"};
  struct Case {
    const char* folder;
    bool running;
  } cases[] = {{"/home/u/Games/A", true},  {"/home/u/Games/A/", true}, {"/HOME/U/games/a", true},
               {"/home/u/Games/AB", true}, {"/home/u/Games/B", false}, {"/ho", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(BrowserGames::IsGameRunning(paths, c.folder), c.running) << c.folder;
  EXPECT_FALSE(BrowserGames::IsGameRunning({"/home/u/Games/AB/x"}, "/home/u/Games/A"));
}

TEST_F(BrowserGamesTest, ARunningDummyGameIsSeenThroughItsExeLink) {
  const auto folder = std::filesystem::temp_directory_path() / ("pylonar-game-" + std::to_string(getpid())) / "Dummy";
  std::filesystem::create_directories(folder);
  const auto exe = folder / "dummy-game";
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
  EXPECT_FALSE(BrowserGames::IsGameRunning(BrowserGames::RunningImagePaths(), folder.string()));
  pid_t pid = 0;
  const std::string path = exe.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = BrowserGames::IsGameRunning(BrowserGames::RunningImagePaths(), folder.string());
    if (!seen) std::this_thread::yield();
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(folder.parent_path());
  EXPECT_TRUE(seen);
}

TEST_F(BrowserGamesTest, LaunchFailsOnTheSecureDesktopOrForAnUnknownGame) {
  World w;
  w.secure = true;
  auto host = std::make_shared<ScriptedHost>();
  BrowserGames g(w.Session(), host);
  g.Handle(Json{{"type", "game-launch"}, {"id", "g1"}});
  w.secure = false;
  g.Handle(Json{{"type", "game-launch"}, {"id", "nope"}});
  const auto results = w.Of("game-launched");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (Json{{"type", "game-launched"}, {"id", "g1"}, {"ok", false}}));
  EXPECT_EQ(results[1]["ok"], false);
  EXPECT_EQ(host->launches, 0);
  EXPECT_TRUE(w.followers.empty());
}

TEST_F(BrowserGamesTest, AnExitIsNoticedSixToNineSecondsAfterTheLastProcess) {
  Tests::ScopedFakeClock clock;
  World w;
  auto host = std::make_shared<ScriptedHost>();
  // Checks at 3, 6 s running; the game ends between 6 and 9 s.
  host->script = {true, true, false};
  BrowserGames g(w.Session(), host);
  const int64_t start = Sys::TickMs();
  g.Handle(Json{{"type", "game-launch"}, {"id", "g2"}});
  ASSERT_TRUE(w.put.WaitUntil([&] { return !w.Of("game-ended").empty(); }, 10'000));
  int64_t endedAt = 0;
  {
    std::lock_guard lock(w.mu);
    for (const auto& [m, t] : w.sent)
      if (m["type"] == "game-ended") endedAt = t;
  }
  EXPECT_EQ(w.Of("game-ended")[0], (Json{{"type", "game-ended"}, {"id", "g2"}, {"name", "Beta"}}));
  // Gone at the 9 s check, confirmed at 15 s, told 1.5 s later.
  EXPECT_EQ(endedAt - start, 16'500);
  EXPECT_EQ(w.followers[0]->modes, (std::vector<bool>{false}));
  EXPECT_EQ(w.followers[0]->wakes, 1);
  EXPECT_EQ(g.Follower(), nullptr);
}

TEST_F(BrowserGamesTest, AGameThatNeverStartsIsGivenUpAfter180Seconds) {
  Tests::ScopedFakeClock clock;
  World w;
  auto host = std::make_shared<ScriptedHost>();
  BrowserGames g(w.Session(), host);
  g.Handle(Json{{"type", "game-launch"}, {"id", "g1"}});
  // Checks every 3 s; the one at 183 s is the first past 180 s.
  ASSERT_TRUE(host->checked.WaitUntil([&] { return host->checks.load() >= 61; }, 10'000));
  EXPECT_NE(g.Follower(), nullptr) << "the follower stays until the session lets it go";
  g.Stop();
  EXPECT_EQ(host->checks.load(), 61u);
  EXPECT_TRUE(w.Of("game-ended").empty());
}

TEST_F(BrowserGamesTest, IconsOnceAndAtMostTwelveCoverIds) {
  World w;
  auto host = std::make_shared<ScriptedHost>();
  BrowserGames g(w.Session(), host);
  g.Handle(Json{{"type", "game-icons"}});
  g.Handle(Json{{"type", "game-icons"}});
  EXPECT_EQ(w.Of("game-icon").size(), 1u);
  EXPECT_EQ(w.Of("game-icon")[0]["size"], 96);
  Json ids = Json::array();
  for (int i = 0; i < 20; ++i) ids.push_back("id" + std::to_string(i));
  ids.insert(ids.begin(), 5);
  g.Handle(Json{{"type", "game-covers"}, {"ids", ids}});
  EXPECT_EQ(w.Of("game-cover")[0]["count"], 12);
  const auto done = w.Of("game-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1]["request"], "game-covers");
  g.Handle(Json{{"type", "game-cover-search"}, {"name", "Alpha"}});
  EXPECT_EQ(w.Of("game-done").back()["error"], "covers-off");
}

}  // namespace
}  // namespace Pylonar::Web::Game
