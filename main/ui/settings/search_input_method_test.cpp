// The search box under a real input method: the Korean engine of ibus on a private Xvfb
// display with openbox and a private session bus composes a syllable, and the window finds
// its words while the syllable is still being composed.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::UI {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(SearchInputMethod, AKoreanSyllableBeingComposedFindsItsWords) {
  for (const char* tool : {"ibus-daemon", "ibus", "dbus-daemon", "xdotool", "openbox"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!std::filesystem::exists("/usr/share/ibus/component/hangul.xml")) GTEST_SKIP() << "needs ibus-hangul";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;

  // A session bus of the test's own, and the input method on it.
  Tests::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  std::string address;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    address = Trimmed(bus.Log());
    return address.rfind("unix:", 0) == 0;
  }, 10000)) << bus.Log();
  Env env = {{"DISPLAY", x.Name()}, {"DBUS_SESSION_BUS_ADDRESS", address}};
  Tests::ChildProcess ibus({"ibus-daemon", "--xim", "--panel=disable", "--replace"}, env);
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        return Sys::RunProcess({"ibus", "engine", "hangul"}, {.timeoutMs = Tests::Scaled(5000), .env = env}).exitCode ==
               0;
      },
      20000))
      << ibus.Log();
  std::string ibusAddress =
      Trimmed(Sys::RunProcess({"ibus", "address"}, {.timeoutMs = Tests::Scaled(5000), .env = env}).out);

  Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
  Base::Prefs::Save();
  Env appEnv = env;
  appEnv.insert(appEnv.end(), {{"QT_QPA_PLATFORM", "xcb"}, {"QT_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", ibusAddress}});
  Tests::ChildProcess app({PYLONAR_SEARCH_ON_SCREEN}, appEnv);
  ASSERT_TRUE(Tests::WaitUntil([&] { return app.Log().find("ready") != std::string::npos; }, 20000)) << app.Log();

  // "d" "k" compose 아 in the Korean mode; the engine may start in its Latin mode, which the
  // Hangul key switches.
  auto key = [&](const char* k) {
    Sys::RunProcess({"xdotool", "key", "--delay", "80", k}, {.timeoutMs = Tests::Scaled(5000), .env = env});
  };
  // Keys that come before the field and the input method are joined are lost: the pair is
  // cleared and typed again until the search shows it.
  auto typed = [&] { return app.Log().find("query dk") != std::string::npos || app.Log().find("query 아") != std::string::npos; };
  for (int attempt = 0; attempt < 3 && !typed(); ++attempt) {
    if (attempt > 0)
      for (const char* k : {"BackSpace", "BackSpace", "BackSpace"}) key(k);
    key("d");
    key("k");
    Tests::WaitUntil(typed, 10000);
  }
  ASSERT_TRUE(typed()) << app.Log();
  if (app.Log().find("query dk") != std::string::npos) {
    for (const char* k : {"BackSpace", "BackSpace", "Hangul", "d", "k"}) key(k);
  }
  ASSERT_TRUE(Tests::WaitUntil([&] { return app.Log().find("query 아 results 1") != std::string::npos; }, 10000))
      << app.Log();
  key("f");
  EXPECT_TRUE(Tests::WaitUntil([&] { return app.Log().find("query 알 results 1") != std::string::npos; }, 10000))
      << app.Log();
  app.Stop();
  ibus.Stop();
  bus.Stop();
}

}  // namespace
}  // namespace Pylonar::UI
