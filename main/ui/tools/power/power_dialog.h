// The power dialog of a saved computer: shut it down, restart it, put it to sleep or sign its
// user out, shut it down later or cancel a pending timed shutdown, wake it, and keep one-time
// wake times for it. It only chooses and confirms; running a choice closes it and hands the
// request to the power routes, which report in toasts of the main window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QDateTime>

#include "main/hosts/host.h"
#include "main/hosts/power_commands.h"
#include "main/ui/tools/power/power_routes.h"

class QWidget;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class Modal;

class PowerDialog {
 public:
  static constexpr int Width = 520;
  static constexpr int Presets[4] = {10, 30, 60, 120};
  static constexpr int WakeToastMs = 4500;

  // The choice of an open dialog: an action or a delay, never both.
  struct State {
    std::optional<Hosts::PowerAction> chosenAction;
    std::optional<int> delayMinutes, customMinutes;
    std::optional<QDateTime> customAt;

    void PressAction(Hosts::PowerAction a);
    void PressPreset(int minutes);
    // The custom picker's answer (none: cancelled); the action is cleared either way.
    void Picked(std::optional<int> minutes, std::optional<QDateTime> at);
    bool IsCustomChosen() const;
    bool IsDanger() const;
    std::optional<std::string> RunLabel(const QDateTime& now) const;
  };

  struct ShutdownChoice {
    int minutes = 0;
    std::optional<QDateTime> at;
  };
  // What the dialog reaches outside itself; the program fills it in.
  struct Services {
    Hosts::Vault* vault = nullptr;
    std::function<bool(const std::string& hostId)> connected;  // a tab holds a connected session
    std::function<std::optional<bool>(const Hosts::Host&)> reachable;
    std::function<void(const Hosts::Host&)> wake;               // sends the packet and tells
    std::function<void(const std::string& text, int ms)> notify;
    std::function<std::string()> ownDeviceId;
    std::function<std::optional<ShutdownChoice>(QWidget* over)> pickCustom;  // unset: the timer dialog
    std::function<void(PowerRoutes::Request)> run;  // the routes
    std::function<int64_t()> nowMs;
  };

  static std::string ActionName(Hosts::PowerAction a);
  static std::string ShutdownLabel();

  static Modal* Make(QWidget* owner, const Hosts::Host& host, Services services,
                     std::optional<Hosts::PowerAction> preselect = std::nullopt);
  static std::optional<bool> Show(QWidget* owner, const Hosts::Host& host, Services services,
                                  std::optional<Hosts::PowerAction> preselect = std::nullopt);
};

}  // namespace Pylonar::UI
