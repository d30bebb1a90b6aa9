#include "platform/power/power_status.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Sys::PowerStatus;

// A fake sysfs tree: supply name -> attribute -> value.
using Supplies = std::map<std::string, std::map<std::string, std::string>>;

fs::path MakeTree(const Supplies& supplies) {
  fs::path root = Tests::MakeTempDir("sysroot");
  fs::create_directories(root / "sys/class/power_supply");
  for (const auto& [name, attrs] : supplies) {
    for (const auto& [attr, value] : attrs) Tests::WriteFile(root / "sys/class/power_supply" / name / attr, value + "\n");
  }
  return root;
}

TEST(PowerStatusTest, ReadsLineStateAndSystemBattery) {
  struct Case {
    const char* what;
    Supplies supplies;
    int line;
    bool battery;
  };
  const Case cases[] = {
      {"desktop without supplies", {}, PowerStatus::Unknown, false},
      {"laptop on charger",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"present", "1"}}}},
       PowerStatus::Online, true},
      {"laptop on battery",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"present", "1"}}}},
       PowerStatus::Offline, true},
      {"charged over USB-C",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
        {"BAT1", {{"type", "Battery"}}}},
       PowerStatus::Online, true},
      {"battery slot empty",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"present", "0"}}}},
       PowerStatus::Offline, false},
      {"only a wireless mouse battery",
       {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"present", "1"}}}},
       PowerStatus::Unknown, false},
      {"supply without a type is ignored", {{"weird", {{"online", "1"}}}}, PowerStatus::Unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PowerStatus s = Sys::ReadPowerStatus(MakeTree(c.supplies));
    EXPECT_TRUE(s.readable);
    EXPECT_EQ(s.lineStatus, c.line);
    EXPECT_EQ(s.systemBattery, c.battery);
  }
}

TEST(PowerStatusTest, MissingFolderIsUnreadable) {
  PowerStatus s = Sys::ReadPowerStatus(Tests::MakeTempDir("empty"));
  EXPECT_FALSE(s.readable);
  EXPECT_EQ(s.lineStatus, PowerStatus::Unknown);
  EXPECT_FALSE(s.systemBattery);
}

}  // namespace
}  // namespace Pylonar
