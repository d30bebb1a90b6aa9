// The account page of the settings window (id `account`): the signed-in account, the consent
// to marketing messages, the cloud service's address and certificate authority, and the
// export and import of saved computers. UI thread only.
#pragma once

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class AccountPage {
 public:
  static constexpr const char* ConsentName = "settingsConsent";
  static constexpr const char* ServiceAddressName = "settingsServiceAddress";
  static constexpr const char* ServiceAddressProblemName = "settingsServiceAddressProblem";
  static constexpr const char* CaFileName = "settingsServiceCaFile";
  static constexpr const char* CaFileProblemName = "settingsServiceCaFileProblem";
  static QWidget* Build(const SettingsPageContext& context);
};

}  // namespace Pylonar::UI
