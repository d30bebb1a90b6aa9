// The saved-host record: derived values, the JSON form and the option bag.
#include "main/hosts/host.h"

#include <gtest/gtest.h>

#include "main/hosts/ssh_term_map.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Hosts {
namespace {
using Json = Host::Json;

std::string Plain(std::string_view s) { return std::string(s); }

TEST(Host, NewHostDefaults) {
  Tests::ScopedFakeClock clock;
  Host h;
  EXPECT_EQ(h.Id.size(), 36u);
  EXPECT_NE(h.Id, Host().Id);
  EXPECT_EQ(h.Icon, Host::Icons()[0]);
  EXPECT_EQ(h.Os, HostOs::WINDOWS);
  EXPECT_EQ(h.Port, 3389);
  EXPECT_EQ(h.WakePort, 9);
  EXPECT_EQ(h.GatewayPort, 443);
  EXPECT_TRUE(h.SessionModeOn);
  EXPECT_EQ(h.Created, clock->UnixMs());
  EXPECT_TRUE(h.Options.is_object());
}

TEST(Host, TitleEndpointAndPorts) {
  Host h;
  h.Name = "   ";
  h.Address = "srv";
  EXPECT_EQ(h.Title(), "srv");
  h.Protocol = Protocol::SSH;
  h.User = "ann";
  h.Address = "2001:db8::1";
  h.Port = 22;
  EXPECT_EQ(h.Endpoint(), "ann@[2001:db8::1]");
  h.Protocol = Protocol::VNC;
  h.User = "";
  h.Address = "pc";
  h.Port = 5901;
  EXPECT_EQ(h.Endpoint(), "pc:5901");
  h.Protocol = Protocol::RDP;
  h.User = "ann";
  h.Port = 3390;
  EXPECT_EQ(h.Endpoint(), "pc:3390");
  for (auto [alt, want] : std::vector<std::pair<int, int>>{{0, 3390}, {70000, 3390}, {1, 1}, {65535, 65535}}) {
    h.AltPort = alt;
    EXPECT_EQ(h.ConnectPort(), want) << alt;
  }
  EXPECT_EQ(Host::DefaultIcon(HostOs::OTHER, Protocol::SSH), Host::Icons()[6]);
  EXPECT_EQ(Host::DefaultIcon(HostOs::MAC, Protocol::RDP), Host::Icons()[1]);
  EXPECT_EQ(Host::DefaultIcon(HostOs::OTHER, Protocol::RDP), Host::Icons()[0]);
}

TEST(Host, ResolveTextAndTags) {
  Host h;
  EXPECT_EQ(h.ResolveText("auto"), "auto");
  EXPECT_EQ(h.ResolveText(Host::SessionModeRetired), Host::SessionModeSuccessor);
  h.SessionMode = Host::SessionModeAuto;
  EXPECT_EQ(h.ResolveText("always"), "auto");
  h.SessionModeOn = false;
  EXPECT_EQ(h.ResolveText("always"), Host::SessionModeOff);

  EXPECT_EQ(Host::NormalizeTag("   ##work  "), "work");
  EXPECT_EQ(Host::NormalizeTag("abcdefghijklmnopqrstuvwxy"), "abcdefghijklmnopqrst");
  EXPECT_EQ(Host::NormalizeTag("abcdefghijklmnopqrs tuvw"), "abcdefghijklmnopqrs");
  EXPECT_EQ(Host::NormalizeTag("###"), std::nullopt);
  EXPECT_EQ(Host::NormalizeTag("two   words"), "two words");
}

// Every field set away from its default, and all twelve pass-through members present.
Host FullHost() {
  Host h;
  h.Id = "id-1";
  h.Name = "Name";
  h.Icon = "server";
  h.Colour = 4;
  h.Os = HostOs::LINUX;
  h.Protocol = Protocol::SSH;
  h.Address = "a.example";
  h.Port = 2222;
  h.AltAddress = "10.0.0.2";
  h.AltPort = 22;
  h.User = "u";
  h.Password = "pw";
  h.PrivateKey = "key";
  h.Domain = "d";
  h.Group = "g";
  h.Tags = {"t1", "t2"};
  h.Favourite = true;
  h.LocalOnly = true;
  h.CarriedText = "carried";
  h.AdminSession = true;
  h.SessionModeOn = false;
  h.SessionMode = "always";
  h.CarriedNumber = 7;
  h.JumpHostId = "jump";
  h.WakeMac = "aa:bb:cc:dd:ee:ff";
  h.WakeTarget = "10.0.0.255";
  h.WakePort = 7;
  h.WakeFirst = true;
  h.Gateway = "gw";
  h.GatewayPort = 8443;
  h.GatewayUser = "gu";
  h.GatewayDomain = "gd";
  h.GatewayPassword = "gpw";
  h.RemoteAppProgram = "calc";
  h.RemoteAppArgs = "-x";
  h.SourceHostId = "src";
  h.LastConnected = 111;
  h.Created = 222;
  int n = 0;
  for (const char* key : Host::PassThroughKeys()) h.Options[key] = Json{{"v", ++n}};
  h.Options["dropped"] = "not a field";
  h.Options[Host::ScheduledPowerAtKey] = 123456;
  return h;
}

TEST(Host, JsonRoundTripKeepsEveryFieldAndPassThroughMember) {
  Host h = FullHost();
  auto seal = [](std::string_view s) { return "sealed:" + std::string(s); };
  auto open = [](std::string_view s) { return std::string(s.substr(7)); };
  Json j = h.ToJson(seal, true);
  EXPECT_EQ(j["password"], "sealed:pw");
  EXPECT_EQ(j["gatewayPassword"], "sealed:gpw");
  EXPECT_FALSE(j.contains("dropped"));
  EXPECT_FALSE(j.contains(Host::ScheduledPowerAtKey));
  for (const char* key : Host::PassThroughKeys()) EXPECT_TRUE(j.contains(key)) << key;

  Host back = Host::FromJson(j, open);
  Json again = back.ToJson(seal, true);
  EXPECT_EQ(again.dump(), j.dump());  // same members, same order
  EXPECT_EQ(back.Password, "pw");
  EXPECT_EQ(back.PrivateKey, "key");
  EXPECT_EQ(back.GatewayPassword, "gpw");
  EXPECT_EQ(back.Tags, h.Tags);
  EXPECT_EQ(back.SessionMode, "always");
  EXPECT_EQ(back.Os, HostOs::LINUX);
  EXPECT_EQ(back.LastConnected, 111);
  EXPECT_EQ(back.ScheduledPowerAt(), 0);

  // The pass-through members come in their fixed places.
  std::vector<std::string> order;
  for (auto it = j.begin(); it != j.end(); ++it) order.push_back(it.key());
  auto pos = [&](const std::string& k) { return std::find(order.begin(), order.end(), k) - order.begin(); };
  EXPECT_LT(pos("adminSession"), pos(Host::PassThroughKeys()[0]));
  EXPECT_LT(pos(Host::PassThroughKeys()[0]), pos("sessionModeOn"));
  EXPECT_LT(pos(Host::PassThroughKeys()[5]), pos("jumpHostId"));
  EXPECT_LT(pos("sourceHostId"), pos(Host::PassThroughKeys()[8]));
  EXPECT_EQ(order.back(), "created");

  Json cloud = h.ToJson(seal, false);
  EXPECT_FALSE(cloud.contains("lastConnected"));
  EXPECT_EQ(Host::FromJson(cloud, open).LastConnected, 0);
}

TEST(Host, EmptyOptionalMembersAreLeftOutAndSecretsNotSealed) {
  Host h;
  int seals = 0, opens = 0;
  Json j = h.ToJson([&](std::string_view s) { ++seals; return Plain(s); }, true);
  EXPECT_EQ(seals, 0);
  for (const char* key : {"password", "privateKey", "altAddress", "tags", "localOnly", "sessionMode", "jumpHostId",
                          "wakeMac", "gateway", "remoteAppProgram", "sourceHostId"})
    EXPECT_FALSE(j.contains(key)) << key;
  j["password"] = "";
  Host::FromJson(j, [&](std::string_view s) { ++opens; return Plain(s); });
  EXPECT_EQ(opens, 0);
}

// An earlier host editor kept the RDP clipboard and drive choices among the terminal overrides;
// read back, a choice there moves to the top, where the RDP view reads it, unless the top has one.
TEST(Host, RdpSharingChoicesKeptAmongTheTerminalOverridesMoveUp) {
  struct Case {
    const char* json;
    std::optional<bool> drives, clipboard;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"terminal":{"rdpRedirectDrives":false,"fontSize":12}})", false, std::nullopt},
           {R"({"terminal":{"rdpRedirectClipboard":true}})", std::nullopt, true},
           {R"({"rdpRedirectDrives":true,"terminal":{"rdpRedirectDrives":false}})", true, std::nullopt},
           {R"({"terminal":{"rdpRedirectDrives":"no"}})", std::nullopt, std::nullopt},
           {R"({"terminal":5,"rdpRedirectDrives":false})", false, std::nullopt},
       }) {
    Host h = Host::FromJson(Json::parse(c.json), Plain);
    EXPECT_EQ(h.GetBagBool(Host::RdpOverrideBKey), c.drives) << c.json;
    EXPECT_EQ(h.GetBagBool(Host::RdpOverrideAKey), c.clipboard) << c.json;
    EXPECT_EQ(h.GetOptionBool(Host::RdpOverrideBKey), std::nullopt) << c.json;
    EXPECT_EQ(h.GetOptionBool(Host::RdpOverrideAKey), std::nullopt) << c.json;
  }
  // The terminal's own overrides stay where they are.
  Host h = Host::FromJson(Json::parse(R"({"terminal":{"rdpRedirectDrives":false,"fontSize":12}})"), Plain);
  EXPECT_EQ(h.GetOptionNumber("fontSize"), 12.0);
}

TEST(Host, FromJsonDefaultsAndNumberRules) {
  Tests::ScopedFakeClock clock;
  struct Case {
    const char* json;
    Protocol protocol;
    HostOs os;
    int32_t port;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"protocol":"ssh"})", Protocol::SSH, HostOs::OTHER, 22},
           {R"({"protocol":"Vnc","os":"linux"})", Protocol::VNC, HostOs::OTHER, 5900},
           {R"({"protocol":"telnet","os":"MAC"})", Protocol::RDP, HostOs::MAC, 3389},
           {R"({"port":3389.9})", Protocol::RDP, HostOs::OTHER, 3389},
           {R"({"port":1e12})", Protocol::RDP, HostOs::OTHER, 2147483647},
           {R"({"port":1000000000000})", Protocol::RDP, HostOs::OTHER, 2147483647},
           {R"({"port":-1e12})", Protocol::RDP, HostOs::OTHER, -2147483647 - 1},
           {R"({"protocol":"SSH","port":"2222"})", Protocol::SSH, HostOs::OTHER, 22},
           {R"({"port":null})", Protocol::RDP, HostOs::OTHER, 3389},
       }) {
    Host h = Host::FromJson(Json::parse(c.json), Plain);
    EXPECT_EQ(h.Protocol, c.protocol) << c.json;
    EXPECT_EQ(h.Os, c.os) << c.json;
    EXPECT_EQ(h.Port, c.port) << c.json;
  }
  Host h = Host::FromJson(Json::parse(
      R"({"name":5,"icon":null,"tags":["a"," ",3,"a"],"sessionMode":"ALWAYS","sessionModeOn":"no","carriedText":"","created":1.5e3})"), Plain);
  EXPECT_EQ(h.Id, "");
  EXPECT_EQ(h.Name, "");
  EXPECT_EQ(h.Icon, Host::Icons()[0]);
  EXPECT_EQ(h.Tags, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(h.SessionMode, std::nullopt);
  EXPECT_TRUE(h.SessionModeOn);
  EXPECT_EQ(h.Created, 1500);
  EXPECT_EQ(Host::FromJson(Json::object(), Plain).Created, clock->UnixMs());
  EXPECT_THROW(Host::FromJson(Json::parse(R"({"password":"x"})"),
                              [](std::string_view) -> std::string { throw std::runtime_error("cannot open"); }),
               std::runtime_error);
}

TEST(Host, CloneIsIndependent) {
  Host a = FullHost();
  Host b = a.Clone();
  b.Tags.push_back("new");
  b.Options[Host::TerminalKey]["x"] = 1;
  EXPECT_EQ(a.Tags.size(), 2u);
  EXPECT_FALSE(a.Options[Host::TerminalKey].contains("x"));
}

TEST(Host, ToJsonTextEscapesOnlyWhatJsonNeeds) {
  Json j = {{"t", "한국 <a&b> 'q' \"x\"\n"}};
  EXPECT_EQ(Host::ToJsonText(j), "{\"t\":\"한국 <a&b> 'q' \\\"x\\\"\\n\"}");
}

TEST(HostOptions, TopLevelMembers) {
  Host h = Host::FromJson(Json::parse(R"({"askBeforeConnect":true})"), Plain);
  EXPECT_TRUE(h.AskBeforeConnect());
  h.SetAskBeforeConnect(false);
  EXPECT_FALSE(h.ToJson(Plain, true).contains(Host::AskBeforeConnectKey));

  h.SetViaPcPinned(true);
  EXPECT_FALSE(h.Options.contains(Host::ViaPcPinnedKey));
  h.SetViaPc("pc-1");
  h.SetViaPcPinned(true);
  EXPECT_TRUE(h.ViaPcPinned());
  h.SetViaPc("");
  EXPECT_FALSE(h.Options.contains(Host::ViaPcKey));
  EXPECT_FALSE(h.Options.contains(Host::ViaPcPinnedKey));

  EXPECT_EQ(h.GetBagBool(Host::RdpOverrideAKey), std::nullopt);
  h.Options[Host::RdpOverrideAKey] = false;
  EXPECT_EQ(h.GetBagBool(Host::RdpOverrideAKey), false);
  EXPECT_EQ(h.RdpTextOptIn(), std::nullopt);
  h.Options[Host::RdpTextOptOutKey] = Host::RdpTextOptOutValue;
  EXPECT_EQ(h.RdpTextOptIn(), false);
  h.Options[Host::RdpTextOptOutKey] = "anything";
  EXPECT_EQ(h.RdpTextOptIn(), true);

  h.SetScheduledPowerAt(5000);
  EXPECT_EQ(h.ScheduledPowerAt(), 5000);
  h.SetScheduledPowerAt(-1);
  EXPECT_FALSE(h.Options.contains(Host::ScheduledPowerAtKey));
}

TEST(HostOptions, TheTerminalObjectByKey) {
  Host h;
  h.SetOption("x", std::nullopt);  // nothing to remove
  EXPECT_FALSE(h.Options.contains(Host::TerminalKey));
  h.SetOption("x", Json("text"));
  h.SetOption("y", Json(true));
  h.SetOption("z", Json(2.5));
  EXPECT_EQ(h.GetOptionText("x"), "text");
  EXPECT_EQ(h.GetOptionBool("y"), true);
  EXPECT_EQ(h.GetOptionNumber("z"), 2.5);
  // A member of another type reads as none, and so does an empty text.
  EXPECT_EQ(h.GetOptionText("y"), std::nullopt);
  EXPECT_EQ(h.GetOptionBool("z"), std::nullopt);
  EXPECT_EQ(h.GetOptionNumber("x"), std::nullopt);
  h.SetOption("x", Json(""));
  EXPECT_EQ(h.GetOptionText("x"), std::nullopt);
  for (const char* key : {"x", "y", "z"}) h.SetOption(key, std::nullopt);
  EXPECT_FALSE(h.Options.contains(Host::TerminalKey));  // the last member took the object with it
}

TEST(SshTermMap, MatchesBothWaysIgnoringCase) {
  EXPECT_EQ(SshTermMap::Match("FLASH", SshTermMap::ListOf(3), true), "Visual");
  EXPECT_EQ(SshTermMap::Match("visual", SshTermMap::ListOf(3), false), "flash");
  EXPECT_EQ(SshTermMap::Match("nope", SshTermMap::ListOf(3), false), std::nullopt);
  EXPECT_EQ(SshTermMap::Match(std::nullopt, SshTermMap::ListOf(3), true), std::nullopt);
  const auto& five = SshTermMap::ListOf(5);
  EXPECT_EQ(SshTermMap::Match(five[0].first, five, true), five[0].first);
  EXPECT_EQ(SshTermMap::Match(five[0].first, five, false), five[0].first);
  std::vector<size_t> sizes;
  for (const auto& list : SshTermMap::Lists()) sizes.push_back(list.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 5, 3, 3, 2, 6, 5}));
  EXPECT_STREQ(SshTermMap::ListOf(6)[4].first, SshTermMap::ListOf(6)[4].second);
}

}  // namespace
}  // namespace Pylonar::Hosts
