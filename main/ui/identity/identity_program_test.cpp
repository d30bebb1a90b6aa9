// The real program under Xvfb with openbox: the title bar's codes button opens the code list
// locked; with no biometric check, phone or app PIN on this desktop the lock offers the login
// password, whose prompt is shown over the code list, checks on Return, keeps itself open after
// a wrong password and gives a cancel when closed. The screenshots stay in the build folder.
#include <QImage>
#include <string>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ui/home/program_on_xvfb.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

std::string AppLog() { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""); }

class IdentityInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  // The codes button on the screen, left of the account button (the main window is centred),
  // and the height of the lock's password button on the screen (the window manager places the
  // code list the same way).
  static constexpr int CodesButtonX = 785, CodesButtonY = 60, PasswordButtonY = 436;
  void SetUp() override {
    if (!StartDisplay()) GTEST_SKIP() << Why();
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  }
  void Click(int x, int y) {
    X({"mousemove", std::to_string(x), std::to_string(y)});
    X({"click", "1"});
  }
  // Where the prompt's window stands on the screen.
  QRect Geometry(const std::string& title) {
    const auto p = Tests::PlaceOfWindow(title, env_);
    return p ? QRect(p->x, p->y, p->width, p->height) : QRect(-1, -1, -1, -1);
  }
};

}  // namespace

TEST_F(IdentityInTheProgram, CodeListOpensTheLoginPasswordPrompt) {
  StartProgram();
  QImage home = Shot("main-window");
  // The codes button, left of the window buttons at the title bar's right end.
  Click(CodesButtonX, CodesButtonY);
  ASSERT_TRUE(Shown("^One-time codes$")) << program_.Log();
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Code window: opened locked") != std::string::npos; }, 20000))
      << AppLog();
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Biometric check: not available") != std::string::npos; }, 20000))
      << AppLog();
  QImage locked = Shot("code-list-locked");
  EXPECT_NE(locked, home);
  QRect codes = Geometry("^One-time codes$");
  ASSERT_TRUE(codes.isValid());

  // The lock's one way in: the login password button under the lock's texts.
  Click(codes.center().x(), PasswordButtonY);
  ASSERT_TRUE(Shown("^Open the one-time code list$")) << program_.Log();
  QImage prompt = Shot("login-password-prompt");
  EXPECT_NE(prompt, locked);
  QRect box = Geometry("^Open the one-time code list$");
  EXPECT_GE(box.width(), 400);
  EXPECT_TRUE(codes.intersects(box)) << "the prompt stands over the code list";

  // A wrong password and Return: the check runs and refuses, the prompt stays and says so
  // (Return is no cancel).
  Settle();
  Type("not-the-password");
  Keys("Return");
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Password check: refused, 2 tries left") != std::string::npos; }, 20000))
      << AppLog();
  EXPECT_TRUE(Visible("^Open the one-time code list$")) << "the prompt closed on Return";
  Shot("login-password-prompt-refused");

  // Escape cancels: the prompt goes, the code list stays locked.
  Settle();
  Keys("Escape");
  ASSERT_TRUE(Gone("^Open the one-time code list$"));
  EXPECT_TRUE(Visible("^One-time codes$"));
  EXPECT_EQ(AppLog().find("Code window: opened with the list"), std::string::npos);
  EndProgram();
}

}  // namespace Pylonar
