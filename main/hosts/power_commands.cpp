#include "main/hosts/power_commands.h"

#include <limits>
#include <string>

namespace Pylonar::Hosts {

namespace {

int Index(PowerAction action) {
  auto v = static_cast<int32_t>(action);
  return (v >= 0 && v <= 2) ? v : 3;
}

// Shut down, restart, sleep, sign out.
constexpr const char* Windows[4] = {
    "shutdown /s /t 0",
    "shutdown /r /t 0",
    "rundll32.exe powrprof.dll,SetSuspendState 0,1,0",
    "shutdown /l",
};
constexpr const char* Mac[4] = {
    "sudo shutdown -h now",
    "sudo shutdown -r now",
    "pmset sleepnow",
    "launchctl bootout gui/$(id -u)",
};
constexpr const char* Linux[4] = {
    "systemctl poweroff",
    "systemctl reboot",
    "systemctl suspend",
    "loginctl terminate-user \"$(id -un)\"",
};

}  // namespace

std::string PowerCommands::Action(HostOs os, PowerAction action) {
  int i = Index(action);
  switch (os) {
    case HostOs::WINDOWS: return Windows[i];
    case HostOs::MAC: return Mac[i];
    default: return Linux[i];
  }
}

std::string PowerCommands::Schedule(HostOs os, int64_t minutes) {
  if (os == HostOs::WINDOWS) {
    constexpr int64_t Max = std::numeric_limits<int64_t>::max() / 60;
    int64_t seconds = minutes > Max ? Max * 60 : (minutes < -Max ? -Max * 60 : minutes * 60);
    return "shutdown /s /t " + std::to_string(seconds);
  }
  std::string m = std::to_string(minutes);
  return "sudo shutdown -h +" + m + " \"Shutting down in " + m + " minutes\"";
}

std::string PowerCommands::Cancel(HostOs os) {
  if (os == HostOs::WINDOWS) return "shutdown /a";
  return "sudo shutdown -c || sudo killall shutdown";
}

}  // namespace Pylonar::Hosts
