// The bug hunt: the one current log of the program, its save file in the data folder, the
// game's lock and its random generator. Minutes reach it from the main window's minute clock
// during remote sessions, from idle session minutes and from the cloud; after each credit it
// saves, tells its listeners and hands the best find to the UI thread for the companion devices
// and the main window's find card.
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
#include <utility>

#include <nlohmann/json.hpp>

#include "main/play/bugs/bug_log.h"
#include "main/play/bugs/game_file.h"
#include "main/play/bugs/minute_game.h"

namespace Pylonar::Play::Bugs {

class BugGame {
 public:
  // What the game asks of the program; empty neighbours answer false, a huge idle time, nothing.
  struct Neighbours : GameFile::MinuteNeighbours<BugFind> {
    std::function<std::pair<int, int>()> localHourMonth;  // local hour 0..23 and month 1..12
  };

  static constexpr const char* SaveName = "bughunt.json";
  // A minute counts when the person was idle for at most this long.
  static constexpr int64_t IdleLimitMs = GameFile::MinuteSide<BugFind>::IdleLimitMs;
  // The most minutes one credit takes: a foreign credit beyond it cannot run the rolls of
  // years under the lock.
  static constexpr int64_t MaxCreditMinutes = 1440;

  BugGame(std::filesystem::path savePath, Neighbours neighbours, std::unique_ptr<BugRandom> rng);

  // The current log, loaded on first use.
  BugLog Current();
  // The save object, or none while nothing was ever credited.
  std::optional<nlohmann::ordered_json> ExportJson();
  // Replaces the game with a save object and writes it (no change event).
  bool ImportJson(const nlohmann::json& object);
  // The game counts time now.
  bool IsActive();
  // The main window's minute during a remote session.
  void Tick();
  void Credit(int64_t minutes, const std::string& source);

  static int FindScore(const BugFind& find);

  // Listeners of every credit; the id removes one again.
  int Subscribe(std::function<void()> changed) { return side_.Subscribe(std::move(changed)); }
  void Unsubscribe(int id) { side_.Unsubscribe(id); }

  // The source text of minute-clock catches (the title of the last host whose session began).
  void SetSource(std::string source) { side_.SetSource(std::move(source)); }
  std::string Source() const { return side_.Source(); }
  std::atomic<int64_t> LastTickMs{0};

  // Replaces the session test once the main window has one (any thread).
  void SetSessionOpen(std::function<bool()> open) { side_.SetSessionOpen(std::move(open)); }

 private:
  GameFile::SavedLog<BugLog> log_;
  std::function<std::pair<int, int>()> localHourMonth_;
  GameFile::MinuteSide<BugFind> side_;
  std::mutex lock_;
  std::unique_ptr<BugRandom> rng_;
};

}  // namespace Pylonar::Play::Bugs
