// The adventure's save file: the document read back as written, the backup of the file it
// replaced, a file without a game kept aside, a file that does not read left alone, and the
// save name cleaned and cut by characters.
#include "main/play/adventure/adv_save_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/base/storage.h"
#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The files in `folder` besides the save, its backup and its name.
std::vector<fs::path> Others(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const auto name = e.path().filename().string();
    if (name != AdvSaveFile::FileName && name != std::string(AdvSaveFile::FileName) + AdvSaveFile::BackupSuffix &&
        name != AdvSaveFile::NameFileName)
      out.push_back(e.path());
  }
  return out;
}

TEST(AdvSaveFile, TheDocumentReadsBackAndTheFileItReplacedIsTheBackup) {
  const fs::path folder = Tests::MakeTempDir("adv-save");
  AdvSaveFile file(folder);
  EXPECT_FALSE(file.Read()) << "no file, no document";

  AdvState first;
  first.HeroClass = 2;
  AdvRecap recap;
  recap.Minutes = 7;
  const json slots = {{"1", {{"name", "kept"}}}};
  file.Write(first, recap, slots);
  auto doc = file.Read();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->State.HeroClass, 2);
  EXPECT_EQ(doc->Recap, recap);
  EXPECT_EQ(doc->Slots, slots);
  EXPECT_FALSE(fs::exists(file.BackupPath())) << "nothing to back up the first time";

  AdvState second = first.Clone();
  second.HeroClass = 1;
  file.Write(second, std::nullopt, json::object());
  EXPECT_EQ(file.Read()->State.HeroClass, 1);
  EXPECT_EQ(file.Read()->Recap, std::nullopt);
  const auto backup = Sys::ReadWholeFile(file.BackupPath());
  ASSERT_TRUE(backup);
  EXPECT_EQ(AdvState::FromJson(json::parse(*backup).at(AdvSaveFile::StateKey).dump()).HeroClass, 2);
  EXPECT_TRUE(Others(folder).empty());
}

TEST(AdvSaveFile, AFileWithoutAGameIsKeptAsideAndOneThatDoesNotReadThrows) {
  const fs::path folder = Tests::MakeTempDir("adv-save");
  AdvSaveFile file(folder);
  // Each member of the wrong type reads as its default; without a game the file goes aside.
  const std::string noGame = R"({"state":5,"recap":"x","slots":[]})";
  Base::Storage::WriteFileAtomic(file.Path(), noGame);
  auto doc = file.Read();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->State, AdvState());
  EXPECT_EQ(doc->Recap, std::nullopt);
  EXPECT_EQ(doc->Slots, json::object());
  file.Write(doc->State, std::nullopt, json::object());
  const auto aside = Others(folder);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Sys::ReadWholeFile(aside[0]), noGame);
  EXPECT_FALSE(fs::exists(file.BackupPath())) << "kept aside, not backed up";

  // The near miss: a game of the right type is backed up as usual.
  file.Write(doc->State, std::nullopt, json::object());
  EXPECT_TRUE(fs::exists(file.BackupPath()));
  EXPECT_EQ(Others(folder).size(), 1u);

  for (const char* text : {"not json", "[1,2]", "\"text\""}) {
    { std::ofstream(file.Path()) << text; }
    EXPECT_THROW(file.Read(), std::exception) << text;
  }
}

TEST(AdvSaveFile, TheNameIsCleanedCutByCharactersAndRemovedWhenBlank) {
  struct Case {
    const char* given;
    const char* kept;
  };
  for (Case c : {Case{"  Aria \n", "Aria"}, Case{"two\r\nlines", "two  lines"}, Case{"Abcdefghijkl", "Abcdefghij"},
                 Case{"가나다라마바사아자차카", "가나다라마바사아자차"}, Case{"abcdefghi 한", "abcdefghi"}, Case{"   ", ""}}) {
    EXPECT_EQ(AdvSaveFile::CleanName(c.given), c.kept) << c.given;
  }
  const fs::path folder = Tests::MakeTempDir("adv-save");
  AdvSaveFile file(folder);
  EXPECT_EQ(file.ReadName(), "");
  EXPECT_EQ(file.WriteName(" Aria "), "Aria");
  EXPECT_EQ(Sys::ReadWholeFile(folder / AdvSaveFile::NameFileName), std::optional<std::string>("Aria"));
  EXPECT_EQ(file.ReadName(), "Aria");
  EXPECT_EQ(file.WriteName("\n"), "");
  EXPECT_FALSE(fs::exists(folder / AdvSaveFile::NameFileName));
}

}  // namespace
}  // namespace Pylonar::Play
