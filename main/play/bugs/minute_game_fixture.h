// For the tests of the minute games: a data folder of their own, the program's answers as plain
// fields, the UI thread's queue and the order of the companions' and the card's calls; and the
// save tests every minute game passes, run over a table of the games (MinuteGameSaves).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/bugs/minute_game.h"
#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::GameFile {

struct MinuteFixture {
  std::filesystem::path folder;
  bool design = true;
  bool open = true;
  int64_t idle = 0;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> order;

  // The app log appends to a file in the data folder, which must exist.
  explicit MinuteFixture(const std::string& name) : folder(Tests::MakeTempDir(name)) {
    std::filesystem::create_directories(Base::App::LogFolder());
  }

  // Fills the shared neighbours; `idOf` names a find in `order`.
  template <class Find>
  void Fill(MinuteNeighbours<Find>& h, std::function<std::string(const Find&)> idOf) {
    h.designCurrent = [this] { return design; };
    h.sessionOpen = [this] { return open; };
    h.idleMs = [this] { return idle; };
    h.sessionCounts = [] { return false; };
    h.postToUi = [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    h.tellCompanions = [this, idOf](const Find& f) { order.push_back("companions " + idOf(f)); };
    h.showFind = [this, idOf](const Find& f) { order.push_back("card " + idOf(f)); };
    h.unixMs = [] { return int64_t{1700000000000}; };
  }

  // The saves kept aside as damaged.
  std::vector<std::filesystem::path> Damaged() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().find(Base::Storage::DamagedMarker) != std::string::npos) out.push_back(e.path());
    return out;
  }
};

// The save tests of a minute game, over its row of the table: `Fixture` (a MinuteFixture with
// the save's `path`, `Neighbours()` and `Game()`), `Game`, `Label` (its log lines' name),
// `Unusable()` (save texts it cannot use), `Turns(game)` (the turns its credits bought) and
// `FirstCredit`, `SecondCredit` (credits of one turn each, the second from a fresh turn), and
// `Blocked(fixture, path)` (a game whose save cannot be written at `path`).
template <class Row>
class MinuteGameSaves : public ::testing::Test {};
TYPED_TEST_SUITE_P(MinuteGameSaves);

inline std::string AppLogText() {
  return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("");
}

TYPED_TEST_P(MinuteGameSaves, UnusableSavesAreSetAsideAndTheGameStartsOver) {
  using Row = TypeParam;
  for (const std::string& content : Row::Unusable()) {
    typename Row::Fixture f;
    { std::ofstream(f.path) << content; }
    auto game = f.Game();
    EXPECT_EQ(Row::Turns(*game), 0) << content;
    const auto aside = f.Damaged();
    ASSERT_EQ(aside.size(), 1u) << content;
    EXPECT_EQ(Sys::ReadWholeFile(aside[0]), content);
    game->Credit(Row::FirstCredit, "");
    EXPECT_EQ(Row::Turns(*game), 1);
    EXPECT_EQ(Sys::ReadWholeFile(aside[0]), content) << "the copy survives the next save";
    EXPECT_NE(AppLogText().find(std::string(Row::Label) + ": the save did not load"), std::string::npos);
  }
}

TYPED_TEST_P(MinuteGameSaves, FailedWriteIsLoggedAndTheGameGoesOn) {
  using Row = TypeParam;
  typename Row::Fixture f;
  // The save's folder is a file: no write can succeed, whoever runs the test.
  const std::filesystem::path blocked = f.folder / "blocked";
  { std::ofstream(blocked) << "x"; }
  auto game = Row::Blocked(f, blocked / Row::Game::SaveName);
  game->Credit(Row::FirstCredit, "");
  game->Credit(Row::SecondCredit, "");
  EXPECT_EQ(Row::Turns(*game), 2);
  EXPECT_NE(AppLogText().find(std::string(Row::Label) + ": the save was not written"), std::string::npos);
}

REGISTER_TYPED_TEST_SUITE_P(MinuteGameSaves, UnusableSavesAreSetAsideAndTheGameStartsOver,
                            FailedWriteIsLoggedAndTheGameGoesOn);

}  // namespace Pylonar::Play::GameFile
