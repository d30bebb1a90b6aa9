// Every window a new person meets, in every language the program ships, shows its texts
// whole: the real program under Xvfb with openbox and a fresh home, started with the kit's
// report of cut texts on, walks the main window, each settings page, the tray menu, the new
// host editor and the quick connect box; no text of them may end in an ellipsis or lose
// lines. Screenshots of each step are kept in the build folder.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/instance/program_args.h"
#include "main/kit/motion.h"
#include "main/ui/settings/settings_pages.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

class CutTexts : public RealProgram, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    RealProgram::SetUp();
    if (IsSkipped()) return;
    Base::Prefs::SetString(Base::Lang::SettingKey, GetParam());
    // What is read is the still picture: no text caught in the middle of a slide or a fold.
    UI::Motion::SetEnabled(false);
    Base::Prefs::Save();
    env_.emplace_back("PYLONAR_REPORT_CUT_TEXTS", "1");
  }
  void TearDown() override {
    UI::Motion::SetEnabled(true);
    Base::Prefs::Save();
  }
  // Opens what the switch asks for in the running program and waits for the screen to settle.
  void Visit(const std::vector<std::string>& args, const std::string& shot) {
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << shot << ": " << r.err;
    Settle();
    Shot(std::string("cut-") + GetParam() + "-" + shot);
  }
  // The lines of the log that name a cut text.
  static std::vector<std::string> Cuts() {
    std::vector<std::string> out;
    const std::string log = AppLog();
    for (size_t at = log.find("Text cut: "); at != std::string::npos; at = log.find("Text cut: ", at + 1))
      out.push_back(log.substr(at, log.find('\n', at) - at));
    return out;
  }
};

TEST_P(CutTexts, EveryWindowOfANewPersonShowsItsTextsWhole) {
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  ASSERT_TRUE(SplashGone());
  Settle();
  Shot(std::string("cut-") + GetParam() + "-main");
  const std::set<std::string> main = VisibleWindows();
  for (const char* page : UI::SettingsPages::Order()) Visit({Switches::Settings, page}, std::string("settings-") + page);
  ASSERT_TRUE(EscapeBackTo(main));
  Visit({Switches::AddHost}, "add-host");
  ASSERT_TRUE(EscapeBackTo(main));
  Visit({Switches::QuickOpen}, "quick-open");
  ASSERT_TRUE(EscapeBackTo(main));
  Visit({Switches::TrayMenu}, "tray-menu");
  ASSERT_TRUE(EscapeBackTo(main));
  // The import chooser, as a person opens it from the home page's search row once the main
  // window has the keyboard again: the search takes the focus, the next control is its Import
  // button.
  ASSERT_TRUE(KeyboardAt("Pylonar")) << AppLog();
  ASSERT_TRUE(OpensWindow([&] { Keys({"ctrl+f", "Tab", "space"}); })) << AppLog();
  Settle();
  Shot(std::string("cut-") + GetParam() + "-import");
  Keys({"Escape"});
  Settle();
  std::string all;
  for (const auto& line : Cuts()) all += line + "\n";
  EXPECT_TRUE(all.empty()) << GetParam() << ":\n" << all;
  p.Stop();
}

INSTANTIATE_TEST_SUITE_P(Languages, CutTexts, ::testing::Values("en", "ja", "zh"),
                         [](const ::testing::TestParamInfo<const char*>& language) { return std::string(language.param); });

}  // namespace
}  // namespace Pylonar
