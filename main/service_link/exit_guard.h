// The end of the desktop session and a forced close of the program still end the streams
// cleanly, save the game and tell the connected devices before the process goes. The login
// manager announces a shutdown or restart (PrepareForShutdown); the session ending or an
// installer closing the program arrive as SIGTERM, which the application turns into a
// forced close. The program hands its neighbours to the watch it starts.
#pragma once

#include <functional>
#include <string>

namespace Pylonar::ServiceLink {

class ExitGuard {
 public:
  enum class End { Cancelled, SessionEnds, ProgramClosed };
  static constexpr const char* ClosingNotice = "{\"type\":\"pc-program-closing\"}";
  static constexpr const char* SessionEndNotice = "{\"type\":\"pc-session-ending\"}";

  struct Neighbours {
    std::function<void()> stopStreams;
    std::function<void()> saveGame;
    std::function<void(const std::string& notice)> tellDevices;
    std::function<void()> raiseExit;      // the process's exit handlers
    std::function<void(int code)> endProcess;
  };
  // Runs the end through `neighbours`; true when it ended the process (a forced close).
  static bool OnEnd(const Neighbours& neighbours, End end);
  // Watches the login manager's shutdown announcement on the system bus (once per process;
  // false without a system bus). A shutdown or restart is a session end, run through
  // `neighbours`.
  static bool Start(Neighbours neighbours);
  static void Stop();
};

}  // namespace Pylonar::ServiceLink
