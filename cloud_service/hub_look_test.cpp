// The look one PC of an account chose, carried by the hub to the account's other devices and
// kept for the welcome of those that connect later.
#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class CloudLook : public CloudFixture {};

std::string LookSaid(const json& look) { return json{{"type", "look"}, {"look", look}}.dump(); }

TEST_P(CloudLook, TheNewestLookReachesTheOtherDevicesAndTheWelcomeOfLaterOnes) {
  TestDevice a = Register("fay@example.test", "pc-a");
  TestDevice b = Register("fay@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hubA = Hub(a);
  auto hubB = Hub(b);
  hubA->Say(LookSaid({{"design", "neon"}, {"mode", "dark"}, {"at", 2000}}));
  auto heard = hubB->Next("look");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ("pc-a", heard->value("from", ""));
  EXPECT_EQ("neon", (*heard)["look"].value("design", ""));
  EXPECT_EQ("dark", (*heard)["look"].value("mode", ""));
  EXPECT_EQ(2000, (*heard)["look"].value("at", 0));
  EXPECT_FALSE(hubA->Next("look", 300).has_value()) << "the sender is not told its own look";

  // Looks that are older than the kept one or that do not hold together change nothing.
  const json refused[] = {{{"design", "ink"}, {"mode", "light"}, {"at", 2000}},
                          {{"design", "ink"}, {"mode", "light"}, {"at", 0}},
                          {{"design", ""}, {"mode", "light"}, {"at", 3000}},
                          {{"design", std::string(65, 'd')}, {"mode", "light"}, {"at", 3000}},
                          {{"design", "ink"}, {"mode", std::string(17, 'm')}, {"at", 3000}},
                          {{"design", "ink"}, {"at", 3000}}};
  for (const json& look : refused) hubB->Say(LookSaid(look));
  hubB->Say(json{{"type", "look"}, {"look", "ink"}}.dump());
  EXPECT_FALSE(hubA->Next("look", 500).has_value());
  // At the edges of the limits a look is taken.
  hubB->Say(LookSaid({{"design", std::string(64, 'd')}, {"mode", std::string(16, 'm')}, {"at", 2001}}));
  ASSERT_TRUE(hubA->Next("look").has_value());
  hubB->Say(LookSaid({{"design", "ink"}, {"mode", "light"}, {"at", 3000}}));
  ASSERT_TRUE(hubA->Next("look").has_value());

  // A device that connects later finds the newest look in its welcome.
  std::string why;
  HubClient later(server_->Port(), ca_.caFile.string(), a, &why);
  ASSERT_EQ("", why);
  auto welcome = later.Next("welcome");
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ("ink", (*welcome)["look"].value("design", ""));
  EXPECT_EQ(3000, (*welcome)["look"].value("at", 0));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudLook, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
