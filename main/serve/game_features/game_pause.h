// Freezes the game a remote player was playing while the player is away and thaws it when
// the player comes back. Freezing stops every thread of the process (SIGSTOP), thawing
// continues it (SIGCONT); at most one process is held. A state file in the host state folder
// names the held process with its start time, so the next start thaws it after an abrupt
// end, and a process id given to another program meanwhile is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Pylonar::Companion {

// What this system reads of a running process.
struct ProcessFacts {
  std::string name;    // program file name without extension
  std::string path;    // full path of the program, empty when it cannot be read
  int64_t startUtcMs;  // start time (UTC, ms), the same for the process's whole life
  uint32_t uid;        // the user it runs as
};

class GamePause {
 public:
  static constexpr const char* PauseStateFile = "game-pause.json";
  static constexpr const char* SettingKey = "GamePause";

  // Freezes the foreground program after `delayMs` when the game-pause setting is on.
  static void Pause(const std::string& reason, int64_t delayMs);
  // Freezes `pid` after `delayMs` (on the process-wide clock's timer); a later pause or a
  // resume before then drops the request.
  static void HoldPid(int64_t pid, const std::string& reason, int64_t delayMs);
  // Thaws the held process: its name when it was resumed, else none.
  static std::optional<std::string> Resume(const std::string& reason);

  // The foreground window's process id (0 when none); set by the application.
  static void SetForegroundPid(std::function<int64_t()> fn);
  // Registers the session-unlock handler (OnSessionUnlocked); called once, after the first
  // process is frozen. Set by the application.
  static void SetUnlockRegistrar(std::function<void()> registrar);
  // Called when the person unlocks this session; thaws on a background task.
  static void OnSessionUnlocked();

  static bool IsDenied(const std::string& name);
  static std::optional<ProcessFacts> ReadProcess(int64_t pid);

 private:
  static void Suspend(int64_t pid, const std::string& reason);
};

}  // namespace Pylonar::Companion
