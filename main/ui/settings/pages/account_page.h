// The account page of the settings window (id `account`): the signed-in account, the consent
// to marketing messages, the cloud service's address and certificate authority, and the
// export and import of saved computers. Signed out, the page is where the sign-in starts and
// where it says why it failed; Enter in a service field signs in as the Sign in button does.
// UI thread only.
#pragma once

#include <cstdint>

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
  static constexpr const char* Id = "account";
  static constexpr const char* AccountLineName = "settingsAccountLine";
  // Why the last sign-in did not go through (a wrong address, a certificate this PC does not
  // trust), shown under the Sign in button while it holds.
  static constexpr const char* AccountProblemName = "settingsAccountProblem";
  // What the browser will warn of at a service whose certificate comes from the CA file, said
  // here before the Sign in, which then opens the browser at once.
  static constexpr const char* SignInNoticeName = "settingsSignInNotice";
  // How often an open page looks whether the account changed.
  static constexpr int64_t FollowMs = 1000;
  static QWidget* Build(const SettingsPageContext& context);
  // After the page was shown: while no service address is set, the address field has the
  // focus (the way on from "no account service").
  static void Shown(const SettingsPageContext& context);
};

}  // namespace Pylonar::UI
