// The lock overlay over a window, its lock-out count-down on the fake clock, the idle watch
// with a given idle source, the phone approval against a recording account, and the PIN dialog.
#include "main/ui/lock/lock_screen.h"

#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <set>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/cloud/cloud_account.h"
#include "main/hosts/vault.h"
#include "main/security/pin_lock.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {
using Security::AppLock;

// The account as the lock uses it: records the phone requests and answers when told.
class RecordingAccount : public Cloud::CloudAccount {
 public:
  bool signedIn = true;
  PhoneAsk ask{true, 1, false, "req-1"};
  std::vector<std::string> waited;
  std::vector<std::function<void(PhoneAnswer)>> answers;
  std::vector<std::function<bool()>> stops;

  bool HasSession() override { return signedIn; }
  bool IsSignedIn() override { return signedIn; }
  State CurrentState() override { return State::Running; }
  uint64_t StateSerial() override { return 0; }
  bool DeviceApproved() override { return true; }
  bool SetupPending() override { return false; }
  std::string FailureText() override { return {}; }
  bool FailureIsWarning() override { return false; }
  void Retry() override {}
  void CheckDevicesAgain() override {}
  std::string AccountId() override { return "acc"; }
  void AskPhoneUnlock(std::function<void(PhoneAsk)> done) override { done(ask); }
  void WaitPhoneUnlock(const std::string& id, std::function<bool()> stop, std::function<void(PhoneAnswer)> done) override {
    waited.push_back(id);
    stops.push_back(std::move(stop));
    answers.push_back(std::move(done));
  }
  void Marketing(std::function<void(std::optional<MarketingFlags>)>) override {}
  void SetMarketing(bool, std::function<void(bool)>) override {}
  std::optional<MergeQuestion> PendingMerge() override { return std::nullopt; }
  void DropPendingMerge() override {}
  void ResolveMerge(bool) override {}
};

class NoHello : public PresenceCheck {
 public:
  int asked = 0;
  std::optional<bool> answer;
  void Hello(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override {
    ++asked;
    done(answer);
  }
  void Password(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override { done(std::nullopt); }
};

std::string AppLog() { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""); }

class LockScreenTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    Motion::SetEnabled(false);
    LockScreen::ResetForTests();
    // The lock's state is the process's: each test starts unlocked, with no failures, no
    // lock-outs and no auto-lock, as a fresh program does.
    AppLock::UnlockBy("a new test");
    Base::Prefs::SetInt(AppLock::FailuresKey, 0);
    Base::Prefs::SetInt(AppLock::LockoutsKey, 0);
    Base::Prefs::SetInt(AppLock::LockoutEndKey, 0);
    Base::Prefs::SetString(AppLock::AutoLockKey, AppLock::AutoLockNever);
    AppLock::SetPin("2468");
    window_.resize(900, 640);
    button_ = new QPushButton("behind", &window_);
    overlay_ = LockScreen::Build(&window_, true, {&account_, &hello_});
    window_.show();
  }
  void TearDown() override {
    LockScreen::ResetForTests();
    Motion::SetEnabled(true);
  }
  void Type(const QString& text) {
    overlay_->PinBox()->setText(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(overlay_->PinBox(), &enter);
  }
  QString Message() const { return overlay_->Message()->FullText(); }

  Tests::ScopedFakeClock clock_;
  RecordingAccount account_;
  NoHello hello_;
  QWidget window_;
  QPushButton* button_ = nullptr;
  LockOverlay* overlay_ = nullptr;
};

TEST_F(LockScreenTest, PinBoxesKeepOnlyEightDigits) {
  struct Case {
    const char* typed;
    const char* kept;
  } cases[] = {{"12ab34", "1234"}, {"123456789012", "12345678"}, {"٣4x5", "45"}, {"", ""}};
  for (const auto& c : cases) {
    QLineEdit box;
    box.setMaxLength(64);  // the filter's own cap, not the box's, is under test
    QObject::connect(&box, &QLineEdit::textChanged, &box, [&box] { LockScreen::FilterDigits(&box); });
    box.setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(box.text(), QString(c.kept)) << c.typed;
    EXPECT_EQ(box.cursorPosition(), box.text().size());
  }
  // The overlay's box takes a paste of 12 digits as its first 8.
  AppLock::Lock();
  overlay_->PinBox()->insert("123456789012");
  EXPECT_EQ(overlay_->PinBox()->text(), "12345678");
}

TEST_F(LockScreenTest, CoversTheWindowWhileLockedAndUnlocksByPin) {
  EXPECT_FALSE(overlay_->isVisible());
  AppLock::Lock();
  ASSERT_TRUE(overlay_->isVisible());
  EXPECT_EQ(overlay_->geometry(), window_.rect());
  EXPECT_FALSE(button_->isEnabled()) << "the content behind the overlay takes no input";
  window_.resize(700, 500);
  EXPECT_EQ(overlay_->size(), QSize(700, 500));

  // Enter on an empty box counts nothing.
  Type("");
  EXPECT_EQ(AppLock::AttemptsLeft(), AppLock::MaxFailures);
  EXPECT_TRUE(Message().isEmpty());

  Type("1111");
  EXPECT_TRUE(AppLock::Locked());
  EXPECT_TRUE(overlay_->PinBox()->text().isEmpty());
  EXPECT_NE(Message().indexOf('4'), -1) << Message().toStdString();

  Type("2468");
  EXPECT_FALSE(AppLock::Locked());
  EXPECT_FALSE(overlay_->isVisible());
  EXPECT_TRUE(button_->isEnabled());

  // Shown again: the message of the last time is gone.
  AppLock::Lock();
  EXPECT_TRUE(Message().isEmpty());
}

TEST_F(LockScreenTest, LockoutCountsDownAndReopensByItself) {
  AppLock::Lock();
  for (int i = 0; i < AppLock::MaxFailures; ++i) Type("0000");
  EXPECT_FALSE(overlay_->PinBox()->isEnabled());
  EXPECT_FALSE(overlay_->UnlockButton()->isEnabled());
  EXPECT_NE(Message().indexOf("30"), -1) << Message().toStdString();
  clock_->Advance(10000);
  EXPECT_NE(Message().indexOf("20"), -1) << Message().toStdString();
  // The right PIN cannot be entered during the lock-out.
  Type("2468");
  EXPECT_TRUE(AppLock::Locked());
  clock_->Advance(20000);
  EXPECT_TRUE(overlay_->PinBox()->isEnabled());
  EXPECT_TRUE(overlay_->UnlockButton()->isEnabled());
  EXPECT_TRUE(Message().isEmpty());

  // The next lock-out lasts twice as long.
  for (int i = 0; i < AppLock::MaxFailures; ++i) Type("0000");
  EXPECT_NE(Message().indexOf("60"), -1) << Message().toStdString();
  clock_->Advance(59000);
  EXPECT_FALSE(overlay_->PinBox()->isEnabled());
  clock_->Advance(1000);
  EXPECT_TRUE(overlay_->PinBox()->isEnabled());
}

TEST_F(LockScreenTest, IdleWatchLocksAtTheLimitOnly) {
  std::optional<uint32_t> idle = 0;
  LockScreen::WatchIdle([&] { return idle; });
  Base::Prefs::SetString(AppLock::AutoLockKey, "1");
  idle = 59999;
  clock_->Advance(LockScreen::IdleCheckMs);
  EXPECT_FALSE(AppLock::Locked());
  idle = 60000;
  clock_->Advance(LockScreen::IdleCheckMs);
  EXPECT_TRUE(AppLock::Locked());
  EXPECT_TRUE(overlay_->isVisible());
  AppLock::UnlockBy("test");

  // Off, or 0 minutes: never.
  for (const char* setting : {AppLock::AutoLockNever, "0"}) {
    Base::Prefs::SetString(AppLock::AutoLockKey, setting);
    idle = 100000000;
    clock_->Advance(LockScreen::IdleCheckMs * 3);
    EXPECT_FALSE(AppLock::Locked()) << setting;
  }

  // An idle time that cannot be read never locks, is logged once and is known to the settings.
  Base::Prefs::SetString(AppLock::AutoLockKey, "1");
  idle = std::nullopt;
  clock_->Advance(LockScreen::IdleCheckMs * 3);
  EXPECT_FALSE(AppLock::Locked());
  EXPECT_FALSE(LockScreen::IdleReadable());
  std::string log = AppLog();
  size_t first = log.find("idle time cannot be read");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("idle time cannot be read", first + 1), std::string::npos);
}

TEST_F(LockScreenTest, LockingClosesOpenDialogs) {
  LockScreen::WatchIdle([] { return std::optional<uint32_t>(0); });
  std::optional<bool> edited;
  QTimer::singleShot(0, [&] {
    clock_->Advance(Modal::EnterGuardMs + 1);
    AppLock::Lock();
  });
  edited = LockScreen::EditPin(&window_);
  EXPECT_EQ(edited, false);
  EXPECT_TRUE(AppLock::Verify("2468")) << "the PIN stayed as it was";
}

TEST_F(LockScreenTest, PinDialogChecksCurrentRulesAndConfirmation) {
  struct Case {
    const char *current, *fresh, *again;
    bool stored;
  } cases[] = {
      {"1111", "13579", "13579", false},  // wrong current PIN
      {"2468", "123", "123", false},      // too short
      {"2468", "13579", "13570", false},  // confirmation differs
      {"2468", "13579", "13579", true},
  };
  for (const auto& c : cases) {
    QString error;
    QTimer::singleShot(0, [&] {
      clock_->Advance(Modal::EnterGuardMs + 1);
      auto* m = dynamic_cast<Modal*>(QApplication::activeModalWidget());
      ASSERT_NE(m, nullptr);
      m->findChild<QLineEdit*>("CurrentPin")->setText(c.current);
      m->findChild<QLineEdit*>("NewPin")->setText(c.fresh);
      m->findChild<QLineEdit*>("ConfirmPin")->setText(c.again);
      for (auto* b : m->findChildren<QPushButton*>())
        if (b->text() == Tr("저장")) b->click();
      error = m->findChild<TextBlock*>("PinError")->FullText();
      if (m->isVisible()) m->Close(std::nullopt);
    });
    bool stored = LockScreen::EditPin(&window_);
    EXPECT_EQ(stored, c.stored) << c.fresh;
    EXPECT_EQ(error.isEmpty(), c.stored) << c.fresh;
    EXPECT_EQ(AppLock::Verify(c.stored ? "13579" : "2468"), true) << c.fresh;
  }
}

TEST_F(LockScreenTest, PhoneApprovalUnlocksAndLateAnswersAreDropped) {
  AppLock::Lock();
  ASSERT_TRUE(overlay_->PhoneButton()->isVisible());
  overlay_->AskPhone();
  ASSERT_EQ(account_.waited, std::vector<std::string>{"req-1"});
  EXPECT_FALSE(overlay_->PhoneButton()->isEnabled());
  EXPECT_FALSE(account_.stops[0]());

  // A second start replaces the first: the first one's wait is told to stop and its answer
  // is dropped.
  overlay_->AskPhone();
  EXPECT_TRUE(account_.stops[0]());
  account_.answers[0]({Cloud::CloudAccount::PhoneAnswer::Outcome::Approved, {}});
  EXPECT_TRUE(AppLock::Locked());

  account_.answers[1]({Cloud::CloudAccount::PhoneAnswer::Outcome::Denied, "Pixel 8"});
  EXPECT_TRUE(AppLock::Locked());
  EXPECT_NE(Message().indexOf("Pixel 8"), -1) << Message().toStdString();
  EXPECT_TRUE(overlay_->PhoneButton()->isEnabled());

  overlay_->AskPhone();
  account_.answers[2]({Cloud::CloudAccount::PhoneAnswer::Outcome::Approved, {}});
  EXPECT_FALSE(AppLock::Locked());

  // Failures before the wait: each has its own words, and the button comes back.
  struct Case {
    Cloud::CloudAccount::PhoneAsk ask;
  } cases[] = {{{false, 0, false, ""}}, {{true, 0, false, ""}}, {{true, 1, true, "x"}}, {{true, 1, false, ""}}};
  std::set<QString> texts;
  for (const auto& c : cases) {
    AppLock::Lock();
    account_.ask = c.ask;
    overlay_->AskPhone();
    EXPECT_TRUE(overlay_->PhoneButton()->isEnabled());
    texts.insert(Message());
    AppLock::UnlockBy("test");
  }
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_EQ(account_.waited.size(), 3u);

  // Signed out: the next showing has no phone button.
  account_.signedIn = false;
  AppLock::Lock();
  EXPECT_FALSE(overlay_->PhoneButton()->isVisible());
}

TEST_F(LockScreenTest, HelloUnavailableHidesItsButtonForTheRun) {
  AppLock::Lock();
  ASSERT_TRUE(overlay_->HelloButton()->isVisible());
  hello_.answer = false;
  overlay_->AskHello();
  EXPECT_TRUE(AppLock::Locked());
  EXPECT_TRUE(overlay_->HelloButton()->isVisible());
  hello_.answer = std::nullopt;
  overlay_->AskHello();
  EXPECT_FALSE(overlay_->HelloButton()->isVisible());
  EXPECT_FALSE(LockScreen::HelloUsable());
  AppLock::UnlockBy("test");
  AppLock::Lock();
  EXPECT_FALSE(overlay_->HelloButton()->isVisible());
  hello_.answer = true;
  LockScreen::ResetForTests();
  AppLock::UnlockBy("test");
  AppLock::Lock();
  overlay_->AskHello();
  EXPECT_FALSE(AppLock::Locked());
}

TEST_F(LockScreenTest, FloatingWindowsHideAndKeyboardCaptureEnds) {
  QWidget floating;
  floating.resize(200, 100);
  floating.show();
  QWidget neverShown;
  LockScreen::HideWhileLocked(&floating);
  LockScreen::HideWhileLocked(&neverShown);
  std::vector<bool> suspended;
  boost::signals2::scoped_connection c = LockScreen::CaptureSuspended.connect([&](bool on) { suspended.push_back(on); });
  QLineEdit capture(&window_);
  capture.show();
  capture.grabKeyboard();
  ASSERT_EQ(QWidget::keyboardGrabber(), &capture);

  AppLock::Lock();
  EXPECT_FALSE(floating.isVisible());
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
  EXPECT_FALSE(LockScreen::KeyboardCaptureAllowed());
  AppLock::UnlockBy("test");
  EXPECT_TRUE(floating.isVisible());
  EXPECT_FALSE(neverShown.isVisible());
  EXPECT_TRUE(LockScreen::KeyboardCaptureAllowed());
  EXPECT_EQ(suspended, (std::vector<bool>{true, false}));
}

TEST_F(LockScreenTest, OverlayPaintsOpaque) {
  AppLock::Lock();
  QImage img = Tests::Render(&window_);
  QColor corner = img.pixelColor(5, img.height() - 5);
  EXPECT_EQ(corner.alpha(), 255);
  EXPECT_EQ(corner.rgb(), Ui::BackgroundTone.Color().rgb());
}

}  // namespace
}  // namespace Pylonar::UI
