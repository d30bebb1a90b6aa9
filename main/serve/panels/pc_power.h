// Power actions asked by another device, carried out through the login manager (logind on
// the system bus): lock, sign out, sleep, hibernate, restart and shut down, the last two
// with a delay of up to seven days that can be cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::Companion {

class PcPower {
 public:
  static constexpr const char* CancelFailed = "cancel_failed";
  static constexpr const char* Unavailable = "hibernate_unavailable";
  static constexpr const char* ShutdownFailed = "shutdown_failed";
  static constexpr int64_t ImmediateDelayMs = 1000;

  struct PendingAction {
    bool active = false;
    std::string action;
    int64_t dueUnixMs = 0;
  };

  // A refusal text, or none when the action was accepted.
  static std::optional<std::string> Do(const std::string& action, int64_t delaySeconds, bool cancel,
                                       const std::string& requester);
  static PendingAction Pending();
  static bool CanHibernate();
  static bool Shutdown(bool restart, int64_t seconds, const std::string& requester);
  // Whether this program's login session is locked (logind's LockedHint).
  static bool SessionLocked();
  // Forgets the pending action (tests).
  static void Reset();
};

}  // namespace Pylonar::Companion
