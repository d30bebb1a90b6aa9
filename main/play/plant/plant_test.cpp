// The plant game on a real save file in a temporary folder, with its own steady clock and
// design switch: stages, the watering gate, growth notices, the account's save object, reading
// the file, failed writes and concurrent credits.
#include "main/play/plant/plant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The clock moves only when a test moves it. The callbacks capture this fixture, so it must
// outlive the plants it makes; tick and plantDesign are atomic because plants may be used from
// several threads. The folder is declared before path, which is built from it.
struct Fixture {
  fs::path folder = Tests::MakeTempDir("plant");
  fs::path path = folder / Plant::FileName;
  std::atomic<int64_t> tick{5'000'000};
  std::atomic<bool> plantDesign{true};
  std::vector<std::string> logged;
  // Plant holds a mutex and can be neither copied nor moved; returning the temporary directly
  // constructs it in the caller's variable. Each call starts with an unread total and an empty
  // gate.
  Plant Make() {
    return Plant(path, {.tickMs = [this] { return tick.load(); },
                        .designCurrent = [this] { return plantDesign.load(); },
                        .log = [this](const std::string& line) { logged.push_back(line); }});
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // plant reads it.
  void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // The marker keeps a missing file distinct from an empty one.
  std::string Saved() { return Sys::ReadWholeFile(path).value_or("<none>"); }
};

TEST(Plant, StagesRemainingPointsAndLabel) {
  struct Case {
    int v, stage, remaining;
  };
  // Most rows pair a threshold with the value just below it, such as 29 and 30. For -1 the stage
  // is -1, yet the points remaining are the same 300 as for 0.
  for (const Case& c : std::vector<Case>{{-1, -1, 300},
                                         {0, 0, 300},
                                         {9, 0, 291},
                                         {10, 1, 290},
                                         {29, 1, 271},
                                         {30, 2, 270},
                                         {99, 2, 201},
                                         {100, 3, 200},
                                         {299, 3, 1},
                                         {300, 4, 0},
                                         {5000, 4, 0},
                                         {INT_MAX, 4, 0}}) {
    EXPECT_EQ(Plant::StageOf(c.v), c.stage) << c.v;
    EXPECT_EQ(Plant::Remaining(c.v), c.remaining) << c.v;
  }
  EXPECT_EQ(Plant::Label(0), "씨앗 · 300점 남음");
  EXPECT_EQ(Plant::Label(299), "꽃봉오리 · 1점 남음");
  EXPECT_EQ(Plant::Label(300), "꽃");
  EXPECT_EQ(Plant::Label(100000), "꽃");
}

TEST(Plant, FlowerColoursFollowTheSeason) {
  const Plant::Flower spring{Plant::SpringPetal, Plant::FlowerCentre}, summer{Plant::SummerPetal, Plant::SummerCentre},
      autumn{Plant::AutumnPetal, Plant::FlowerCentre}, winter{Plant::WinterPetal, Plant::FlowerCentre};
  // The months 13 and -4 check the winter fallback. Month 0 is left out because its result depends
  // on today's date.
  const std::vector<std::pair<int, Plant::Flower>> cases = {{3, spring},  {5, spring},  {6, summer}, {8, summer},
                                                            {9, autumn},  {11, autumn}, {12, winter}, {1, winter},
                                                            {2, winter},  {13, winter}, {-4, winter}};
  for (const auto& [month, flower] : cases) EXPECT_EQ(Plant::FlowerColours(month), flower) << month;
}

TEST(Plant, AHostWatersOncePerMinute) {
  Fixture f;
  Plant plant = f.Make();
  // Points must count even while another design is selected.
  f.plantDesign = false;
  plant.Water("a");
  // One millisecond short of the gate, so the second watering is refused. It must not restart the
  // minute: one more millisecond lets host "a" through, and "b" has its own gate, which makes 3.
  f.tick += 59'999;
  plant.Water("a");
  EXPECT_EQ(plant.Growth(), 1);
  f.tick += 1;
  plant.Water("a");
  plant.Water("b");
  EXPECT_EQ(plant.Growth(), 3);
  EXPECT_EQ(f.Saved(), "3");
  // The gate is of this run only: another game on the same file starts it afresh.
  Plant again = f.Make();
  again.Water("a");
  EXPECT_EQ(again.Growth(), 4);
}

TEST(Plant, GrowthIsToldOnlyInThePlantDesign) {
  Fixture f;
  // One point below the first threshold of 10, so a single watering crosses into stage 1.
  f.Write("9");
  {
    Plant plant = f.Make();
    EXPECT_EQ(plant.Water("host"), std::optional<int>(1));
    EXPECT_EQ(plant.Water("other"), std::nullopt);  // 11: still stage 1
  }
  f.Write("9");
  f.plantDesign = false;
  // A new plant is needed to see the rewritten file, since the first one keeps its total of 11 in
  // memory.
  Plant plant = f.Make();
  EXPECT_EQ(plant.Water("host"), std::nullopt);
  EXPECT_EQ(plant.Growth(), 10);
  EXPECT_EQ(f.Saved(), "10");
}

TEST(Plant, CreditsAddPointsAndReportTheFinalStage) {
  Fixture f;
  Plant plant = f.Make();
  EXPECT_EQ(plant.Credit(0), std::nullopt);
  EXPECT_EQ(plant.Credit(-5), std::nullopt);
  // Credit returns before Add for such amounts, so not even a file with 0 is created.
  EXPECT_FALSE(fs::exists(f.path));
  // Going from 0 to 300 crosses four thresholds at once, but one notice with the final stage comes
  // back.
  EXPECT_EQ(plant.Credit(300), std::optional<int>(4));
  EXPECT_EQ(plant.Credit(5), std::nullopt);
  EXPECT_EQ(f.Saved(), "305");
  // The total stops at the largest 32-bit value instead of turning negative.
  f.Write(std::to_string(INT_MAX - 1));
  Plant full = f.Make();
  full.Credit(1440);
  EXPECT_EQ(full.Growth(), INT_MAX);
  EXPECT_EQ(Plant::Label(full.Growth()), "꽃");
}

TEST(Plant, TheFileIsReadOnFirstUse) {
  struct Case {
    const char* text;
    int total;
  };
  // Surrounding whitespace and one plus are accepted. A number too large for int gives 0 here,
  // whereas an import caps it at INT_MAX.
  for (const Case& c : std::vector<Case>{{" 42\n", 42},
                                         {"+7", 7},
                                         {"letters", 0},
                                         {"-3", 0},
                                         {"", 0},
                                         {"4 2", 0},
                                         {"99999999999", 0}}) {
    Fixture f;
    f.Write(c.text);
    EXPECT_EQ(f.Make().Growth(), c.total) << c.text;
  }
  Fixture none;
  EXPECT_EQ(none.Make().Growth(), 0);
  // Reading alone must not create the file.
  EXPECT_FALSE(fs::exists(none.path));
}

TEST(Plant, SaveObjectOutAndIn) {
  Fixture f;
  Plant plant = f.Make();
  EXPECT_EQ(plant.ExportJson(), std::nullopt);
  plant.Credit(1);
  EXPECT_EQ(plant.ExportJson(), (nlohmann::ordered_json{{Plant::SaveKey, 1}}));

  struct Case {
    json save;
    int total;
  };
  // Only integers count: 1e12 is stored as a floating-point number and gives 0, while the integer
  // 2^40 is capped. 2^63 does not fit int64_t and exercises the unsigned branch of SaveValue.
  for (const Case& c : std::vector<Case>{{{{Plant::SaveKey, 250}}, 250},
                                         {{{Plant::SaveKey, -7}}, 0},
                                         {json::object(), 0},
                                         {{{Plant::SaveKey, nullptr}}, 0},
                                         {{{Plant::SaveKey, "12"}}, 0},
                                         {{{Plant::SaveKey, 12.5}}, 0},
                                         {{{Plant::SaveKey, 1e12}}, 0},
                                         {{{Plant::SaveKey, int64_t{1} << 40}}, INT_MAX},
                                         {{{Plant::SaveKey, uint64_t{1} << 63}}, INT_MAX}}) {
    // Leaves the total above 0 before each import, so the rows that expect 0 show a real
    // replacement.
    plant.Credit(3);
    // Import replaces the total; it never adds.
    EXPECT_TRUE(plant.ImportJson(c.save)) << c.save.dump();
    EXPECT_EQ(plant.Growth(), c.total) << c.save.dump();
    EXPECT_EQ(f.Saved(), std::to_string(c.total));
    EXPECT_EQ(plant.Progress(c.save), c.total);
  }
  // What is no save object changes nothing.
  plant.ImportJson({{Plant::SaveKey, 40}});
  // An array is valid JSON but no object, so the 40 set just before must survive.
  EXPECT_FALSE(plant.ImportJson(json::array({1, 2})));
  EXPECT_EQ(plant.Growth(), 40);
  // Import sets the total without reading the file.
  f.Write("77");
  Plant fresh = f.Make();
  EXPECT_TRUE(fresh.ImportJson({{Plant::SaveKey, 5}}));
  EXPECT_EQ(fresh.Growth(), 5);
}

TEST(Plant, FailedWritesAreLogged) {
  Fixture f;
  // The save's folder is a file: every write fails.
  std::ofstream(f.folder / "blocked") << "x";
  // The path must change before Make, because the plant stores its own copy when constructed.
  f.path = f.folder / "blocked" / Plant::FileName;
  Plant plant = f.Make();
  // The stage is reported although the write failed, since it is derived from the total in memory.
  EXPECT_EQ(plant.Credit(12), std::optional<int>(1));
  plant.Water("host");
  // The growth stays in memory.
  EXPECT_EQ(plant.Growth(), 13);
  // One line for the credit and one for the watering: each failed write logs once.
  ASSERT_EQ(f.logged.size(), 2u);
  // rfind from position 0 tests for a prefix; the exception's own text after it is not compared.
  EXPECT_EQ(f.logged[0].rfind("Plant: the growth was not saved: ", 0), 0u) << f.logged[0];
  // An import that cannot be written is refused and keeps the total.
  EXPECT_FALSE(plant.ImportJson({{Plant::SaveKey, 200}}));
  EXPECT_EQ(plant.Growth(), 13);
  ASSERT_EQ(f.logged.size(), 3u);
  EXPECT_EQ(f.logged[2].rfind("Plant: the growth from the account was not saved: ", 0), 0u) << f.logged[2];
}

TEST(Plant, ConcurrentCreditsAddUpExactly) {
  Fixture f;
  Plant plant = f.Make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&plant, t] {
      for (int i = 0; i < 50; ++i) {
        plant.Credit(t + 1);
        // Each thread waters its own host, so the gate lets its first try through and refuses the
        // other 49.
        plant.Water("host-" + std::to_string(t));
      }
    });
  for (auto& t : threads) t.join();
  // 50 × (1 + ... + 8) credited, and one watering per host (the clock stands still).
  EXPECT_EQ(plant.Growth(), 50 * 36 + 8);
  // The total is 1808. The file matches it because each write happens under the lock; otherwise an
  // older total could be written last.
  EXPECT_EQ(f.Saved(), std::to_string(50 * 36 + 8));
}

}  // namespace
}  // namespace Pylonar::Play
