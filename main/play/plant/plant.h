// The plant design's idle game: a potted plant that grows with use. It keeps one number, the
// growth total in points, and derives its stage from it (0 seed, 1 sprout, 2 leaves, 3 bud,
// 4 in flower). A session to a saved host waters it (one point, at most once a minute per
// host), play minutes and minutes from the account credit it. Every change is written at once
// to its own file in the data folder; the total also travels with the account as a small JSON
// object. Any thread: one lock guards the total, the watering gate and the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/play/play_games.h"
#include "main/play/time/play_kinds.h"

namespace Pylonar::Play {

class Plant final : public Plants, public Time::PlantGame {
 public:
  static constexpr const char* FileName = "plant.txt";
  // The member of the account's save object.
  static constexpr const char* SaveKey = "growth";
  // A host waters the plant at most once in this time.
  static constexpr int64_t GateMs = 60'000;
  static constexpr int Stages = 5;
  // The points at which each stage begins.
  static constexpr std::array<int, Stages> Thresholds = PlantRecord::Thresholds;
  // Source texts of the stage names (the label) and titles (the growth notice); translate
  // them with StageName and StageTitle.
  static const std::array<const char*, Stages> StageNames, StageTitles;

  // The flower's colour texts by season; the winter petals are drawn with an outline.
  struct Flower {
    std::string_view petal;
    std::string_view centre;
    bool operator==(const Flower&) const = default;
  };
  static constexpr const char* SpringPetal = "#F48FB1";
  static constexpr const char* SummerPetal = "#FFD54F";
  static constexpr const char* AutumnPetal = "#FF8A65";
  static constexpr const char* WinterPetal = "#FFFFFF";
  static constexpr const char* FlowerCentre = "#FFB300";
  static constexpr const char* SummerCentre = "#8D6E63";

  struct Neighbours {
    std::function<int64_t()> tickMs;        // the steady clock in ms (the system's when empty)
    std::function<bool()> designCurrent;    // the plant design is the selected one
    std::function<void(const std::string&)> log;  // the app-wide log when empty
  };

  Plant(std::filesystem::path savePath, Neighbours neighbours);

  // The growth total (read from the file on first use).
  int Growth();
  // One point for a session to the saved host, at most once per GateMs for the host. The new
  // stage when it rose and the plant design is selected, else none.
  std::optional<int> Water(const std::string& hostId) override;
  // Adds n points (nothing for n <= 0); the result as for Water. The total stops at the
  // largest 32-bit value.
  std::optional<int> Credit(int n) override;
  // The save object, none while the total is 0.
  std::optional<nlohmann::ordered_json> ExportJson() override;
  // Replaces the total with the save's (a missing, negative or unreadable member gives 0).
  // False, and nothing changed, when the save is no object or its file cannot be written.
  bool ImportJson(const nlohmann::json& save) override;
  // The total a save holds.
  int64_t Progress(const nlohmann::json& save) override;

  // The stage of a total (-1 below 0).
  static int StageOf(int v);
  // Points still missing to the last stage.
  static int Remaining(int v);
  // The stage name, and while points are missing the points still to go.
  static std::string Label(int v);
  static std::string StageName(int stage);
  static std::string StageTitle(int stage);
  // The flower of a month (1..12); 0 is the current local month.
  static Flower FlowerColours(int month);
  // The total that a save file's text holds (0 for anything that is no number, never below 0).
  static int ParseFile(const std::string& text);
  // The total a save object holds (0 for a missing, negative or unreadable member).
  static int SaveValue(const nlohmann::json& save);

 private:
  int& TotalLocked();
  // Adds n points when `pass` (run under the lock) allows it, and writes the file.
  std::optional<int> Add(int n, const std::function<bool()>& pass);
  std::optional<int> Grew(int before, int after) const;

  const std::filesystem::path path_;
  Neighbours neighbours_;
  std::mutex lock_;
  std::map<std::string, int64_t> gate_;  // host id -> tick of its last watering
  std::optional<int> total_;
};

}  // namespace Pylonar::Play
