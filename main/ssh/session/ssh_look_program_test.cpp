// The real program under Xvfb with openbox and a real sshd on loopback: the SSH toolbar's
// terminal settings tool opens the look dialog, a larger font size picked there for all
// connections redraws the open terminal at once, and the size is kept in the settings file;
// the scrollback lines chosen on the full terminal settings page decide how much of an open
// terminal's history can still be scrolled to. The screenshots stay in the build folder.
#include <QImage>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/ssh/testdata/ssh_program_fixture.h"
#include "main/ssh/ui/term_look.h"
#include "platform/files.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

class SshLookInTheProgram : public Ssh::Tests::SshProgramOnXvfb {
 protected:
  void SetUp() override {
    std::string why;
    if (!StartServerAndDisplay(&why)) GTEST_SKIP() << why;
    Base::Prefs::SetNumber(Ssh::TermLook::FontSizeKey, 14);
  }
  // The light rows and columns of the terminal's text (the terminal is dark, its text light)
  // within the terminal's part of the window: the text's bounding box.
  static QRect TextBox(const QImage& shot) {
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int y = TermTop; y < TermBottom; ++y)
      for (int x = TermLeft; x < TermRight; ++x)
        if (qGray(shot.pixel(x, y)) > 170) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
  }
  static constexpr QRect SidePane{50, 100, 280, 240};
  static constexpr int TermLeft = 350, TermRight = 1000, TermTop = 130, TermBottom = 740;
};

}  // namespace

TEST_F(SshLookInTheProgram, TheSettingsToolsLargerFontRedrawsTheOpenTerminal) {
  std::string id = SaveHost("Lab look");
  RecordHostKey();
  StartProgram();
  auto opened = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
  ASSERT_TRUE(Logged("Tab added: Lab look")) << program_.Log();
  ASSERT_TRUE(Logged("SSH shell ready")) << program_.Log();
  Settle();
  X({"mousemove", "540", "420", "click", "1"});
  Settle();
  // Three short lines under a cleared screen: their box is what the font size scales.
  Type("clear; echo MMMMMMMMMMMMMMMM; echo WWWWWWWWWWWWWWWW");
  X({"key", "Return"});
  QImage before = Shot("ssh-look-before");
  const QRect small = TextBox(before);
  ASSERT_FALSE(small.isNull()) << "no terminal text on the screen";

  // The toolbar's terminal settings tool opens the look dialog over the window.
  X({"mousemove", "855", "103", "click", "1"});
  QImage dialog = Shot("ssh-look-dialog");
  EXPECT_NE(TextBox(dialog), small) << "no dialog over the terminal";
  // Its font size list (for all connections, the dialog's first scope here): the largest size.
  X({"mousemove", "707", "467", "click", "1"});
  Settle();
  Keys("End");
  Keys("Return");
  Shot("ssh-look-dialog-larger");
  Keys("Escape");  // the dialog closes; the look stays as chosen
  Settle();  // the dialog's closing motion

  // The open terminal took the size at once: the same lines stand larger, and the dialog is gone
  // (the saved computers beside the terminal show as before).
  QImage after = Shot("ssh-look-after");
  EXPECT_EQ(after.copy(SidePane), before.copy(SidePane)) << "the dialog still covers the window";
  const QRect large = TextBox(after);
  ASSERT_FALSE(large.isNull()) << "no terminal text after the change";
  EXPECT_GT(large.height(), small.height() * 3 / 2) << "the open terminal's lines are no taller";
  EXPECT_GT(large.width(), small.width() * 3 / 2) << "the open terminal's lines are no wider";
  EndProgram();
  // Kept for all connections: the settings file holds the size.
  const auto saved = Base::Prefs::Load();
  ASSERT_TRUE(saved.contains(Ssh::TermLook::FontSizeKey)) << saved.dump();
  EXPECT_EQ(saved[Ssh::TermLook::FontSizeKey].get<double>(), 24);
}

// Five wide lines, then more numbered lines than the smallest scrollback keeps: scrolled to the
// top of its history, the terminal shows the wide lines only while its scrollback holds them.
TEST_F(SshLookInTheProgram, TheScrollbackRowDecidesWhetherOldLinesCanBeScrolledTo) {
  Base::Prefs::SetNumber(Ssh::TermLook::ScrollbackKey, 1000);
  std::string id = SaveHost("Lab history");
  RecordHostKey();
  StartProgram();
  auto opened = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
  ASSERT_TRUE(Logged("Tab added: Lab history")) << program_.Log();
  ASSERT_TRUE(Logged("SSH shell ready")) << program_.Log();
  Settle();
  X({"mousemove", "540", "420", "click", "1"});
  Settle();
  const std::string print = "clear; yes " + std::string(56, 'W') + " | head -5; seq 1500";
  // The width of the text at the top of the terminal's history.
  auto topOfHistory = [&](const std::string& shot) {
    X({"mousemove", "640", "400"});
    X({"click", "--repeat", "1000", "--delay", "1", "4"});
    return TextBox(Shot(shot)).width();
  };
  Type(print);
  X({"key", "Return"});
  Shot("ssh-history-printed");
  const int small = topOfHistory("ssh-history-1000");
  EXPECT_LT(small, 100) << "the wide lines are still in a history of 1000 lines";

  // The toolbar's terminal settings tool, then the full page of terminal settings scrolled down
  // to its history rows: the scrollback goes from 1000 to the next choice, 5000 lines.
  X({"mousemove", "855", "103", "click", "1"});
  Shot("ssh-history-dialog");
  X({"mousemove", "270", "681", "click", "1"});
  // The settings window can take longer to come than the screen holds still after the click.
  ASSERT_TRUE(Shown("^Settings$")) << program_.Log();
  Shot("ssh-history-settings");
  X({"mousemove", "600", "500"});
  X({"click", "--repeat", "12", "--delay", "40", "5"});
  Shot("ssh-history-row");
  X({"mousemove", "790", "613", "click", "1"});
  Settle();
  Keys("Down");
  Keys("Return");
  Shot("ssh-history-row-5000");
  X({"mousemove", "921", "698", "click", "1"});
  ASSERT_TRUE(Gone("^Settings$")) << program_.Log();
  Settle();  // the window's closing motion

  // The open terminal keeps the same print's wide lines now, and they can be scrolled to.
  X({"mousemove", "540", "420", "click", "1"});
  Settle();
  Type(print);
  X({"key", "Return"});
  Shot("ssh-history-printed-again");
  const int large = topOfHistory("ssh-history-5000");
  EXPECT_GT(large, 300) << "the wide lines are not at the top of a history of 5000 lines";
  EndProgram();
  EXPECT_EQ(Base::Prefs::Load().value(Ssh::TermLook::ScrollbackKey, 0.0), 5000);
}

}  // namespace Pylonar
