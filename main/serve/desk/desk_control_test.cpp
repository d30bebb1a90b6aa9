// The remote control of this program, against a recording main window and recording views.
#include "main/serve/desk/desk_control_fixture.h"

namespace Pylonar::Tests {
namespace {

// The desktop comes first; each session says its kind and state, and only an RDP session of a
// Windows (or other) host may be controlled.
TEST_F(ControlFixture, TheSessionsListStartsWithTheDesktopThenTheMainWindowsSessions) {
  DeviceDesks desks(n);
  const Json alone = desks.SessionList();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0]["id"], DeviceDesk::DesktopId);
  EXPECT_EQ(alone[0]["kind"], "desktop");
  EXPECT_EQ(alone[0]["display"], DeviceDesk::MachineName());
  EXPECT_EQ(alone[0]["state"], "connected");
  EXPECT_EQ(alone[0]["controllable"], true);
  window->rows = {{"t1", true, "Office", "Office PC", 1, true},
                  {"t2", false, "Build box", "build@box", 0, false},
                  {"t3", true, "Mac", "mac", 2, false},
                  {"t4", false, "Screen", "vnc", std::nullopt, true}};
  const Json list = desks.SessionList();
  ASSERT_EQ(list.size(), 5u);
  struct Want {
    const char *id, *kind, *name, *display, *state;
    bool controllable;
  } want[] = {{"t1", "rdp", "Office", "Office PC", "connected", true},
              {"t2", "session", "Build box", "build@box", "connecting", false},
              {"t3", "rdp", "Mac", "mac", "other", false},
              {"t4", "session", "Screen", "vnc", "other", false}};
  for (size_t i = 0; i < std::size(want); ++i) {
    const Json& e = list[i + 1];
    EXPECT_EQ(e["id"], want[i].id);
    EXPECT_EQ(e["kind"], want[i].kind) << e.dump();
    EXPECT_EQ(e["name"], want[i].name);
    EXPECT_EQ(e["display"], want[i].display);
    EXPECT_EQ(e["state"], want[i].state) << e.dump();
    EXPECT_EQ(e["controllable"], want[i].controllable) << e.dump();
  }
  n->window = nullptr;
  EXPECT_EQ(DeviceDesks(n).SessionList().size(), 1u) << "without the main window only the desktop is listed";
}

TEST_F(ControlFixture, MessagesGiveTheRecordedWindowAndViewCalls) {
  const std::string sound = Base::Sealing::Base64Encode("RIFF....WAVEfmt ");
  struct Case {
    Json message;
    Lines calls;
    bool acked;
  } cases[] = {
      {{{"type", "session-key"}, {"id", "s1"}, {"key", "win"}}, {"SessionKey s1 win", "Activate"}, false},
      {{{"type", "session-key"}, {"id", "s2"}, {"key", "win"}}, {"SessionKey s2 win"}, false},
      {{{"type", "connect-host"}, {"id", "h2"}}, {"Connect h2", "Activate"}, false},
      {{{"type", "connect-host"}, {"id", "H2"}}, {}, false},
      // Ten ids with an unknown one: the known ones of the first nine open together.
      {{{"type", "connect-hosts"}, {"ids", {"h3", "nope", "h1", "x", "x", "x", "x", "x", "x", "h2"}}},
       {"ConnectMany h3,h1", "Activate"}, false},
      {{{"type", "connect-hosts"}, {"ids", {"nope", "h2", 7}}}, {"Connect h2", "Activate"}, false},
      {{{"type", "connect-hosts"}, {"ids", {"nope"}}}, {}, false},
      {{{"type", "close-session"}, {"id", "s2"}}, {"CloseSession s2"}, false},
      {{{"type", "focus-session"}, {"id", "s1"}}, {"FocusSession s1", "Activate"}, false},
      {{{"type", "focus-session"}, {"id", "zz"}}, {"FocusSession zz"}, false},
      {{{"type", "reconnect-session"}, {"id", "s1"}}, {"Reconnect s1"}, false},
      {{{"type", "split-sessions"}, {"ids", {"a", "b", "c", "d", "e", "f"}}}, {"ShowSideBySide a,b,c,d", "Activate"}, false},
      {{{"type", "split-sessions"}, {"ids", {"a"}}}, {"ShowSideBySide a"}, false},
      // Only connected SSH sessions get the line.
      {{{"type", "broadcast"}, {"text", "uptime"}}, {"ssh.SendText \"uptime\\r\""}, true},
      {{{"type", "broadcast"}, {"text", ""}}, {}, true},
      // Sounds: 1 to 2 999 999 characters of Base64; every request is acknowledged.
      {{{"type", "play-sound"}, {"data", sound}}, {"PlaySound RIFF...."}, true},
      {{{"type", "play-sound"}, {"data", ""}}, {}, true},
      {{{"type", "play-sound"}, {"data", "%%%not base64"}}, {}, true},
      {{{"type", "play-sound"}, {"data", std::string(3'000'000, 'A')}}, {}, true},
      {{{"type", "obs-command"}, {"name", "record"}}, {"Obs.Command record"}, true},
  };
  n->input = std::make_shared<FakeInput>(calls);
  n->obs = std::make_shared<FakeObs>(calls);
  for (const auto& c : cases) {
    auto [lines, messages, acked] = Run(c.message);
    EXPECT_EQ(lines, c.calls) << c.message.dump().substr(0, 120);
    EXPECT_EQ(acked, c.acked) << c.message.dump().substr(0, 120);
    EXPECT_TRUE(messages.empty()) << c.message.dump().substr(0, 120);
  }

  // Answers: the host list without secrets, programs, the recorder's state.
  auto [l1, hosts, a1] = Run({{"type", "list-hosts"}});
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(hosts[0]["hosts"].size(), 3u);
  EXPECT_EQ(hosts[0]["hosts"][1], Json::parse(R"({"id":"h2","title":"Host h2","protocol":"RDP","group":"Office",
    "favourite":false,"tags":["a"],"lastConnected":0,"address":"h2.lan"})"));
  EXPECT_EQ(hosts[0].dump().find("secret"), std::string::npos);
  auto [l2, programs, a2] = Run({{"type", "list-programs"}});
  EXPECT_EQ(programs.at(0)["programs"], Json::parse(R"([{"name":"Editor","command":"editor","icon":"icon","group":"Tools","kind":"app"}])"));
  auto [l3, state, a3] = Run({{"type", "obs-state"}});
  EXPECT_EQ(state.at(0), Json::parse(R"({"type":"obs-state","scenes":["Main","Game"],"active":["recording"]})"));

  // Without the recorder and the program list the answers are empty and acks still come.
  n->obs = nullptr;
  n->input = nullptr;
  auto [l4, none, a4] = Run({{"type", "obs-command"}, {"name", "record"}});
  EXPECT_TRUE(a4);
  EXPECT_EQ(std::get<1>(Run({{"type", "obs-state"}})).at(0), Json::parse(R"({"type":"obs-state","scenes":[],"active":[]})"));
  EXPECT_EQ(std::get<1>(Run({{"type", "list-programs"}})).at(0)["programs"], Json::array());
  EXPECT_TRUE(std::get<2>(Run({{"type", "play-sound"}, {"data", sound}})));
}

TEST_F(ControlFixture, MacrosPlayOrStopInTheRdpSessionViewOnly) {
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", "session"}});
  EXPECT_EQ(std::get<1>(Run({{"type", "list-macros"}}))[0]["names"], Json({"Login", "Report"}));
  auto [play, m1, acked] = Run({{"type", "macro"}, {"name", "Login"}});
  EXPECT_EQ(play, Lines{"rdp.PlayMacro Login"});
  EXPECT_TRUE(acked);
  // While one plays, any name stops it.
  EXPECT_EQ(std::get<0>(Run({{"type", "macro"}, {"name", "Other"}})), Lines{"rdp.StopMacro"});
  EXPECT_EQ(std::get<0>(Run({{"type", "macro"}, {"name", "Missing"}})), Lines{"rdp.PlayMacro Missing"});
  // In the desktop view there are no macros.
  Run({{"type", "open-view"}, {"id", DeviceDesk::DesktopId}, {"mode", "session"}});
  EXPECT_EQ(std::get<1>(Run({{"type", "list-macros"}}))[0]["names"], Json::array());
  auto [none, m2, acked2] = Run({{"type", "macro"}, {"name", "Login"}});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(acked2);
}

TEST_F(ControlFixture, AHandOverSendsTheDetailsAndTheResultClosesTheSessionOnlyWhenMovedAndDone) {
  // A result without a request does nothing.
  EXPECT_TRUE(std::get<0>(Run({{"type", "handoff-result"}, {"ok", true}})).empty());
  for (const auto& id : {"", DeviceDesk::DesktopId, "unknown"})
    EXPECT_TRUE(std::get<1>(Run({{"type", "handoff-request"}, {"id", id}})).empty()) << id;

  auto [l1, details, a1] = Run({{"type", "handoff-request"}, {"id", "s1"}, {"move", true}});
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0]["type"], "session-details");
  EXPECT_EQ(details[0]["address"], "h1.lan");
  EXPECT_EQ(details[0]["port"], 3389);
  EXPECT_EQ(details[0]["name"], "Host h1");
  EXPECT_EQ(details[0]["os"], "WINDOWS");
  EXPECT_EQ(details[0].dump().find("secret"), std::string::npos);
  // Moved but failed: the failure notice, the PC's session stays.
  auto [failed, m2, a2] = Run({{"type", "handoff-result"}, {"ok", false}});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rfind("Notify ", 0), 0u);
  EXPECT_NE(failed[0].find("4500"), std::string::npos);
  // The answer is taken once.
  EXPECT_TRUE(std::get<0>(Run({{"type", "handoff-result"}, {"ok", true}})).empty());

  Run({{"type", "handoff-request"}, {"id", "s1"}, {"move", true}});
  auto [done, m3, a3] = Run({{"type", "handoff-result"}, {"ok", true}});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_NE(done[0], failed[0]);
  EXPECT_EQ(done[1], "CloseSessionEverywhere s1");
  Run({{"type", "handoff-request"}, {"id", "s1"}});
  EXPECT_EQ(std::get<0>(Run({{"type", "handoff-result"}, {"ok", true}})).size(), 1u);  // not moved: it stays
}

}  // namespace
}  // namespace Pylonar::Tests
