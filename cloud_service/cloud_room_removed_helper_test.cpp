// A support room whose helper's account another process removed (the command line) is gone,
// and the helped PC's waiting read of the room says why within the service's check of its
// callers each second, not when the read's own wait runs out.
#include <chrono>
#include <thread>

#include "cloud_service/test_support.h"
#include "platform/process.h"
#include "testsupport/events.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class CloudRoomRemovedHelper : public CloudFixture {
 protected:
  HttpResult Room(const std::string& method, const std::string& path, const json& body, const std::string& token,
                  const std::map<std::string, std::string>& extra = {}) {
    auto h = extra;
    if (!token.empty()) h["X-Room-Token"] = token;
    return Api(method, "/support/rooms" + path, body.is_null() ? std::string() : body.dump(), h);
  }
};

TEST_P(CloudRoomRemovedHelper, TheHostsWaitingReadAnswersAtOnceWhenTheHelpersAccountIsRemovedElsewhere) {
  TestDevice helper = Register("gone@example.test", "pc-helper");
  auto made = Room("POST", "", {{"role", "host"}, {"name", "Grandpa's PC"}}, "");
  ASSERT_EQ(200, made.status) << made.body;
  const std::string code = made.Json().value("code", ""), id = made.Json().value("roomId", ""),
                    hostToken = made.Json().value("roomToken", "");
  auto joined =
      Room("POST", "/join", {{"code", code}, {"role", "helper"}, {"name", "Ann"}, {"client", "pylonar-desktop"}}, "",
           {{"Authorization", "Bearer " + helper.idToken}});
  ASSERT_EQ(200, joined.status) << joined.body;
  const int64_t cursor = Room("GET", "/" + id + "/events?cursor=0", nullptr, hostToken).Json().value("cursor", 0);

  Gate reading;
  HttpResult woke;
  std::chrono::steady_clock::time_point answered;
  std::thread host([&] {
    reading.Open();
    woke = Room("GET", "/" + id + "/events?cursor=" + std::to_string(cursor), nullptr, hostToken);
    answered = std::chrono::steady_clock::now();
  });
  ASSERT_TRUE(reading.WaitFor());
  const auto removed = Sys::RunProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--database=" + database_,
                                        "--state_dir=" + stateDir_, "account", "remove", "gone@example.test"},
                                       {.timeoutMs = Scaled(WaitLimitMs)});
  const auto done = std::chrono::steady_clock::now();
  host.join();
  ASSERT_EQ(0, removed.exitCode) << removed.error << removed.err;
  // The check runs each second; a second more for a busy machine.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answered - done).count();
  EXPECT_LE(ms, Scaled(2000)) << "the read answered only when its own wait ran out";
  EXPECT_EQ(410, woke.status) << woke.body;
  EXPECT_EQ("account-removed", woke.Json().value("reason", "")) << woke.body;
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudRoomRemovedHelper, ::testing::Values("sqlite"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
