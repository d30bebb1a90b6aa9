// Main executables, icons and folder suggestions over folders of sparse files (sizes without
// the disk space).
#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/serve/games/game_library.h"
#include "testsupport/test_env.h"

namespace Pylonar::Games {
namespace {
namespace fs = std::filesystem;
namespace T = Pylonar::Tests;
using Game = GameLibrary::Game;

// Makes a file of the given size without writing its content: resize_file only extends the empty
// file. The path is returned so that a call can stand where the path is needed.
fs::path Sparse(const fs::path& file, uintmax_t size, bool exec = true) {
  fs::create_directories(file.parent_path());
  T::WriteFile(file, "");
  fs::resize_file(file, size);
  // The execute bit is what marks a file without a Windows name as a program, so `exec` = false
  // makes a plain data file.
  if (exec) fs::permissions(file, fs::perms::owner_all);
  return file;
}

// The launch value is an address, not a file, so FindExe passes over it and searches the folder.
Game InFolder(const fs::path& folder, std::string source = "steam") {
  return {"g:" + folder.filename().string(), folder.filename().string(), std::move(source), "steam://x", folder.string(),
          {}, {}, {}};
}

TEST(GameExes, TheLargestProgramAboveTheThresholdWithinThreeLevels) {
  const fs::path d = T::MakeTempDir("exes");
  // Exactly 65536 bytes is refused; the 65537 bytes of "game" below are the smallest size that
  // passes.
  Sparse(d / "G/a.exe", 65536);
  EXPECT_EQ(InFolder(d / "G").FindExe(), std::nullopt);  // 64 KiB is not above the threshold
  // This file and the three after it are all larger than "game". If any one of their exclusions
  // failed, that file would win and the test would show it.
  Sparse(d / "G/data.pak", 900000, false);            // no program
  Sparse(d / "G/setup.exe", 800000);                  // a skip word
  Sparse(d / "G/.hidden/big", 700000);
  Sparse(d / "G/1/2/3/4/deep", 600000);               // four levels down
  // Three folders below G is the deepest level still searched.
  Sparse(d / "G/1/2/3/game", 65537);
  EXPECT_EQ(InFolder(d / "G").FindExe(), (d / "G/1/2/3/game").string());
  Sparse(d / "G/Bin/game.EXE", 70000, false);         // a Windows name needs no execute bit
  // Now the largest program that qualifies, 70000 against 65537 bytes. The ending is recognised in
  // capitals too.
  EXPECT_EQ(InFolder(d / "G").FindExe(), (d / "G/Bin/game.EXE").string());
  // Exe first, then Launch when it is a program (never for the Riot client), then the folder.
  Game g = InFolder(d / "G");
  g.Exe = (d / "gone.exe").string();
  // Ten bytes are enough here: the size threshold applies to the folder search, not to a program
  // named by Launch.
  g.Launch = Sparse(d / "launch/run", 10).string();
  EXPECT_EQ(g.FindExe(), g.Launch);
  g.Source = GameLibrary::RiotTag;
  EXPECT_EQ(g.FindExe(), (d / "G/Bin/game.EXE").string());
  // The Riot exception concerns Launch only. The same file given as Exe is accepted.
  g.Exe = g.Launch;
  EXPECT_EQ(g.FindExe(), g.Launch);
  g = InFolder("/a");
  EXPECT_EQ(g.FindExe(), std::nullopt);  // too short a folder
}

TEST(GameExes, AMissingExecutableIsRememberedAndAMovedOneFoundAgain) {
  const fs::path d = T::MakeTempDir("cache");
  fs::create_directories(d / "G");
  const Game g = InFolder(d / "G");
  // The miss itself is remembered, so a program that appears later is not seen until ForgetCaches.
  EXPECT_EQ(GameLibrary::ExePath(g), std::nullopt);
  Sparse(d / "G/game", 100000);
  EXPECT_EQ(GameLibrary::ExePath(g), std::nullopt);  // not searched again
  GameLibrary::ForgetCaches();
  EXPECT_EQ(GameLibrary::ExePath(g), (d / "G/game").string());
  // A remembered path is checked again, unlike a remembered miss: when the file is gone, the
  // folder is searched anew.
  fs::rename(d / "G/game", d / "G/moved");
  EXPECT_EQ(GameLibrary::ExePath(g), (d / "G/moved").string());
}

// Four added games, one for each outcome: an icon just under the limit, a hidden game, an icon at
// the limit and an empty icon. `calls_` counts how often an icon is really made.
class GameIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = T::MakeTempDir("icons");
    n_.places = GameLibrary::Places{};
    std::string added;
    for (const char* name : {"Small", "Hidden", "Large", "Empty"}) {
      const fs::path exe = Sparse(d_ / name / "game", 100000);
      // The setting holds one game per line, name and path separated by a tab.
      added += std::string(name) + "\t" + exe.string() + "\n";
    }
    Base::Prefs::SetString(GameLibrary::AddedSetting, added);
    // An added game's id is "added:" and the key of its path, so the game can be hidden before the
    // library has been read.
    GameLibrary::SetHidden("added:" + GameLibrary::PathKey((d_ / "Hidden/game").string()), true);
    n_.iconFor = [this](const std::string& exe, int size) -> std::optional<std::string> {
      ++calls_;
      EXPECT_EQ(size, 96);
      // Exactly IconMaxBytes is already too large; one byte less, as returned below, is kept.
      if (exe.find("Large") != std::string::npos) return std::string(GameLibrary::IconMaxBytes, 'L');
      if (exe.find("Empty") != std::string::npos) return std::string();
      return std::string(GameLibrary::IconMaxBytes - 1, 'S');
    };
  }
  GameLibrary::Neighbours n_;
  fs::path d_;
  int calls_ = 0;
};

TEST_F(GameIcons, HiddenEmptyAndOversizedIconsAreLeftOutAndIconsAreMadeOnce) {
  auto icons = GameLibrary::Icons(96, n_);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0]["type"], GameLibrary::IconType);
  EXPECT_EQ(icons[0]["id"], "added:" + GameLibrary::PathKey((d_ / "Small/game").string()));
  // Base64 makes four characters of every three bytes begun, so the length is rounded up first: 4
  // bytes would give 8 characters.
  EXPECT_EQ(icons[0]["data"].get<std::string>().size(), (GameLibrary::IconMaxBytes - 1 + 2) / 3 * 4);
  // Small, Large and Empty; the hidden game never reaches the hook.
  EXPECT_EQ(calls_, 3);
  GameLibrary::Icons(96, n_);
  // The unusable results of Large and Empty are remembered as well, otherwise the count would rise
  // to 5.
  EXPECT_EQ(calls_, 3);
  // A changed executable gets its icon anew.
  fs::last_write_time(d_ / "Small/game", fs::last_write_time(d_ / "Small/game") - std::chrono::hours(1));
  GameLibrary::Icons(96, n_);
  // Only Small is made again, because its modification time differs.
  EXPECT_EQ(calls_, 4);
  EXPECT_TRUE(GameLibrary::Icons(96, {}).empty());
}

TEST(GameSuggestions, FoldersWithABigProgramThatNoGameHolds) {
  const fs::path drive = T::MakeTempDir("drive");
  // One byte above the minimum qualifies; the exact minimum of Small does not.
  Sparse(drive / "Games/Big/bin/big", GameLibrary::SuggestExeMinBytes + 1);
  Sparse(drive / "Games/Small/small", GameLibrary::SuggestExeMinBytes);
  Sparse(drive / "Games/Deep/1/2/3/deep", GameLibrary::SuggestExeMinBytes + 1);  // three levels below
  const fs::path known = Sparse(drive / "Games/Known/known", GameLibrary::SuggestExeMinBytes + 1);
  Sparse(drive / "SteamLibrary/Other/other", GameLibrary::SuggestExeMinBytes + 5);
  Sparse(drive / "Elsewhere/Not/x", GameLibrary::SuggestExeMinBytes + 5);
  // Known is large enough, but it is already a game in the library and so is not suggested.
  Base::Prefs::SetString(GameLibrary::AddedSetting, "Known\t" + known.string());
  GameLibrary::Neighbours n;
  n.places = GameLibrary::Places{};
  // A drive that does not exist must be passed over without an error.
  n.drives = [&] { return std::vector<fs::path>{drive, drive / "missing"}; };
  const auto suggested = GameLibrary::Suggest(n);
  // The suggested name is the folder directly below Games or SteamLibrary, even when the program
  // lies deeper, as in Big/bin. Elsewhere is not a folder that is searched.
  EXPECT_EQ(suggested, (std::vector<std::pair<std::string, std::string>>{
                           {"Big", (drive / "Games/Big/bin/big").string()},
                           {"Other", (drive / "SteamLibrary/Other/other").string()}}));
}

}  // namespace
}  // namespace Pylonar::Games
