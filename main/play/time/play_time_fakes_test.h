// A small world for the play-time tests: hand-moved clocks, the current design, the session
// test and the last input, a temporary data folder, and recording stand-ins of the games.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "main/play/time/play_kinds.h"
#include "main/play/time/play_use.h"
#include "main/play/time/trip.h"
#include "main/play/time/trip_visits.h"
#include "main/play/time/watch_credit.h"

namespace Pylonar::Play::Time::Testing {

// Wires the real PlayUse, PlayWatch, TripVisits and Trip to plain fields that a test sets. The
// callbacks capture `this`, so the World has to stay where it was built; its mutex and atomics
// already rule out copying and moving. The fields they read are declared before the four objects,
// so they exist first and go last.
struct World {
  std::filesystem::path folder;
  // Larger than 2^32, so the low 32 bits (705,032,704) differ from the full tick and a mix-up of
  // the two shows in a test.
  std::atomic<int64_t> tick{5'000'000'000};
  // Midnight UTC at the start of 2026, in milliseconds.
  std::atomic<int64_t> unix{1'767'225'600'000};
  // Not derived from unix: a test that wants another day changes this itself.
  std::atomic<int64_t> day{739'617};
  std::atomic<bool> inFront{true};
  std::atomic<bool> session{true};
  // Low 32 bits of the tick at the last local input; none: cannot be read.
  std::optional<uint32_t> lastInput = static_cast<uint32_t>(5'000'000'000);
  std::string design = Design::Trip;
  // Guards design and lastInput, which are not atomic; code that sets lastInput directly must take
  // it too.
  std::mutex mu;
  // The fixed seed makes a run's draws repeatable.
  std::mt19937_64 rng{7};

  PlayUse use;
  PlayWatch watch;
  TripVisits visits;
  std::shared_ptr<Trip> trip;

  // The order of the initialisers matters: folder comes first because the file paths are built
  // from it, and trip comes last because it takes visits and watch.
  explicit World(std::filesystem::path dir)
      : folder(std::move(dir)),
        use(PlayUse::Sources{[this] { return tick.load(); }, [this] { return inFront.load(); },
                             [this] {
                               std::lock_guard l(mu);
                               return lastInput;
                             }}),
        watch(folder / PlayWatch::FileName, use,
              [this] {
                std::lock_guard l(mu);
                return design;
              },
              [this] { return day.load(); }),
        visits(folder / TripVisits::FileName, [this] { return unix.load(); }),
        trip(std::make_shared<Trip>(folder / Trip::FileName, visits, watch,
                                    Trip::Neighbours{[this] { return unix.load(); },
                                                [this](int64_t bound) {
                                                  // The distribution includes both ends, hence bound -
                                                  // 1; bound must be at least 1.
                                                  return std::uniform_int_distribution<int64_t>(0, bound - 1)(rng);
                                                },
                                                [] { return 0; }})) {
    use.SetSessionActive([this] { return session.load(); });
  }
  void SetDesign(const std::string& d) {
    std::lock_guard l(mu);
    design = d;
  }
  // The person touched the PC `ms` ago.
  void InputAgo(int64_t ms) {
    // Keeps just the low 32 bits, as the real source does. With the starting tick, 4000 ms ago
    // gives 705,028,704, and Elapsed32 gets the 4000 back.
    std::lock_guard l(mu);
    lastInput = static_cast<uint32_t>(static_cast<uint64_t>(tick.load() - ms));
  }
  // Leaves lastInput alone, so local idle time grows by `ms`; the day does not move either.
  void Advance(int64_t ms) {
    tick += ms;
    unix += ms;
  }
};

// Records every call; answers from its fields.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void Note(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }
  // Returns a copy made under the lock, so the caller can go through it while other threads still
  // add notes.
  std::vector<std::string> Calls() {
    std::lock_guard l(mu);
    return calls;
  }
};

// The common part of the game fakes, held by each as a member. It keeps a reference to the
// Recorder, which must outlive it.
struct FakeSaved {
  Recorder& rec;
  std::string name;
  std::optional<nlohmann::ordered_json> save;
  // The answer of Import; set it to false to play a game that refuses a save.
  bool takes = true;
  std::optional<nlohmann::ordered_json> Export() {
    rec.Note(name + ".export");
    return save;
  }
  // Notes the save but does not store it: a later Export still returns the `save` field.
  bool Import(const nlohmann::json& s) {
    rec.Note(name + ".import " + s.dump());
    return takes;
  }
  // The games' own count member.
  static int64_t Count(const nlohmann::json& s) {
    // On JSON that is no object find gives end(), so such a save counts 0, as does a count like
    // 2.5 or "3".
    auto it = s.find("count");
    return it != s.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  }
};

struct FakeAdventure : AdventureGame {
  FakeSaved saved;
  bool canCredit = true;
  AdventureSummary summary;
  explicit FakeAdventure(Recorder& r) : saved{r, "adventure"} {}
  std::optional<nlohmann::ordered_json> ExportJson() override { return saved.Export(); }
  bool ImportJson(const nlohmann::json& s) override { return saved.Import(s); }
  int64_t Progress(const nlohmann::json& s) override { return FakeSaved::Count(s); }
  bool CanCredit() override { return canCredit; }
  // Notes the credit even when canCredit is false, so a test can see that a caller did not ask
  // first.
  void Credit(int minutes) override { saved.rec.Note("adventure.credit " + std::to_string(minutes)); }
  AdventureSummary Summary(const nlohmann::json&) override { return summary; }
};

struct FakePlant : PlantGame {
  FakeSaved saved;
  // While empty, Credit reports no new stage and nothing is shown.
  std::optional<int> stage;
  explicit FakePlant(Recorder& r) : saved{r, "plant"} {}
  std::optional<nlohmann::ordered_json> ExportJson() override { return saved.Export(); }
  bool ImportJson(const nlohmann::json& s) override { return saved.Import(s); }
  int64_t Progress(const nlohmann::json& s) override { return FakeSaved::Count(s); }
  std::optional<int> Credit(int minutes) override {
    saved.rec.Note("plant.credit " + std::to_string(minutes));
    return stage;
  }
};

struct FakeFishing : FishingGame {
  FakeSaved saved;
  std::optional<FishCatch> fish = FishCatch{std::string("perch"), 21.5, 1};
  explicit FakeFishing(Recorder& r) : saved{r, "fishing"} {}
  std::optional<nlohmann::ordered_json> ExportJson() override { return saved.Export(); }
  bool ImportJson(const nlohmann::json& s) override { return saved.Import(s); }
  int64_t Progress(const nlohmann::json& s) override { return FakeSaved::Count(s); }
  // The fish is not used up: each call returns the same one until the test changes or resets it.
  std::optional<FishCatch> CatchNow(const std::string& source) override {
    saved.rec.Note("fishing.catch " + source);
    return fish;
  }
};

// Serves for both the bug hunt and the dig; the name tells their notes apart, as in "bug.credit 5
// x" for 5 minutes from source "x".
struct FakeMinutes : MinuteGame {
  FakeSaved saved;
  FakeMinutes(Recorder& r, std::string name) : saved{r, std::move(name)} {}
  std::optional<nlohmann::ordered_json> ExportJson() override { return saved.Export(); }
  bool ImportJson(const nlohmann::json& s) override { return saved.Import(s); }
  int64_t Progress(const nlohmann::json& s) override { return FakeSaved::Count(s); }
  void Credit(int64_t minutes, const std::string& source) override {
    saved.rec.Note(saved.name + ".credit " + std::to_string(minutes) + " " + source);
  }
};

struct FakeGames {
  // Declared first because all five fakes and the callbacks of Shows refer to it. Notes of every
  // game land in this one list, so a test can check the order across games.
  Recorder rec;
  std::shared_ptr<FakeAdventure> adventure = std::make_shared<FakeAdventure>(rec);
  std::shared_ptr<FakePlant> plant = std::make_shared<FakePlant>(rec);
  std::shared_ptr<FakeFishing> fishing = std::make_shared<FakeFishing>(rec);
  std::shared_ptr<FakeMinutes> bug = std::make_shared<FakeMinutes>(rec, "bug");
  std::shared_ptr<FakeMinutes> dig = std::make_shared<FakeMinutes>(rec, "dig");
  // The set shares the fakes, so a test can still change their fields afterwards.
  PlayGameSet Set(std::shared_ptr<Trip> trip) { return PlayGameSet{trip, adventure, plant, fishing, bug, dig}; }
  PlayShows Shows() {
    PlayShows s;
    s.tripEvent = [this](const TripEvent& e) { rec.Note("show.trip " + std::to_string(e.index())); };
    s.plantStage = [this](int stage) { rec.Note("show.plant " + std::to_string(stage)); };
    // A catch without a species is noted as "show.catch " with nothing after the blank.
    s.fishCatch = [this](const FishCatch& c) { rec.Note("show.catch " + c.species.value_or("")); };
    s.redraw = [this] { rec.Note("redraw"); };
    return s;
  }
};

}  // namespace Pylonar::Play::Time::Testing
