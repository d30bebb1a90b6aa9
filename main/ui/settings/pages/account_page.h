// The account page of the settings window (id `account`): the signed-in account, the consent
// to marketing messages and the export and import of saved computers. UI thread only.
#pragma once

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class AccountPage {
 public:
  static constexpr const char* ConsentName = "settingsConsent";
  static QWidget* Build(const SettingsPageContext& context);
};

}  // namespace Pylonar::UI
