// The question to the person at this PC when another device of the account asks to read or
// use a window here: always deny, deny, allow for an hour, or always allow.
#pragma once

#include <string>

#include "main/companion/gamehost/uia_host.h"

class QWidget;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Companion {

class UiaConsent {
 public:
  static constexpr int Width = 520;
  // Runs the dialog on the UI thread; closing it another way is Deny.
  static UiaChoice Ask(QWidget* owner, const std::string& deviceName);
  // The dialog before it is shown; each button stores its choice in `choice`.
  static UI::Modal* Make(QWidget* owner, const std::string& deviceName, UiaChoice& choice);
  // For UiaHost's parts: posts the dialog to the UI thread and waits for the choice there.
  static UiaChoice AskFromAnyThread(QWidget* owner, const std::string& deviceName);
};

}  // namespace Pylonar::Companion
