// Shell commands with which the power dialog acts on a saved host, chosen by the host's
// operating system. Every command is a fixed text meant to run in a shell of the remote
// account; only the delay of a scheduled shutdown (an integer) is ever written into one.
#pragma once

#include <cstdint>
#include <string>

#include "main/hosts/host_os.h"

namespace Pylonar::Hosts {

enum class PowerAction : int32_t { Shutdown = 0, Restart = 1, Sleep = 2, SignOut = 3 };

class PowerCommands {
 public:
  // The command of `action` for `os`: Windows and macOS have their own, every other system
  // gets the Linux one. A value outside 0..2 gives the command of action 3.
  static std::string Action(HostOs os, PowerAction action);
  // A shutdown after `minutes`: Windows takes the delay in seconds, the others in minutes.
  static std::string Schedule(HostOs os, int64_t minutes);
  // Revokes a scheduled shutdown.
  static std::string Cancel(HostOs os);
};

}  // namespace Pylonar::Hosts
