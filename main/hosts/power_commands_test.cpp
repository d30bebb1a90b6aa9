#include "main/hosts/power_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
using Pylonar::Hosts::HostOs;
using Pylonar::Hosts::PowerAction;
using Pylonar::Hosts::PowerCommands;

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
