// The program's local checks of the person at the PC for the windows that guard secrets: the
// biometric check answers "none" on this desktop (see platform/identity), so windows fall back to
// the login password prompt.
#pragma once

#include "main/ui/dialogs/presence_check.h"

namespace Pylonar::UI {

class LocalChecks final : public PresenceCheck {
 public:
  void Hello(QWidget* window, const QString& reason, std::function<void(std::optional<bool>)> done) override;
  void Password(QWidget* window, const QString& reason, std::function<void(std::optional<bool>)> done) override;
  // The one instance the program hands to its windows.
  static LocalChecks& Program();
};

}  // namespace Pylonar::UI
