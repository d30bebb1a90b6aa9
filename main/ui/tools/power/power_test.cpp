#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>

#include <QMouseEvent>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/network/wake_on_lan.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/tools/power/power_dialog.h"
#include "main/ui/tools/power/shutdown_timers.h"
#include "main/ui/tools/power/wake_schedules.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace {
using namespace Pylonar;
using Hosts::PowerAction;
using UI::Modal;
using UI::PowerDialog;
using UI::ShutdownTimers;
using UI::WakeSchedules;

// ---- The dialog's choice ----

TEST(PowerChoice, ActionAndDelayExcludeEachOther) {
  const QDateTime now = QDateTime::currentDateTime();
  PowerDialog::State s;
  EXPECT_EQ(s.RunLabel(now), std::nullopt);
  s.PressAction(PowerAction::Sleep);
  EXPECT_EQ(s.RunLabel(now), "절전");
  EXPECT_FALSE(s.IsDanger());
  s.PressPreset(30);
  EXPECT_EQ(s.chosenAction, std::nullopt);
  EXPECT_EQ(s.delayMinutes, 30);
  EXPECT_TRUE(s.IsDanger());
  s.PressAction(PowerAction::Restart);
  EXPECT_EQ(s.delayMinutes, std::nullopt);
  EXPECT_TRUE(s.IsDanger());
  s.PressAction(PowerAction::Restart);  // again: cleared
  EXPECT_EQ(s.RunLabel(now), std::nullopt);

  // 120 minutes: the chip and the run label read in whole hours; 90 stays in minutes.
  s.PressPreset(120);
  EXPECT_EQ(ShutdownTimers::DelayLabel(120), "2시간");
  EXPECT_EQ(*s.RunLabel(now), "2시간 뒤 · 시스템 종료");
  s.PressPreset(120);
  EXPECT_EQ(s.delayMinutes, std::nullopt);

  // A custom pick; a cancelled pick keeps the delay but clears the action.
  s.Picked(45, std::nullopt);
  EXPECT_TRUE(s.IsCustomChosen());
  EXPECT_EQ(*s.RunLabel(now), "45분 뒤 · 시스템 종료");
  s.Picked(90, std::nullopt);
  EXPECT_EQ(*s.RunLabel(now), "90분 뒤 · 시스템 종료");
  s.Picked(45, std::nullopt);
  s.PressAction(PowerAction::Sleep);
  s.Picked(std::nullopt, std::nullopt);
  EXPECT_EQ(s.chosenAction, std::nullopt);
  QDateTime at(now.date(), QTime(23, 59));
  s.Picked(10, at);
  EXPECT_EQ(*s.RunLabel(now), "23:59에 시스템 종료");
  // A preset press forgets the custom pick.
  s.PressPreset(10);
  EXPECT_FALSE(s.IsCustomChosen());
  EXPECT_EQ(s.customAt, std::nullopt);
}

// ---- Timed shutdowns ----

TEST(ShutdownTimers, DelayValidity) {
  struct Case {
    const char* text;
    bool hours;
    bool valid;
  };
  const Case cases[] = {{"0", false, false},      {"-5", false, false},  {"10081", false, false},
                        {"10080", false, true},   {"168", true, true},   {"169", true, false},
                        {"  30  ", false, true},  {"abc", false, false}, {"", false, false},
                        {"99999999999", false, false}};
  for (const auto& c : cases)
    EXPECT_EQ(ShutdownTimers::ValidDelay(ShutdownTimers::ParseDelay(c.text, c.hours)), c.valid) << c.text;
  EXPECT_EQ(ShutdownTimers::ParseDelay(" 30 ", false), 30);
  EXPECT_EQ(ShutdownTimers::DelayLabel(90), "90분");
}

TEST(ShutdownTimers, ClockTimeIsTheNextOccurrence) {
  const QDateTime now(QDate(2026, 3, 10), QTime(14, 0, 30));
  auto [m1, t1] = ShutdownTimers::UntilTime(QTime(14, 0), now);  // the current minute: tomorrow
  EXPECT_EQ(t1, QDateTime(QDate(2026, 3, 11), QTime(14, 0)));
  EXPECT_EQ(m1, 24 * 60);
  auto [m2, t2] = ShutdownTimers::UntilTime(QTime(14, 1), now);  // 30 s ahead: one minute
  EXPECT_EQ(t2.date(), now.date());
  EXPECT_EQ(m2, 1);
}

struct WithVault : Tests::WithKitApp, ::testing::Test {
  WithVault() { Base::Platform::SetVault(&vault); }
  ~WithVault() override { Base::Platform::SetVault(nullptr); }
  Hosts::Host Saved(Hosts::Protocol protocol = Hosts::Protocol::RDP, Hosts::HostOs os = Hosts::HostOs::WINDOWS) {
    Hosts::Host h;
    h.Name = "pc";
    h.Address = "192.0.2.10";
    h.Protocol = protocol;
    h.Os = os;
    vault.Put(h);
    return h;
  }
  Hosts::Vault vault;
};

TEST_F(WithVault, PendingTimeLivesInTheSavedHost) {
  Hosts::Host h = Saved();
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  ShutdownTimers::SetPending(&vault, h.Id, QDateTime::fromMSecsSinceEpoch(now + 600'000));
  EXPECT_EQ(vault.Find(h.Id)->ScheduledPowerAt(), now + 600'000);
  EXPECT_TRUE(ShutdownTimers::PendingAt(h, &vault, now).has_value());
  EXPECT_TRUE(ShutdownTimers::Pending(h, &vault, now, std::nullopt).has_value());
  EXPECT_FALSE(ShutdownTimers::Pending(h, &vault, now, false).has_value());
  EXPECT_FALSE(ShutdownTimers::PendingAt(h, &vault, now + 600'000).has_value());  // passed
  ShutdownTimers::SetPending(&vault, h.Id, std::nullopt);
  EXPECT_EQ(vault.Find(h.Id)->ScheduledPowerAt(), 0);
  ShutdownTimers::SetPending(&vault, "not-saved", QDateTime::currentDateTime());  // nothing
}

TEST_F(WithVault, TimerDialogEnablesConfirmOnlyForValidDelays) {
  std::optional<ShutdownTimers::Choice> choice;
  Modal* m = ShutdownTimers::MakeAsk(nullptr, &choice);
  auto* box = m->findChild<QLineEdit*>("delay");
  auto* unit = m->findChild<QComboBox*>("unit");
  auto* confirm = m->findChild<QPushButton*>("confirm");
  for (auto [text, hours, ok] : std::vector<std::tuple<const char*, bool, bool>>{
           {"0", false, false}, {"10081", false, false}, {"10080", false, true}, {"169", true, false}, {"168", true, true}}) {
    unit->setCurrentIndex(hours ? 1 : 0);
    box->setText(text);
    EXPECT_EQ(confirm->isEnabled(), ok) << text;
    EXPECT_EQ(m->findChild<QWidget*>("hint")->isHidden(), ok) << text;
  }
  confirm->click();
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->minutes, 168 * 60);
  EXPECT_FALSE(choice->at);
  delete m;
}

// ---- The dialog ----

struct PowerDialogTest : WithVault {
  PowerDialog::Services Services() {
    PowerDialog::Services s;
    s.vault = &vault;
    s.connected = [this](const std::string&) { return connected; };
    s.reachable = [this](const Hosts::Host&) { return reachable; };
    s.run = [this](UI::PowerRoutes::Request r) { runs.push_back(std::move(r)); };
    return s;
  }
  bool connected = false;
  std::optional<bool> reachable;
  std::vector<UI::PowerRoutes::Request> runs;
};

TEST_F(PowerDialogTest, WakeButtonFollowsTheMacAddressAndWhatIsKnown) {
  struct Case {
    std::string mac;
    bool connected;
    std::optional<bool> reachable;
    bool shown, primary;
  };
  const Case cases[] = {{"", false, false, false, false},
                        {"aa:bb:cc:dd:ee:ff", true, std::nullopt, false, false},
                        {"aa:bb:cc:dd:ee:ff", false, true, false, false},
                        {"aa:bb:cc:dd:ee:ff", false, std::nullopt, true, false},
                        {"aa:bb:cc:dd:ee:ff", false, false, true, true}};
  for (const auto& c : cases) {
    Hosts::Host h = Saved();
    h.WakeMac = c.mac;
    connected = c.connected;
    reachable = c.reachable;
    Modal* m = PowerDialog::Make(nullptr, h, Services());
    auto* wake = m->findChild<QPushButton*>("wakeNow");
    EXPECT_EQ(wake != nullptr, c.shown) << c.mac << c.connected;
    if (wake) {
      EXPECT_EQ(wake->property(UI::Ui::StyleClasses::Primary).toBool(), c.primary);
    }
    // Without a MAC address the wake section holds only its note.
    EXPECT_EQ(m->findChild<QPushButton*>("wakeAdd") != nullptr, !c.mac.empty());
    delete m;
  }
}

TEST_F(PowerDialogTest, OnlyDestructiveChoicesAskAndRunsCarryTheRequest) {
  Hosts::Host h = Saved(Hosts::Protocol::SSH, Hosts::HostOs::LINUX);
  struct Case {
    std::optional<PowerAction> action;
    std::optional<int> delayChip;  // index of a delay chip
    bool asks;
  };
  const Case cases[] = {{PowerAction::Sleep, std::nullopt, false},
                        {PowerAction::Shutdown, std::nullopt, true},
                        {PowerAction::Restart, std::nullopt, true},
                        {std::nullopt, 1, true}};
  for (const auto& c : cases) {
    runs.clear();
    Modal* m = PowerDialog::Make(nullptr, h, Services(), c.action);
    if (c.delayChip) {
      auto* chip = m->findChild<QWidget*>(QString("delay:%1").arg(*c.delayChip));
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(chip, &press);
    }
    bool asked = false;
    Tests::OnNextDialog([&asked](Modal* ask) {
      asked = true;
      ask->Close(false);  // declined: the dialog stays with its choice
    });
    m->findChild<QPushButton*>("run")->click();
    QApplication::processEvents();
    EXPECT_EQ(asked, c.asks);
    if (c.asks) {
      EXPECT_TRUE(runs.empty());
      Tests::OnNextDialog([](Modal* ask) { ask->Close(true); });
      m->findChild<QPushButton*>("run")->click();
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(m->Result(), std::optional<bool>(true));
    if (c.delayChip) {
      EXPECT_EQ(runs[0].request["action"], "shut_down");
      EXPECT_EQ(runs[0].request["delay"], 30 * 60);
      EXPECT_EQ(runs[0].command, Hosts::PowerCommands::Schedule(Hosts::HostOs::LINUX, 30));
      // The pending time is stored only once the route succeeded.
      EXPECT_EQ(vault.Find(h.Id)->ScheduledPowerAt(), 0);
      runs[0].success();
      EXPECT_GT(vault.Find(h.Id)->ScheduledPowerAt(), QDateTime::currentMSecsSinceEpoch());
    } else {
      EXPECT_EQ(runs[0].command, Hosts::PowerCommands::Action(Hosts::HostOs::LINUX, *c.action));
    }
    delete m;
  }
  // A pending shutdown shows its row; cancelling it sends the cancel request without asking.
  Modal* m = PowerDialog::Make(nullptr, *vault.Find(h.Id), Services());
  EXPECT_FALSE(m->findChild<QWidget*>("pendingRow")->isHidden());
  runs.clear();
  m->findChild<QPushButton*>("cancelPending")->click();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].request, (nlohmann::json{{"cancel", true}}));
  runs[0].success();
  EXPECT_EQ(vault.Find(h.Id)->ScheduledPowerAt(), 0);
  delete m;
}

// ---- Wake schedules ----

TEST(WakeSchedulesStore, ReadsTolerantly) {
  struct Case {
    const char* stored;
    size_t count;
  };
  const Case cases[] = {
      {R"({"a":1})", 0},
      {R"(["text", {"id":"1","hostId":"h","at":5}, null])", 1},
      {R"([{"id":"1","hostId":"h","at":"5"}, {"id":"2","hostId":"h","at":6}])", 0},
      {R"([{"id":"","hostId":"h","at":5}, {"id":"2","at":null}])", 1},
      {"not json", 0},
  };
  for (const auto& c : cases) {
    Base::Prefs::SetString(WakeSchedules::SettingKey, c.stored);
    EXPECT_EQ(WakeSchedules::Load().size(), c.count) << c.stored;
  }
}

struct WakeTest : WithVault {
  WakeTest() {
    Base::Prefs::SetString(WakeSchedules::SettingKey, "[]");
    hk.findHost = [this](const std::string& id) { return vault.Find(id); };
    hk.send = [this](const Hosts::Host& h) {
      std::lock_guard l(mu);
      sent.push_back(h.Id);
    };
    hk.post = [this](std::function<void()> f) {
      std::lock_guard l(mu);
      posted.push_back(std::move(f));
      postedChanged.notify_all();
    };
    hk.toast = [this](const std::string&, const std::string& text, const Hosts::Host&) { toasts.push_back(text); };
    hk.notice = [this](const std::string&, const std::string& text, const std::string&) { notices.push_back(text); };
    hk.nowMs = [this] { return now; };
  }
  // Runs the outcomes the send threads posted.
  void Drain(size_t expected) {
    std::unique_lock l(mu);
    postedChanged.wait_for(l, Tests::ScaledLimit(std::chrono::seconds(5)), [&] { return posted.size() >= expected; });
    for (auto& f : posted) f();
    posted.clear();
  }
  std::mutex mu;
  std::condition_variable postedChanged;
  std::vector<std::string> sent, toasts, notices;
  std::vector<std::function<void()>> posted;
  int64_t now = 1'800'000'000'000;
  WakeSchedules::Neighbours hk;
};

TEST_F(WakeTest, AddTakesTodayOrTomorrow) {
  Hosts::Host h = Saved();
  const QDateTime at(QDate(2026, 5, 1), QTime(14, 0, 0));
  EXPECT_EQ(WakeSchedules::Add(h, QTime(14, 0), at), QDateTime(QDate(2026, 5, 2), QTime(14, 0)));
  EXPECT_EQ(WakeSchedules::Add(h, QTime(14, 0, 1), at), QDateTime(QDate(2026, 5, 1), QTime(14, 0, 1)));
  auto mine = WakeSchedules::Of(h.Id);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_LT(mine[0].AtMs, mine[1].AtMs);  // earliest first
  WakeSchedules::Remove(mine[0].Id);
  EXPECT_EQ(WakeSchedules::Load().size(), 1u);
}

TEST_F(WakeTest, DueEntriesFireOnceAndLateOnesAreMissed) {
  Hosts::Host a = Saved(), b = Saved();
  WakeSchedules::Save({{"on-time", a.Id, now - 1'800'000},
                       {"late", b.Id, now - 1'800'001},
                       {"gone", "deleted-host", now - 5},
                       {"later", a.Id, now + 1}});
  WakeSchedules::Tick(hk);
  // Removed before acting: only the future entry is left.
  ASSERT_EQ(WakeSchedules::Load().size(), 1u);
  EXPECT_EQ(WakeSchedules::Load()[0].Id, "later");
  Drain(1);
  EXPECT_EQ(sent, std::vector<std::string>{a.Id});
  ASSERT_EQ(notices.size(), 2u);  // the late one and the sent one; the deleted host tells nothing
  EXPECT_EQ(toasts.size(), 2u);
  WakeSchedules::Tick(hk);
  Drain(0);
  EXPECT_EQ(sent.size(), 1u);

  // With toasts off, outcomes still reach the notices list.
  Base::Prefs::SetBool(WakeSchedules::ToastKey, false);
  WakeSchedules::Save({{"x", a.Id, now}});
  WakeSchedules::Tick(hk);
  Drain(1);
  EXPECT_EQ(toasts.size(), 2u);
  EXPECT_EQ(notices.size(), 3u);
  Base::Prefs::SetBool(WakeSchedules::ToastKey, true);
}

// The started timer checks at once and every tick while its caller keeps it; once the caller lets
// it go, no check runs.
TEST_F(WakeTest, TheStartedTimerChecksWhileItsCallerKeepsIt) {
  Tests::ScopedFakeClock clock;
  Hosts::Host a = Saved(), b = Saved();
  WakeSchedules::Save({{"first", a.Id, now}});
  auto timer = WakeSchedules::Start(hk);
  Drain(1);
  EXPECT_EQ(sent, std::vector<std::string>{a.Id});
  WakeSchedules::Save({{"second", b.Id, now}});
  clock->Advance(WakeSchedules::TickMs);
  Tests::PumpPosted();
  Drain(1);
  EXPECT_EQ(sent, (std::vector<std::string>{a.Id, b.Id}));
  timer.reset();
  WakeSchedules::Save({{"third", a.Id, now}});
  clock->Advance(WakeSchedules::TickMs);
  Tests::PumpPosted();
  EXPECT_EQ(WakeSchedules::Load().size(), 1u);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(WakeTest, AFailedSendIsToldWithItsReason) {
  Hosts::Host h = Saved();
  h.WakeMac = "00:1a";  // does not parse
  vault.Put(h);
  auto neighbours = WakeSchedules::Neighbours{};
  neighbours.findHost = [this](const std::string& id) { return vault.Find(id); };
  neighbours.send = [](const Hosts::Host& host) { Network::WakeOnLan::Send(host); };
  neighbours.post = [this](std::function<void()> f) {
    std::lock_guard l(mu);
    posted.push_back(std::move(f));
    postedChanged.notify_all();
  };
  neighbours.notice = [this](const std::string&, const std::string& text, const std::string&) { notices.push_back(text); };
  neighbours.nowMs = [this] { return now; };
  WakeSchedules::Save({{"x", h.Id, now}});
  WakeSchedules::Tick(neighbours);
  Drain(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(Network::WakeOnLan::BadMacText), std::string::npos) << notices[0];
  EXPECT_TRUE(WakeSchedules::Load().empty());  // not tried again
}

}  // namespace
