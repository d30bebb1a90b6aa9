// Registration of the pages of this folder with the settings window.
#include "main/ui/settings/pages/about_page.h"
#include "main/ui/settings/pages/account_page.h"
#include "main/ui/settings/pages/ai_page.h"
#include "main/ui/settings/pages/components_page.h"
#include "main/ui/settings/pages/general_page.h"
#include "main/ui/settings/pages/host_page.h"
#include "main/ui/settings/pages/looks_page.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/phone_page.h"
#include "main/ui/settings/pages/rdp_page.h"
#include "main/ui/settings/pages/terminal_page.h"
#include "main/kit/modal.h"

namespace Pylonar::UI {

// Registers the settings pages and holds two helpers they share: one gets the services record from
// a page's context, the other asks whether to restart. Install reads the record only to decide on
// the host, components and AI pages; it does not hand the record on. Of falls back to an empty
// record and so never returns null, which lets a page test single members without checking the
// record first.
std::shared_ptr<SettingsServices> SettingsPagesSetup::Of(const SettingsPageContext& context) {
  return context.services ? context.services : std::make_shared<SettingsServices>();
}

// Only asks; the caller has to start the restart when the answer is true. With nothing to cut off
// the message is shown as given, otherwise the text from `leaving` follows it after a blank line.
bool SettingsPagesSetup::AskRestart(const SettingsServices& services, QWidget* owner, const QString& title,
                                    const QString& message) {
  // A missing function is treated like an empty answer, since calling an empty std::function would
  // throw.
  const std::string leaving = services.leaving ? services.leaving() : std::string();
  if (leaving.empty()) return Dialogs::Ask(owner, title, message, Tr("다시 시작"));
  return Dialogs::Ask(owner, title, message + "\n\n" + QString::fromStdString(leaving), Tr("다시 시작"), true);
}

// Titles are passed as functions, so Tr runs when a title is asked for and not at registration.
void SettingsPagesSetup::Install(const SettingsServices& services) {
  SettingsPages::Add({SettingsPages::General, QString(QChar(0x2302)), [] { return Tr("일반"); }, GeneralPage::Build, {}});
  SettingsPages::Add({LooksPage::Id, QString(QChar(0x25D0)), [] { return Tr("모양"); }, LooksPage::Build, {}});
  SettingsPages::Add({RdpPage::Id, QString(QChar(0x25A3)), [] { return Tr("원격 데스크톱"); }, RdpPage::Build, {}});
  SettingsPages::Add({PhonePage::Id, QString(QChar(0x260E)), [] { return Tr("휴대폰과 기기"); }, PhonePage::Build, {}});
  SettingsPages::Add({"ssh", QString(QChar(0x2328)), [] { return Tr("터미널"); }, TerminalPage::Build, {}});
  // Decided once, at this call: a service put into the record later does not add its page.
  if (services.host)
    SettingsPages::Add({HostPage::Id, QString(QChar(0x25B6)), [] { return Tr("스트리밍 호스트"); }, HostPage::Build, HostPage::Shown});
  if (services.components)
    SettingsPages::Add({ComponentsPage::Id, QString(QChar(0x2699)), [] { return Tr("구성 요소"); }, ComponentsPage::Build, {}});
  if (services.aiKeys) SettingsPages::Add({"ai", QString(QChar(0x2726)), [] { return Tr("AI 도우미"); }, AiPage::Build, {}});
  // Added whether or not an account is set, unlike the pages tested above.
  SettingsPages::Add({AccountPage::Id, QString(QChar(0x263A)), [] { return Tr("계정"); }, AccountPage::Build, AccountPage::Shown});
  SettingsPages::Add({"about", QString(QChar(0x24D8)), [] { return Tr("정보"); }, AboutPage::Build, {}});
}

}  // namespace Pylonar::UI
