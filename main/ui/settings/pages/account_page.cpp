// The account page: the account line and button, the marketing consent switch (read in the
// background, put back when storing fails), and the export and import of saved computers.
#include "main/ui/settings/pages/account_page.h"

#include <memory>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/cloud_account.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/account/sign_in_notice.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_window.h"

namespace Pylonar::UI {

namespace {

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

// Takes Enter in a field before the window around it does.
class EnterTakes : public QObject {
 public:
  EnterTakes(QLineEdit* box, std::function<void()> pressed) : QObject(box), pressed_(std::move(pressed)) {
    box->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    pressed_();
    return true;
  }

 private:
  std::function<void()> pressed_;
};

// One text of the service section: stored when `usable` takes it (an empty text clears the
// setting), else the field's problem line says why and the stored value stays. A stored change
// holds at once: the account's next pass runs on it (a session of another address ends there),
// and `stored` runs. Enter, once the text is taken, runs `enter` (the sign-in of a signed-out PC).
void ServiceInput(Cloud::CloudAccount* account, QLineEdit* box, QWidget* problem, const char* key,
                  std::function<bool(const std::string&)> usable, std::function<void()> stored, std::function<void()> enter) {
  QPointer<QWidget> line(problem);
  // Takes the field's text: false when it is refused.
  auto take = [account, box, line, key, usable, stored] {
    const std::string text = box->text().trimmed().toStdString();
    const bool ok = text.empty() || usable(text);
    if (line) line->setVisible(!ok);
    if (!ok || text == Base::Prefs::GetString(key, "")) return ok;
    Base::Prefs::SetString(key, text);
    if (account) account->Retry();
    if (stored) stored();
    return ok;
  };
  QObject::connect(box, &QLineEdit::editingFinished, box, [take] { take(); });
  if (!enter) return;
  // Enter takes the text (a text put in without typing is no edit the field finishes) and signs
  // in; the settings window's default button, Close, does not get it.
  new EnterTakes(box, [take, enter] {
    if (take()) enter();
  });
}

// Why the last sign-in failed, while the account is signed out and says so.
void ShowProblem(TextBlock* problem, Cloud::CloudAccount* account) {
  if (!problem) return;
  const bool failed = account && !account->IsSignedIn() && account->CurrentState() == Cloud::CloudAccount::State::Failed;
  const QString text = failed ? Q(account->FailureText()) : QString();
  if (problem->text() != text) problem->setText(text);
  problem->setVisible(!text.isEmpty());
}

// The account's name as the other account views show it.
std::string NameOf(const SettingsServices& services) {
  std::string name = services.accountName ? services.accountName() : std::string();
  return name.empty() && services.account ? services.account->AccountId() : name;
}

// The page follows the account while it is shown: a sign-in or sign-out elsewhere (the sync
// dialog, the account menu) shows here at once, so the page never says "no account" beside a
// window that shows one. A change of the signed-in state builds the page again (its sections
// differ); a new name only changes the line.
void Follow(TextBlock* line, TextBlock* problem, std::shared_ptr<SettingsServices> held, SettingsOpener* opener, bool signedIn,
            std::string name) {
  auto timer = std::make_shared<UiTimer>();
  QObject::connect(line, &QObject::destroyed, [timer] { timer->Stop(); });
  QPointer<TextBlock> shown(line), failure(problem);
  timer->Start(AccountPage::FollowMs, AccountPage::FollowMs, [shown, failure, held, opener, signedIn, name]() mutable {
    Cloud::CloudAccount* account = held->account;
    if (!shown || !account) return;
    ShowProblem(failure, account);
    if (!shown->isVisible()) return;
    const bool now = account->IsSignedIn();
    if (now != signedIn) {
      signedIn = now;
      if (opener && opener->GoTo(AccountPage::Id)) return;
    }
    std::string current = now ? NameOf(*held) : std::string();
    if (current == name) return;
    name = current;
    shown->setText(now ? Q(current) : Tr("로그인한 계정이 없습니다"));
  });
}

// The notice that the browser will warn, while a signed-out PC follows a service of its own
// whose certificate comes from the CA file; built again after each change of the service.
void ShowNotice(QWidget* holder, bool signedIn) {
  if (!holder) return;
  delete holder->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);  // the notice of the service before
  const bool wanted = !signedIn && SignInNotice::Wanted();
  if (wanted)
    holder->layout()->addWidget(SignInNotice::Body(Q(Cloud::Endpoints::ApiBase()), Q(Cloud::Endpoints::CaFile())));
  holder->setVisible(wanted);
}

// The service the account signs into: an own deployment's address and the certificate
// authority its certificate comes from. Enter in either field runs `signIn`.
void ServiceSection(Cloud::CloudAccount* account, QWidget* page, QWidget* owner, bool signedIn, std::function<void()> signIn) {
  using Cloud::Endpoints;
  QWidget* s = SettingRows::Section(page, Tr("클라우드 서비스"));
  auto* rows = qobject_cast<QVBoxLayout*>(s->layout());
  auto* address = Ui::Input(Q(Base::Prefs::GetString(Endpoints::ApiBaseSetting, "")), "https://cloud.example.org/v1");
  address->setObjectName(AccountPage::ServiceAddressName);
  auto* badAddress = Ui::Text(Tr("https:// 로 시작하는 주소를 넣어 주세요."), 12, Ui::DangerTone);
  badAddress->setObjectName(AccountPage::ServiceAddressProblemName);
  badAddress->setVisible(false);
  auto* notice = new QWidget;
  notice->setObjectName(AccountPage::SignInNoticeName);
  auto* noticeRows = new QVBoxLayout(notice);
  noticeRows->setContentsMargins(0, 8, 0, 0);
  QPointer<QWidget> held(notice);
  auto stored = [held, signedIn] { ShowNotice(held, signedIn); };
  ServiceInput(account, address, badAddress, Endpoints::ApiBaseSetting, [](const std::string& t) { return !Endpoints::UsableBase(t).empty(); },
               stored, signIn);
  rows->addWidget(Ui::Field(Tr("서비스 주소"), address,
                            Tr("직접 운영하는 Pylonar 클라우드 서비스의 주소입니다. 비워 두면 기본 서비스를 씁니다. 바꾸면 이 PC는 지금 서비스에서 로그아웃되고 새 주소에서 다시 로그인합니다.")));
  rows->addWidget(badAddress);

  auto* ca = Ui::Input(Q(Base::Prefs::GetString(Endpoints::CaFileSetting, "")), Tr("시스템의 인증 기관"));
  ca->setObjectName(AccountPage::CaFileName);
  auto* badCa = Ui::Text(Tr("인증서를 읽을 수 없는 파일입니다."), 12, Ui::DangerTone);
  badCa->setObjectName(AccountPage::CaFileProblemName);
  badCa->setVisible(false);
  ServiceInput(account, ca, badCa, Endpoints::CaFileSetting, [](const std::string& t) { return Endpoints::UsableCaFile(t); }, stored,
               signIn);
  auto* caRow = new QWidget;
  auto* h = new QHBoxLayout(caRow);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(ca, 1);
  auto* choose = Ui::Button(Tr("고르기"), false);
  QPointer<QLineEdit> box(ca);
  QPointer<QWidget> over(owner);
  QObject::connect(choose, &QPushButton::clicked, choose, [box, over] {
    QString path = QFileDialog::getOpenFileName(over, Tr("인증서 파일 고르기"), {}, Tr("PEM 인증서") + " (*.pem *.crt *.cer)");
    if (path.isEmpty() || !box) return;
    box->setText(path);
    emit box->editingFinished();
  });
  h->addWidget(choose);
  rows->addWidget(Ui::Field(Tr("인증서 파일"), caRow,
                            Tr("서비스의 인증서가 사설 인증 기관에서 왔다면 그 인증 기관의 PEM 파일을 고릅니다. 이 서비스에는 그 인증 기관만 믿습니다.")));
  rows->addWidget(badCa);
  rows->addWidget(notice);
  ShowNotice(notice, signedIn);
}
}  // namespace

QWidget* AccountPage::Build(const SettingsPageContext& context) {
  const std::shared_ptr<SettingsServices> held = SettingsPagesSetup::Of(context);
  const SettingsServices& services = *held;
  QWidget* owner = context.owner;
  QPointer<Modal> dialog(context.dialog);
  QWidget* page = SettingRows::PageHead(Tr("계정"), Tr("이 PC가 로그인한 클라우드 계정과 저장한 컴퓨터의 내보내기입니다."));

  Cloud::CloudAccount* account = services.account;
  bool signedIn = account && account->IsSignedIn();
  std::string name = signedIn ? NameOf(services) : std::string();

  QWidget* s = SettingRows::Section(page, Tr("계정"));
  auto* line = Ui::Text(signedIn ? Q(name) : Tr("로그인한 계정이 없습니다"), 15, Ui::TextTone, 600);
  line->setTextFormat(Qt::PlainText);
  line->setObjectName(AccountLineName);
  qobject_cast<QVBoxLayout*>(s->layout())->addWidget(line);
  auto* problem = Ui::Text({}, 12.5, Ui::DangerTone, 400, true);
  problem->setTextFormat(Qt::PlainText);
  problem->setObjectName(AccountProblemName);
  if (account && !context.forSearch) Follow(line, problem, held, context.opener, signedIn, name);
  if (services.openAccount)
    SettingRows::ButtonRow(s, signedIn ? Tr("계정 관리") : Tr("로그인"), QString(QChar(0x263A)), [held, owner] {
      if (auto& fn = held->openAccount) fn(owner);
    });
  qobject_cast<QVBoxLayout*>(s->layout())->addWidget(problem);
  ShowProblem(problem, account);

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
    sw->Toggled.connect([held, consent, owner](bool accept) {
      if (consent->applying || !consent->control) return;
      consent->control->setEnabled(false);
      auto answer = held->answerMarketing;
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

  // Enter in a service field of a signed-out PC signs in, as the Sign in button does.
  auto signIn = [held, owner, account] {
    if (account && !account->IsSignedIn() && account->CurrentState() != Cloud::CloudAccount::State::Unavailable &&
        held->openAccount)
      held->openAccount(owner);
  };
  ServiceSection(account, page, owner, signedIn, signedIn ? std::function<void()>() : std::function<void()>(signIn));

  if (services.exportHosts || services.importHosts) {
    QWidget* d = SettingRows::Section(page, Tr("데이터"));
    SettingRows::NoteRow(d, Tr("저장한 컴퓨터를 파일로 내보내거나 다른 프로그램에서 가져옵니다. 비밀번호는 내보내지 않습니다."));
    std::vector<SettingRows::ButtonSpec> buttons;
    // Export and import close the settings window first; their windows open over the owner.
    auto after = [held, dialog, owner](std::function<void(QWidget*)> SettingsServices::*member) {
      return [held, dialog, owner, member] {
        if (dialog) dialog->Close(false);
        QPointer<QWidget> o(owner);
        UiTimer::Post([held, o, member] {
          auto& fn = (*held).*member;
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

void AccountPage::Shown(const SettingsPageContext& context) {
  const std::shared_ptr<SettingsServices> held = SettingsPagesSetup::Of(context);
  if (!held || !held->account || !context.dialog) return;
  if (held->account->CurrentState() != Cloud::CloudAccount::State::Unavailable) return;
  if (auto* address = context.dialog->findChild<QLineEdit*>(ServiceAddressName)) address->setFocus(Qt::OtherFocusReason);
}

}  // namespace Pylonar::UI
