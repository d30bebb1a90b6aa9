// Freezes the game a remote player was playing while the player is away and thaws it when
// the player comes back. Freezing stops every thread of the process (SIGSTOP), thawing
// continues it (SIGCONT); at most one process is held. A state file in the host state folder
// names the held process with its start time, so the next start thaws it after an abrupt
// end, and a process id given to another program meanwhile is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace Pylonar::Companion {

// What this system reads of a running process.
struct ProcessFacts {
  std::string name;    // program file name without extension
  std::string path;    // full path of the program, empty when it cannot be read
  int64_t startUtcMs;  // start time (UTC, ms), the same for the process's whole life
  uint32_t uid;        // the user it runs as
};

// One for the program: the game host and the stream sessions of game mode share it.
class GamePause : public std::enable_shared_from_this<GamePause> {
 public:
  static constexpr const char* PauseStateFile = "game-pause.json";
  static constexpr const char* SettingKey = "GamePause";

  struct Neighbours {
    // The foreground window's process id (0 when none).
    std::function<int64_t()> foregroundPid;
    // Starts calling `unlocked` whenever the person unlocks this session; called once, after
    // the first process is frozen. What it starts must stop when this record goes.
    std::function<void(std::function<void()> unlocked)> watchUnlock;
  };
  explicit GamePause(Neighbours neighbours);
  GamePause(const GamePause&) = delete;
  GamePause& operator=(const GamePause&) = delete;

  // Freezes the foreground program after `delayMs` when the game-pause setting is on.
  void Pause(const std::string& reason, int64_t delayMs);
  // Freezes `pid` after `delayMs` (on the process-wide clock's timer); a later pause or a
  // resume before then drops the request.
  void HoldPid(int64_t pid, const std::string& reason, int64_t delayMs);
  // Thaws the held process: its name when it was resumed, else none.
  std::optional<std::string> Resume(const std::string& reason);
  // Called when the person unlocks this session; thaws on a background task (the pause is
  // held by a shared_ptr).
  void OnSessionUnlocked();

  // Decides the game-pause setting once, when it has never been set: on where `possible` (this
  // session names the process of its foreground window), off elsewhere; logs the outcome.
  static void Decide(bool possible);

  static bool IsDenied(const std::string& name);
  static std::optional<ProcessFacts> ReadProcess(int64_t pid);

 private:
  void Suspend(int64_t pid, const std::string& reason);

  std::mutex lock_;
  uint32_t generation_ = 0;
  std::unique_ptr<Sys::Timer> pending_;
  bool unlockHooked_ = false;
  // Last, so that what it started stops before the rest goes.
  const Neighbours neighbours_;
};

}  // namespace Pylonar::Companion
