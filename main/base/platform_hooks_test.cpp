#include "main/base/platform_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <set>
#include <thread>

#include "main/hosts/power_commands.h"

namespace {
using Pylonar::Core::HostOs;
using Pylonar::Core::Platform;
using Pylonar::Core::PowerAction;
using Pylonar::Core::PowerCommands;

TEST(PlatformHooks, DefaultsDoNothingAndRunOnUiRunsAtOnce) {
  Platform::Log("nobody listens");
  Platform::Quit();
  Platform::WriteClipboardText("x");
  Platform::WriteClipboardImage({1, 2, 3});
  EXPECT_FALSE(Platform::ReadClipboardText().has_value());
  EXPECT_FALSE(Platform::ReadClipboardImage().has_value());
  EXPECT_EQ(Platform::Vault(), nullptr);
  auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  Platform::RunOnUi([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, caller);
}

TEST(PlatformHooks, SetHooksAreCalled) {
  std::string logged;
  Platform::SetLog([&](std::string_view t) { logged += std::string(t) + ";"; });
  Platform::Log("a");
  Platform::Log("b");
  EXPECT_EQ(logged, "a;b;");

  int posted = 0;
  std::function<void()> queued;
  Platform::SetRunOnUi([&](std::function<void()> f) {
    ++posted;
    queued = std::move(f);
  });
  bool ran = false;
  Platform::RunOnUi([&] { ran = true; });
  EXPECT_EQ(posted, 1);
  EXPECT_FALSE(ran);
  queued();
  EXPECT_TRUE(ran);

  Platform::SetReadClipboardText([] { return std::optional<std::string>("clip"); });
  EXPECT_EQ(Platform::ReadClipboardText(), "clip");

  // Clearing a hook restores its do-nothing default.
  Platform::SetLog(nullptr);
  Platform::Log("c");
  EXPECT_EQ(logged, "a;b;");
}

TEST(PowerCommands, ChosenByOperatingSystem) {
  for (int a = 0; a < 4; ++a) {
    auto action = static_cast<PowerAction>(a);
    EXPECT_EQ(PowerCommands::Action(HostOs::OTHER, action), PowerCommands::Action(HostOs::LINUX, action));
    EXPECT_NE(PowerCommands::Action(HostOs::WINDOWS, action), PowerCommands::Action(HostOs::LINUX, action));
    EXPECT_NE(PowerCommands::Action(HostOs::MAC, action), PowerCommands::Action(HostOs::LINUX, action));
  }
  // Twelve different commands.
  std::set<std::string> all;
  for (auto os : {HostOs::WINDOWS, HostOs::LINUX, HostOs::MAC}) {
    for (int a = 0; a < 4; ++a) all.insert(PowerCommands::Action(os, static_cast<PowerAction>(a)));
  }
  EXPECT_EQ(all.size(), 12u);
  // Out of range gives the command of action 3.
  for (int bad : {-1, 4, 99}) {
    EXPECT_EQ(PowerCommands::Action(HostOs::WINDOWS, static_cast<PowerAction>(bad)),
              PowerCommands::Action(HostOs::WINDOWS, PowerAction::SignOut));
  }
  EXPECT_EQ(PowerCommands::Action(HostOs::LINUX, PowerAction::Shutdown), "systemctl poweroff");
}

TEST(PowerCommands, ScheduleAndCancel) {
  std::string win = PowerCommands::Schedule(HostOs::WINDOWS, 10);
  EXPECT_NE(win.find("600"), std::string::npos) << win;
  std::string lin = PowerCommands::Schedule(HostOs::LINUX, 10);
  size_t first = lin.find("10");
  ASSERT_NE(first, std::string::npos) << lin;
  EXPECT_NE(lin.find("10", first + 2), std::string::npos) << lin;
  EXPECT_EQ(PowerCommands::Schedule(HostOs::MAC, 10), lin);
  EXPECT_NE(PowerCommands::Cancel(HostOs::WINDOWS), PowerCommands::Cancel(HostOs::LINUX));
  EXPECT_EQ(PowerCommands::Cancel(HostOs::OTHER), PowerCommands::Cancel(HostOs::MAC));
}

}  // namespace
