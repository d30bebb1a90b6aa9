// Queries of the program's own login session (logind): whether it is logged in but not on
// the screen ("disconnected"), whether it is the one seat0 shows, and whether it is remote.
#pragma once

#include <functional>

namespace Pylonar::ServiceLink {

class ConsoleSession {
 public:
  // Logged in, but another session is on the screen (logind state "online"). False when
  // logind cannot say.
  static bool IsDisconnected();
  // The session is seat0's active one.
  static bool IsConsole();
  // logind calls the session remote (a remote desktop's own session).
  static bool IsRemote();
  // A session cannot be taken off the screen without signing out here: it is locked
  // instead (logind's LockSession). False when logind refused.
  static bool Disconnect();

  // The answers a reader of the session takes (tests give their own); an empty member keeps
  // logind's answer.
  struct Source {
    std::function<bool()> isDisconnected;
    std::function<bool()> isConsole;
    std::function<bool()> disconnect;
    std::function<bool()> isRemote;

    bool IsDisconnected() const { return isDisconnected ? isDisconnected() : ConsoleSession::IsDisconnected(); }
    bool IsConsole() const { return isConsole ? isConsole() : ConsoleSession::IsConsole(); }
    bool IsRemote() const { return isRemote ? isRemote() : ConsoleSession::IsRemote(); }
    bool Disconnect() const { return disconnect ? disconnect() : ConsoleSession::Disconnect(); }
  };
};

}  // namespace Pylonar::ServiceLink
