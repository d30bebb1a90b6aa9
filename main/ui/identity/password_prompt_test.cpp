// The password prompt over a scripted check: three tries with the tries left shown, a right
// password at a later try, cancel, an unusable check, and the field emptied before each check.
#include "main/ui/identity/password_prompt.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "main/ui/identity/local_checks.h"
#include "main/ui/kit/kit_test_app.h"
#include "main/ui/kit/ui.h"

namespace Pylonar::UI {
namespace {

struct PasswordPromptTest : ::testing::Test, Tests::WithKitApp {
  PasswordPrompt* Open(std::vector<Sys::PasswordOutcome> outcomes) {
    outcomes_ = std::move(outcomes);
    PasswordPrompt::Hooks h;
    h.user = "alice";
    h.background = [](std::function<void()> work) { work(); };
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

}  // namespace
}  // namespace Pylonar::UI
