// The world trip: a traveller going round the 30 cities of the loop while the person uses the
// PC. One immutable state (replaced whole on every change) under the trip's lock, a new means
// of travel every three hours, distance at three times the mode's speed per active minute, the
// stops passed recorded in the visits, and a small key=value file rewritten after each change.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "main/play/time/trip_tables.h"

namespace Pylonar::Play::Time {

class PlayWatch;
class TripVisits;

struct TripState {
  using ModeArray = std::array<int64_t, TripTables::ModeCount>;
  int Mode = -1;          // index of the current means of travel; -1 before the first draw
  int64_t ModeUntil = 0;  // Unix ms at which it expires
  int Home = -1;          // the city the trip started from; -1 before it is chosen
  int64_t Meters = 0;     // since the trip began, never below 0
  std::shared_ptr<const ModeArray> ModeMeters = std::make_shared<const ModeArray>();

  int64_t Laps() const;
  // The city of stop i of a lap.
  int CityAt(int64_t i) const;
  // The leg being travelled in the current lap; a traveller exactly at a stop is on the next.
  int Leg() const;
  int64_t LegMeters() const;
  // The city being approached.
  int To() const;
  bool Due(int64_t nowUnixMs) const { return Mode < 0 || nowUnixMs >= ModeUntil; }
  bool operator==(const TripState& o) const {
    return Mode == o.Mode && ModeUntil == o.ModeUntil && Home == o.Home && Meters == o.Meters &&
           ModeMeters == o.ModeMeters;
  }
};

struct TripDrew {
  int Mode = 0;
  bool operator==(const TripDrew&) const = default;
};
struct TripArrived {
  int City = 0, Leg = 0, Next = 0, NextKm = 0;
  bool operator==(const TripArrived&) const = default;
};
struct TripLap {
  int Laps = 0;
  bool operator==(const TripLap&) const = default;
};
struct TripPaused {
  bool operator==(const TripPaused&) const = default;
};
using TripEvent = std::variant<TripDrew, TripArrived, TripLap, TripPaused>;

class Trip {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr const char* FileName = "worldtrip.txt";
  static constexpr const char* ModeKey = "Mode";
  static constexpr const char* ModeUntilKey = "ModeUntil";
  static constexpr const char* HomeKey = "Home";
  static constexpr const char* MetersKey = "Meters";
  static constexpr const char* ModePrefix = "m_";
  static constexpr const char* ModesMember = "modes";
  static constexpr const char* VisitsMember = "visits";
  static constexpr int64_t ModeMs = 10'800'000;
  static constexpr int64_t MinuteMs = 60'000;
  static constexpr int64_t HomeChangeBelowMeters = 1000;
  // One credit takes at most a day of minutes; larger values from the account are cut.
  static constexpr int MaxCreditMinutes = 1440;
  // Distances beyond a million laps are cut when a save or the file is read.
  static constexpr int64_t MaxLaps = 1'000'000;

  struct Neighbours {
    std::function<int64_t()> unixMs;
    Uniform uniform;                // the draw of the means of travel
    std::function<int()> homeCity;  // the city a fresh trip starts from
  };

  Trip(std::filesystem::path path, TripVisits& visits, PlayWatch& watch, Neighbours neighbours);

  TripState CurrentState();
  // Draws a new means of travel when the current one is due and the trip's look is current.
  std::optional<TripEvent> Step();
  // The main window's trip minute.
  std::optional<TripEvent> Tick();
  // Minutes of play earned elsewhere (the account's relay, watch minutes).
  std::optional<TripEvent> Credit(int64_t minutes);
  // Picks the start city while the trip has gone less than HomeChangeBelowMeters.
  void SetHome(int city);
  bool IsActive();
  std::optional<Json> ExportJson();
  bool ImportJson(const nlohmann::json& save);

  // The tick at which the main window's trip minute last fired.
  std::atomic<int64_t> TimerStart{0};

  static std::string FormatFile(const TripState& s);
  static TripState ParseFile(const std::string& text);
  // Whole minutes, rounded up, as "<h>h <mm>m".
  static std::string FormatDuration(int64_t ms);

 private:
  const TripState& StateLocked();
  void SaveLocked(TripState s);
  std::optional<TripEvent> AdvanceLocked(int64_t ms);
  std::optional<TripEvent> StepLocked();
  bool DesignCurrent() const;

  const std::filesystem::path path_;
  TripVisits& visits_;
  PlayWatch& watch_;
  Neighbours neighbours_;
  std::recursive_mutex lock_;
  std::optional<TripState> state_;
  int64_t idleSince_ = 0;
};

// The trip as the play records window shows it between two trip minutes: the distance is
// carried on from the last minute at the mode's speed for at most MaxAheadMs, and it never
// steps back by less than BigDropMeters when the real minute lands a little behind.
class PlayLive {
 public:
  static constexpr int64_t MaxAheadMs = 75'000;
  static constexpr int64_t BigDropMeters = 3'000'000;

  PlayLive(Trip& trip, std::function<int64_t()> tickMs) : trip_(trip), tickMs_(std::move(tickMs)) {}
  TripState TripNow();
  int64_t ShownMeters() const { return shown_; }
  // Kilometres with that many decimals and the unit.
  static std::string FormatKm(int64_t meters, int decimals);

 private:
  Trip& trip_;
  std::function<int64_t()> tickMs_;
  int64_t shown_ = -1;
};

}  // namespace Pylonar::Play::Time
