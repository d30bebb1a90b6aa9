// The program's play time: its saves through the account's play relay against the cloud
// double, and its idle time on a private X server.
#include "main/app/program/playtime_wiring.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define PYLONAR_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYLONAR_LEAK_CHECK 1
#endif
#endif
#ifdef PYLONAR_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <csignal>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "main/app/program/play_run_wiring.h"
#include "main/app/program/play_wiring.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/cloud/hub/live_hub.h"
#include "main/cloud/hub/play_relay.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/kit/look.h"
#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

using Json = nlohmann::json;
using Tests::CloudDouble;

class PlaytimeRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Cloud::Account>(vault.get(), &forwards);
    Tests::SignInAccount(*account, cloud, {.tokenMs = 36'000'000});
    hub = std::make_unique<Cloud::LiveHub>(*account);
    relay = std::make_shared<Cloud::PlayRelay>(*account, *hub);
    (void)ProgramGames(*play);  // the bug hunt joins the exchange
    relay->Register(ProgramPlaySaves(play->Time(), nullptr));
  }
  void TearDown() override {
    relay.reset();
    hub.reset();
    if (account) account->Loop().Stop();
  }

  std::shared_ptr<ProgramPlay> play = ProgramPlay::Make();
  CloudDouble cloud;
  std::unique_ptr<Hosts::Vault> vault;
  Hosts::ForwardStore forwards;
  std::unique_ptr<Cloud::Account> account;
  std::unique_ptr<Cloud::LiveHub> hub;
  std::shared_ptr<Cloud::PlayRelay> relay;
};

TEST_F(PlaytimeRelayTest, TheAccountsFartherTripReplacesThisPCs) {
  // This PC's trip has gone 3 km.
  ASSERT_TRUE(play->Time().trip->ImportJson(Json{{"Mode", 2}, {"Home", 0}, {"Meters", 3000}}));
  const Json incoming = {{"Mode", 13}, {"ModeUntil", 0}, {"Home", 4}, {"Meters", 2'500'000},
                         {"modes", {{"plane", 2'500'000}}}, {"visits", {{"bangkok", {5, 13, 1}}}}};
  cloud.On("GET", "/play", [incoming](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{
        200, Json{{"saves", {{"trip", {{"save", incoming.dump()}, {"seq", 2500}, {"rev", 4}}}}}}.dump()};
  });
  cloud.On("PUT", "/play", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, Json{{"saves", Json::object()}}.dump()};
  });
  relay->TakePlayState(Json{{"play", {{"trip", 4}}}});
  // The visits come in after the state.
  ASSERT_TRUE(Tests::WaitUntil([&] { return play->Time().visits.Get("bangkok").has_value(); }, 20'000));
  const auto s = play->Time().trip->CurrentState();
  EXPECT_EQ(s.Mode, 13);
  EXPECT_EQ(s.Home, 4);
  EXPECT_EQ(s.Meters, 2'500'000);
  EXPECT_EQ((*s.ModeMeters)[13], 2'500'000);
  // This PC's save was kept aside before it was replaced.
  const auto aside = Sys::ReadWholeFile(Base::Storage::DataFolder() / Play::Time::SavesExchange::FileName);
  ASSERT_TRUE(aside);
  EXPECT_EQ(Json::parse(*aside)["trip"]["save"]["Meters"], 3000);
}

// A private X server with a window manager: input through XTEST resets the server's idle time,
// and once another program's window is in front only linked devices' input would count.
TEST(PlaytimeOnX, RealInputCountsOnlyWhileOneOfTheProgramsWindowsIsInFront) {
  for (const char* tool : {"xdotool", "openbox", "xmessage"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("800x600x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  const std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}};
  Tests::ChildProcess wm({"openbox"}, env);
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  auto run = [&env](std::vector<std::string> argv) {
    Tests::ChildProcess p(argv, env);
    EXPECT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 15'000)) << argv[0];
  };
  setenv("DISPLAY", x.Name().c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "playtime_tests";
  char* argv[] = {name, nullptr};
  std::optional<QApplication> app;
  {
    // Qt's X connection keeps a record for the life of the process; the leak check cannot
    // follow its stack through the X libraries to the suppression of Qt's own caches.
#ifdef PYLONAR_LEAK_CHECK
    __lsan::ScopedDisabler keep;
#endif
    app.emplace(argc, argv);
  }
  auto play = ProgramPlay::Make();
  WatchOwnWindows(play->Time());
  QWidget ours;
  ours.resize(300, 200);
  ours.show();
  ours.activateWindow();
  ASSERT_TRUE(Tests::PumpUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 15'000));
  Play::Time::PlayUse& use = play->Time().use;
  ASSERT_TRUE(Tests::PumpUntil([&] { return use.IdleMs() >= 1500; }, 15'000));
  run({"xdotool", "key", "shift"});
  EXPECT_LT(use.IdleMs(), 1500);

  Tests::ChildProcess other({"xmessage", "-name", "foreign", "another program"}, env);
  run({"xdotool", "search", "--sync", "--name", "foreign", "windowactivate", "--sync"});
  ASSERT_TRUE(Tests::PumpUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 15'000));
  run({"xdotool", "key", "shift"});
  // No linked device ever sent input: about 2^62 ms.
  EXPECT_GT(use.IdleMs(), int64_t{1} << 61);
  EXPECT_FALSE(use.UserActive());
  use.MarkLinkInput();
  EXPECT_LT(use.IdleMs(), 1500);
}

}  // namespace
}  // namespace Pylonar
