// The game-features switch, the lid through a logind stand-in on a private bus, and the
// stream-app find on the fake clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <memory>

#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/game_state_files.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

TEST(GameFeatures, DecidedOnceFromTheFirstSign) {
  GameFeatures::Check();
  EXPECT_FALSE(GameFeatures::Enabled());  // nothing seen: stored off
  HostState::Write(FpsCap::CapStateFile, {{"active", false}});
  GameFeatures::Check();  // a stored value: no second detection
  EXPECT_FALSE(GameFeatures::Enabled());
  EXPECT_EQ(GameFeatures::Detect(), "frame-rate cap record");

  // Shared with the announcer: its thread may still be raising it as the test ends.
  auto announced = std::make_shared<Tests::EventCount>();
  auto announce = [announced] { announced->Add(); };
  GameFeatures::Set(false, announce);  // unchanged: no announcement
  GameFeatures::Set(true, announce);
  EXPECT_TRUE(GameFeatures::Enabled());
  EXPECT_TRUE(announced->WaitUntil([&] { return announced->Value() == 1; }));
}

TEST(GameFeatures, AFreshInstallWithSignsTurnsItOn) {
  Base::Prefs::SetString("StreamGames", "[\"steam:1\"]");
  EXPECT_FALSE(GameFeatures::Enabled());  // read before the check: the switch is still undecided
  GameFeatures::Check();
  EXPECT_TRUE(GameFeatures::Enabled());
}

TEST(GameFeatures, AValueStoredByAnEarlierRunIsKept) {
  // The person turned the features on in an earlier run; nothing here shows signs of games.
  Tests::WriteFile(Base::Storage::DataFolder() / Base::Prefs::FileName, R"({"GameFeatures": true})");
  GameFeatures::Check();
  EXPECT_TRUE(GameFeatures::Enabled());
}

// A private bus playing the system bus, with python-dbusmock's logind on it.
class LogindMock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system's Python, which has the dbusmock package (not a user's own Python on PATH).
    if (!Tests::FindTool("dbus-daemon") || !std::filesystem::exists("/usr/bin/python3"))
      GTEST_SKIP() << "no dbus-daemon or python3";
    auto socket = Tests::MakeTempDir("bus") / "bus";
    address_ = "unix:path=" + socket.string();
    bus_ = Tests::ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(socket); }, 10000));
    logind_ = Tests::ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
    ASSERT_GE(sd_bus_open_system(&client_), 0);
    ASSERT_TRUE(Tests::WaitUntil(
        [&] {
          sd_bus_error e = SD_BUS_ERROR_NULL;
          int r = sd_bus_call_method(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.DBus.Mock", "AddProperty", &e, nullptr, "ssv",
                                     "org.freedesktop.login1.Manager", "LidClosed", "b", 0);
          sd_bus_error_free(&e);
          return r >= 0;
        },
        15000))
        << logind_.Log();
  }
  void TearDown() override {
    LidState::Stop();
    if (client_) sd_bus_flush_close_unref(client_);
  }
  void SetLid(bool closed) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.DBus.Mock", "UpdateProperties", &e, nullptr, "sa{sv}",
                                 "org.freedesktop.login1.Manager", 1, "LidClosed", "b", closed ? 1 : 0),
              0)
        << (e.message ? e.message : "");
    sd_bus_error_free(&e);
  }
  std::string address_;
  Tests::ChildProcess bus_;
  Tests::ChildProcess logind_;
  sd_bus* client_ = nullptr;
};

TEST_F(LogindMock, TheLidFollowsLogind) {
  EXPECT_EQ(LidState::Value(), -1);
  EXPECT_FALSE(LidState::IsClosed());
  LidState::Start();
  ASSERT_TRUE(Tests::WaitUntil([] { return LidState::Value() == 1; }));
  SetLid(true);
  EXPECT_TRUE(Tests::WaitUntil([] { return LidState::IsClosed(); }));
  SetLid(false);
  EXPECT_TRUE(Tests::WaitUntil([] { return LidState::Value() == 1; }));
}

}  // namespace
}  // namespace Pylonar::Companion
