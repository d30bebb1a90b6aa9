// The games library over fixture trees of the launchers' files and the user's own list; the
// running check against spawned children; starting a program in its folder.
#include <gtest/gtest.h>

#include <fstream>

#include "main/base/prefs.h"
#include "main/serve/games/game_library.h"
#include "main/serve/games/vdf.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Games {
namespace {
namespace fs = std::filesystem;
namespace T = Pylonar::Tests;
using Game = GameLibrary::Game;

std::string Acf(const std::string& body) { return "\"AppState\"\n{\n" + body + "}\n"; }

// A fixture tree in which six games survive the scanners: Steam 10, 20 and 60, Epic "one" and
// "bare", and one game of the user's own list. The other entries each exercise one reason for
// leaving an entry out.
class Library : public ::testing::Test {
 public:
  // Public, unlike the rest of the fixture, because the running test below calls it without being
  // a fixture test.
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

 protected:
  void SetUp() override {
    root_ = T::MakeTempDir("games");
    steam_ = root_ / "steam";
    const fs::path lib2 = root_ / "lib2";
    fs::create_directories(steam_ / "steamapps/common/Zeta");
    fs::create_directories(lib2 / "steamapps");
    // The library file names the second library twice, the second time in capitals.
    T::WriteFile(steam_ / "steamapps/libraryfolders.vdf",
                 "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam_.string() +
                     "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib2.string() + "\"\n\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"" +
                     Upper(lib2.string()) + "\"\n\t}\n}\n");
    // The small first letter is deliberate: by byte value "zeta Quest" would sort after every
    // capital anyway, so the mixed-case order itself is checked in the merge test.
    T::WriteFile(steam_ / "steamapps/appmanifest_10.acf",
                 Acf("\t\"appid\"\t\t\"10\"\n\t\"name\"\t\t\"zeta Quest\"\n\t\"installdir\"\t\t\"Zeta\"\n"));
    T::WriteFile(steam_ / "steamapps/appmanifest_20.acf",
                 Acf("\"appid\" \"20\"\n\"name\" \"Alpha\"\n\"name\" \"Beta\"\n"));  // the first name counts
    T::WriteFile(steam_ / "steamapps/appmanifest_30.acf", Acf("\"appid\" \"30\"\n"));  // no name
    // Has a proper name, so only the excluded app id keeps it out.
    T::WriteFile(steam_ / "steamapps/appmanifest_228980.acf", Acf("\"appid\" \"228980\"\n\"name\" \"Common\"\n"));
    // Left out by its name, through the skip words; its id is an ordinary one.
    T::WriteFile(steam_ / "steamapps/appmanifest_40.acf", Acf("\"appid\" \"40\"\n\"name\" \"Proton 8.0\"\n"));
    // Matches neither the manifest prefix nor the suffix, so its content is never parsed although
    // it would make a valid game.
    T::WriteFile(steam_ / "steamapps/notes.txt", Acf("\"appid\" \"50\"\n\"name\" \"Not A Manifest\"\n"));
    T::WriteFile(lib2 / "steamapps/appmanifest_60.acf", Acf("\"appid\" \"60\"\n\"name\" \"Mid Game\"\n"));

    const fs::path manifests = root_ / "common/Epic/EpicGamesLauncher/Data/Manifests";
    fs::create_directories(manifests);
    fs::create_directories(root_ / "epic/One");
    auto item = [&](const std::string& file, nlohmann::json j) { T::WriteFile(manifests / file, j.dump()); };
    // The executable is given relative to the install folder. The file itself is not created,
    // since the scanner joins the path without looking for it.
    item("a.item", {{"AppName", "one"}, {"DisplayName", "Epic One"}, {"InstallLocation", (root_ / "epic/One").string()},
                    {"LaunchExecutable", "bin/one.exe"}, {"CatalogNamespace", "ns"}, {"CatalogItemId", "it"},
                    {"AppCategories", {"public", "games"}}});
    item("b.item", {{"AppName", "bare"}, {"InstallLocation", (root_ / "epic").string()}});  // no categories, no name
    // Categories that are present but lack "games" drop the entry, whereas b.item without
    // categories is kept.
    item("c.item", {{"AppName", "tool"}, {"InstallLocation", (root_ / "epic").string()}, {"AppCategories", {"software"}}});
    // The install folder does not exist, so the entry is passed over.
    item("d.item", {{"AppName", "gone"}, {"InstallLocation", (root_ / "missing").string()}});
    // A JSON null is skipped and the scanner goes on, in contrast to the broken file that follows.
    T::WriteFile(manifests / "e.item", "null");
    T::WriteFile(manifests / "f.item", "{ broken");  // ends the scanner; what it found stays
    // A valid entry that sorts after f.item, so its absence proves that the scanner stopped there.
    item("g.item", {{"AppName", "late"}, {"InstallLocation", (root_ / "epic").string()}});

    own_ = T::WriteFile(root_ / "own/Own Game/game.bin", "x").string();
    // One good line, an empty line, a path that is no file and a line without a tab; only the
    // first gives a game.
    Base::Prefs::SetString(GameLibrary::AddedSetting, "Own Game\t" + own_ + "\n\nNo File\t/nowhere/x\nno tab\n");
    // The first Steam candidate is missing, so the second must be chosen.
    n_.places = GameLibrary::Places{{root_ / "no-steam", steam_}, root_ / "common"};
  }
  static std::vector<std::string> Ids(const std::vector<GameLibrary::Entry>& all) {
    std::vector<std::string> out;
    for (const auto& [g, hidden] : all) out.push_back(g.Id + (hidden ? " (hidden)" : ""));
    return out;
  }
  fs::path root_, steam_;
  std::string own_;
  GameLibrary::Neighbours n_;
};

TEST_F(Library, LaunchersAndTheOwnListMergeInNameOrder) {
  const auto all = GameLibrary::All(n_);
  const std::string added = "added:" + GameLibrary::PathKey(own_);
  // Sorted by name, not by id or source: Alpha, bare, Epic One, Mid Game, Own Game, zeta Quest.
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"steam:20", "epic:bare", "epic:one", "steam:60", added, "steam:10"}));
  const Game& zeta = all.back().first;
  EXPECT_EQ(zeta.Name, "zeta Quest");
  EXPECT_EQ(zeta.Launch, "steam://rungameid/10");
  EXPECT_EQ(zeta.Folder, (steam_ / "steamapps/common/Zeta").string());
  EXPECT_EQ(zeta.Art, std::nullopt);  // no picture address is configured
  EXPECT_EQ(all[0].first.Name, "Alpha");
  // App 20 has no install folder in its manifest, so the folder stays empty.
  EXPECT_EQ(all[0].first.Folder, "");
  const Game& one = all[2].first;
  EXPECT_EQ(one.Name, "Epic One");
  // The address joins namespace, item and app name, "ns", "it" and "one", with percent-encoded
  // colons.
  EXPECT_EQ(one.Launch, "com.epicgames.launcher://apps/ns%3Ait%3Aone?action=launch&silent=true");
  EXPECT_EQ(one.Exe, (root_ / "epic/One/bin/one.exe").string());
  // Without a display name the app name serves as the name.
  EXPECT_EQ(all[1].first.Name, "bare");
  EXPECT_EQ(all[1].first.Exe, std::nullopt);
  const Game& own = all[4].first;
  EXPECT_EQ(own.Name, "Own Game");
  EXPECT_EQ(own.Source, GameLibrary::AddedTag);
  EXPECT_EQ(own.Folder, (root_ / "own/Own Game").string());
  EXPECT_EQ(GameLibrary::SteamPath(n_), steam_.string());
  // With the art setting, Steam games carry their picture address.
  Base::Prefs::SetString(GameLibrary::SteamArtSetting, "https://art.example/apps/");
  EXPECT_EQ(GameLibrary::Find("steam:10", n_)->Art, "https://art.example/apps/10/library_600x900.jpg");
}

TEST(LibraryMerge, FirstOfEachIdAndDetectionGamesInsideTakenFoldersDropped) {
  auto game = [](std::string id, std::string name, std::string source, std::string folder) {
    return Game{std::move(id), std::move(name), std::move(source), "x", std::move(folder), {}, {}, {}};
  };
  // d:1 comes before d:2, but d:2 has the shorter folder and is taken first, so d:1 inside it is
  // dropped. The second s:1 loses to the first. d:3 lies inside the launcher game's folder once
  // letter case is ignored, while d:4 stays because "Y2" only shares the beginning of "Y".
  const std::vector<Game> scanned = {
      game("d:1", "Bin Part", "detected", "/mnt/d/Games/X/Bin"),
      game("s:1", "Launcher Game", "steam", "/mnt/d/Steam/Y"),
      game("d:2", "Main Part", "detected", "/mnt/d/Games/X/"),
      game("s:1", "Same Id Later", "added", "/elsewhere"),
      game("d:3", "Inside Launcher", "detected", "/MNT/D/steam/y/bin"),
      game("d:4", "Next Door", "detected", "/mnt/d/Steam/Y2"),
      game("a:1", "apple", "added", ""),
      game("a:2", "Apple", "added", ""),
  };
  const auto merged = GameLibrary::Merge(scanned, {"a:2"});
  std::vector<std::string> names;
  for (const auto& [g, hidden] : merged) names.push_back(g.Name + (hidden ? "*" : ""));
  // Names ignore case and the sort is stable; the shorter detection folder wins.
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Apple*", "Launcher Game", "Main Part", "Next Door"}));
}

TEST_F(Library, HiddenAndAddedSettingsRoundTrip) {
  GameLibrary::SetHidden("steam:60", true);
  GameLibrary::SetHidden("epic:one", true);
  // The ids are stored sorted, one per line, not in the order they were hidden.
  EXPECT_EQ(Base::Prefs::GetString(GameLibrary::HiddenSetting, ""), "epic:one\nsteam:60");
  GameLibrary::SetHidden("epic:one", false);
  EXPECT_EQ(GameLibrary::HiddenIds(), (std::set<std::string>{"steam:60"}));
  // Hidden: left out of the message, still found and listed with its flag.
  const auto message = GameLibrary::ToJson(n_);
  EXPECT_EQ(message["type"], "games");
  EXPECT_EQ(message["steam"], true);
  EXPECT_EQ(message["filling"], false);
  std::vector<std::string> shown;
  for (const auto& g : message["games"]) shown.push_back(g["id"]);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "steam:60"), 0);
  // Six games in the tree less the hidden one.
  EXPECT_EQ(shown.size(), 5u);
  EXPECT_TRUE(message["games"][0]["art"].is_null());
  EXPECT_TRUE(GameLibrary::Find("steam:60", n_));
  // The hidden game keeps its place in the name order; only the flag changes.
  EXPECT_EQ(Ids(GameLibrary::All(n_))[3], "steam:60 (hidden)");

  // Added: the same path in other letters replaces the line; tabs and line feeds become blanks.
  const std::string other = T::WriteFile(root_ / "own/other.bin", "y").string();
  GameLibrary::AddGame("First", other);
  GameLibrary::AddGame("Re\tnamed\nGame", Upper(other));
  const std::string stored = Base::Prefs::GetString(GameLibrary::AddedSetting, "");
  EXPECT_EQ(stored.find("First"), std::string::npos);
  EXPECT_NE(stored.find("Re named Game\t" + Upper(other)), std::string::npos);
  // The real spelling has to be stored again before looking the game up, because the list scanner
  // passes over a path that is no existing file, as the capital one is where file names are
  // case-sensitive.
  GameLibrary::AddGame("Second", other);
  EXPECT_EQ(GameLibrary::Find("added:" + GameLibrary::PathKey(other), n_)->Name, "Second");
  // Removal goes by the id, which is made from the path key, and must leave the other added line
  // alone.
  GameLibrary::RemoveAdded("added:" + GameLibrary::PathKey(own_));
  EXPECT_FALSE(GameLibrary::Find("added:" + GameLibrary::PathKey(own_), n_));
  EXPECT_TRUE(GameLibrary::Find("added:" + GameLibrary::PathKey(other), n_));
  // Missing settings read as empty.
  Base::Prefs::SetString(GameLibrary::HiddenSetting, "");
  EXPECT_TRUE(GameLibrary::HiddenIds().empty());
}

TEST_F(Library, AScannerThatFailsKeepsWhatItFoundAndTheOthersRun) {
  std::vector<Game> games;
  GameLibrary::TrySource("Epic", [&] { GameLibrary::Epic(games, n_); });
  // c, d and e are merely skipped before f ends the run.
  ASSERT_EQ(games.size(), 2u);  // a and b; f is broken, so g is never read
  // This is the raw scan order, by manifest file name, so a.item comes before b.item; the merged
  // list has them the other way round.
  EXPECT_EQ(games[0].Id, "epic:one");
  EXPECT_EQ(games[1].Id, "epic:bare");
}

// Another launcher's manifest is outside JSON: nested beyond the limit it ends the scanner as
// a broken one does; one level less is read like any other.
TEST_F(Library, AManifestNestedBeyondTheLimitEndsTheScannerAndOneLevelLessIsRead) {
  const fs::path manifests = root_ / "common/Epic/EpicGamesLauncher/Data/Manifests";
  for (int levels : {64, 65}) {
    SCOPED_TRACE(levels);
    // Replaces the broken f.item. The object itself is one level and the arrays add levels - 1, so
    // 64 means 63 brackets inside the object. With f.item readable, the scanner also reaches
    // g.item, which adds "epic:late".
    T::WriteFile(manifests / "f.item", R"({"AppName": "deep", "InstallLocation": ")" + (root_ / "epic").string() + R"(", "More": )" +
                                           std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}");
    std::vector<Game> games;
    GameLibrary::TrySource("Epic", [&] { GameLibrary::Epic(games, n_); });
    std::vector<std::string> ids;
    for (const auto& g : games) ids.push_back(g.Id);
    const std::vector<std::string> read = {"epic:one", "epic:bare", "epic:deep", "epic:late"}, ended = {"epic:one", "epic:bare"};
    EXPECT_EQ(ids, levels == 64 ? read : ended);
  }
}

TEST(LibraryKeys, PathKeysAndSkipWords) {
  // Both spellings fold to "/games/x/x", so they name the same game.
  EXPECT_EQ(GameLibrary::PathKey("/Games/X/x"), GameLibrary::PathKey("/games/x/X"));
  // The key is the first 12 hexadecimal digits of the hash, in capitals.
  EXPECT_EQ(GameLibrary::PathKey("abc"), "A9993E364706");  // SHA-1 of the lower-case path
  EXPECT_EQ(GameLibrary::SkipWords().size(), 16u);
  // A skip word counts anywhere in the name and in any letter case.
  EXPECT_TRUE(GameLibrary::IsSkipped("Game REDIST 2019"));
  EXPECT_TRUE(GameLibrary::IsSkipped("unins000.exe"));
  EXPECT_FALSE(GameLibrary::IsSkipped("Quest"));
}

TEST(LibraryVdf, PairsOfQuotedTexts) {
  // "a" is followed by a brace and so starts no pair. "b" takes its neighbour, and "e" pairs
  // across a tab and a line feed. "x" and "y" touch without white space and make no pair, and the
  // unclosed text at the end is ignored.
  const auto pairs = VdfPairs("\"a\" { \"b\" \"c\\\"d\" \"e\"\t\n\"f\\\\g\" \"x\"\"y\" \"open");
  ASSERT_EQ(pairs.size(), 2u);
  // Values come back with their escapes in place; removing them is the separate step checked
  // below.
  EXPECT_EQ(pairs[0], (VdfPair{"b", "c\\\"d"}));
  EXPECT_EQ(pairs[1], (VdfPair{"e", "f\\\\g"}));
  EXPECT_EQ(VdfUnescape("D:\\\\Games\\\\Steam"), "D:\\Games\\Steam");
  EXPECT_TRUE(VdfPairs("\"").empty());
}

TEST(LibraryRunning, AProcessInsideTheFolderCountsByPrefix) {
  const fs::path root = T::MakeTempDir("running");
  fs::create_directories(root / "Games/X/bin");
  fs::create_directories(root / "Games/X2");
  const auto sleep = Sys::FindProgram("sleep");
  ASSERT_TRUE(sleep);
  // A copy of a long-running program gives a process whose executable really lies in the folder
  // under test.
  fs::copy_file(*sleep, root / "Games/X2/x");
  T::ChildProcess next({(root / "Games/X2/x").string(), "30"});
  ASSERT_TRUE(next.Started());
  // Waiting until this process is seen makes the next check meaningful: the answer for X is false
  // although the process in X2 is already visible.
  ASSERT_TRUE(T::WaitUntil([&] { return GameLibrary::IsRunning((root / "Games/X2").string()); }));
  EXPECT_FALSE(GameLibrary::IsRunning((root / "Games/X").string()));  // X2 is not inside X
  fs::copy_file(*sleep, root / "Games/X/bin/x");
  T::ChildProcess game({(root / "Games/X/bin/x").string(), "30"});
  ASSERT_TRUE(game.Started());
  EXPECT_TRUE(T::WaitUntil([&] { return GameLibrary::IsRunning((root / "Games/X/").string()); }));
  // The folder is matched without regard to letter case, even when no folder exists in that
  // spelling.
  EXPECT_TRUE(GameLibrary::IsRunning(Library::Upper((root / "games/x").string())));
  // Every absolute path begins with "/", so a plain prefix match would report any process as the
  // game.
  EXPECT_FALSE(GameLibrary::IsRunning("/"));
  EXPECT_FALSE(GameLibrary::IsRunning("/a/"));
  game.Stop();
  // The process in X2 has not been stopped, so the answer for X must turn false on its own.
  EXPECT_TRUE(T::WaitUntil([&] { return !GameLibrary::IsRunning((root / "Games/X").string()); }));
}

TEST(LibraryStart, AProgramStartsInItsFolderWithItsArguments) {
  const fs::path dir = T::MakeTempDir("start");
  // The script writes its working folder and then its first two arguments to the file named by the
  // third.
  const fs::path script = T::WriteFile(dir / "bin/run.sh", "#!/bin/sh\npwd > \"$3\"\necho \"$1|$2\" >> \"$3\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path out = dir / "out.txt";
  // The game's folder is the parent of the script's folder, so the check below shows that the
  // program starts where its file lies, not in Folder.
  Game g{"added:1", "Run", "added", script.string(), dir.string(), {}, {}, "one two " + out.string()};
  EXPECT_TRUE(g.Start());
  // Starting does not wait for the program, so the test polls until both lines are there.
  ASSERT_TRUE(T::WaitUntil([&] {
    std::ifstream in(out);
    std::string a, b;
    return std::getline(in, a) && std::getline(in, b);
  }));
  std::ifstream in(out);
  std::string folder, args;
  std::getline(in, folder);
  std::getline(in, args);
  EXPECT_EQ(folder, (dir / "bin").string());
  EXPECT_EQ(args, "one|two");
}

}  // namespace
}  // namespace Pylonar::Games
