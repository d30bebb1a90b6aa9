// The general page on the real settings store and app lock (a file in the test's private data
// folder, a private HOME): the autostart entry, the lock mode and its PIN, and the note of a
// global hotkey another X client holds on a private Xvfb.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/security/pin_lock.h"
#include "main/security/unlock_phones.h"
#include "main/ui/desktop/global_hotkey.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/general_page.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "main/ui/settings/settings_search.h"
#include "main/ui/shell/layout_rules.h"
#include "main/ui/shell/main_window.h"
#include "platform/autostart.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

// Last: the X headers define names that Qt's headers use.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Pylonar::UI {
namespace {

using Base::Prefs;
using Security::AppLock;
using namespace Pylonar::Tests;

class GeneralPageTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  void SetUp() override {
    Motion::SetEnabled(false);
    AppLock::SetPin("");
    Prefs::SetString(AppLock::AutoLockKey, AppLock::AutoLockNever);
  }
  void TearDown() override {
    delete page_;
    AppLock::SetPin("");
    if (AppLock::Locked()) AppLock::UnlockBy("test");
  }
  QWidget* Build() {
    delete page_;
    page_ = GeneralPage::Build(With(services_));
    return page_;
  }
  QComboBox* Modes() { return page_->findChild<QComboBox*>("settingsLockMode"); }
  QWidget* page_ = nullptr;
};

TEST_F(GeneralPageTest, TheStartSwitchWritesAndRemovesTheAutostartEntry) {
  Build();
  Switch* start = NamedIn<Switch>(page_, Tr("로그인하면 시작"));
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->IsOn());
  start->SetOn(true);
  auto entry = Sys::ReadAutostart("pylonar");
  ASSERT_TRUE(entry.has_value()) << Sys::AutostartFile("pylonar");
  EXPECT_TRUE(Prefs::IsAutoStart());
  // Built again, the page shows what the entry says.
  Build();
  start = NamedIn<Switch>(page_, Tr("로그인하면 시작"));
  EXPECT_TRUE(start->IsOn());
  start->SetOn(false);
  EXPECT_FALSE(std::filesystem::exists(Sys::AutostartFile("pylonar")));
}

TEST_F(GeneralPageTest, ALockModeWithoutAPinAsksForOneAndACancelRevertsIt) {
  int asked = 0;
  bool store = false;
  services_->editPin = [&](QWidget*) {
    ++asked;
    if (store) AppLock::SetPin("1234");
    return store;
  };
  Build();
  ASSERT_NE(Modes(), nullptr);
  Choose(Modes(), "10");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ChosenKey(Modes()), AppLock::AutoLockNever) << "cancelled: the drop-down goes back";
  EXPECT_EQ(Prefs::GetString(AppLock::AutoLockKey, "?"), AppLock::AutoLockNever);
  EXPECT_FALSE(AppLock::IsSet());

  store = true;
  Choose(Modes(), AppLock::LockOnHide);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(AppLock::IsSet());
  EXPECT_EQ(Prefs::GetString(AppLock::AutoLockKey, "?"), AppLock::LockOnHide);
  EXPECT_TRUE(AppLock::LocksOnHide());
  // With a PIN the buttons offer change, lock now and remove.
  Tests::PumpPosted();
  auto* edit = page_->findChild<QPushButton*>("settingsPinEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->text().contains(Tr("PIN 바꾸기"))) << edit->text().toStdString();
  EXPECT_NE(ButtonNamed(page_, Tr("PIN 지우기")), nullptr);
  // A PIN set: another mode needs no dialog.
  Choose(Modes(), "30");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(AppLock::AutoLockMs(), 30 * 60000);
}

TEST_F(GeneralPageTest, RemovingThePinAlsoEndsAutomaticLocking) {
  services_->editPin = [](QWidget*) { return false; };
  AppLock::SetPin("4321");
  Prefs::SetString(AppLock::AutoLockKey, "5");
  Build();
  EXPECT_EQ(ChosenKey(Modes()), "5");
  QPushButton* remove = ButtonNamed(page_, Tr("PIN 지우기"));
  ASSERT_NE(remove, nullptr);
  // Declined first: nothing changes.
  OnNextDialog([](Modal* m) { m->Close(false); });
  remove->click();
  EXPECT_TRUE(AppLock::IsSet());
  OnNextDialog([](Modal* m) { m->Close(true); });
  remove->click();
  EXPECT_FALSE(AppLock::IsSet());
  EXPECT_EQ(Prefs::GetString(AppLock::AutoLockKey, "?"), AppLock::AutoLockNever);
  EXPECT_EQ(ChosenKey(Modes()), AppLock::AutoLockNever);
  Tests::PumpPosted();
  EXPECT_EQ(ButtonNamed(page_, Tr("PIN 지우기"), true), nullptr);
  auto* edit = page_->findChild<QPushButton*>("settingsPinEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->text().contains(Tr("PIN 설정"))) << edit->text().toStdString();
}

// A search for the app PIN finds the app lock's PIN button; a PIN set from one copy of the page
// (the search's copy is another) turns the button of every copy to change, and its removal back.
TEST_F(GeneralPageTest, TheSearchFindsTheAppPinAndEveryCopyOfThePageFollowsIt) {
  services_->editPin = [](QWidget*) {
    AppLock::SetPin("2468");
    return true;
  };
  Build();
  SearchCache cache;
  const std::vector<SettingsPage> pages{
      {"general", "G", [] { return Tr("일반"); }, [](const SettingsPageContext& c) { return GeneralPage::Build(c); }, {}}};
  auto [view, found] = SettingsSearch::BuildResults(pages, With(services_), Tr("앱 PIN").toStdString(), {}, cache);
  std::unique_ptr<QWidget> results(view);
  ASSERT_TRUE(found);
  auto* searched = view->findChild<QPushButton*>("settingsPinEdit");
  ASSERT_NE(searched, nullptr);
  for (QWidget* w = searched; w && w != view; w = w->parentWidget()) EXPECT_FALSE(w->isHidden()) << "the PIN button is shown";
  EXPECT_TRUE(searched->text().contains(Tr("PIN 설정"))) << searched->text().toStdString();

  page_->findChild<QPushButton*>("settingsPinEdit")->click();
  ASSERT_TRUE(AppLock::IsSet());
  Tests::PumpPosted();
  for (QWidget* copy : {static_cast<QWidget*>(page_), view}) {
    auto* edit = copy->findChild<QPushButton*>("settingsPinEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->text().contains(Tr("PIN 바꾸기"))) << edit->text().toStdString();
    EXPECT_NE(ButtonNamed(copy, Tr("PIN 지우기")), nullptr);
  }
  AppLock::SetPin("");
  Tests::PumpPosted();
  auto* edit = view->findChild<QPushButton*>("settingsPinEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->text().contains(Tr("PIN 설정"))) << edit->text().toStdString();
  cache.Detach();
}

// A phone the person removed from the unlock phones can ask again, and its new request is
// approved from the same panel.
TEST_F(GeneralPageTest, APhoneRemovedFromTheUnlockPhonesCanBeApprovedWhenItAsksAgain) {
  using Security::UnlockPhones;
  UnlockPhones::Request("phone-1", "Pixel");
  ASSERT_TRUE(UnlockPhones::Approve("phone-1"));
  Build();
  QToolButton* remove = nullptr;
  for (auto* b : page_->findChildren<QToolButton*>())
    if (b->toolTip() == Tr("이 휴대폰의 잠금 풀기를 거둡니다")) remove = b;
  ASSERT_NE(remove, nullptr);
  remove->click();
  EXPECT_TRUE(UnlockPhones::List().empty());

  UnlockPhones::Request("phone-1", "Pixel");
  Tests::PumpPosted();
  QPushButton* approve = ButtonNamed(page_, Tr("허용"));
  ASSERT_NE(approve, nullptr) << "the phone's new request shows in the panel";
  approve->click();
  EXPECT_EQ(UnlockPhones::List(), (std::map<std::string, std::string>{{"phone-1", "Pixel"}}));
}

// A language change restarts the program only after its question, which names what the
// restart would cut off as the quit question does; declined, nothing restarts.
TEST_F(GeneralPageTest, ALanguageChangeAsksBeforeARestartThatDropsSessions) {
  const std::string before = Prefs::GetString(Base::Lang::SettingKey, Base::Lang::SettingDefault);
  int restarts = 0;
  services_->restart = [&] { ++restarts; };
  services_->leaving = [] { return std::string("3 connected sessions will be disconnected."); };
  Build();
  auto* language = NamedIn<QComboBox>(page_, Tr("언어"));
  ASSERT_NE(language, nullptr);
  QString asked;
  OnNextDialog([&](Modal* m) {
    for (auto* t : AllOf<TextBlock>(m)) asked += t->FullText() + "\n";
    m->Close(false);
  });
  Choose(language, "ja");
  EXPECT_TRUE(asked.contains("3 connected sessions will be disconnected.")) << asked.toStdString();
  EXPECT_EQ(restarts, 0) << "declined: no restart";
  OnNextDialog([](Modal* m) { m->Close(true); });
  Choose(language, "zh");
  EXPECT_EQ(restarts, 1);
  Prefs::SetString(Base::Lang::SettingKey, before);
}

TEST_F(GeneralPageTest, AHotkeyHeldByAnotherClientShowsAsTaken) {
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  Display* other = XOpenDisplay(x.Name().c_str());
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_j);
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto keys = [](const std::string& c) { return c == GlobalHotkey::OtpCommand ? std::string("Ctrl+Alt+J") : std::string("Ctrl+Alt+L"); };
  services_->keysOf = keys;
  GlobalHotkey::Start([](const std::string&) {}, keys, [](std::function<void()> f) { f(); }, x.Name());
  ASSERT_GE(GlobalHotkey::Passes(), 1u);

  Build();
  auto texts = [&] {
    QString all;
    for (auto* t : AllOf<TextBlock>(page_)) all += t->text() + "\n";
    return all.remove(QChar(0x2060));
  };
  QString shown = texts();
  EXPECT_TRUE(shown.contains(GeneralPage::HotkeyNote(Tr("일회용 코드 창").toStdString(), "Ctrl+Alt+J", GlobalHotkey::Taken)))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(GeneralPage::HotkeyNote(Tr("화면 글자 읽기").toStdString(), "Ctrl+Alt+L", std::nullopt)))
      << shown.toStdString();
  GlobalHotkey::Stop();
  XCloseDisplay(other);
}

// The edge-peek row relays out the side column at once; a session tab then hides the column and
// watches the pointer for the left edge, except in full screen.
TEST_F(GeneralPageTest, TheEdgePeekRowHidesTheSideColumnBehindTheEdgeDuringSessions) {
  int relaid = 0;
  services_->sidePanelChanged = [&] { ++relaid; };
  Prefs::SetBool(MainWindow::EdgePeekKey, false);
  Build();
  Switch* peek = NamedIn<Switch>(page_, Tr("화면 가장자리에서 목록 보기"));
  ASSERT_NE(peek, nullptr);
  EXPECT_FALSE(peek->IsOn());
  peek->SetOn(true);
  EXPECT_EQ(relaid, 1);
  SideInput in;
  in.width = 1400;
  in.tabCurrent = true;
  in.edgePeek = Prefs::GetBool(MainWindow::EdgePeekKey, false);
  EXPECT_TRUE(SideRules::Layout(in).peekWatch);
  EXPECT_FALSE(SideRules::Layout(in).sideShown);
  in.fullScreen = true;
  EXPECT_FALSE(SideRules::Layout(in).peekWatch);
}

}  // namespace
}  // namespace Pylonar::UI
