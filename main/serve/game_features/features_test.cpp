// The game-features switch, the lid through a logind stand-in on a private bus, and the
// stream-app find on the fake clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include "main/base/prefs.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/game_state_files.h"
#include "testsupport/fake_clock.h"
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

  int announced = 0;
  GameFeatures::SetAnnouncer([&] { ++announced; });
  GameFeatures::Set(false);  // unchanged: no announcement
  GameFeatures::Set(true);
  EXPECT_TRUE(GameFeatures::Enabled());
  EXPECT_TRUE(Tests::WaitUntil([&] { return announced == 1; }));
}

TEST(GameFeatures, AFreshInstallWithSignsTurnsItOn) {
  Base::Prefs::SetString("StreamGames", "[\"steam:1\"]");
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

struct FindCase {
  nlohmann::json request;
  int64_t appearsAfterMs;  // -1: never
  bool found;
  int64_t givesUpAtMs;
};

TEST(StreamApp, FindsTheWindowOrAnswersWithinItsTime) {
  Tests::ScopedFakeClock clock;
  const FindCase cases[] = {
      {{{"exe", "game.exe"}}, 2500, true, 0},
      {{{"exe", "game.exe"}}, -1, false, StreamApp::FileFindMs},
      {{{"exe", "game.exe"}}, 3500, false, StreamApp::FileFindMs},
  };
  for (const auto& c : cases) {
    int64_t start = Sys::TickMs();
    uint64_t targeted = 0, found = 0;
    nlohmann::json reply;
    StreamApp::FindArgs args{
        [&](const std::string& exe) -> uint64_t {
          EXPECT_EQ(exe, "game.exe");
          return c.appearsAfterMs >= 0 && Sys::TickMs() - start >= c.appearsAfterMs ? 42 : 0;
        },
        [&](uint64_t w) { targeted = w; }, [] { return false; }, [&](const nlohmann::json& r) { reply = r; },
        [&](uint64_t w) { found = w; }};
    ASSERT_TRUE(StreamApp::Handle(c.request, args, true));
    EXPECT_EQ(found, c.found ? 42u : 0u);
    EXPECT_EQ(targeted, found);
    if (!c.found) {
      EXPECT_EQ(reply["ok"], false);
      EXPECT_EQ(reply["detail"], "game");
      EXPECT_GE(Sys::TickMs() - start, c.givesUpAtMs);
      EXPECT_LT(Sys::TickMs() - start, c.givesUpAtMs + 500);
    }
  }
  // The 20 s wait of a launched program.
  int64_t start = Sys::TickMs();
  nlohmann::json reply;
  StreamApp::FindArgs late{[&](const std::string&) -> uint64_t { return Sys::TickMs() - start >= 19'000 ? 7 : 0; },
                           nullptr, nullptr, [&](const nlohmann::json& r) { reply = r; }, nullptr};
  uint64_t got = 0;
  late.found = [&](uint64_t w) { got = w; };
  StreamApp::Find("slow", "Slow", StreamApp::LaunchFindMs, late);
  EXPECT_EQ(got, 7u);
  late.findByExe = [](const std::string&) -> uint64_t { return 0; };
  start = Sys::TickMs();
  got = 0;
  StreamApp::Find("slow", "Slow", StreamApp::LaunchFindMs, late);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(reply["detail"], "Slow");
  EXPECT_GE(Sys::TickMs() - start, StreamApp::LaunchFindMs);
  // A session that ends stops the find at once, without an answer.
  reply = nullptr;
  late.cancelled = [] { return true; };
  StreamApp::Find("slow", "Slow", StreamApp::LaunchFindMs, late);
  EXPECT_TRUE(reply.is_null());
}

TEST(StreamApp, RefusesRequestsWithoutAProgram) {
  StreamApp::FindArgs none;
  for (const nlohmann::json& request :
       {nlohmann::json{{"exe", std::string(260, 'a')}}, nlohmann::json{{"exe", "a/b.exe"}},
        nlohmann::json{{"exe", ""}}, nlohmann::json{{"appId", ""}}, nlohmann::json::object()})
    EXPECT_FALSE(StreamApp::Handle(request, none, true)) << request.dump();
  EXPECT_TRUE(StreamApp::IsProgramFile(std::string(259, 'a')));
}

}  // namespace
}  // namespace Pylonar::Companion
