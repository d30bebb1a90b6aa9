// What windows that show secrets use of the local checks of the person at the PC: the
// biometric check and the account password check. Only the interface is declared here; the
// program hands the checks in.
#pragma once

#include <functional>
#include <optional>

#include <QString>

class QWidget;

namespace Pylonar::UI {

class PresenceCheck {
 public:
  virtual ~PresenceCheck() = default;
  // The biometric check. `done` runs once, on the UI thread: yes (verified), no (refused or
  // cancelled), none (no such check on this PC).
  virtual void Hello(QWidget* window, const QString& reason, std::function<void(std::optional<bool>)> done) = 0;
  // The check of the person's login password, with the same answers.
  virtual void Password(QWidget* window, const QString& reason, std::function<void(std::optional<bool>)> done) = 0;
};

}  // namespace Pylonar::UI
