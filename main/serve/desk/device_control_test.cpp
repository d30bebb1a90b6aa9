// The remote control of this program, the frames view of an RDP session and the thumbnails,
// against a recording main window and a recording RDP view on the fake clock.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "main/base/sealing.h"
#include "main/serve/desk/device_desk.h"
#include "main/serve/input/quiet_input_double.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Tests {
namespace {

using namespace ::Pylonar::Companion;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// The comma is added once there is text before it, so h3 and h1 give "h3,h1" and an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& ids) {
  std::string s;
  for (const auto& id : ids) s += (s.empty() ? "" : ",") + id;
  return s;
}

// An RDP or SSH view that records what it is asked; an RDP view's picture is one colour.
struct FakeView : DeskView {
  // A reference to the fixture's one list, shared with the window and the other fakes, so a test
  // sees calls to different objects in the order they came.
  Lines& c;
  Kind kind;
  bool connected = true;
  std::string name;
  FakeView(Lines& calls, Kind k, std::string n) : c(calls), kind(k), name(std::move(n)) {}
  Kind ViewKind() override { return kind; }
  bool Connected() override { return connected; }
  std::string Title() override { return name; }
  std::string DisplayName() override { return name; }
  void SendText(const std::string& t) override { c.push_back(name + ".SendText " + Json(t).dump()); }

  // The call is recorded before the connection is checked, so a refused fit still shows in the
  // list. Size and change callback are kept on success alone; the tests later call `dirty`
  // themselves to play the part of a session whose picture changed.
  bool FitToDevice(int w, int h, int percent, bool native, std::function<void(DeskRect)> d) override {
    c.push_back(name + ".Fit " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(percent) +
                (native ? " native" : ""));
    if (!connected) return false;
    fit = {w, h};
    dirty = std::move(d);
    return true;
  }
  void EndDeviceFit() override {
    c.push_back(name + ".EndDeviceFit");
    fit.reset();
  }
  std::tuple<bool, int, int> DeviceSize() override { return {fit.has_value(), fit ? fit->first : 0, fit ? fit->second : 0}; }
  // Gives four bytes a pixel for exactly the area asked, with the fourth byte left zero. The area
  // is recorded too: the frames test checks the growth of `copies` to tell at which tick a frame
  // was taken.
  std::optional<std::vector<uint8_t>> CopyRegion(DeskRect a) override {
    copies.push_back(a);
    std::vector<uint8_t> px(static_cast<size_t>(a.width) * a.height * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 40, px[i + 2] = 10;  // blue, green, red
    return px;
  }
  // Kept by owner, so the frames test can check through the map's size that a running frames view
  // has one handler and that closing the desk removes it.
  void AddPointerShapeHandler(const void* owner, std::function<void(const DeskPointerShape&)> h) override {
    handlers[owner] = std::move(h);
  }
  void RemovePointerShapeHandler(const void* owner) override { handlers.erase(owner); }
  std::optional<DeskPointerShape> CurrentPointerShape() override { return shape; }

  bool HasMacroRunner() override { return kind == Kind::Rdp; }
  std::vector<std::string> MacroNames() override { return {"Login", "Report"}; }
  bool MacroPlaying() override { return playing; }
  void StopMacro() override {
    c.push_back(name + ".StopMacro");
    playing = false;
  }
  // Just the two names of MacroNames start playing. Another name is recorded but leaves `playing`
  // false, so the request after it is a play again and not a stop.
  bool PlayMacro(const std::string& m) override {
    c.push_back(name + ".PlayMacro " + m);
    playing = m == "Login" || m == "Report";
    return playing;
  }

  std::optional<std::pair<int, int>> fit;
  std::function<void(DeskRect)> dirty;
  std::vector<DeskRect> copies;
  std::map<const void*, std::function<void(const DeskPointerShape&)>> handlers;
  std::optional<DeskPointerShape> shape;
  bool playing = false;
};

struct FakeWindow : DeskWindow {
  Lines& c;
  std::vector<Hosts::Host> saved;
  std::vector<std::pair<std::string, std::shared_ptr<DeskView>>> views;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
  std::vector<SessionRow> rows;
  explicit FakeWindow(Lines& calls) : c(calls) {
    // Three hosts that differ in id, name and address. Each carries the password "secret", a word
    // the tests search for in the outgoing messages to prove that it is left out.
    for (const char* id : {"h1", "h2", "h3"}) {
      Hosts::Host h;
      h.Id = id;
      h.Name = std::string("Host ") + id;
      h.Address = std::string(id) + ".lan";
      h.Password = "secret";
      h.Group = "Office";
      h.Tags = {"a"};
      saved.push_back(h);
    }
  }
  // Succeeds for s1 alone, which lets one table hold both outcomes: with s1 the window is also
  // activated, with s2 the key call stands by itself.
  bool SessionKey(const std::string& id, const std::string& key) override {
    c.push_back("SessionKey " + id + " " + key);
    return id == "s1";
  }
  std::vector<Hosts::Host> SavedHosts() override { return saved; }
  void Connect(const Hosts::Host& h) override { c.push_back("Connect " + h.Id); }
  void ConnectMany(const std::vector<Hosts::Host>& hs) override {
    std::vector<std::string> ids;
    for (const auto& h : hs) ids.push_back(h.Id);
    c.push_back("ConnectMany " + Joined(ids));
  }
  void CloseSession(const std::string& id) override { c.push_back("CloseSession " + id); }
  bool FocusSession(const std::string& id) override {
    c.push_back("FocusSession " + id);
    return id == "s1";
  }
  void Reconnect(const std::string& id) override { c.push_back("Reconnect " + id); }
  // Two ids are enough for success, as the window's contract asks, so a request with one id is
  // recorded but brings no Activate after it.
  bool ShowSideBySide(const std::vector<std::string>& ids) override {
    c.push_back("ShowSideBySide " + Joined(ids));
    return ids.size() >= 2;
  }
  std::vector<std::pair<std::string, std::shared_ptr<DeskView>>> SessionViews() override { return views; }
  std::vector<SessionRow> SessionRows() override { return rows; }
  // s1 is the one session with a saved host, and that host is h1. This is why the hand-over test
  // expects h1's address and name, and no details for an unknown id.
  std::optional<Hosts::Host> SessionHost(const std::string& id) override {
    if (id != "s1") return std::nullopt;
    return saved[0];
  }
  void Notify(const std::string& text, const std::string&, int ms) override {
    c.push_back("Notify " + text + " " + std::to_string(ms));
  }
  void CloseSessionEverywhere(const std::string& id) override { c.push_back("CloseSessionEverywhere " + id); }
  void Activate() override { c.push_back("Activate"); }
  // The digest count is noted before s1 is added, so a first turn reads "Thumbnails 0" and a later
  // one with the same map "Thumbnails 1". The pictures are handed out once; turns after that find
  // nothing changed.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Thumbnails(std::map<std::string, std::string>& d) override {
    c.push_back("Thumbnails " + std::to_string(d.size()));
    d["s1"] = "seen";
    return std::exchange(pictures, {});
  }
};

struct FakeInput : QuietInput {
  Lines& c;
  explicit FakeInput(Lines& calls) : c(calls) {}
  std::vector<Program> Programs() override { return {{"Editor", "editor", "icon", "Tools", "app"}}; }
  // Records the first eight decoded bytes, enough to show that the Base64 text arrived as the
  // file's own bytes: "RIFF....".
  bool PlaySound(const std::vector<uint8_t>& file) override {
    c.push_back("PlaySound " + std::string(file.begin(), file.end()).substr(0, 8));
    return true;
  }
};

struct FakeObs : Obs {
  Lines& c;
  explicit FakeObs(Lines& calls) : c(calls) {}
  void Command(const std::string& name) override { c.push_back("Obs.Command " + name); }
  std::pair<std::vector<std::string>, std::vector<std::string>> State() override { return {{"Main", "Game"}, {"recording"}}; }
};

// A desk over recording fakes with three sessions: s1 is a connected RDP view, s2 a connected SSH
// view and s3 an SSH view that is not connected. Tests change the window, the views, the
// neighbours or the budget directly, then send requests through Run and compare what was recorded.
class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<FakeWindow>(calls);
    rdp = std::make_shared<FakeView>(calls, DeskView::Kind::Rdp, "rdp");
    ssh = std::make_shared<FakeView>(calls, DeskView::Kind::Ssh, "ssh");
    auto idle = std::make_shared<FakeView>(calls, DeskView::Kind::Ssh, "idle");
    idle->connected = false;
    window->views = {{"s1", rdp}, {"s2", ssh}, {"s3", idle}};
    n->window = window;
    // UI work runs at once on the calling thread, so its calls are already in the list when Run
    // reads it.
    n->post = [](std::function<void()> fn) { fn(); };
    n->findView = [this](const std::string& id) -> std::shared_ptr<DeskView> {
      for (const auto& [vid, v] : window->views)
        if (vid == id) return v;
      return nullptr;
    };
    desk = NewDesk();
  }
  // The desk's callbacks write into this fixture, so it is closed while the members they use still
  // exist.
  void TearDown() override {
    if (desk) desk->Close();
  }
  // Every desk made here has the id "device-1". A second one therefore stands for the same device
  // coming back, which the frames test needs for a fit that is kept after a close.
  std::shared_ptr<DeviceDesk> NewDesk() {
    return std::make_shared<DeviceDesk>(n, [this](const std::string& kind, Json body) {
      body["type"] = kind;
      sent.push_back(body);
    }, [this] { return budget; }, "Phone", "device-1");
  }
  // The calls and messages of one request, and whether it was acknowledged.
  std::tuple<Lines, std::vector<Json>, bool> Run(const Json& m) {
    calls.clear();
    sent.clear();
    bool acked = false;
    // Handle must accept the message even where the expected effect is nothing, so a request type
    // the desk does not know fails here and is not mistaken for one that was ignored.
    EXPECT_TRUE(desk->Handle(m, [&] { acked = true; })) << m.dump();
    // Copies are returned, so a result stays valid after the next Run clears both lists; the
    // hand-over test compares the notices of two separate runs this way.
    return {calls, sent, acked};
  }
  Lines calls;
  std::vector<Json> sent;
  DeviceDesk::Budget budget{1'500'000, 72, 33};
  std::shared_ptr<FakeWindow> window;
  std::shared_ptr<FakeView> rdp, ssh;
  std::shared_ptr<DeviceDesk::Neighbours> n = std::make_shared<DeviceDesk::Neighbours>();
  std::shared_ptr<DeviceDesk> desk;
};

// The desktop comes first; each session says its kind and state, and only an RDP session of a
// Windows (or other) host may be controlled.
TEST_F(ControlFixture, TheSessionsListStartsWithTheDesktopThenTheMainWindowsSessions) {
  // Built while the window's rows are still empty, so the desktop is the single entry.
  DeviceDesks desks(n);
  const Json alone = desks.SessionList();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0]["id"], DeviceDesk::DesktopId);
  EXPECT_EQ(alone[0]["kind"], "desktop");
  EXPECT_EQ(alone[0]["display"], DeviceDesk::MachineName());
  EXPECT_EQ(alone[0]["state"], "connected");
  EXPECT_EQ(alone[0]["controllable"], true);
  // The rows cover the three state numbers and a view without one. 1 becomes "connected" and 0
  // "connecting", while 2 and no state both become "other". A row that is not RDP is listed as
  // "session", and the controllable flag passes through unchanged.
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
  // Entry 0 is the desktop, so row i of the window is found at i + 1.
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

// Each case sends one request and compares three things: the calls in their order, whether it was
// acknowledged, and that no message went back to the device. Requests that do answer are checked
// after the table.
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
  // Both fakes write to the same list as the window, so sounds and recorder commands are compared
  // in the same way as window calls.
  n->input = std::make_shared<FakeInput>(calls);
  n->obs = std::make_shared<FakeObs>(calls);
  for (const auto& c : cases) {
    auto [lines, messages, acked] = Run(c.message);
    // The text is cut to 120 characters because one case carries three million of them.
    EXPECT_EQ(lines, c.calls) << c.message.dump().substr(0, 120);
    EXPECT_EQ(acked, c.acked) << c.message.dump().substr(0, 120);
    EXPECT_TRUE(messages.empty()) << c.message.dump().substr(0, 120);
  }

  // Answers: the host list without secrets, programs, the recorder's state.
  auto [l1, hosts, a1] = Run({{"type", "list-hosts"}});
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(hosts[0]["hosts"].size(), 3u);
  // The fake host sets neither protocol, favourite nor last connection, so these values are what
  // an untouched host gives. The title comes from its name.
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

// The macro requests follow the view that is open: s1 is opened first, then the desktop, and the
// same two requests are sent in both.
TEST_F(ControlFixture, MacrosPlayOrStopInTheRdpSessionViewOnly) {
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", "session"}});
  EXPECT_EQ(std::get<1>(Run({{"type", "list-macros"}}))[0]["names"], Json({"Login", "Report"}));
  auto [play, m1, acked] = Run({{"type", "macro"}, {"name", "Login"}});
  EXPECT_EQ(play, Lines{"rdp.PlayMacro Login"});
  EXPECT_TRUE(acked);
  // While one plays, any name stops it.
  EXPECT_EQ(std::get<0>(Run({{"type", "macro"}, {"name", "Other"}})), Lines{"rdp.StopMacro"});
  // The stop above cleared `playing`, so this name goes to PlayMacro. The desk passes on a name
  // the view does not know and leaves the refusal to the view.
  EXPECT_EQ(std::get<0>(Run({{"type", "macro"}, {"name", "Missing"}})), Lines{"rdp.PlayMacro Missing"});
  // In the desktop view there are no macros.
  Run({{"type", "open-view"}, {"id", DeviceDesk::DesktopId}, {"mode", "session"}});
  // Opening the desktop replaced the session view. The list is now empty, and a macro request
  // reaches no view but is still acknowledged, so the device is not left waiting.
  EXPECT_EQ(std::get<1>(Run({{"type", "list-macros"}}))[0]["names"], Json::array());
  auto [none, m2, acked2] = Run({{"type", "macro"}, {"name", "Login"}});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(acked2);
}

// A hand-over takes two messages: the request makes the desk send the session's details, and the
// result that follows decides what happens to the PC's session. The desk remembers the request in
// between, including whether it was a move.
TEST_F(ControlFixture, AHandOverSendsTheDetailsAndTheResultClosesTheSessionOnlyWhenMovedAndDone) {
  // A result without a request does nothing.
  EXPECT_TRUE(std::get<0>(Run({{"type", "handoff-result"}, {"ok", true}})).empty());
  // No id, the desktop and an unknown session have no saved host to hand over, so no details are
  // sent.
  for (const auto& id : {"", DeviceDesk::DesktopId, "unknown"})
    EXPECT_TRUE(std::get<1>(Run({{"type", "handoff-request"}, {"id", id}})).empty()) << id;

  auto [l1, details, a1] = Run({{"type", "handoff-request"}, {"id", "s1"}, {"move", true}});
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0]["type"], "session-details");
  EXPECT_EQ(details[0]["address"], "h1.lan");
  // The fake host sets no port, so the standard RDP port is expected here.
  EXPECT_EQ(details[0]["port"], 3389);
  EXPECT_EQ(details[0]["name"], "Host h1");
  EXPECT_EQ(details[0]["os"], "WINDOWS");
  EXPECT_EQ(details[0].dump().find("secret"), std::string::npos);
  // Moved but failed: the failure notice, the PC's session stays.
  auto [failed, m2, a2] = Run({{"type", "handoff-result"}, {"ok", false}});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rfind("Notify ", 0), 0u);
  // The fake writes the duration after the text, so 4500 is how long the failure notice shows, in
  // milliseconds.
  EXPECT_NE(failed[0].find("4500"), std::string::npos);
  // The answer is taken once.
  EXPECT_TRUE(std::get<0>(Run({{"type", "handoff-result"}, {"ok", true}})).empty());

  // The earlier result used up the first request, so a new one is needed before a result counts
  // again.
  Run({{"type", "handoff-request"}, {"id", "s1"}, {"move", true}});
  auto [done, m3, a3] = Run({{"type", "handoff-result"}, {"ok", true}});
  ASSERT_EQ(done.size(), 2u);
  // Success has its own notice text, and the notice comes before the session is closed.
  EXPECT_NE(done[0], failed[0]);
  EXPECT_EQ(done[1], "CloseSessionEverywhere s1");
  Run({{"type", "handoff-request"}, {"id", "s1"}});
  EXPECT_EQ(std::get<0>(Run({{"type", "handoff-result"}, {"ok", true}})).size(), 1u);  // not moved: it stays
}

// These rules are plain calculations and need no fixture. A side is rounded down and kept within
// 200 to 3840: 1023 gives 1020, 150 gives 200 and 5000 gives 3840.
TEST(FramesRules, FitSizesScalesAndTheBudgetsSecond) {
  EXPECT_EQ(DeviceDesk::FitSide(150), 200);
  EXPECT_EQ(DeviceDesk::FitSide(5000), 3840);
  EXPECT_EQ(DeviceDesk::FitSide(1023), 1020);
  EXPECT_EQ(DeviceDesk::FitSide(0), 200);
  EXPECT_EQ(DeviceDesk::FitSide(3843), 3840);
  struct {
    std::optional<int> percent;
    double scale;
    int want;
  } scales[] = {{std::nullopt, 2.0, 150}, {std::nullopt, 3.0, 225}, {std::nullopt, 1.5, 100}, {std::nullopt, 10, 300},
                {130, 2.0, 130},          {99, 2.0, 150},           {501, 3.0, 225}};
  // A percent such as 130 is taken as it is; 99 and 501 are out of range and the scale decides
  // instead. That is 75 for each unit, so 2.0 gives 150 and 3.0 gives 225. A scale of 10 stops at
  // 300, and 1.5 comes to 100.
  for (const auto& s : scales) EXPECT_EQ(DeviceDesk::FitPercent(s.percent, s.scale), s.want) << s.scale;

  // 100,000 bytes a second, quality 80 and a pause of 33 ms. Going over takes 10 off the quality
  // and adds 20 ms; under a third, here 33,333 bytes, gives back 5 and takes off 10 ms. So 78 and
  // 40 become 80 and 33, held at the budget's own values. 200,000 bytes in 2000 ms is exactly the
  // budget and changes nothing.
  const DeviceDesk::Budget b{100'000, 80, 33};
  struct {
    int quality, interval;
    int64_t sent, ms;
    std::pair<int, int> want;
  } seconds[] = {
      {80, 33, 200'000, 1000, {70, 53}},   // over the budget
      {40, 110, 200'000, 1000, {35, 120}}, // not below 35, not above 120
      {35, 120, 20'000, 1000, {40, 110}},  // below a third: back up
      {78, 40, 20'000, 1000, {80, 33}},    // ... not beyond the budget's own
      {60, 60, 50'000, 1000, {60, 60}},    // between: unchanged
      {60, 60, 200'000, 2000, {60, 60}},   // the rate is per second
  };
  for (const auto& s : seconds)
    EXPECT_EQ(DeviceDesk::AdaptFrames(s.quality, s.interval, s.sent, s.ms, b), s.want) << s.sent << " " << s.ms;
}

// The JPEG of a frame message: (width, height, blue, green, red) of its middle pixel.
std::tuple<int, int, int, int, int> Decode(const Json& frame) {
  auto bytes = Base::Sealing::Base64Decode(frame["picture"].get<std::string>());
  // Text that is not Base64 gives zeros, so the caller's size check fails instead of the test
  // reading an empty optional.
  if (!bytes) return {};
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  // The header is read first because the pixel buffer must be sized from the picture's width and
  // height.
  tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), &w, &h, &sub, &space);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), px.data(), w, 0, h, TJPF_BGR, 0);
  tjDestroy(tj);
  // Rows are packed without padding at three bytes a pixel. For 640x480 the middle is pixel 240 *
  // 640 + 320 = 153,920, which starts at byte 461,760.
  const size_t mid = (static_cast<size_t>(h / 2) * w + w / 2) * 3;
  return {w, h, px[mid], px[mid + 1], px[mid + 2]};
}

// One long run on the fake clock: the fit and first frame, the changed areas, the pace under a
// small and a large budget, then the life of the fit through closes and returns. The parts build
// on each other, so their order matters.
TEST_F(ControlFixture, FramesTilesDecodeFollowTheBudgetAndTheFitOutlivesAClose) {
  ScopedFakeClock clock;
  Run({{"type", "frames-setup"}, {"width", 640}, {"height", 480}});
  EXPECT_TRUE(calls.empty());  // no frames view open

  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  // Set before the setup request, so that the setup answer is followed by the current pointer: 4x4
  // pixels of four bytes, with its hot spot at 1, 2.
  rdp->shape = DeskPointerShape{std::vector<uint8_t>(4 * 4 * 4, 0xff), 4, 4, 1, 2};
  // 642x481 is rounded down to 640x480, and a scale of 2.0 without a percent gives 150. The device
  // is told the rounded size, since the frames will have that size.
  auto [fit, setup, a] = Run({{"type", "frames-setup"}, {"width", 642}, {"height", 481}, {"scale", 2.0}});
  EXPECT_EQ(fit, Lines{"rdp.Fit 640x480 150"});
  ASSERT_EQ(setup.size(), 2u);
  EXPECT_EQ(setup[0], Json({{"type", "frames-setup"}, {"width", 640}, {"height", 480}}));
  EXPECT_EQ(setup[1]["type"], "pointer-shape");
  EXPECT_EQ(setup[1]["hotY"], 2);
  EXPECT_TRUE(setup[1].contains("picture"));
  ASSERT_EQ(rdp->handlers.size(), 1u);

  // The first tile is the whole picture; later ones the union of the changed areas, within the fit.
  sent.clear();
  // 33 ms is the pause of the fixture's budget, so exactly one turn runs.
  clock->Advance(33);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "frame");
  const auto [w0, h0, blue, green, red] = Decode(sent[0]);
  EXPECT_EQ(std::make_pair(w0, h0), std::make_pair(640, 480));
  EXPECT_NEAR(blue, 200, 4);
  EXPECT_NEAR(green, 40, 4);
  EXPECT_NEAR(red, 10, 4);
  clock->Advance(33);
  EXPECT_EQ(sent.size(), 1u);  // nothing changed, nothing sent
  // The two areas span 10 to 700 across and 10 to 500 down. Cut to the 640x480 fit, this leaves a
  // tile at 10 that is 630 wide and 470 high.
  rdp->dirty({10, 10, 20, 20});
  rdp->dirty({600, 400, 100, 100});
  clock->Advance(33);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["x"], 10);
  EXPECT_EQ(sent[1]["width"], 630);
  EXPECT_EQ(sent[1]["height"], 470);
  EXPECT_EQ(std::get<0>(Decode(sent[1])), 630);
  // Over the budget the pause grows by 20 ms a second up to 120 ms; back within it, it returns.
  budget.byteBudget = 10;
  // Marks a change on every millisecond so that a turn has something to send, notes the ticks at
  // which a region was copied, and returns the distances between them. These distances are the
  // pause the desk really keeps.
  auto gaps = [&](int ms) {
    std::vector<int64_t> ticks, out;
    for (int i = 0; i < ms; ++i) {
      const size_t n = rdp->copies.size();
      rdp->dirty({0, 0, 8, 8});
      clock->Advance(1);
      if (rdp->copies.size() > n) ticks.push_back(clock->TickMs());
    }
    for (size_t i = 1; i < ticks.size(); ++i) out.push_back(ticks[i] - ticks[i - 1]);
    return out;
  };
  // With ten bytes a second allowed, every frame is over. The pause climbs 33, 53, 73, 93, 113 and
  // then stops at 120, so eight seconds are enough to reach the cap and stay there.
  auto slow = gaps(8000);
  ASSERT_GT(slow.size(), 10u);
  EXPECT_NE(std::find(slow.begin(), slow.end(), 53), slow.end());
  EXPECT_EQ(*std::max_element(slow.begin(), slow.end()), 120);
  EXPECT_EQ(slow.back(), 120);
  // The desk asks for the budget through a callback, so this change reaches the frames view that
  // is already running.
  budget.byteBudget = 100'000'000;
  auto fast = gaps(3000);
  // Three seconds within the budget bring the pause from 120 over 110 and 100 to 90.
  EXPECT_EQ(fast.back(), 90);  // 10 ms less each second
  // A pointer shape change is sent as it comes; a hidden pointer has no picture.
  rdp->handlers.begin()->second(DeskPointerShape{});
  EXPECT_EQ(sent.back(), Json({{"type", "pointer-shape"}, {"visible", false}, {"hotX", 0}, {"hotY", 0}}));

  // The device goes away: the fit stays for 15 s, and the same device coming back keeps it.
  calls.clear();
  // Closing the desk drops the pointer handler at once but leaves the fit, with its restore
  // waiting on the clock.
  desk->Close();
  EXPECT_TRUE(rdp->handlers.empty());
  EXPECT_EQ(DeviceDesk::PendingRestores(), 1u);
  clock->Advance(10'000);
  desk = NewDesk();
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  Run({{"type", "frames-setup"}, {"width", 640}, {"height", 480}});
  // The returning device's setup took the waiting restore away. The 20 s that follow go well past
  // the old 15 s limit, so the fit would be gone if that restore were still armed.
  EXPECT_EQ(DeviceDesk::PendingRestores(), 0u);
  clock->Advance(20'000);
  EXPECT_TRUE(rdp->fit.has_value());
  // Gone again: after 15 s the session returns to its own size.
  desk->Close();
  // Stops one millisecond short of 15 s to pin the limit exactly: the fit is still there, and the
  // next millisecond ends it.
  clock->Advance(14'999);
  EXPECT_TRUE(rdp->fit.has_value());
  clock->Advance(1);
  EXPECT_FALSE(rdp->fit.has_value());
  EXPECT_EQ(DeviceDesk::PendingRestores(), 0u);

  // Close view ends the fit at once; a session that is not connected closes the view.
  desk = NewDesk();
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  Run({{"type", "frames-setup"}, {"width", 800}, {"height", 600}, {"percent", 200}});
  EXPECT_EQ(calls, Lines{"rdp.Fit 800x600 200"});
  // An explicit close of the view does not wait the 15 s: the fit ends within the request.
  EXPECT_EQ(std::get<0>(Run({{"type", "close-view"}})), Lines{"rdp.EndDeviceFit"});
  EXPECT_FALSE(desk->FramesRunning());
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  // The fake now refuses the fit after recording it. The request names neither percent nor scale
  // and gets 150, and the refusal closes the view with a reason the device can show.
  rdp->connected = false;
  auto [lost, closed, a2] = Run({{"type", "frames-setup"}, {"width", 800}, {"height", 600}, {"fit", "native"}});
  EXPECT_EQ(lost, Lines{"rdp.Fit 800x600 150 native"});
  EXPECT_EQ(closed, std::vector<Json>{Json({{"type", "view-closed"}, {"reason", "not-found"}})});
  EXPECT_FALSE(desk->FramesRunning());
}

TEST_F(ControlFixture, ThumbnailsComeEveryFourSecondsWhenChangedAndEndAfterTenMinutes) {
  ScopedFakeClock clock;
  // The second picture has exactly the limit's size, and the limit itself is already too big, so
  // s1's is the one sent.
  window->pictures = {{"s1", std::vector<uint8_t>(100, 1)}, {"s2", std::vector<uint8_t>(DeskWindow::ThumbnailLimit, 1)}};
  Run({{"type", "thumbs"}, {"on", true}});
  // The first turn is scheduled with no delay, but it still runs from the clock and not inside the
  // request.
  clock->Advance(0);
  EXPECT_EQ(calls, Lines{"Thumbnails 0"});
  ASSERT_EQ(sent.size(), 1u);  // the second picture is too big
  EXPECT_EQ(sent[0]["id"], "s1");
  EXPECT_EQ(sent[0]["picture"], Base::Sealing::Base64Encode(std::string(100, '\1')));
  clock->Advance(3999);
  EXPECT_EQ(calls.size(), 1u);
  // The 3999 ms before and this one make up the 4000 ms period.
  clock->Advance(1);
  EXPECT_EQ(calls, (Lines{"Thumbnails 0", "Thumbnails 1"}));  // the digests are kept between turns
  calls.clear();
  for (int i = 0; i < 160; ++i) clock->Advance(4000);
  // Turns run at 0, 4, 8 and so on up to 596 s, which is 150. Two were made before the list was
  // cleared, leaving 148; the turn at 600 s ends the chain without asking the window.
  EXPECT_EQ(calls.size(), 148u);  // 600 s in all
  EXPECT_FALSE(desk->ThumbsRunning());
  // Asking again after the end starts a new ten minutes with a turn at once.
  Run({{"type", "thumbs"}, {"on", true}});
  clock->Advance(0);
  EXPECT_EQ(calls.size(), 1u);
  Run({{"type", "thumbs"}, {"on", false}});
  clock->Advance(8000);
  // Run cleared the list when the thumbnails were switched off, so it would show a turn made in
  // the two periods since.
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace Pylonar::Tests
