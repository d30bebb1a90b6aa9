// The password prompt over a scripted check: three tries with the tries left shown, a right
// password at a later try, cancel, an unusable check, and the field emptied before each check.
#include "main/ui/identity/password_prompt.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "main/ui/identity/local_checks.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "main/security/pin_lock.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

struct PasswordPromptTest : ::testing::Test, Tests::WithKitApp {
  PasswordPrompt* Open(std::vector<Sys::PasswordOutcome> outcomes, std::function<void(std::function<void()>)> background = {}) {
    outcomes_ = std::move(outcomes);
    PasswordPrompt::Neighbours h;
    h.user = "alice";
    h.background = background ? std::move(background) : [](std::function<void()> work) { work(); };
    h.check = [this](Sys::SecretText& s) {
      seen_.emplace_back(s.CStr(), s.Size());
      s.Wipe();
      return outcomes_.at(seen_.size() - 1);
    };
    return PasswordPrompt::Open(nullptr, "Open the code list", [this](Sys::PasswordAnswer a) { answers_.push_back(a); }, h);
  }
  void Enter(PasswordPrompt* p, const QString& text) {
    p->Field()->setText(text);
    p->Submit();
    EXPECT_TRUE(p->Field()->text().isEmpty()) << "the field is emptied when the check starts";
    QApplication::processEvents();
  }
  std::vector<Sys::PasswordOutcome> outcomes_;
  std::vector<std::string> seen_;
  std::vector<Sys::PasswordAnswer> answers_;
};

using O = Sys::PasswordOutcome;

TEST_F(PasswordPromptTest, ThreeTriesThenRefused) {
  QPointer<PasswordPrompt> p = Open({O::Refused, O::Refused, O::Refused});
  Enter(p, "one");
  EXPECT_TRUE(p->ErrorLine()->text().contains("2")) << p->ErrorLine()->text().toStdString();
  EXPECT_TRUE(p->Field()->isEnabled());
  Enter(p, "two");
  EXPECT_TRUE(p->ErrorLine()->text().contains("1"));
  EXPECT_TRUE(answers_.empty());
  Enter(p, "thr\xC3\xA9");
  EXPECT_EQ(seen_, (std::vector<std::string>{"one", "two", "thr\xC3\xA9"}));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (Sys::PasswordAnswer{true, false}));
}

// An empty field is not checked and costs no try, but the person is told why nothing happened
// and that an account without a login password confirms with the app PIN.
TEST_F(PasswordPromptTest, AnEmptyPasswordIsExplainedNotChecked) {
  QPointer<PasswordPrompt> p = Open({O::Confirmed});
  EXPECT_TRUE(p->ErrorLine()->isHidden());
  p->Submit();
  QApplication::processEvents();
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(answers_.empty());
  EXPECT_FALSE(p->ErrorLine()->isHidden());
  const std::string said = p->ErrorLine()->text().toStdString();
  EXPECT_NE(said.find("alice"), std::string::npos) << said;
  EXPECT_NE(said.find("PIN"), std::string::npos) << said;
  Enter(p, " ");
  EXPECT_EQ(seen_, (std::vector<std::string>{" "})) << "one space is a password to check";
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].confirmed);
}

// The prompt grows to show the whole of what it says (the empty-password text is long), and
// without an app PIN it names where one is set.
TEST_F(PasswordPromptTest, WhatThePromptSaysIsShownWhole) {
  Security::AppLock::SetPin("");
  QPointer<PasswordPrompt> p = Open({O::Refused});
  EXPECT_EQ(p->PinButton(), nullptr) << "no PIN set, none offered";
  p->Submit();
  Tests::PumpPosted();
  QApplication::processEvents();
  TextBlock* line = p->ErrorLine();
  EXPECT_NE(line->FullText().indexOf(Tr("앱 잠금")), -1) << line->FullText().toStdString();
  EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "the text is cut at the bottom";
  EXPECT_TRUE(p->rect().contains(QRect(line->mapTo(p.data(), QPoint(0, 0)), line->size())));
  p->Close(std::nullopt);
}

// Where an app PIN is set, an account without a login password confirms with it: the prompt
// offers it and says so when the password is left empty; a wrong PIN says so and costs one of
// the app lock's tries, the right one confirms.
TEST_F(PasswordPromptTest, AnAppPinConfirmsWhereOneIsSet) {
  using Security::AppLock;
  AppLock::SetPin("2468");
  QPointer<PasswordPrompt> p = Open({O::Refused});
  ASSERT_NE(p->PinButton(), nullptr);
  p->Submit();
  const QString said = p->ErrorLine()->FullText();
  EXPECT_NE(said.indexOf(p->PinButton()->text()), -1) << said.toStdString();
  p->PinButton()->click();
  EXPECT_TRUE(p->AsksPin());
  Enter(p, "1357");
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(p->ErrorLine()->FullText(), Tr("PIN이 맞지 않습니다."));
  EXPECT_EQ(AppLock::AttemptsLeft(), AppLock::MaxFailures - 1);
  Enter(p, "2468");
  EXPECT_TRUE(seen_.empty()) << "no PIN goes to the password check";
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (Sys::PasswordAnswer{true, true}));
  EXPECT_EQ(AppLock::AttemptsLeft(), AppLock::MaxFailures);
  AppLock::SetPin("");
}

TEST_F(PasswordPromptTest, RightAtTheSecondTryCancelAndUnusable) {
  QPointer<PasswordPrompt> p = Open({O::Refused, O::Confirmed});
  Enter(p, "wrong");
  Enter(p, "right");
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (Sys::PasswordAnswer{true, true}));

  answers_.clear();
  seen_.clear();
  p = Open({});
  p->Field()->setText("typed but not sent");
  p->close();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (Sys::PasswordAnswer{true, false})) << "closing is a cancel";
  EXPECT_TRUE(seen_.empty());

  answers_.clear();
  p = Open({O::Unusable});
  Enter(p, "x");
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (Sys::PasswordAnswer{false, false}));
}

TEST_F(PasswordPromptTest, TheBiometricStandInAnswersNone) {
  int calls = 0;
  std::optional<bool> got = true;
  LocalChecks::Program().Hello(nullptr, "x", [&](std::optional<bool> a) { ++calls, got = a; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, std::nullopt);
}

// Enter in the field checks what was typed; while the check runs the Enter that started it
// must not reach the cancel button (a disabled field would hand it the focus): the prompt
// stays until the check answers, and a wrong password is said in the prompt.
TEST_F(PasswordPromptTest, EnterSubmitsAndTheCheckDecides) {
  Tests::ScopedFakeClock clock;
  std::vector<std::function<void()>> held;
  QPointer<PasswordPrompt> p = Open({O::Refused, O::Confirmed}, [&](std::function<void()> work) { held.push_back(work); });
  p->activateWindow();
  QApplication::processEvents();
  (*clock).Advance(Modal::EnterGuardMs + 1);
  for (const char* typed : {"wrong", "right"}) {
    p->Field()->setFocus();
    QTest::keyClicks(p->Field(), typed);
    QTest::keyClick(p->Field(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_TRUE(p) << typed;
    EXPECT_TRUE(p->isVisible()) << typed;
    EXPECT_TRUE(answers_.empty()) << "ended as a cancel while checking " << typed;
    ASSERT_EQ(held.size(), std::string(typed) == "wrong" ? 1u : 2u);
    held.back()();
    QApplication::processEvents();
  }
  EXPECT_EQ(seen_, (std::vector<std::string>{"wrong", "right"}));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (Sys::PasswordAnswer{true, true}));
}

}  // namespace
}  // namespace Pylonar::UI
