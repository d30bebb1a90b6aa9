// The fossil dig: the one current log of the program, its save file in the data folder, the
// game's lock and its random generator. Minutes reach it from the main window's minute clock
// during remote sessions, from idle session minutes and from the cloud; the first session of a
// day brings a free dig. After each step it saves, tells its listeners and hands the best find
// to the UI thread for the companion devices and the main window's find card.
//
// Credits may come on any thread; they serialise on the game's lock, and the listeners run on
// the crediting thread after the lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/play/bugs/game_file.h"
#include "main/play/bugs/minute_game.h"
#include "main/play/dig/dig_log.h"

namespace Pylonar::Play::Fossils {

class DigGame {
 public:
  // The local time of a step: hour 0..23, month 1..12 and the day key.
  struct LocalNow {
    int hour = 0, month = 1, dayKey = 0;
  };
  // What the game asks of the program; empty neighbours answer false, a huge idle time, nothing.
  struct Neighbours : GameFile::MinuteNeighbours<DigFind> {
    std::function<LocalNow()> localNow;
  };

  static constexpr const char* SaveName = "fossildig.json";
  // A minute counts when the person was idle for at most this long.
  static constexpr int64_t IdleLimitMs = GameFile::MinuteSide<DigFind>::IdleLimitMs;

  DigGame(std::filesystem::path savePath, Neighbours neighbours, std::unique_ptr<DigRandom> rng);

  // year × 10000 + month × 100 + day.
  static int DayKey(int year, int month, int day) { return year * 10000 + month * 100 + day; }
  static LocalNow LocalTime(int64_t unixMs);

  // The current log, loaded on first use.
  DigLog Current();
  // The save object, or none while nothing was ever dug or banked.
  std::optional<nlohmann::ordered_json> ExportJson();
  // Replaces the game with a save object, writes it and tells the listeners.
  bool ImportJson(const nlohmann::json& object);
  // The museum's choice of era (0 chooses automatically).
  void SetEra(int era);
  // The game counts time now.
  bool IsActive();
  // The day key of now, by the game's local clock.
  int TodayKey() const { return localNow_().dayKey; }
  // Today's log has reached the day's cap.
  bool CappedToday() { return Current().ForDay(TodayKey()).DayCapReached(); }
  // A remote session to `hostTitle` connected; `daily` asks for the day's free dig.
  void OnSession(const std::string& hostTitle, bool daily);
  // The main window's minute during a remote session.
  void Tick();
  void Credit(int64_t minutes, const std::string& source);

  // Logs each find; the one of the highest score, the earliest on a tie.
  static std::optional<DigFind> BestFind(const std::vector<DigFind>& finds);
  static int FindScore(const DigFind& find);

  // Listeners of every change; the id removes one again.
  int Subscribe(std::function<void()> changed) { return side_.Subscribe(std::move(changed)); }
  void Unsubscribe(int id) { side_.Unsubscribe(id); }

  // The source text of minute-clock digs (the title of the last host whose session began).
  void SetSource(std::string source) { side_.SetSource(std::move(source)); }
  std::string Source() const { return side_.Source(); }
  std::atomic<int64_t> LastTickMs{0};

  // Replaces the session test once the main window has one (any thread).
  void SetSessionOpen(std::function<bool()> open) { side_.SetSessionOpen(std::move(open)); }

 private:
  // Saves the step's log, then (outside the lock) tells the listeners and announces.
  void Step(const std::function<std::pair<DigLog, std::vector<DigFind>>(const DigLog&, const LocalNow&, int64_t)>& rule);
  void RaiseChanged() { side_.RaiseChanged(); }

  GameFile::SavedLog<DigLog> log_;
  std::function<LocalNow()> localNow_;
  GameFile::MinuteSide<DigFind> side_;
  std::mutex lock_;
  std::unique_ptr<DigRandom> rng_;
};

}  // namespace Pylonar::Play::Fossils
