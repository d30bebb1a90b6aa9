// The fishing state in a real save file: reading repairs what it can and keeps a broken file
// aside, the lake colour and the aquarium picks are stored at once.
#include "main/play/fish/fish_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Fish {
namespace {

namespace fs = std::filesystem;

// A game made here keeps a pointer to the fixture for its clock, so the fixture must outlive the
// game. Its folder is declared before path because path is built from it.
struct Fixture {
  fs::path folder = Tests::MakeTempDir("fishing");
  fs::path path = folder / FishGame::FileName;
  int64_t now = 1700000000000;
  // create_directories accepts a folder that is already there, so each fixture can run this.
  Fixture() { fs::create_directories(Base::App::LogFolder()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a game
  // reads it.
  void Write(const std::string& text) { std::ofstream(path) << text; }
  // FishGame holds a mutex and can't be moved; returning the fresh object directly builds it in
  // the caller's variable.
  FishGame Game() { return FishGame(path, [this] { return now; }); }
  // Parses the file anew on each call; a file must be there.
  nlohmann::json Saved() { return nlohmann::json::parse(*Sys::ReadWholeFile(path)); }
};

// Caught(1, 2) gives {"fish":{"1":{"count":1,"best":10},"2":{"count":1,"best":10}}}.
std::string Caught(int from, int to) {
  std::string out;
  for (int id = from; id <= to; ++id)
    out += (out.empty() ? "" : ",") + ("\"" + std::to_string(id) + "\":{\"count\":1,\"best\":10}");
  return "{\"fish\":{" + out + "}}";
}

TEST(FishGame, ReadingRepairsWhatItCan) {
  Fixture f;
  // The blanks around 12 are accepted. Ids 101 and x and the bare number under 7 are dropped,
  // while 9 is kept with its unreadable fields reset.
  f.Write(R"({"fish":{" 12 ":{"count":3,"best":20.5,"first":1700000000000,"place":"desk","gold":1},
                      "101":{"count":1},"x":{"count":1},"7":5,"9":{"count":-4,"best":"long","place":3}},
              "junk":{"0":2,"5":1,"3":"many"},"pity":7,"colour":9,
              "picks":[12,12,9,50,"7",1e3],"picksAt":1600000000000})");
  FishGame game = f.Game();
  FishLog log = game.Current();
  ASSERT_EQ(log.Entries.size(), 2u);
  EXPECT_EQ(*log.EntryOf(12), (FishEntry{3, 20.5, 1700000000000, "desk", 1}));
  // The count of -4 is raised to 1, the least an entry may have.
  EXPECT_EQ(*log.EntryOf(9), (FishEntry{1, 0, 0, "", 0}));
  // Junk 3 stays with count 0 because "many" is no number; junk 5 is out of range.
  EXPECT_EQ(log.Junk, (std::map<int, int>{{0, 2}, {3, 0}}));
  EXPECT_EQ(game.ColourIndex(), 4);
  // Colour 4 is still locked with two kinds caught.
  EXPECT_EQ(game.CurrentColour(), FishRules::Colour(0));
  // The second 12 goes as a duplicate, 50 as never caught, and "7" and 1e3 name no caught kind.
  EXPECT_EQ(game.AquariumPicks(), (std::vector<int>{12, 9}));
}

TEST(FishGame, BrokenFileIsKeptAsideAndTheGameGoesOn) {
  // The first text does not parse; the second does, but is not an object. Both count as damaged.
  for (const char* text : {"{\"fish\":", "[1,2]"}) {
    Fixture f;
    f.Write(text);
    FishGame game = f.Game();
    // The file is read on first use, so this call is what moves it aside and must precede the
    // folder scan.
    EXPECT_EQ(game.Current(), FishLog{});
    int aside = 0;
    for (const auto& e : fs::directory_iterator(f.folder))
      if (e.path().filename().string().find(Base::Storage::DamagedMarker) != std::string::npos) {
        ++aside;
        EXPECT_EQ(*Sys::ReadWholeFile(e.path()), text);
      }
    EXPECT_EQ(aside, 1) << text;
  }
}

TEST(FishGame, ColourChoiceIsStored) {
  Fixture f;
  f.Write(Caught(1, 10));
  {
    // The scope ends this game before the file is checked.
    FishGame game = f.Game();
    game.SelectColour(2);  // locked: 30 kinds
    EXPECT_EQ(game.ColourIndex(), 0);
    game.SelectColour(1);
    EXPECT_EQ(game.CurrentColour(), FishRules::Colour(1));
  }
  EXPECT_EQ(f.Saved()["colour"], 1);
  // Each save writes the whole state, so a colour change must carry the ten catches along.
  EXPECT_EQ(f.Saved()["fish"].size(), 10u);
  EXPECT_EQ(f.Game().ColourIndex(), 1);
}

TEST(FishGame, AquariumHoldsSixCaughtKinds) {
  Fixture f;
  f.Write(Caught(1, 8));
  FishGame game = f.Game();
  EXPECT_FALSE(game.SetInAquarium(20, true)) << "never caught";
  EXPECT_FALSE(f.Saved().contains("picks"));
  for (int id = 1; id <= 6; ++id) EXPECT_TRUE(game.SetInAquarium(id, true));
  EXPECT_FALSE(game.SetInAquarium(7, true)) << "a seventh kind";
  // Six are in, yet this is true: membership already equals what was asked, and no free place is
  // needed.
  EXPECT_TRUE(game.SetInAquarium(3, true)) << "already in";
  // Moves the clock so that picksAt must come from the later changes, not from the first six.
  f.now += 5;
  EXPECT_TRUE(game.SetInAquarium(2, false));
  EXPECT_TRUE(game.SetInAquarium(7, true)) << "the place freed";
  EXPECT_EQ(game.AquariumPicks(), (std::vector<int>{1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(f.Saved()["picks"], nlohmann::json({1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(f.Saved()["picksAt"], f.now);
  EXPECT_EQ(f.Game().AquariumPicks(), game.AquariumPicks());
}

// A seeded generator: the same catches on every run.
class Seeded final : public FishRandom {
 public:
  double Uniform() override { return std::uniform_real_distribution<double>(0, 1)(engine_); }
  // The distribution includes both ends, hence n - 1; n must be at least 1.
  int Below(int n) override { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }

 private:
  // Both methods draw from this one engine, so the order of calls shapes the results.
  // Distributions may differ between standard libraries, so the tests expect no particular kind.
  std::mt19937 engine_{161};
};

struct Playing : Fixture {
  bool fishingLook = true;
  int64_t tick = 1000000;
  Seeded random;
  // Hides the base Game(). The rules read the fixture's fields at each call, so a test can switch
  // the look or move the tick while the game lives.
  FishGame Game() {
    FishGame::Rules rules;
    rules.designCurrent = [this] { return fishingLook; };
    rules.tickMs = [this] { return tick; };
    rules.hourAndMonth = [] { return std::pair{14, 7}; };
    rules.random = &random;
    return FishGame(path, std::move(rules), [this] { return now; });
  }
};

TEST(FishGame, CatchesNeedTheLookAndAPausePerHost) {
  Playing f;
  FishGame game = f.Game();
  f.fishingLook = false;
  EXPECT_FALSE(game.CatchOnConnect("h1", "desk"));
  EXPECT_FALSE(game.CatchNow("watch"));
  EXPECT_FALSE(fs::exists(f.path)) << "nothing is written under another look";
  // The refused connect left no pause behind.
  f.fishingLook = true;
  f.tick += 1;
  auto first = game.CatchOnConnect("h1", "desk");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Spot, "desk");
  // 599999 ms after the first catch the host is still refused; one more makes exactly 600000 and
  // is allowed.
  f.tick += FishGame::HostPauseMs - 1;
  EXPECT_FALSE(game.CatchOnConnect("h1", "desk"));
  EXPECT_TRUE(game.CatchOnConnect("h2", "laptop")) << "each host has its own pause";
  f.tick += 1;
  EXPECT_TRUE(game.CatchOnConnect("h1", "desk"));
  // The watch minutes have no pause of their own.
  EXPECT_TRUE(game.CatchNow("watch"));
  EXPECT_TRUE(game.CatchNow("watch"));
  const FishLog log = game.Current();
  int entered = 0;
  for (const auto& [id, e] : log.Entries) entered += e.Count;
  for (const auto& [j, n] : log.Junk) entered += n;
  // Two catches for h1, one for h2 and two for the watch; any may be junk, so both maps are
  // summed.
  EXPECT_EQ(entered, 5);
}

TEST(FishGame, CatchesSurviveTheSaveAndTravel) {
  Playing f;
  FishGame game = f.Game();
  EXPECT_FALSE(game.ExportJson()) << "nothing caught yet";
  for (int i = 0; i < 40; ++i) game.CatchNow("watch");
  const FishLog log = game.Current();
  ASSERT_GT(log.Caught(), 3);
  FishGame reread = f.Game();
  EXPECT_EQ(reread.Current(), log);
  EXPECT_EQ(reread.Pity(), game.Pity());
  auto save = game.ExportJson();
  ASSERT_TRUE(save);
  // The export keeps key order; converting it to plain json makes the comparison ignore that
  // order.
  EXPECT_EQ(nlohmann::json(*save), f.Saved());

  // Another device's save replaces this one; anything but a save object is refused and keeps
  // the game and its file.
  Playing other;
  FishGame there = other.Game();
  // This catch creates the file that the refused imports must leave untouched.
  there.CatchNow("elsewhere");
  const std::string before = *Sys::ReadWholeFile(other.path);
  for (const nlohmann::json& bad : {nlohmann::json::array({1, 2}), nlohmann::json("text"), nlohmann::json()}) {
    EXPECT_FALSE(there.ImportJson(bad)) << bad.dump();
    EXPECT_EQ(*Sys::ReadWholeFile(other.path), before);
  }
  EXPECT_TRUE(there.ImportJson(*save));
  EXPECT_EQ(there.Current(), log);
  EXPECT_EQ(other.Saved(), f.Saved());
}

TEST(FishGame, FailedWriteKeepsTheStateInMemory) {
  Fixture f;
  f.Write(Caught(1, 3));
  FishGame game = f.Game();
  // Loads the state now; otherwise the first read would come after the file is gone.
  game.Current();
  // A folder where the file was: the write cannot land.
  fs::remove(f.path);
  fs::create_directory(f.path);
  // True although the save fails: the answer tells of the state in memory.
  EXPECT_TRUE(game.SetInAquarium(2, true));
  EXPECT_EQ(game.AquariumPicks(), (std::vector<int>{2}));
  EXPECT_TRUE(fs::is_directory(f.path));
}

}  // namespace
}  // namespace Pylonar::Play::Fish
