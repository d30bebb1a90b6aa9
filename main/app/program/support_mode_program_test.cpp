// The real program's support mode under Xvfb with openbox, the room service a cloud double:
// `--support` shows the support window alone with the room's code; a later launch with a code
// hands it to that window and ends with 0, and the code waits in the window's box.
// Screenshots are kept in the build folder.
#include <QImage>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST_F(EnglishProgram, TheSupportModeShowsItsWindowAndALaterLaunchHandsOverItsCode) {
  // A runtime folder of this test's own: its lock and socket meet no other run's.
  const std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("support-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  env_.emplace_back("XDG_RUNTIME_DIR", runtime.string());
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  // The room service is the cloud double: the room it makes has the code 555 666 777.
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  std::string why;
  if (!StartTestCloud(cloud, service, env_, &why)) GTEST_SKIP() << "no cloud double: " << why;
  cloud.OnOpen("POST", "/support/", [](const Tests::CloudDouble::Request& r) -> Tests::CloudDouble::Answer {
    if (r.path == "/support/rooms") return {200, R"({"roomId":"r1","roomToken":"t1","code":"555666777","lifetime":600})"};
    return {200, "{}"};
  });
  cloud.OnOpen("GET", "/support/", [](const Tests::CloudDouble::Request&) -> Tests::CloudDouble::Answer { return {503, ""}; });

  Tests::ChildProcess p = Start({"--support"}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  const std::string title = "^Pylonar remote support$";
  ASSERT_TRUE(WindowShown(title)) << p.Log() << AppLog();
  EXPECT_FALSE(Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$"},
                               {.timeoutMs = Tests::Scaled(5000), .env = env_})
                   .exitCode == 0)
      << "the support mode shows no main window";
  auto colours = [](const QImage& s) {
    std::set<QRgb> c;
    for (int y = 150; y < 620; y += 3)
      for (int x = 250; x < 780; x += 3) c.insert(s.pixel(x, y) & 0xFFFFFF);
    return c.size();
  };
  ASSERT_TRUE(cloud.answered.WaitUntil([&] {
    for (const auto& r : cloud.Requests())
      if (r.path == "/support/rooms") return true;
    return false;
  }, 20000)) << AppLog();
  QImage first = ShotUntil("support-mode-window", [&](const QImage& s) { return colours(s) > 20; });
  ASSERT_EQ(first.size(), QSize(1024, 768));
  EXPECT_GT(colours(first), 20u) << "the window shows no text";

  Tests::ChildProcess later = Start({"--support", "--code", "123456789"}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(later.Started());
  ASSERT_TRUE(Tests::WaitUntil([&] { return !later.Running(); }, 20000));
  EXPECT_EQ(later.Stop(), 0);
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Support window: a code came: *******89") != std::string::npos; }, 10000))
      << AppLog();
  EXPECT_EQ(AppLog().find("123456789"), std::string::npos) << "the code reached the log";
  QImage withCode = ShotUntil("support-mode-code", [&](const QImage& s) { return s != first && colours(s) > 20; });
  EXPECT_NE(withCode, first);

  // Closing the window ends the room and the program.
  const std::string window = Tests::ShownWindowId(title, env_);
  ASSERT_FALSE(window.empty());
  // Alt+F4 closes through openbox's own binding; a key that reaches the window before openbox
  // holds its bindings is injected input, which the guard rightly drops: then it goes again.
  bool closed = false;
  for (int i = 0; i < 6 && !closed; ++i) {
    Sys::RunProcess({"xdotool", "windowactivate", "--sync", window, "key", "alt+F4"},
                    {.timeoutMs = Tests::Scaled(10000), .env = env_});
    closed = Tests::WaitUntil([&] { return !p.Running(); }, 5000);
  }
  ASSERT_TRUE(closed) << AppLog();
  EXPECT_EQ(p.Stop(), 0);
  bool ended = false;
  for (const auto& r : cloud.Requests()) ended = ended || r.path == "/support/rooms/r1/end";
  EXPECT_TRUE(ended) << "the room was left open";
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace Pylonar
