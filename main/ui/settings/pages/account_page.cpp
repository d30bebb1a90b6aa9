// The account page: the account line and button, the marketing consent switch (read in the
// background, put back when storing fails), and the export and import of saved computers.
#include "main/ui/settings/pages/account_page.h"

#include <memory>

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/cloud/cloud_account.h"
#include "main/ui/kit/controls.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"

namespace Pylonar::UI {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The switch and whether the page itself is moving it (then its handler stays quiet).
struct Consent {
  QPointer<Switch> control;
  bool applying = false;
  void Put(bool on) {
    if (!control) return;
    applying = true;
    control->SetOn(on);
    applying = false;
  }
};
}  // namespace

QWidget* AccountPage::Build(const SettingsPageContext& context) {
  auto& services = SettingsPagesSetup::Services();
  QWidget* owner = context.owner;
  QPointer<Modal> dialog(context.dialog);
  QWidget* page = SettingRows::PageHead(Tr("계정"), Tr("이 PC가 로그인한 클라우드 계정과 저장한 컴퓨터의 내보내기입니다."));

  Cloud::CloudAccount* account = services.account;
  bool signedIn = account && account->IsSignedIn();
  std::string name = signedIn ? account->AccountId() : std::string();

  QWidget* s = SettingRows::Section(page, Tr("계정"));
  auto* line = Ui::Text(signedIn ? Q(name) : Tr("로그인한 계정이 없습니다"), 15, Ui::TextTone, 600);
  line->setTextFormat(Qt::PlainText);
  line->setObjectName("settingsAccountLine");
  qobject_cast<QVBoxLayout*>(s->layout())->addWidget(line);
  if (services.openAccount)
    SettingRows::ButtonRow(s, signedIn ? Tr("계정 관리") : Tr("로그인"), QString(QChar(0x263A)), [owner] {
      if (auto& fn = SettingsPagesSetup::Services().openAccount) fn(owner);
    });

  if (signedIn) {
    QWidget* m = SettingRows::Section(page, Tr("소식"));
    auto consent = std::make_shared<Consent>();
    auto* sw = new Switch(Tr("새 기능과 혜택 소식 받기"), false);
    sw->setAccessibleName(ConsentName);
    sw->setEnabled(false);
    consent->control = sw;
    auto* v = qobject_cast<QVBoxLayout*>(m->layout());
    v->addWidget(sw);
    auto* hint = Ui::Text(Tr("계정의 전자 우편으로 가끔 소식을 보냅니다. 언제든 끌 수 있습니다."), 12, Ui::SubTone, std::nullopt, true);
    hint->setContentsMargins(0, 3, 50, 0);
    v->addWidget(hint);
    sw->Toggled.connect([consent, owner](bool accept) {
      if (consent->applying || !consent->control) return;
      consent->control->setEnabled(false);
      auto answer = SettingsPagesSetup::Services().answerMarketing;
      auto finish = [consent, accept](bool stored) {
        UiTimer::Post([consent, accept, stored] {
          if (!stored) consent->Put(!accept);
          if (consent->control) consent->control->setEnabled(true);
        });
      };
      if (!answer) {
        finish(false);
        return;
      }
      answer(owner, accept, finish);
    });
    // The stored answer, read in the background; the switch is usable once it is known.
    if (!context.forSearch)
      account->Marketing([consent](std::optional<Cloud::CloudAccount::MarketingFlags> flags) {
        UiTimer::Post([consent, flags] {
          consent->Put(flags && flags->consent);
          if (consent->control) consent->control->setEnabled(flags.has_value());
        });
      });
  }

  if (services.exportHosts || services.importHosts) {
    QWidget* d = SettingRows::Section(page, Tr("데이터"));
    SettingRows::NoteRow(d, Tr("저장한 컴퓨터를 파일로 내보내거나 다른 프로그램에서 가져옵니다. 비밀번호는 내보내지 않습니다."));
    std::vector<SettingRows::ButtonSpec> buttons;
    // Export and import close the settings window first; their windows open over the owner.
    auto after = [dialog, owner](std::function<void(QWidget*)> SettingsServices::*member) {
      return [dialog, owner, member] {
        if (dialog) dialog->Close(false);
        QPointer<QWidget> o(owner);
        UiTimer::Post([o, member] {
          auto& fn = SettingsPagesSetup::Services().*member;
          if (fn) fn(o.data());
        });
      };
    };
    if (services.exportHosts) buttons.push_back({Tr("내보내기"), QString(QChar(0x21A5)), after(&SettingsServices::exportHosts)});
    if (services.importHosts) buttons.push_back({Tr("가져오기"), QString(QChar(0x21A7)), after(&SettingsServices::importHosts)});
    SettingRows::ButtonBar(d, buttons);
  }
  return page;
}

}  // namespace Pylonar::UI
