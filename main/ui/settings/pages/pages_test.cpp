// The terminal, AI, account and about pages on the real settings store, the real AI key store
// and a recording account: the preview's colours and blink, number choices, the key list, the
// consent switch, the support mail's encoding and the file manager asked over a private
// session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QRadioButton>
#include <QUrl>

#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "main/releases/release_check_test_server.h"
#include "main/hosts/vault.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/ssh/server_shell.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/ui/term_look.h"
#include "main/ui/account/marketing_ask.h"
#include "main/ui/account/recording_account.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/about_page.h"
#include "main/ui/settings/pages/account_page.h"
#include "main/ui/settings/pages/ai_page.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "main/ui/settings/pages/terminal_page.h"
#include "main/ui/settings/pages/terminal_preview.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;
using Ssh::AiKeyStore;
using Ssh::TermLook;
using namespace Pylonar::Tests;

class PagesTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  void SetUp() override {
    Motion::SetEnabled(false);
  }
  void TearDown() override { delete page_; }
  QWidget* page_ = nullptr;
};

// ---- Terminal ----

TEST(TermPreviewColours, BoldRunsTakeTheBrightColoursOnlyWhenAsked) {
  Tests::KitApp();
  struct Case {
    TermPreview::Run run;
    bool boldBright;
    std::optional<int> shown;
  } cases[] = {
      {{"u", 2, true}, true, 10},  {{"p", 4, true}, true, 12},   {{"u", 2, true}, false, 2},
      {{"p", 4, false}, true, 4},  {{"x", 9, true}, true, 9},    {{"x", 7, true}, true, 15},
      {{"f", std::nullopt, true}, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TermPreview::ShownColor(c.run, c.boldBright), c.shown) << c.run.text.toStdString();
  // The sample prompt is drawn with colours 2 and 4 in bold.
  auto first = TermPreview().Lines().front();
  EXPECT_EQ(first[0].color, 2);
  EXPECT_TRUE(first[0].bold);
  EXPECT_EQ(first[2].color, 4);
}

TEST_F(PagesTest, TheBlinkTimerRunsOnlyWhileThePreviewIsShown) {
  Tests::ScopedFakeClock clock;
  Prefs::SetBool(TermLook::BlinkKey, true);
  TermPreview preview;
  EXPECT_FALSE(preview.Blinking());
  preview.show();
  EXPECT_TRUE(preview.Blinking());
  EXPECT_TRUE(preview.CursorVisible());
  clock->Advance(TermPreview::BlinkMs);
  EXPECT_TRUE(Tests::PumpUntil([&] { return !preview.CursorVisible(); }, 5000));
  preview.hide();
  EXPECT_FALSE(preview.Blinking()) << "off screen the timer stops";
  EXPECT_TRUE(preview.CursorVisible());
  // Blink off: shown, the cursor never hides.
  Prefs::SetBool(TermLook::BlinkKey, false);
  preview.SetLook(std::nullopt);
  preview.show();
  EXPECT_FALSE(preview.Blinking());
}

TEST_F(PagesTest, TerminalChoicesStoreNumbersWhateverTheLocaleAndRedrawThePreview) {
  // The person's number format must not change what a key means.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(TerminalPage::Number("1.15"), 1.15);
  EXPECT_EQ(TerminalPage::KeyOf(1.15), "1.15");
  EXPECT_EQ(TerminalPage::Number("1,15"), std::nullopt);
  EXPECT_EQ(TerminalPage::Number("14px"), std::nullopt);
  EXPECT_EQ(TerminalPage::Number(""), std::nullopt);
  std::setlocale(LC_NUMERIC, "C");

  int applied = 0;
  services_->terminalChanged = [&] { ++applied; };
  Prefs::SetNumber(TermLook::FontSizeKey, 14);
  Prefs::SetNumber(TermLook::LineHeightKey, 1.15);
  page_ = TerminalPage::Build(With(services_));
  auto* preview = page_->findChild<TermPreview*>("settingsTermPreview");
  ASSERT_NE(preview, nullptr);
  auto* size = NamedIn<QComboBox>(page_, Tr("글자 크기"));
  auto* height = NamedIn<QComboBox>(page_, Tr("줄 높이"));
  ASSERT_TRUE(size && height);
  EXPECT_EQ(ChosenKey(height), "1.15");
  Choose(size, "20");
  EXPECT_EQ(Prefs::GetNumber(TermLook::FontSizeKey, 0), 20);
  EXPECT_EQ(preview->Look().FontSize, 20);
  Choose(height, "1.5");
  EXPECT_EQ(Prefs::GetNumber(TermLook::LineHeightKey, 0), 1.5);
  EXPECT_EQ(applied, 2);
  // A connection default is stored only.
  auto* timeout = NamedIn<QComboBox>(page_, Tr("연결 제한 시간"));
  ASSERT_NE(timeout, nullptr);
  Choose(timeout, "30");
  EXPECT_EQ(Prefs::GetInt("sshConnectTimeout", 0), 30);
  EXPECT_EQ(applied, 2);
  // So is the paste question, which the SSH view reads at each paste.
  auto* ask = NamedIn<Switch>(page_, Tr("여러 줄 붙여넣기 전에 묻기"));
  ASSERT_NE(ask, nullptr);
  EXPECT_TRUE(ask->IsOn());
  ask->SetOn(false);
  EXPECT_FALSE(Prefs::GetBool(Ssh::SshView::PasteConfirmKey, true));
  EXPECT_EQ(applied, 2);
  // Every character set of the terminal is offered, and the chosen one is what the SSH view reads.
  auto* charset = NamedIn<QComboBox>(page_, Tr("문자 집합"));
  ASSERT_NE(charset, nullptr);
  for (const auto& c : Ssh::TermCharsets::All()) EXPECT_GE(charset->findData(QString::fromStdString(c.Id)), 0) << c.Id;
  for (const char* id : {"euc-kr", "euc-jp"}) {
    Choose(charset, id);
    EXPECT_EQ(Prefs::GetString(Ssh::SshView::CharsetKey, ""), id);
    EXPECT_EQ(Ssh::TermCharsets::Find(Prefs::GetString(Ssh::SshView::CharsetKey, "")).Id, id);
  }
}

// ---- AI ----

TEST(AiKeyDetail, TheKeyTailShowsOnlyForKeysLongerThanIt) {
  EXPECT_EQ(AiPage::Detail("P", "T", "", "abcd"), "P · T");
  EXPECT_EQ(AiPage::Detail("P", "T", "", ""), "P · T");
  EXPECT_EQ(AiPage::Detail("P", "T", "m", "abcde"), "P · T · m · ••••bcde");
  EXPECT_EQ(AiPage::Detail("P", "T", "", "sk-123456789"), "P · T · ••••6789");
}

TEST_F(PagesTest, TheKeysListShowsTheActiveEntryAndItsRadioMovesIt) {
  Hosts::Vault vault;
  auto store = std::make_shared<AiKeyStore>(vault);
  services_->aiKeys = store;
  page_ = AiPage::Build(With(services_));
  EXPECT_EQ(AllOf<QRadioButton>(page_).size(), 0u);
  EXPECT_NE(page_->findChild<QPushButton*>("settingsAiAdd"), nullptr);
  delete page_;

  auto a = store->Put({"", "Office", AiKeyStore::CustomKind, "k-aaaa1111", "", "https://ai.example/v1"});
  auto b = store->Put({"", "Home", AiKeyStore::CustomKind, "kkk", "", "https://ai.example/v1"});
  page_ = AiPage::Build(With(services_));
  auto radios = AllOf<QRadioButton>(page_);
  ASSERT_EQ(radios.size(), 2u);
  EXPECT_TRUE(radios[0]->isChecked());
  QString details;
  for (auto* t : AllOf<TextBlock>(page_))
    if (t->objectName() == "settingsAiKeyDetail") details += t->text() + "|";
  EXPECT_TRUE(details.contains("••••1111")) << details.toStdString();
  EXPECT_FALSE(details.contains("••••kkk")) << details.toStdString();
  radios[1]->click();
  EXPECT_EQ(store->Active()->Id, b.Id);
  // Choosing 0 turns stores 0: the whole conversation.
  Choose(NamedIn<QComboBox>(page_, Tr("대화 기록")), "0");
  EXPECT_EQ(store->HistoryTurns(), 0);
  Choose(NamedIn<QComboBox>(page_, Tr("최대 단계")), "30");
  EXPECT_EQ(store->MaxSteps(), 30);
  // Risky commands run unattended only once the person confirms it.
  Switch* risky = NamedIn<Switch>(page_, Tr("위험한 명령도 자동 실행"));
  ASSERT_NE(risky, nullptr);
  OnNextDialog([](Modal* m) { m->Close(false); });
  risky->SetOn(true);
  EXPECT_FALSE(risky->IsOn());
  EXPECT_FALSE(store->RunRisky());
  OnNextDialog([](Modal* m) { m->Close(true); });
  risky->SetOn(true);
  EXPECT_TRUE(store->RunRisky());
  (void)a;
}

// ---- Account ----

class AccountPageTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    services_->account = &account_;
    services_->answerMarketing = [this](QWidget*, bool consent, std::function<void(bool)> done) {
      MarketingAsk::Answer(nullptr, &account_, consent, std::move(done));
    };
  }
  Switch* Consent() { return NamedIn<Switch>(page_, AccountPage::ConsentName); }
  Tests::RecordingAccount account_;
};

TEST_F(AccountPageTest, SignedOutThereIsNoConsentSwitch) {
  account_.signedIn = false;
  page_ = AccountPage::Build(With(services_));
  EXPECT_EQ(Consent(), nullptr);
  EXPECT_EQ(account_.marketingReads, 0);
  auto* line = page_->findChild<TextBlock*>("settingsAccountLine");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), Tr("로그인한 계정이 없습니다"));
}

// The page shows the account as the other views do (its e-mail address, not its id) and
// follows a sign-in made elsewhere while it is open.
TEST_F(AccountPageTest, TheAccountLineFollowsTheAccountWhileShown) {
  Tests::ScopedFakeClock clock;
  account_.signedIn = false;
  services_->accountName = [] { return std::string("owner@example.org"); };
  page_ = AccountPage::Build(With(services_));
  page_->show();
  auto* line = page_->findChild<TextBlock*>(AccountPage::AccountLineName);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), Tr("로그인한 계정이 없습니다"));
  account_.signedIn = true;
  clock->Advance(AccountPage::FollowMs - 1);
  EXPECT_EQ(line->text(), Tr("로그인한 계정이 없습니다"));
  clock->Advance(1);
  EXPECT_EQ(line->text(), "owner@example.org") << "the name the bar and the sync dialog show";
  account_.signedIn = false;
  clock->Advance(AccountPage::FollowMs);
  EXPECT_EQ(line->text(), Tr("로그인한 계정이 없습니다"));
}

// Without a service address the page, once shown, puts its address field first.
TEST_F(AccountPageTest, WithoutAnAddressTheAddressFieldHasTheFocus) {
  struct Case {
    Cloud::CloudAccount::State state;
    bool focused;
  } cases[] = {{Cloud::CloudAccount::State::Unavailable, true}, {Cloud::CloudAccount::State::SignedOut, false}};
  for (const auto& c : cases) {
    account_.signedIn = false;
    account_.state = c.state;
    Modal dialog(nullptr, "settings", {}, {});
    SettingsPageContext context = With(services_);
    context.dialog = &dialog;
    QWidget* page = AccountPage::Build(context);
    dialog.SetContent(page);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    AccountPage::Shown(context);
    auto* address = NamedIn<QLineEdit>(page, AccountPage::ServiceAddressName);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(dialog.focusWidget() == address, c.focused) << static_cast<int>(c.state);
  }
}

// A sign-in that failed (a wrong address, a certificate this PC does not trust) says why on the
// page, where the person pressed Sign in, and the line goes once the account no longer fails.
TEST_F(AccountPageTest, ASignInThatFailedSaysWhyUnderItsButton) {
  Tests::ScopedFakeClock clock;
  struct Case {
    bool signedIn;
    Cloud::CloudAccount::State state;
    bool told;
  } cases[] = {{false, Cloud::CloudAccount::State::Failed, true},
               {false, Cloud::CloudAccount::State::SignedOut, false},
               {false, Cloud::CloudAccount::State::SigningIn, false}};
  for (const auto& c : cases) {
    account_.signedIn = c.signedIn;
    account_.state = c.state;
    account_.failure = "The service at https://wrong.example/v1 could not be reached.";
    page_ = AccountPage::Build(With(services_));
    page_->show();
    auto* problem = page_->findChild<TextBlock*>(AccountPage::AccountProblemName);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(!problem->isHidden(), c.told) << static_cast<int>(c.state);
    if (c.told) {
      EXPECT_EQ(problem->text().toStdString(), account_.failure);
    }
  }
  // Shown while it holds: the next sign-in's start takes it away, its failure brings it back.
  account_.state = Cloud::CloudAccount::State::SigningIn;
  clock->Advance(AccountPage::FollowMs);
  auto* problem = page_->findChild<TextBlock*>(AccountPage::AccountProblemName);
  EXPECT_TRUE(problem->isHidden());
  account_.state = Cloud::CloudAccount::State::Failed;
  account_.failure = "The certificate of the service is not from the chosen authority.";
  clock->Advance(AccountPage::FollowMs);
  EXPECT_FALSE(problem->isHidden());
  EXPECT_EQ(problem->text().toStdString(), account_.failure);
}

// Signed out, Enter in a service field takes its text and signs in as the Sign in button does;
// a text the field refuses, or a signed-in account, signs nothing in. At a service of a private
// authority the page says beforehand what the browser will warn of, so no question comes
// between the Sign in and the browser.
TEST_F(AccountPageTest, EnterInAServiceFieldSignsInAfterThePageToldOfTheBrowsersWarning) {
  Tests::TestCa ca;
  std::string why;
  ASSERT_TRUE(ca.Make(&why)) << why;
  int signIns = 0;
  services_->openAccount = [&](QWidget*) { ++signIns; };
  using State = Cloud::CloudAccount::State;
  struct Case {
    State state;
    std::string address, caFile;
    int signIns;
    bool notice;
  } cases[] = {{State::SignedOut, "https://cloud.example.org/v1", ca.caFile.string(), 1, true},
               {State::SignedOut, "https://cloud.example.org/v1", ca.keyFile.string(), 0, false},
               {State::Unavailable, "http://cloud.example.org/v1", "", 0, false},  // no address to sign in at
               {State::Running, "https://cloud.example.org/v1", ca.caFile.string(), 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.caFile + " " + std::to_string(static_cast<int>(c.state)));
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
    account_.signedIn = c.state == State::Running;
    account_.state = c.state;
    signIns = 0;
    // In the settings window, whose default button closes it.
    Modal settings(nullptr, "settings", {}, {});
    settings.AddButton("Close", true);
    QWidget* page = AccountPage::Build(With(services_));
    settings.SetContent(page);
    settings.show();
    auto* address = NamedIn<QLineEdit>(page, AccountPage::ServiceAddressName);
    auto* caFile = NamedIn<QLineEdit>(page, AccountPage::CaFileName);
    auto* notice = page->findChild<QWidget*>(AccountPage::SignInNoticeName);
    ASSERT_TRUE(address && caFile && notice);
    EXPECT_TRUE(notice->isHidden()) << "no service of a private authority yet";
    address->setText(QString::fromStdString(c.address));
    emit address->editingFinished();
    caFile->setText(QString::fromStdString(c.caFile));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(caFile, &enter);
    QApplication::processEvents();
    EXPECT_EQ(signIns, c.signIns);
    if (c.state != State::Running) {
      EXPECT_TRUE(settings.isVisible()) << "Enter signs in; it does not close the window";
    }
    EXPECT_EQ(!notice->isHidden(), c.notice);
    if (c.notice) {
      QString said;
      for (auto* t : notice->findChildren<TextBlock*>()) said += QString(t->FullText()).remove(QChar(0x2060));
      EXPECT_TRUE(said.contains(QString::fromStdString(c.caFile))) << said.toStdString();
    }
  }
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
}

TEST_F(AccountPageTest, AnUnreadableConsentLeavesTheSwitchOffAndDisabled) {
  account_.flags = std::nullopt;
  page_ = AccountPage::Build(With(services_));
  ASSERT_NE(Consent(), nullptr);
  QApplication::processEvents();
  EXPECT_FALSE(Consent()->IsOn());
  EXPECT_FALSE(Consent()->isEnabled());
}

TEST_F(AccountPageTest, AFailedStoreRevertsTheSwitchWithoutASecondCall) {
  account_.flags = Cloud::CloudAccount::MarketingFlags{false, true};
  account_.saveOk = false;
  page_ = AccountPage::Build(With(services_));
  ASSERT_TRUE(Tests::PumpUntil([&] { return Consent()->isEnabled(); }, 5000));
  Consent()->SetOn(true);
  ASSERT_TRUE(Tests::PumpUntil([&] { return Consent()->isEnabled(); }, 5000));
  EXPECT_FALSE(Consent()->IsOn());
  EXPECT_EQ(account_.saved, std::vector<bool>{true}) << "putting the switch back asks nothing";
  // A store that works keeps the new position.
  account_.saveOk = true;
  Consent()->SetOn(true);
  ASSERT_TRUE(Tests::PumpUntil([&] { return Consent()->isEnabled(); }, 5000));
  EXPECT_TRUE(Consent()->IsOn());
  EXPECT_EQ(account_.saved, (std::vector<bool>{true, true}));
}

// ---- About ----

// The service rows store only what the account can use: an https:// address with a host, a
// PEM file holding a certificate; anything else shows why and keeps the stored value. Empty
// text clears the setting. Each stored change starts the account's next pass at once.
TEST_F(AccountPageTest, TheServiceRowsStoreOnlyAUsableAddressAndCertificateFile) {
  Tests::TestCa ca;
  std::string why;
  ASSERT_TRUE(ca.Make(&why)) << why;
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
  page_ = AccountPage::Build(With(services_));
  auto* address = NamedIn<QLineEdit>(page_, AccountPage::ServiceAddressName);
  auto* caFile = NamedIn<QLineEdit>(page_, AccountPage::CaFileName);
  auto* badAddress = NamedIn<QWidget>(page_, AccountPage::ServiceAddressProblemName);
  auto* badCa = NamedIn<QWidget>(page_, AccountPage::CaFileProblemName);
  ASSERT_TRUE(address && caFile && badAddress && badCa);
  struct Case {
    QLineEdit* box;
    QWidget* problem;
    const char* key;
    std::string typed, stored;
    bool refused, passed;
  } cases[] = {
      {address, badAddress, Cloud::Endpoints::ApiBaseSetting, "https://cloud.example.org/v1", "https://cloud.example.org/v1", false, true},
      {address, badAddress, Cloud::Endpoints::ApiBaseSetting, "https://cloud.example.org/v1", "https://cloud.example.org/v1", false, false},
      {address, badAddress, Cloud::Endpoints::ApiBaseSetting, "http://cloud.example.org/v1", "https://cloud.example.org/v1", true, false},
      {address, badAddress, Cloud::Endpoints::ApiBaseSetting, "https://", "https://cloud.example.org/v1", true, false},
      {address, badAddress, Cloud::Endpoints::ApiBaseSetting, "", "", false, true},
      {caFile, badCa, Cloud::Endpoints::CaFileSetting, ca.caFile.string(), ca.caFile.string(), false, true},
      {caFile, badCa, Cloud::Endpoints::CaFileSetting, ca.keyFile.string(), ca.caFile.string(), true, false},
  };
  for (const auto& c : cases) {
    const int before = account_.retries;
    c.box->setText(QString::fromStdString(c.typed));
    emit c.box->editingFinished();
    EXPECT_EQ(Base::Prefs::GetString(c.key, "?"), c.stored) << c.typed;
    EXPECT_EQ(!c.problem->isHidden(), c.refused) << c.typed;
    EXPECT_EQ(account_.retries - before, c.passed ? 1 : 0) << c.typed;
  }
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
}

TEST(AboutMail, SubjectAndBodyArePercentEncodedAsUtf8) {
  EXPECT_EQ(AboutPage::UriData("a-Z_0.~"), "a-Z_0.~");
  EXPECT_EQ(AboutPage::UriData("a b&c=d?"), "a%20b%26c%3Dd%3F");
  EXPECT_EQ(AboutPage::UriData("한"), "%ED%95%9C");
  EXPECT_EQ(AboutPage::UriData("\n%"), "%0A%25");
  std::string mail = AboutPage::SupportMail("pylonar-report-1.zip", "1.2.3", "Debian GNU/Linux 12");
  EXPECT_EQ(mail.rfind("mailto:support@pylonar.app?subject=", 0), 0u) << mail;
  EXPECT_NE(mail.find("&body="), std::string::npos);
  EXPECT_EQ(mail.find(' '), std::string::npos);
  EXPECT_EQ(mail.find('\n'), std::string::npos);
  EXPECT_NE(mail.find("pylonar-report-1.zip"), std::string::npos);
  EXPECT_EQ(AboutPage::SupportMail("", "1.2.3", "x").find("report"), std::string::npos);
  // The second and third links carry the suffix except in Korean.
  EXPECT_EQ(AboutPage::Links("ko")[1].address.find('?'), std::string::npos);
  EXPECT_NE(AboutPage::Links("en")[1].address.find('?'), std::string::npos);
  EXPECT_EQ(AboutPage::Links("ja")[0].address, "https://pylonar.app/ja");
}

TEST_F(PagesTest, TheAboutPageListsTheDataFolderAndTheNotices) {
  page_ = AboutPage::Build(With(services_));
  QString all;
  for (auto* t : AllOf<TextBlock>(page_)) all += t->text();
  all.remove(QChar(0x2060));
  EXPECT_TRUE(all.contains(QString::fromStdString(Hosts::Vault::DataFolder().string()))) << all.toStdString();
  EXPECT_GE(AboutPage::Notices().size(), 30u);
}

// A file manager on the session bus that records what it is asked to show.
class RecordingFileManager : public QDBusVirtualObject {
 public:
  QStringList shown;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "ShowItems") return false;
    shown += message.arguments().value(0).toStringList();
    connection.send(message.createReply());
    return true;
  }
};

TEST_F(PagesTest, TheReportIsShownSelectedByTheSessionFileManager) {
  if (!Tests::FindTool("dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon";
  auto folder = std::filesystem::path("/tmp") / ("pylonar-fm-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::string address = "unix:path=" + (folder / "bus").string();
  Tests::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--address=" + address});
  ASSERT_TRUE(bus.Started());
  ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(folder / "bus"); }, 10000));
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address));
  {
    QDBusConnection peer = QDBusConnection::connectToBus(QString::fromStdString(address), "fm");
    ASSERT_TRUE(peer.isConnected());
    RecordingFileManager fm;
    ASSERT_TRUE(peer.registerVirtualObject("/org/freedesktop/FileManager1", &fm));
    ASSERT_TRUE(peer.registerService("org.freedesktop.FileManager1"));
    auto report = folder / "pylonar-report-1.zip";
    std::ofstream(report) << "zip";
    // The call is answered by this process's own loop: the file manager's side runs on a thread.
    std::atomic<bool> done{false}, ok{false};
    std::thread caller([&] {
      ok = AboutPage::ShowInFileManager(report);
      done = true;
    });
    EXPECT_TRUE(Tests::PumpUntil([&] { return done.load(); }, 10000));
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(fm.shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(report.string())).toString()});
    peer.unregisterObject("/org/freedesktop/FileManager1");
  }
  QDBusConnection::disconnectFromBus("fm");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  bus.Stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Pylonar::UI
