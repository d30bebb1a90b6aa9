// The sync dialog family against a recording account, offscreen on the fake clock: state to
// text, tone and buttons, the dialog closing when the wait ends, device groups and counts, an
// expiry shown within a second, the sign-out texts, the typed confirmation with an input
// method's composition, the countdown, and the history dialog's switch.
#include <QApplication>
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/ui/shell/main_window.h"
#include "main/base/prefs.h"
#include "main/kit/controls.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "main/ui/syncdialogs/recording_sync_account.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "main/ui/syncdialogs/sync_history_dialog.h"
#include "testsupport/qt_wait.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Kind = SyncState::Kind;
using B = SyncDialog::Button;

// Runs the pattern through Base::Lang::TrFormat, as the expected text of a dialog needs it, and
// converts the UTF-8 result to the QString that the widgets hold. The arguments fill {0}, {1} and
// so on by position: TrF("기기 {0}/{1}", 1, 5) expects "1/5" after the word.
template <class... A>
QString TrF(const char* pattern, const A&... args) {
  return QString::fromStdString(Base::Lang::TrFormat(pattern, args...));
}

using Tests::ButtonNamed;
// The step has to be registered before the call that opens the dialog: Open, ConfirmSignOut,
// ConfirmDelete and Show return only when their dialog is done, so the step runs inside them. That
// is also why steps may capture locals by reference. A step that opens a further dialog registers
// the next step first.
void OnNextDialog(std::function<void(Modal*)> step, int tries = 20) { Tests::OnNextDialog(std::move(step), tries); }
// Null when nothing below `in` is named "syncTabs", which the tests read as a dialog without tabs.
Segment* Seg(QWidget* in) { return dynamic_cast<Segment*>(in->findChild<QWidget*>("syncTabs")); }
// Collects from all levels below `in` and does not look at visibility, so a hidden text is found
// too. Tests that care about visibility ask the widget itself.
QStringList Texts(QWidget* in) {
  QStringList out;
  for (auto* t : in->findChildren<TextBlock*>()) out << t->FullText();
  return out;
}

// The order of construction matters here. Bases come before members, so what WithKitApp sets up is
// there before `owner`, a QWidget, which Qt allows only once a QApplication exists. Tests get an
// account whose state, devices and answers they set as plain fields before opening a dialog,
// because each opening reads them afresh.
class SyncDialogs : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    // A process-wide switch, so TearDown has to turn it on again for the tests that follow.
    Motion::SetEnabled(false);
    // An empty SyncLocal is enough, since unset members are skipped. A test that wants to see
    // local effects calls Use again with its own functions.
    dialogs.Use(&account, {});
    owner.resize(800, 600);
    owner.show();
  }
  void TearDown() override {
    Motion::SetEnabled(true);
  }
  // Opens the sync dialog, runs `look` on it and closes it.
  void OpenAnd(std::function<void(Modal*)> look) {
    OnNextDialog([&](Modal* m) {
      // Moves the fake time beyond Modal::EnterGuardMs first, so that a click made by `look` falls
      // after that interval and not inside it.
      clock->Advance(Modal::EnterGuardMs + 1);
      look(m);
    });
    dialogs.Open(&owner);
  }
  static SyncState State(Kind kind) { return SyncState{kind}; }
  // The id doubles as the name, so a test can tell devices apart by either. Tests needing two
  // devices of one name overwrite Name afterwards. An approved device never seen is the default.
  static Cloud::CloudDevice Dev(std::string id, std::string kind, bool approved = true, int64_t lastSeen = 0) {
    Cloud::CloudDevice d;
    d.Id = d.Name = std::move(id);
    d.Kind = std::move(kind);
    d.Approved = approved;
    d.LastSeen = lastSeen;
    return d;
  }
  // Declared first, so it is built before the account, the dialogs and the owner and destroyed
  // after them; none of them lives on without the fake time.
  Tests::ScopedFakeClock clock;
  Tests::RecordingSyncAccount account;
  // Keeps a raw pointer to `account`, so it must stay declared after it: members are destroyed in
  // reverse order and the pointer stays valid for the dialogs' whole life.
  SyncDialog dialogs;
  QWidget owner;
};

TEST_F(SyncDialogs, StateGivesTextToneAndButtons) {
  // Two failures that differ in `untranslated`. With the flag the message is shown as it stands in
  // the warning tone; without it "HTTP 500" gets the translated prefix and the danger tone.
  SyncState failedWarn = State(Kind::Failed);
  failedWarn.message = "Service says hi";
  failedWarn.untranslated = true;
  SyncState failed = State(Kind::Failed);
  failed.message = "HTTP 500";
  SyncState many = State(Kind::TooManyDevices);
  // Differs from DefaultLimit (5), so a text that ignored the state's own limit would be noticed.
  many.limit = 7;
  struct Case {
    std::optional<SyncState> state;
    bool paused;
    QString text;
    Tone tone;
  } cases[] = {
      {State(Kind::WaitingApproval), false, "", Ui::SubTone},
      {State(Kind::SigningIn), false, Tr("브라우저에서 로그인하는 중입니다…"), Ui::WarningTone},
      {many, false, TrF("이 계정에 기기가 너무 많습니다(최대 {0}대). 기기 목록에서 쓰지 않는 기기를 지우세요.", 7), Ui::WarningTone},
      {State(Kind::Running), true, Tr("동기화가 일시 중지되었습니다."), Ui::WarningTone},
      {State(Kind::Running), false, Tr("저장한 컴퓨터, 포워딩, 매크로와 일회용 코드가 이 계정의 기기 사이에 동기화됩니다."), Ui::OkTone},
      {failedWarn, false, "Service says hi", Ui::WarningTone},
      {failed, false, Tr("동기화하지 못했습니다: ") + "HTTP 500", Ui::DangerTone},
      {std::nullopt, false, "", Ui::SubTone},
  };
  // The table also fixes which condition wins: Running with `paused` set gives the paused text,
  // not the running one. Waiting for approval and no state at all both give an empty text in the
  // sub tone; while waiting, the dialog shows the waiting card.
  for (const auto& c : cases) {
    auto look = SyncDialog::Status(c.state, c.paused);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.tone, c.tone) << c.text.toStdString();
  }
  // The flags are signedIn, configured, paused, and the order in each vector is the order on
  // screen. Pausing takes away Pause and SyncNow and puts Resume after Close. Signed out, SignIn
  // appears only when the account is configured.
  EXPECT_EQ(SyncDialog::Buttons(State(Kind::WaitingApproval), true, true, false), std::vector<B>{B::Close});
  EXPECT_EQ(SyncDialog::Buttons(State(Kind::Running), true, true, true), (std::vector<B>{B::SignOut, B::Close, B::Resume}));
  EXPECT_EQ(SyncDialog::Buttons(State(Kind::Running), true, true, false),
            (std::vector<B>{B::SignOut, B::Pause, B::Close, B::SyncNow}));
  EXPECT_EQ(SyncDialog::Buttons(State(Kind::SignedOut), false, true, false), (std::vector<B>{B::Close, B::SignIn}));
  EXPECT_EQ(SyncDialog::Buttons(State(Kind::Unavailable), false, false, false), std::vector<B>{B::Close});
}

TEST_F(SyncDialogs, SignedOutAndUnconfiguredHasOneCloseAndNoTabs) {
  // Both flags must be off: a configured account that is signed out would get the sign-in button
  // as well as Close.
  account.signedIn = account.configured = false;
  account.state = State(Kind::Unavailable);
  OpenAnd([](Modal* m) {
    EXPECT_EQ(m->findChildren<QPushButton*>().size(), 1);
    EXPECT_NE(ButtonNamed(m, Tr("닫기")), nullptr);
    EXPECT_EQ(Seg(m), nullptr);
    EXPECT_EQ(m->findChild<QWidget*>("deletionRow"), nullptr);
  });
  // With the settings at hand, the way on is the service's address.
  int opened = 0;
  dialogs.OpenServiceSettings = [&](QWidget*) { ++opened; };
  OpenAnd([](Modal* m) {
    EXPECT_EQ(m->findChildren<QPushButton*>().size(), 2);
    QPushButton* set = ButtonNamed(m, Tr("서비스 주소 넣기"));
    ASSERT_NE(set, nullptr);
    set->click();
  });
  // Waits up to 5000 ms instead of checking at once, so the settings may also open from a later
  // turn of the event loop, after the dialog has closed.
  ASSERT_TRUE(Tests::PumpUntil([&] { return opened == 1; }, 5000));
  // Once the address is there, the sign-in is offered instead.
  account.configured = true;
  // OpenServiceSettings is still set at this point, so the next opening shows that a configured
  // account takes precedence over the offer to enter an address.
  account.state = State(Kind::SignedOut);
  OpenAnd([](Modal* m) {
    EXPECT_EQ(ButtonNamed(m, Tr("서비스 주소 넣기")), nullptr);
    EXPECT_NE(ButtonNamed(m, Tr("로그인")), nullptr);
  });
}

TEST_F(SyncDialogs, PausedShowsResumeWhichWakesTheSync) {
  // Set before opening, because the dialog is built from the state it finds then.
  Base::Prefs::SetBool(SyncDialog::PausedSetting, true);
  OpenAnd([](Modal* m) {
    EXPECT_EQ(ButtonNamed(m, Tr("일시 중지")), nullptr);
    EXPECT_NE(Seg(m), nullptr);
    ButtonNamed(m, Tr("다시 시작"))->click();
  });
  // Read with true as the default, so the check passes only if Resume really stored false; a
  // setting that was merely removed would read as true.
  EXPECT_FALSE(Base::Prefs::GetBool(SyncDialog::PausedSetting, true));
  EXPECT_EQ(account.wakes, 1);
}

TEST_F(SyncDialogs, WaitingDialogClosesWhenTheWaitEndsAndNotBefore) {
  SyncState s = State(Kind::WaitingApproval);
  // Far enough ahead that the request cannot expire during the test, so the dialog can close only
  // because of the state changes below.
  s.deadline = Sys::UnixMs() + 61'000;
  account.state = s;
  bool closedEarly = false;
  std::optional<bool> result;
  OnNextDialog([&](Modal* m) {
    EXPECT_EQ(Seg(m), nullptr);
    EXPECT_EQ(m->findChild<QWidget*>("deletionRow"), nullptr);
    EXPECT_NE(m->findChild<QWidget*>("waitingCard"), nullptr);
    SyncState other = s;
    other.offline = true;
    account.SetState(other);  // still waiting: stays open
    QApplication::processEvents();
    closedEarly = !m->isVisible();
    // Joining at once keeps the captured references valid and the order fixed, while the change
    // still arrives from a thread other than the UI's. The processEvents that follows lets the UI
    // thread act on it.
    std::thread([&] { account.SetState(State(Kind::Running)); }).join();  // from another thread
    QApplication::processEvents();
  });
  result = dialogs.Open(&owner);
  EXPECT_FALSE(closedEarly);
  // A wait that ends gives a definite false, not an empty optional.
  EXPECT_EQ(result, false);
}

// The account removed (or signed out) elsewhere while its dialog is open: the dialog closes,
// showing no account and devices that are no more; a state change that keeps the sign-in
// leaves it open.
TEST_F(SyncDialogs, AnOpenDialogClosesOnceTheAccountIsGone) {
  account.state = State(Kind::Running);
  account.devices = {Dev("pc-a", "pc")};
  // Both flags are taken inside the step, while the dialog certainly exists; `m` must not be used
  // once Open has returned.
  bool keptOpen = false, closed = false;
  OnNextDialog([&](Modal* m) {
    ASSERT_NE(Seg(m), nullptr);
    account.SetState(State(Kind::Running));
    QApplication::processEvents();
    keptOpen = m->isVisible();
    // Cleared before the state goes out, so whoever hears of the change and asks the account
    // already finds it signed out.
    account.signedIn = false;
    std::thread([&] { account.SetState(State(Kind::SignedOut)); }).join();  // from the account's thread
    QApplication::processEvents();
    closed = !m->isVisible();
  });
  dialogs.Open(&owner);
  EXPECT_TRUE(keptOpen);
  EXPECT_TRUE(closed) << "the dialog went on showing the removed account";
}

// The number runs 0 for waiting, 1 phone, 2 other approved devices, 3 web, 4 left, 5 temporary
// web. Special conditions beat the kind: a "pc" gives 0 while unapproved and 4 once LeftAt is set.
// A phone is recognised by its kind or by its model, whatever the case of the letters: "Pixel
// Phone 8" turns an "ios" device from 2 into 1.
TEST_F(SyncDialogs, DeviceStatusAndCounts) {
  auto pending = Dev("p", "pc", false);
  auto web = Dev("w", "web");
  auto tempWeb = Dev("t", "web");
  tempWeb.Temporary = true;
  auto left = Dev("l", "pc");
  left.LeftAt = 5;
  auto phoneByModel = Dev("m", "ios");
  phoneByModel.Model = "Pixel Phone 8";
  EXPECT_EQ(SyncDialog::DeviceStatus(pending).second, 0);
  EXPECT_EQ(SyncDialog::DeviceStatus(tempWeb).second, 5);
  EXPECT_EQ(SyncDialog::DeviceStatus(left).second, 4);
  EXPECT_EQ(SyncDialog::DeviceStatus(web).second, 3);
  EXPECT_EQ(SyncDialog::DeviceStatus(Dev("a", "phone")).second, 1);
  EXPECT_EQ(SyncDialog::DeviceStatus(phoneByModel).second, 1);
  EXPECT_EQ(SyncDialog::DeviceStatus(Dev("x", "ios")).second, 2);
  // Temporary web devices are not counted; with no positive limit the limit is 5.
  EXPECT_EQ(SyncDialog::DeviceCounts({web, tempWeb, pending, left}), std::make_pair(3, 5));
  // The same device without the flag takes a place again, so the count is 2. In the list before,
  // the waiting device and the one that left were counted along with the web device, which made 3.
  tempWeb.Temporary = false;
  EXPECT_EQ(SyncDialog::DeviceCounts({web, tempWeb}), std::make_pair(2, 5));
  auto limited = Dev("q", "pc");
  // The limit comes from the devices themselves, and need not be on the first one: here the second
  // entry carries it and 8 replaces the default.
  limited.Limit = 8;
  EXPECT_EQ(SyncDialog::DeviceCounts({web, limited}).second, 8);
}

TEST_F(SyncDialogs, UsageBarIsFullAndWarnsAtTheLimit) {
  // Made without a parent, so the test owns them. The share is used divided by limit and capped: 6
  // of 5 gives 1.0 and not 1.2, while 2 of 5 gives 0.4 and no warning.
  std::unique_ptr<QWidget> full(SyncDialog::UsageBar(6, 5)), part(SyncDialog::UsageBar(2, 5));
  auto* track = full->findChild<QWidget*>("usageTrack");
  EXPECT_DOUBLE_EQ(track->property("share").toDouble(), 1.0);
  EXPECT_TRUE(track->property("warning").toBool());
  EXPECT_DOUBLE_EQ(part->findChild<QWidget*>("usageTrack")->property("share").toDouble(), 0.4);
  EXPECT_FALSE(part->findChild<QWidget*>("usageTrack")->property("warning").toBool());
}

TEST_F(SyncDialogs, DeviceListGroupsOrdersAndMarksAnExpiryWithinASecond) {
  // Seen earlier (10) than the other PC (50), so sorting by last seen alone would put it second;
  // only IsCurrent can bring it to the front of its group.
  auto self = Dev("me", "pc", true, 10);
  self.IsCurrent = true;
  auto newer = Dev("newer", "pc", true, 50);
  auto asking = Dev("asking", "pc", false);
  // With a tick every 1000 ms the request is still open at the first tick and past its end at the
  // second, which is why 2000 ms are advanced below.
  asking.ExpiresAt = Sys::UnixMs() + 1'500;
  account.devices = {newer, asking, self, Dev("ph", "phone")};
  QWidget holder;
  int used = 0, limit = 0;
  bool pendingSeen = false;
  // Called during the building of the list, so the values can be checked right after it, and again
  // when the list refreshes. The captured variables must therefore outlive the list.
  QWidget* list = dialogs.DeviceList(&holder, nullptr, [&](int u, int l, bool p) {
    used = u, limit = l, pendingSeen = p;
  });
  list->setParent(&holder);
  // The device waiting for approval takes a place too: all four are counted.
  EXPECT_EQ(used, 4);
  EXPECT_EQ(limit, 5);
  EXPECT_TRUE(pendingSeen);
  QStringList headers;
  for (auto* t : list->findChildren<TextBlock*>("groupHeader")) headers << t->FullText();
  EXPECT_EQ(headers, (QStringList{Tr("승인을 기다리는 기기") + SyncDialog::GroupSeparator + "1",
                                  QString(SyncDialog::PhonesGroup) + SyncDialog::GroupSeparator + "1",
                                  Tr("컴퓨터") + SyncDialog::GroupSeparator + "2"}));
  auto rows = list->findChildren<QWidget*>("deviceRow");
  QStringList ids;
  for (auto* r : rows) ids << r->property("deviceId").toString();
  EXPECT_EQ(ids, (QStringList{"asking", "ph", "me", "newer"})) << "this PC first in its group";
  for (auto* r : rows) {
    if (r->property("deviceId") == "me") {
      EXPECT_TRUE(r->findChildren<QPushButton*>().isEmpty());
    }
  }
  EXPECT_EQ(list->findChild<QWidget*>("expiredLabel"), nullptr);

  // No device event: the request's expiry shows within a second of it.
  clock->Advance(2'000);
  QApplication::processEvents();
  // processEvents leaves deferred deletions alone, so rows given up with deleteLater would still
  // be found and the old undimmed row would fail the check below. This carries the deletions out.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(list->findChild<QWidget*>("expiredLabel"), nullptr);
  // An expired request no longer counts as pending, and the counts callback hears of it without
  // any device event.
  EXPECT_FALSE(pendingSeen);
  for (auto* r : list->findChildren<QWidget*>("deviceRow")) {
    if (r->property("deviceId") == "asking") {
      EXPECT_TRUE(r->property("dimmed").toBool());
    }
  }
}

// Two PCs of one name are numbered alike in each one's list, whichever comes first there.
TEST_F(SyncDialogs, TwoPcsOfOneNameHaveTheSameNumbersOnEachOfThem) {
  // The current PC is seen earlier (10) than the other (20), and each loop pass swaps which one is
  // current and first, as the two PCs would see the account. The numbers must depend on neither.
  auto pc = [](const char* id, bool current) {
    auto d = Dev(id, "pc", true, current ? 10 : 20);
    d.Name = "vm";
    d.IsCurrent = current;
    return d;
  };
  for (auto list : {std::vector<Cloud::CloudDevice>{pc("pc-a", true), pc("pc-b", false)},
                    std::vector<Cloud::CloudDevice>{pc("pc-b", true), pc("pc-a", false)}}) {
    account.devices = list;
    QWidget holder;
    QWidget* shown = dialogs.DeviceList(&holder, nullptr, {});
    shown->setParent(&holder);
    // Keyed by device id, so the comparison finds a missing row as well as swapped numbers.
    std::map<QString, QString> names;
    for (auto* row : shown->findChildren<QWidget*>("deviceRow"))
      for (auto* t : row->findChildren<TextBlock*>())
        if (t->FullText().startsWith("vm")) names[row->property("deviceId").toString()] = t->FullText();
    EXPECT_EQ(names, (std::map<QString, QString>{{"pc-a", "vm (1)"}, {"pc-b", "vm (2)"}})) << list.front().Id;
  }
}

TEST_F(SyncDialogs, AWaitingDeviceOpensTheDevicesTabWithItsMark) {
  account.devices = {Dev("asking", "pc", false)};
  // Starts from the first tab, so ending up on the second can only come from the waiting device.
  dialogs.RememberedTab = 0;
  OpenAnd([](Modal* m) {
    auto* seg = Seg(m);
    EXPECT_EQ(seg->Selected(), 1);
    EXPECT_TRUE(seg->Marked(1));
    EXPECT_EQ(seg->Text(1), TrF("기기 {0}/{1}", 1, 5));
  });
  // No device waits any more; the second tab is now selected because the previous opening left it
  // in RememberedTab.
  account.devices = {Dev("a", "pc")};
  OpenAnd([](Modal* m) { EXPECT_EQ(Seg(m)->Selected(), 1) << "the tab shown last"; });
}

TEST_F(SyncDialogs, HeldDeviceIsNotOfferedAllowWhileThisPcIsHeld) {
  auto d = Dev("h", "pc");
  // Held for another minute on the fake clock, so the device stays held throughout and only
  // account.held differs between the two builds. No dialog or refresh is passed, as nothing is
  // clicked.
  d.HeldUntil = Sys::UnixMs() + 60'000;
  account.held = true;
  std::unique_ptr<QWidget> held(dialogs.Actions(&owner, nullptr, d, {d}, false, {}));
  EXPECT_EQ(ButtonNamed(held.get(), Tr("허용")), nullptr);
  account.held = false;
  std::unique_ptr<QWidget> free(dialogs.Actions(&owner, nullptr, d, {d}, false, {}));
  EXPECT_NE(ButtonNamed(free.get(), Tr("허용")), nullptr);
}

TEST_F(SyncDialogs, SignOutTexts) {
  // Without computers from the account nothing will be removed, so the 3 local computers and 2
  // codes are not mentioned at all.
  EXPECT_EQ(SyncDialog::SignOutMessage(0, 3, 2),
            Tr("이 계정에서 온 저장한 컴퓨터가 없습니다. 로그아웃해도 이 PC의 데이터는 그대로 남습니다."));
  QString a = TrF("계정에서 온 컴퓨터 {0}대는 이 PC에서 지워집니다.", 4);
  QString h = TrF("이 PC에만 있는 컴퓨터 {0}대는 남습니다.", 2);
  QString c = TrF("이 PC에만 있는 일회용 코드 {0}개는 남습니다.", 1);
  EXPECT_EQ(SyncDialog::SignOutMessage(4, 0, 0), a);
  EXPECT_EQ(SyncDialog::SignOutMessage(4, 2, 0), a + " " + h);
  EXPECT_EQ(SyncDialog::SignOutMessage(4, 0, 1), a + " " + c);
  // The codes move to a line of their own only when both other sentences are there; with one of
  // them missing, the parts are joined by a space.
  EXPECT_EQ(SyncDialog::SignOutMessage(4, 2, 1), a + " " + h + "\n" + c);
}

TEST_F(SyncDialogs, SignOutWithoutAccountDataClearsOnlyTheOpenTabs) {
  std::vector<std::string> done;
  SyncLocal local;
  local.closeAllTabs = [&](QWidget*) { done.push_back("tabs"); };
  local.clearAiKeys = [&] { done.push_back("ai"); };
  local.clearStats = [&] { done.push_back("stats"); };
  local.notify = [&](QWidget*, const QString& text, const QString&) { done.push_back(text.toStdString()); };
  // Replaces the empty SyncLocal of the fixture. All local effects write to one list, so their
  // order can be checked as well as their presence.
  dialogs.Use(&account, local);
  Base::Prefs::SetString(MainWindow::OpenSessionsKey, "h1,h2");
  QString message;
  OnNextDialog([&](Modal* m) {
    clock->Advance(Modal::EnterGuardMs + 1);
    // Read before the click, which ends the dialog and its texts.
    message = Texts(m).join("|");
    ButtonNamed(m, Tr("로그아웃"))->click();
  });
  EXPECT_TRUE(dialogs.ConfirmSignOut(&owner, nullptr));
  EXPECT_TRUE(message.contains(SyncDialog::SignOutMessage(0, 0, 0))) << message.toStdString();
  EXPECT_EQ(account.calls, (std::vector<std::string>{"sign out, tell", "remove data"}));
  // Only the notice was given: closeAllTabs and the clearing functions are not called when nothing
  // came from the account.
  EXPECT_EQ(done, std::vector<std::string>{Tr("로그아웃했습니다. 이 PC에서 지운 데이터는 없습니다.").toStdString()});
  EXPECT_EQ(Base::Prefs::GetString(MainWindow::OpenSessionsKey, "x"), "");

  // With account data: tabs closed and the account's traces cleared.
  account.ids.hosts = {"h1"};
  // One host is known as the account's and one is reported removed, which changes both what gets
  // cleared and the closing notice. The tabs go first and the notice comes last.
  account.removedCount = 1;
  done.clear();
  OnNextDialog([&](Modal* m) {
    clock->Advance(Modal::EnterGuardMs + 1);
    ButtonNamed(m, Tr("로그아웃"))->click();
  });
  EXPECT_TRUE(dialogs.ConfirmSignOut(&owner, nullptr));
  EXPECT_EQ(done, (std::vector<std::string>{"tabs", "ai", "stats",
                                            Tr("로그아웃하고 계정의 데이터를 이 PC에서 지웠습니다.").toStdString()}));
}

class DeleteConfirm : public SyncDialogs {
 protected:
  // Runs `step` with the confirmation's controls.
  void Run(bool whole, std::function<void(Modal*, QCheckBox*, QLineEdit*, QPushButton*)> step) {
    // The controls are looked up by object name, but the delete button by its caption, which
    // depends on whether the whole account or only the cloud data is to go.
    OnNextDialog([&](Modal* m) {
      clock->Advance(Modal::EnterGuardMs + 1);
      step(m, m->findChild<QCheckBox*>("deleteTick"), m->findChild<QLineEdit*>("deleteWord"),
           ButtonNamed(m, whole ? Tr("계정 삭제") : Tr("클라우드 데이터 삭제")));
    });
    result = dialogs.ConfirmDelete(&owner, nullptr, whole);
  }
  static void Compose(QLineEdit* box, const QString& preedit, const QString& commit = {}) {
    // A preedit is what the input method is still composing: the box displays it at the cursor,
    // but text() does not contain it until it is committed. An empty preedit without a commit
    // drops the composition. sendEvent delivers at once, so callers can check directly afterwards.
    QInputMethodEvent e(preedit, {});
    if (!commit.isEmpty()) e.setCommitString(commit);
    QApplication::sendEvent(box, &e);
  }
  std::optional<bool> result;
};

TEST_F(DeleteConfirm, TheWordMatchesTrimmedAndOnlyWhileTicked) {
  QString word = SyncDialog::ConfirmWord(false);
  Run(false, [&](Modal*, QCheckBox* tick, QLineEdit* input, QPushButton* del) {
    EXPECT_FALSE(input->isEnabled());
    EXPECT_FALSE(del->isEnabled());
    tick->setChecked(true);
    EXPECT_TRUE(input->isEnabled());
    input->setText("  " + word + " ");
    EXPECT_TRUE(del->isEnabled()) << "spaces around the word";
    // As long as the right word but with another last letter, so neither the length nor a matching
    // beginning is enough.
    input->setText(word.left(word.size() - 1) + "X");
    EXPECT_FALSE(del->isEnabled());
    input->setText(word);
    // The right word is in the box at this moment, so it is the missing tick alone that disables
    // the button.
    tick->setChecked(false);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(input->isEnabled());
  });
  EXPECT_TRUE(account.calls.empty());
}

TEST_F(DeleteConfirm, AWordStillBeingComposedCounts) {
  QString word = SyncDialog::ConfirmWord(true);
  Run(true, [&](Modal*, QCheckBox* tick, QLineEdit* input, QPushButton* del) {
    tick->setChecked(true);
    // setText leaves the cursor at the end, so the composed rest follows these two letters and
    // TypedText yields the whole word, although text() holds only its beginning.
    input->setText(word.left(2));
    Compose(input, word.mid(2));
    EXPECT_EQ(SyncDialog::TypedText(input), word);
    EXPECT_TRUE(del->isEnabled()) << "before the composition is committed";
    Compose(input, "");
    EXPECT_FALSE(del->isEnabled()) << "the composition was dropped";
  });
}

TEST_F(DeleteConfirm, AFailedRequestKeepsTheDialogAndTheInput) {
  QString word = SyncDialog::ConfirmWord(false);
  // Keeps the request unanswered, so the locked controls can be checked while it is under way;
  // ReleaseHeld then delivers the answer.
  account.hold = true;
  account.answer = "reauth needed";
  QString info;
  Run(false, [&](Modal* m, QCheckBox* tick, QLineEdit* input, QPushButton* del) {
    tick->setChecked(true);
    input->setText(word);
    del->click();
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(tick->isEnabled());
    EXPECT_FALSE(input->isEnabled());
    // Registered before the answer is released, because the answer brings up the message. Only
    // that message is closed here; the confirmation has to stay open with its word, ready for
    // another try.
    OnNextDialog([&](Modal* shown) {
      info = Texts(shown).join("|");
      shown->Close(true);
    });
    account.ReleaseHeld();
    QApplication::processEvents();
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(input->text(), word);
    EXPECT_TRUE(input->isEnabled());
    EXPECT_TRUE(del->isEnabled());
  });
  EXPECT_TRUE(info.contains(TrF("삭제를 요청하지 못했습니다: {0}", "reauth needed"))) << info.toStdString();
  EXPECT_EQ(account.calls, std::vector<std::string>{"delete data"});
}

TEST_F(SyncDialogs, DeletionPendingShowsTheBandInsteadOfTheButtons) {
  std::unique_ptr<QWidget> row(dialogs.DeletionRow(&owner, nullptr));
  EXPECT_NE(ButtonNamed(row.get(), Tr("계정 삭제")), nullptr);
  // Five milliseconds short of three days. A started day counts, so 3 is expected where rounding
  // down would give 2.
  account.deletion = SyncDeletion{true, Sys::UnixMs() + 3 * 86'400'000LL - 5};
  std::unique_ptr<QWidget> band(dialogs.DeletionRow(&owner, nullptr));
  EXPECT_EQ(ButtonNamed(band.get(), Tr("계정 삭제")), nullptr);
  EXPECT_TRUE(Texts(band.get()).contains(Tr("클라우드 데이터가 삭제될 예정입니다")));
  EXPECT_TRUE(Texts(band.get()).join("|").contains(TrF("{0}일 남음", 3)));
  EXPECT_NE(ButtonNamed(band.get(), Tr("삭제 취소")), nullptr);
}

TEST_F(SyncDialogs, Countdown) {
  // Milliseconds are rounded up to whole seconds: 61000 gives 61 s or "1:01", and a single
  // millisecond still shows "0:01". "0:00" therefore means that no time is left.
  EXPECT_EQ(SyncDialog::CountdownText(61'000), "1:01");
  EXPECT_EQ(SyncDialog::CountdownText(1), "0:01");
  EXPECT_EQ(SyncDialog::CountdownText(0), "0:00");
}

TEST_F(SyncDialogs, WaitingCardCountsDownThenOffersAskAgain) {
  SyncState s = State(Kind::WaitingApproval);
  s.deadline = Sys::UnixMs() + 61'000;
  account.state = s;
  account.e2e = true;
  account.publicKey = "pk";
  account.code = "123 456";
  QWidget holder;
  auto* v = new QVBoxLayout(&holder);
  // The countdown and the code area refresh with the clock's ticks, so the steps below only
  // advance the fake time and check directly.
  QWidget* card = dialogs.WaitingCard(&holder, "LAB-PC", nullptr, false, "dev-9");
  v->addWidget(card);
  holder.show();
  // The mark of this PC's id, as the approving device shows it beside the same name.
  auto* mark = card->findChild<TextBlock*>("waitDeviceMark");
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(mark->FullText().contains(QString::fromStdString(Cloud::DeviceMark("dev-9")))) << mark->FullText().toStdString();
  // The temporary pointer owns the second card until the comparison is finished, so the lookup
  // never touches a deleted widget.
  EXPECT_EQ(std::unique_ptr<QWidget>(dialogs.WaitingCard(&holder, "LAB-PC", nullptr, false))->findChild<TextBlock*>("waitDeviceMark"),
            nullptr);
  auto* countdown = card->findChild<TextBlock*>("waitCountdown");
  auto* again = card->findChild<QPushButton*>("askAgain");
  auto* area = card->findChild<QWidget*>("keyCodeArea");
  EXPECT_EQ(countdown->FullText(), TrF("요청이 {0} 후에 만료됩니다", "1:01"));
  // isVisibleTo asks whether the button would show if the card did, so the result does not depend
  // on the window being on screen.
  EXPECT_FALSE(again->isVisibleTo(card));
  int builds = area->property("builds").toInt();
  // 61 s minus 60 s leaves one second. The card has ticked sixty times by then, so an area rebuilt
  // on each tick would have raised `builds`.
  clock->Advance(60'000);
  EXPECT_EQ(countdown->FullText(), TrF("요청이 {0} 후에 만료됩니다", "0:01"));
  EXPECT_EQ(area->property("builds").toInt(), builds) << "the code area is rebuilt only when the code changes";
  clock->Advance(1'000);
  EXPECT_TRUE(again->isVisibleTo(card));
  EXPECT_EQ(card->findChild<TextBlock*>("waitTitle")->FullText(), Tr("승인 요청이 만료되었습니다"));
  again->click();
  EXPECT_EQ(account.calls, std::vector<std::string>{"ask again"});

  // No deadline: no countdown and never Ask again.
  account.state = State(Kind::WaitingApproval);
  // The state was assigned directly and not through SetState, so nobody was told; the card finds
  // the missing deadline by itself at its next tick.
  clock->Advance(1'000);
  EXPECT_FALSE(countdown->isVisibleTo(card));
  EXPECT_FALSE(again->isVisibleTo(card));
}

TEST_F(SyncDialogs, SigningOutFromTheWaitingPageReturnsTheMainWindow) {
  int shown = 0;
  SyncLocal local;
  local.onSyncState = [&] { ++shown; };
  dialogs.Use(&account, local);
  account.state = State(Kind::WaitingApproval);
  std::unique_ptr<QWidget> page(dialogs.WaitingPage(&owner));
  // Set up before the page's button is clicked in the loop below, since that click opens the
  // question with a button of the same caption.
  OnNextDialog([&](Modal* m) {
    clock->Advance(Modal::EnterGuardMs + 1);
    ButtonNamed(m, Tr("로그아웃"))->click();
  });
  for (auto* b : page->findChildren<QPushButton*>())
    if (b->text() == Tr("로그아웃")) b->click();
  // Exactly once: a second call would make the main window show the account state twice.
  EXPECT_EQ(shown, 1);
}

TEST(SyncHistoryTexts, DaysLabelsAndResults) {
  // This test has no fixture, so it sets up the kit application itself.
  Tests::KitApp();
  // Month and day lose their leading zeros: "02" and "03" become 2 and 3. A text that is not such
  // a date comes back unchanged.
  EXPECT_EQ(SyncHistoryDialog::DayText("2026-02-03"), TrF("{0}년 {1}월 {2}일", 2026, 2, 3));
  EXPECT_EQ(SyncHistoryDialog::DayText("yesterday"), "yesterday");
  EXPECT_EQ(SyncHistoryDialog::DocLabel({"docs", "aikeys", "other", "", 0}), Tr("AI 키"));
  // An id without a label of its own is shown as it is, while a host entry is not labelled by its
  // id.
  EXPECT_EQ(SyncHistoryDialog::DocLabel({"docs", "odd", "other", "", 0}), "odd");
  EXPECT_EQ(SyncHistoryDialog::DocLabel({"docs", "h1", "host", "", 0}), Tr("(이름 없음)"));
  // No answer at all gives the general failure text with nothing in its place; known answers such
  // as "too large" have their own sentence.
  EXPECT_EQ(SyncHistoryDialog::ResultText(std::nullopt), TrF("서비스가 요청을 처리하지 못했습니다: {0}", ""));
  EXPECT_EQ(SyncHistoryDialog::ResultText(std::string("too large")), Tr("항목이 너무 커서 되살릴 수 없습니다."));
}

TEST_F(SyncDialogs, HistorySwitchAsksBeforeOffAndFallsBackOnFailure) {
  account.days.days = std::vector<SyncHistoryDay>{{20, "2026-01-01", 0, 0}};
  account.days.keep = true;
  // A list that is present but empty, meaning the trash was answered and holds nothing, unlike an
  // unset one.
  account.trash.docs = std::vector<SyncTrashedDoc>{};
  QString dayLine;
  OnNextDialog([&](Modal* m) {
    auto* sw = m->findChild<Switch*>("keepSwitch");
    ASSERT_NE(sw, nullptr);
    for (auto* t : m->findChildren<TextBlock*>())
      if (t->FullText().startsWith(TrF("문서 {0}개", 0))) dayLine = t->FullText();
    // Declining the question leaves it on and asks nothing of the service.
    OnNextDialog([&](Modal* q) { ButtonNamed(q, Tr("취소"))->click(); });
    sw->SetOn(false);
    // The question is asked and declined within SetOn, so the switch is already back when the call
    // returns.
    EXPECT_TRUE(sw->IsOn());
    EXPECT_EQ(std::count(account.calls.begin(), account.calls.end(), "keep off"), 0);
  });
  SyncHistoryDialog::Show(&owner, &account);
  EXPECT_EQ(dayLine, TrF("문서 {0}개", 0)) << "no codes: the document count alone";

  // Off and a failed switch-on: the switch goes back to off.
  account.days.keep = false;
  account.answer = "HTTP 500";
  bool backOff = false;
  OnNextDialog([&](Modal* m) {
    auto* sw = m->findChild<Switch*>("keepSwitch");
    ASSERT_NE(sw, nullptr);
    OnNextDialog([](Modal* info) { info->Close(true); });
    sw->SetOn(true);
    QApplication::processEvents();
    backOff = !sw->IsOn();
  });
  SyncHistoryDialog::Show(&owner, &account);
  EXPECT_TRUE(backOff);
  // The request did go out once, so the switch fell back because of the failed answer and not
  // because nothing was tried.
  EXPECT_EQ(std::count(account.calls.begin(), account.calls.end(), "keep on"), 1);
}

// A host address a synced document changed is listed apart from the service's history, even
// with keeping off, and its undo reaches the account.
TEST_F(SyncDialogs, MovedHostAddressesAreListedWithAnUndo) {
  account.days.days = std::vector<SyncHistoryDay>{};
  account.days.keep = false;
  account.trash.docs = std::vector<SyncTrashedDoc>{};
  account.addressChanges = {{"h1", "alpha", "alpha.example.org", "evil.example.net", 1'700'000'000'000}};
  QString shown;
  OnNextDialog([&](Modal* m) {
    shown = Texts(m).join("|");
    auto* undo = m->findChild<QPushButton*>("undoAddress");
    ASSERT_NE(undo, nullptr);
    // Set only once the list is shown, so it answers the undo: the address has changed again
    // since, and the dialog says that it was left alone.
    account.answer = std::string(SyncHistoryDialog::AddressMoved);
    OnNextDialog([&](Modal* info) {
      shown += "|" + Texts(info).join("|");
      info->Close(true);
    });
    undo->click();
    QApplication::processEvents();
  });
  SyncHistoryDialog::Show(&owner, &account);
  EXPECT_TRUE(shown.contains("alpha")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("alpha.example.org")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("evil.example.net")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(Tr("그 뒤에 호스트의 주소가 다시 바뀌어 그대로 두었습니다."))) << shown.toStdString();
  // The undo names the host by its id h1, not by its displayed name.
  EXPECT_EQ(std::count(account.calls.begin(), account.calls.end(), "undo address h1"), 1);
}

TEST_F(SyncDialogs, RestoreThatChangesNothingSaysSo) {
  // The first value identifies the day to the service: choosing it must lead to "restore 20".
  account.days.days = std::vector<SyncHistoryDay>{{20, "2026-01-01", 2, 1}};
  account.days.keep = true;
  account.trash.docs = std::vector<SyncTrashedDoc>{};
  QString said;
  OnNextDialog([&](Modal* m) {
    clock->Advance(Modal::EnterGuardMs + 1);
    // Three dialogs stack up: the history, the question and the result. Each step is registered
    // before the click that opens its dialog. The history and the question both have a button with
    // this caption, so each is looked up in its own dialog.
    OnNextDialog([&](Modal* ask) {
      clock->Advance(Modal::EnterGuardMs + 1);
      OnNextDialog([&](Modal* info) { said = Texts(info).join("|"); });
      ButtonNamed(ask, Tr("되돌리기"))->click();
    });
    ButtonNamed(m, Tr("되돌리기"))->click();
  });
  SyncHistoryDialog::Show(&owner, &account);
  EXPECT_TRUE(said.contains(Tr("바꿀 것이 없었습니다."))) << said.toStdString();
  // The restore was really requested, so the text reports a completed restore without changes and
  // not a skipped one.
  EXPECT_EQ(std::count(account.calls.begin(), account.calls.end(), "restore 20"), 1);
}

}  // namespace
}  // namespace Pylonar::UI
