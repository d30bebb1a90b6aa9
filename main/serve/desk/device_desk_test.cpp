#include "main/serve/desk/device_desk.h"

#include <png.h>
#include <turbojpeg.h>

#include <future>

#include <gtest/gtest.h>

#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/listener/device_session.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Pylonar::Tests {
namespace {

using namespace ::Pylonar::Companion;
using Json = nlohmann::json;

// Records every call of the neighbours as one line.
struct Calls {
  std::vector<std::string> lines;
  void operator()(std::string s) { lines.push_back(std::move(s)); }
};

struct RecordingInput : LocalInput {
  Calls& c;
  explicit RecordingInput(Calls& calls) : c(calls) {}
  void Chord(int vk, bool ctrl, bool alt, bool shift, bool win) override {
    c("Chord " + std::to_string(vk) + (ctrl ? " ctrl" : "") + (alt ? " alt" : "") + (shift ? " shift" : "") + (win ? " win" : ""));
  }
  void SendKey(int vk, bool down) override { c("SendKey " + std::to_string(vk) + (down ? " down" : " up")); }
  void Type(const std::string& t) override { c("Type " + Json(t).dump()); }
  void Open(const std::string& t) override { c("Open " + Json(t).dump()); }
  void Mouse(const std::string& a, const std::string& b, int x, int y, int e) override {
    c("Mouse " + a + " " + b + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(e));
  }
  void MouseRaw(int dx, int dy) override { c("MouseRaw " + std::to_string(dx) + "," + std::to_string(dy)); }
  void Button(const std::string& b, bool down) override { c("Button " + b + (down ? " down" : " up")); }
  void Wheel(int n, bool h) override { c("Wheel " + std::to_string(n) + (h ? " horizontal" : "")); }
  void LockWorkStation() override { c("Lock"); }
  std::string ForegroundName() override { return ""; }
};

struct NoPen : PenInput {
  bool Send(int, int, int, double, int, int, bool, bool) override { return false; }
  void Release() override {}
};

struct RecordingView : DeskView {
  Calls& c;
  Kind kind;
  RecordingView(Calls& calls, Kind k) : c(calls), kind(k) {}
  Kind ViewKind() override { return kind; }
  bool Connected() override { return true; }
  std::string Title() override { return "Office"; }
  std::string DisplayName() override { return "office.lan"; }
  void SendCombo(int vk, bool, bool, bool shift, bool win) override {
    c("View.SendCombo " + std::to_string(vk) + (shift ? " shift" : "") + (win ? " win" : ""));
  }
  void SendKey(int vk, bool down) override { c("View.SendKey " + std::to_string(vk) + (down ? " down" : " up")); }
  void TypeText(const std::string& t) override { c("View.TypeText " + Json(t).dump()); }
  void RunProgram(const std::string& t) override { c("View.RunProgram " + Json(t).dump()); }
  void NextDesktop() override { c("View.NextDesktop"); }
  void PreviousDesktop() override { c("View.PreviousDesktop"); }
  void SendTabCombo() override { c("View.SendTabCombo"); }
  void SendCtrlAltDel() override { c("View.SendCtrlAltDel"); }
  void Pointer(uint32_t flags, int x, int y) override {
    char b[64];
    std::snprintf(b, sizeof b, "View.Pointer 0x%04x %d,%d", flags, x, y);
    c(b);
  }
  void SendText(const std::string& t) override { c("View.SendText " + Json(t).dump()); }
};


class DeskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    n->input = std::make_shared<RecordingInput>(calls);
    n->pen = std::make_shared<NoPen>();
    n->post = [](std::function<void()> fn) { fn(); };
    n->runCommand = [this](const std::string& n) { calls("RunCommand " + n); };
    n->findView = [this](const std::string& id) -> std::shared_ptr<DeskView> {
      if (id == "rdp-1") return std::make_shared<RecordingView>(calls, DeskView::Kind::Rdp);
      if (id == "ssh-1") return std::make_shared<RecordingView>(calls, DeskView::Kind::Ssh);
      return nullptr;
    };
    desk = std::make_shared<DeviceDesk>(n, [this](const std::string& kind, Json body) {
      body["type"] = kind;
      sent.push_back(body);
    }, [this] { return budget; }, "Phone");
  }
  void TearDown() override {
    desk->Close();
  }
  void Do(const Json& m) {
    ASSERT_TRUE(desk->Handle(m, [this] { ++acks; })) << m.dump();
  }
  Calls calls;
  std::vector<Json> sent;
  int acks = 0;
  DeviceDesk::Budget budget{1'500'000, 72, 33};
  std::shared_ptr<DeviceDesk::Neighbours> n = std::make_shared<DeviceDesk::Neighbours>();
  std::shared_ptr<DeviceDesk> desk;
};

TEST_F(DeskFixture, MessagesGiveTheRecordedInjectorCalls) {
  struct Case {
    const char* view;  // the view opened first: id|mode
    Json message;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases{
      {"desktop|plain", {{"type", "key-combo"}, {"vk", 65}, {"ctrl", true}}, {"Chord 65 ctrl"}},
      {"desktop|plain", {{"type", "key"}, {"vk", 0x127}, {"down", true}}, {"SendKey 295 down"}},
      {"desktop|plain", {{"type", "text-line"}, {"text", "hello"}}, {"Type \"hello\\n\""}},
      {"desktop|plain", {{"type", "type"}, {"value", "x"}}, {"Type \"x\""}},
      {"desktop|plain", {{"type", "run"}, {"text", "  https://example.org/a b  "}}, {"Open \"https://example.org/a b\""}},
      {"desktop|plain", {{"type", "run"}, {"text", "   "}}, {}},
      {"desktop|plain", {{"type", "action"}, {"name", "next-desktop"}}, {"Chord 295 ctrl win"}},
      {"desktop|plain", {{"type", "action"}, {"name", "snip"}}, {"Chord 83 shift win"}},
      {"desktop|plain", {{"type", "action"}, {"name", "secure-attention"}}, {}},
      {"desktop|plain", {{"type", "action"}, {"name", "new-tab"}}, {"RunCommand new-tab"}},
      {"rdp-1|session", {{"type", "text-line"}, {"text", "dir"}}, {"View.TypeText \"dir\\n\""}},
      {"rdp-1|session", {{"type", "action"}, {"name", "secure-attention"}}, {"View.SendCtrlAltDel"}},
      {"rdp-1|session", {{"type", "action"}, {"name", "lock"}}, {}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 65}, {"ctrl", true}}, {"View.SendText \"\\u0001\""}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 65}, {"ctrl", true}, {"alt", true}}, {"View.SendText \"\\u001b\\u0001\""}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 118}}, {"View.SendText \"\\u001b[18~\""}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 91}}, {}},
      {"ssh-1|session", {{"type", "key"}, {"vk", 65}, {"down", true}}, {}},
      {"ssh-1|session", {{"type", "text-line"}, {"text", "ls"}}, {"View.SendText \"ls\\r\""}},
      {"ssh-1|session", {{"type", "action"}, {"name", "next-desktop"}}, {}},
      {"rdp-1|mirror", {{"type", "rdp-wheel"}, {"n", -3}}, {"View.Pointer 0x0388 0,0", "View.Pointer 0x0388 0,0", "View.Pointer 0x0388 0,0"}},
      {"rdp-1|mirror", {{"type", "rdp-click"}, {"x", 5}, {"y", 6}, {"button", "right"}},
       {"View.Pointer 0x0800 5,6", "View.Pointer 0xa000 5,6", "View.Pointer 0x2000 5,6"}},
      {"desktop|monitors", {{"type", "desk-click"}, {"button", "middle"}}, {"Button middle down", "Button middle up"}},
      {"desktop|monitors", {{"type", "desk-wheel"}, {"n", -40}}, {"Wheel -10"}},
      {"desktop|monitors", {{"type", "desk-move"}, {"dx", 900}, {"dy", -2.5}}, {"MouseRaw 500,-2"}},
      {"desktop|plain", {{"type", "desk-move"}, {"dx", 9}}, {}},  // not a desktop mode
      {"nothing|session", {{"type", "text"}, {"text", "x"}}, {}},
  };
  for (const auto& c : cases) {
    const std::string view = c.view;
    Do({{"type", "open-view"}, {"id", view.substr(0, view.find('|'))}, {"mode", view.substr(view.find('|') + 1)}});
    calls.lines.clear();
    acks = 0;
    Do(c.message);
    EXPECT_EQ(calls.lines, c.calls) << c.message.dump() << " in " << view;
    EXPECT_EQ(acks, 1) << c.message.dump();
  }
}

TEST_F(DeskFixture, MovesKeepTheirFractionsAndHeldButtonsAreReleasedWhenTheModeEnds) {
  Do({{"type", "open-view"}, {"id", "desktop"}, {"mode", "input"}});
  ASSERT_EQ(desk->DesktopMode(), "input");
  calls.lines.clear();
  Do({{"type", "desk-move"}, {"dx", 0.4}, {"dy", 0}});
  Do({{"type", "desk-move"}, {"dx", 0.4}, {"dy", 0}});
  Do({{"type", "desk-move"}, {"dx", 0.4}, {"dy", 0}});
  EXPECT_EQ(calls.lines, std::vector<std::string>{"MouseRaw 1,0"});
  Do({{"type", "desk-button"}, {"button", "right"}, {"down", true}});
  calls.lines.clear();
  Do({{"type", "close-view"}});
  EXPECT_EQ(calls.lines, std::vector<std::string>{"Button right up"});
  // The RDP frames view echoes a pointer only for moves to a new place.
  Do({{"type", "open-view"}, {"id", "rdp-1"}, {"mode", "mirror"}});
  sent.clear();
  for (int x : {3, 3, 4}) Do({{"type", "rdp-move"}, {"x", x}, {"y", 1}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], Json({{"type", "rdp-pointer"}, {"x", 4}, {"y", 1}}));
  // A session that is not open gets "not found".
  Do({{"type", "open-view"}, {"id", "gone"}, {"mode", "session"}});
  EXPECT_EQ(sent.back()["reason"], "not-found");
}

struct FakeStream : ScreenStream {
  std::atomic<uint64_t> bytes{0};
  std::vector<std::string> calls;
  uint16_t Port() override { return 47001; }
  std::string Token() override { return "t0k3n"; }
  int Width() override { return 1920; }
  int Height() override { return 1080; }
  bool Hardware() override { return false; }
  uint64_t BytesSent() override { return bytes; }
  void SetBitrate(int kbps) override { calls.push_back("SetBitrate " + std::to_string(kbps)); }
  void KeyFrame() override { calls.push_back("KeyFrame"); }
  void Stop() override { calls.push_back("Stop"); }
};

TEST_F(DeskFixture, TheScreenStreamStartsWithItsDefaultsAndReportsItsRate) {
  Tests::ScopedFakeClock clock;
  auto stream = std::make_shared<FakeStream>();
  std::string started;
  std::function<void()> ended;
  bool fail = true;
  n->startStream = [&](const MonitorRect& r, int w, int h, int fps, int kbps, std::function<void()> end,
                                       std::string& error) -> std::shared_ptr<ScreenStream> {
    if (fail) {
      error = "no encoder";
      return nullptr;
    }
    started = std::to_string(r.width) + "x" + std::to_string(r.height) + " " + std::to_string(w) + "x" + std::to_string(h) +
              " " + std::to_string(fps) + " " + std::to_string(kbps);
    ended = std::move(end);
    return stream;
  };
  n->screen = nullptr;
  Do({{"type", "start-stream"}});
  EXPECT_EQ(sent.back(), Json({{"type", "stream-info"}, {"error", "no encoder"}}));
  fail = false;
  Do({{"type", "start-stream"}});
  EXPECT_EQ(started, "0x0 0x0 60 20000");
  EXPECT_EQ(sent.back(), Json::parse(R"({"type":"stream-info","port":47001,"token":"t0k3n","width":1920,"height":1080,"hardware":false})"));
  stream->bytes = 500'000;
  clock->Advance(2000);
  EXPECT_EQ(sent.back(), Json({{"type", "stream-rate"}, {"kbps", 2000}}));
  stream->bytes = 750'000;
  clock->Advance(2000);
  EXPECT_EQ(sent.back(), Json({{"type", "stream-rate"}, {"kbps", 1000}}));
  Do({{"type", "stream-bitrate"}, {"kbps", 9000}});
  Do({{"type", "key-frame"}});
  EXPECT_EQ(stream->calls, (std::vector<std::string>{"SetBitrate 9000", "KeyFrame"}));
  // Ended by itself: the device is told once and the reports stop.
  ended();
  EXPECT_EQ(sent.back(), Json({{"type", "stream-ended"}}));
  const size_t count = sent.size();
  clock->Advance(10'000);
  EXPECT_EQ(sent.size(), count);
  ended();
  EXPECT_EQ(sent.size(), count);
  // A new start stops the running stream.
  Do({{"type", "start-stream"}, {"fps", 30}, {"kbps", 8000}});
  EXPECT_EQ(started, "0x0 0x0 30 8000");
  Do({{"type", "start-stream"}});
  EXPECT_EQ(stream->calls.back(), "Stop");
}

// The extended-monitor mode: the desktop view opens only where an extra display can be made; a
// request makes one of the device's size (scale and rate within their bounds) off the session's
// thread and streams it; the same request again reuses it, another size replaces it; a creation
// overtaken by a newer request or the end of the mode is thrown away; a failure tells the device.
TEST_F(DeskFixture, TheExtendedMonitorIsMadeForTheDeviceStreamedAndRemovedWithTheMode) {
  std::vector<std::function<void()>> tasks;
  n->task = [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
  auto runTasks = [&] {
    for (auto all = std::exchange(tasks, {}); auto& t : all) t();
  };
  std::vector<std::string> made, disposed, streams;
  std::string failure;
  n->openExtended = [&](int w, int h, int scale, const std::string& owner, std::string& error) -> std::shared_ptr<ExtendedScreen> {
    made.push_back(std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(scale) + " " + owner);
    if (!failure.empty()) {
      error = failure;
      return nullptr;
    }
    auto screen = std::make_shared<ExtendedScreen>();
    screen->width = w;
    screen->height = h;
    screen->target = {1920, 0, w * 100 / scale, h * 100 / scale};
    screen->dispose = [&disposed, w] { disposed.push_back(std::to_string(w)); };
    return screen;
  };
  n->startStream = [&](const MonitorRect& r, int w, int h, int fps, int kbps, std::function<void()>,
                       std::string&) -> std::shared_ptr<ScreenStream> {
    streams.push_back(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                      std::to_string(r.height) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                      std::to_string(fps) + " " + std::to_string(kbps));
    return std::make_shared<FakeStream>();
  };
  desk = std::make_shared<DeviceDesk>(n, [this](const std::string& kind, Json body) {
    body["type"] = kind;
    sent.push_back(body);
  }, [this] { return budget; }, "Phone", "phone-1");
  const Json open{{"type", "open-view"}, {"id", "desktop"}, {"mode", DeviceDesk::ExtendedMode}};
  const Json closed{{"type", "view-closed"}, {"reason", "no-virtual-display"}};
  auto lastReply = [&] {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->value("type", "") == "extended-monitor") return *it;
    return Json();
  };

  // No extra display can be made here: the mode is refused, and its requests do nothing.
  bool available = false;
  n->extendedAvailable = [&] { return available; };
  Do(open);
  EXPECT_EQ(sent.back(), closed);
  Do({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}});
  runTasks();
  EXPECT_TRUE(made.empty());

  available = true;
  Do(open);
  ASSERT_EQ(sent.back().value("type", ""), "view-opened");
  // Scale and rate just outside their bounds are pulled in; inside they stay.
  struct Case {
    int scale, kbps;
    const char* made;
    int streamKbps;
  };
  const Case cases[] = {{99, 1999, "1600x900@100 phone-1", 2000},
                        {201, 60'001, "1600x900@200 phone-1", 60'000},
                        {150, 8000, "1600x900@150 phone-1", 8000}};
  for (const auto& c : cases) {
    made.clear();
    streams.clear();
    Do({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}, {"scale", c.scale}, {"kbps", c.kbps}});
    EXPECT_TRUE(made.empty()) << "made off the session's thread";
    runTasks();
    EXPECT_EQ(made, std::vector<std::string>{c.made});
    EXPECT_EQ(lastReply(), Json({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}}));
    EXPECT_EQ(sent.back().value("type", ""), "stream-info");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "1920,0 " + std::to_string(1600 * 100 / std::clamp(c.scale, 100, 200)) + "x" +
                              std::to_string(900 * 100 / std::clamp(c.scale, 100, 200)) + " 0x0 60 " +
                              std::to_string(c.streamKbps));
  }
  EXPECT_EQ(disposed, (std::vector<std::string>{"1600", "1600"})) << "each new scale replaced the display";
  runTasks();

  // The same request again: the same display, streamed anew.
  made.clear();
  streams.clear();
  sent.clear();
  Do({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}, {"scale", 150}});
  runTasks();
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(lastReply(), Json({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}}));
  EXPECT_EQ(streams.size(), 1u);
  EXPECT_TRUE(desk->ExtendedOpen());

  // Overtaken: a creation still under way when the mode's display is switched off is removed.
  disposed.clear();
  Do({{"type", "extended-monitor"}, {"width", 1280}, {"height", 720}});
  Do({{"type", "extended-monitor-off"}});
  const size_t count = sent.size();
  runTasks();
  EXPECT_EQ(disposed, (std::vector<std::string>{"1600", "1280"}));
  EXPECT_EQ(sent.size(), count) << "nothing is told of a display nobody waits for";
  EXPECT_FALSE(desk->ExtendedOpen());

  // A failure goes to the device as its text.
  failure = "busy";
  Do({{"type", "extended-monitor"}, {"width", 1280}, {"height", 720}});
  runTasks();
  EXPECT_EQ(sent.back(), Json({{"type", "extended-monitor"}, {"error", "busy"}}));

  // Leaving the mode removes the display.
  failure.clear();
  disposed.clear();
  Do({{"type", "extended-monitor"}, {"width", 1024}, {"height", 768}});
  runTasks();
  ASSERT_TRUE(desk->ExtendedOpen());
  Do({{"type", "close-view"}});
  runTasks();
  EXPECT_EQ(disposed, std::vector<std::string>{"1024"});
  EXPECT_FALSE(desk->ExtendedOpen());
}

TEST(DeviceDeskRules, TerminalKeysMirrorSizesAndPauses) {
  EXPECT_EQ(DeviceDesk::TerminalKey(9, false, false, true), "\x1b[Z");
  EXPECT_EQ(DeviceDesk::TerminalKey(32, true, false, false), std::string(1, '\0'));
  EXPECT_EQ(DeviceDesk::TerminalKey(66, false, false, true), "B");
  EXPECT_EQ(DeviceDesk::TerminalKey(66, false, false, false), "b");
  EXPECT_EQ(DeviceDesk::TerminalKey(123, false, true, false), "\x1b\x1b[24~");
  EXPECT_EQ(DeviceDesk::TerminalKey(91, false, false, false), std::nullopt);
  const MonitorRect uhd{0, 0, 3840, 2160, true};
  EXPECT_EQ(DeviceDesk::MirrorSize(uhd, 1280), std::make_pair(1280, 720));
  EXPECT_EQ(DeviceDesk::MirrorSize(uhd, 320), std::make_pair(320, 180));
  EXPECT_EQ(DeviceDesk::MirrorSize({0, 0, 800, 600, false}, 1280), std::make_pair(800, 600));
  const auto lan = CompanionHost::Link::BudgetFor(CompanionHost::Link::LanLabel, false).byteBudget;
  const auto relay = CompanionHost::Link::BudgetFor(CompanionHost::Link::RelayLabel, false).byteBudget;
  EXPECT_EQ(DeviceDesk::MirrorPause(150'000, lan), 250);
  EXPECT_EQ(DeviceDesk::MirrorPause(150'000, relay), 1000);
  EXPECT_EQ(DeviceDesk::MirrorPause(400'000, relay), 2000);
}

// Two RandR monitors side by side on a private Xvfb, the right one primary.
class DeskOnXvfb : public DeskFixture {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb.Start("3840x2160x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    DeskFixture::SetUp();
    d = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(d, nullptr);
    XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
    ASSERT_TRUE(res && res->noutput > 0);
    const RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    for (int i = 0; i < 2; ++i) {
      XRRMonitorInfo* m = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
      m->name = XInternAtom(d, i == 0 ? "RIGHT" : "LEFT", False);
      m->primary = i == 0;
      m->x = i == 0 ? 1920 : 0;
      m->width = 1920;
      m->height = i == 0 ? 1080 : 2160;
      m->mwidth = 500;
      m->mheight = 300;
      if (i == 0) m->outputs[0] = output;
      XRRSetMonitor(d, DefaultRootWindow(d), m);
      XRRFreeMonitors(m);
    }
    XSync(d, False);
    n->screen = std::make_shared<DeskScreen>(xvfb.Name());
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
    if (desk) DeskFixture::TearDown();
  }
  // Paints the root window a solid colour.
  void Paint(unsigned long pixel) {
    XSetWindowBackground(d, DefaultRootWindow(d), pixel);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
  }
  std::vector<Json> Sent(const std::string& kind) {
    std::vector<Json> out;
    for (auto& m : sent)
      if (m["type"] == kind) out.push_back(m);
    return out;
  }
  XvfbDisplay xvfb;
  Display* d = nullptr;
};

TEST_F(DeskOnXvfb, RandrGivesTheMonitorListAndAnIndexOutOfRangeSelectsAll) {
  Do({{"type", "open-view"}, {"id", "desktop"}, {"mode", "monitors"}});
  auto lists = Sent("monitors");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["list"], Json::parse(R"([{"index":0,"x":0,"y":0,"width":1920,"height":2160,"primary":false},
                                              {"index":1,"x":1920,"y":0,"width":1920,"height":1080,"primary":true}])"));
  EXPECT_EQ(lists[0]["selected"], 1);  // the primary one
  EXPECT_EQ(Sent("monitor-size").back(), Json({{"type", "monitor-size"}, {"width", 1920}, {"height", 1080}}));
  Do({{"type", "select-monitor"}, {"index", 7}});
  EXPECT_EQ(Sent("monitors").back()["selected"], -1);
  EXPECT_EQ(Sent("monitor-size").back(), Json({{"type", "monitor-size"}, {"width", 3840}, {"height", 2160}}));
  // A pointer at the right edge of the primary monitor lands on its last column.
  Do({{"type", "select-monitor"}, {"index", 1}});
  calls.lines.clear();
  Do({{"type", "desk-pointer"}, {"x", 1.0}, {"y", 0.0}, {"phase", 1}});
  EXPECT_EQ(calls.lines, std::vector<std::string>{"Mouse down left 3839,0 0"});
}

TEST_F(DeskOnXvfb, MirrorPicturesHaveTheGivenSizesAndPauses) {
  Tests::ScopedFakeClock clock;
  Paint(0x336699);
  Do({{"type", "open-view"}, {"id", "desktop"}, {"mode", "monitors"}});
  Do({{"type", "select-monitor"}, {"index", -1}});  // the whole 3840 x 2160 screen
  Do({{"type", "mirror"}, {"on", true}});
  clock->Advance(0);
  ASSERT_EQ(Sent("mirror-size").size(), 1u);
  EXPECT_EQ(Sent("mirror-size")[0], Json({{"type", "mirror-size"}, {"width", 1280}, {"height", 720}}));
  auto frames = Sent("mirror-frame");
  ASSERT_EQ(frames.size(), 1u);
  const auto jpeg = *Base::Sealing::Base64Decode(frames[0]["picture"].get<std::string>());
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &space), 0);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1280, 720));
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  EXPECT_NEAR(rgb[(360 * 1280 + 640) * 3 + 0], 0x33, 4);
  EXPECT_NEAR(rgb[(360 * 1280 + 640) * 3 + 2], 0x99, 4);
  // A small picture on the LAN budget: the shortest pause; an unchanged screen sends nothing.
  clock->Advance(249);
  EXPECT_EQ(Sent("mirror-frame").size(), 1u);
  clock->Advance(1);
  EXPECT_EQ(Sent("mirror-frame").size(), 1u);
  Paint(0x993311);
  clock->Advance(250);
  EXPECT_EQ(Sent("mirror-frame").size(), 2u);
  // On a tiny budget the pause grows to its ceiling.
  budget = {1, 50, 33};
  Paint(0x119933);
  clock->Advance(250);
  ASSERT_EQ(Sent("mirror-frame").size(), 3u);
  Paint(0x000000);
  clock->Advance(1999);
  EXPECT_EQ(Sent("mirror-frame").size(), 3u);
  clock->Advance(1);
  EXPECT_EQ(Sent("mirror-frame").size(), 4u);
  // A size below the floor gives 320 x 180 pictures; off stops the pictures.
  Do({{"type", "mirror"}, {"on", true}, {"size", 100}});
  clock->Advance(0);
  EXPECT_EQ(Sent("mirror-size").back(), Json({{"type", "mirror-size"}, {"width", 320}, {"height", 180}}));
  Do({{"type", "mirror"}, {"on", false}});
  const size_t count = Sent("mirror-frame").size();
  Paint(0xffffff);
  clock->Advance(5000);
  EXPECT_EQ(Sent("mirror-frame").size(), count);
  EXPECT_FALSE(desk->MirrorRunning());
}

// The PNG decoded back with libpng, as straight RGBA rows.
std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& file, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return {};
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  return out;
}

TEST(LinkStreamPng, RoundTripsColourAndAlphaAndRefusesBadSizes) {
  int w = 0, h = 0;
  EXPECT_EQ(DecodePng(LinkStream::ToPng({10, 20, 30, 128}, 1, 1), w, h), (std::vector<uint8_t>{30, 20, 10, 128}));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1, 1));
  std::vector<uint8_t> shape(32 * 32 * 4);
  for (size_t i = 0; i < shape.size(); ++i) shape[i] = static_cast<uint8_t>(i * 7 + i / 128);
  auto rgba = DecodePng(LinkStream::ToPng(shape, 32, 32), w, h);
  ASSERT_EQ(rgba.size(), shape.size());
  for (size_t p = 0; p < 32 * 32; ++p) {
    ASSERT_EQ(rgba[p * 4 + 0], shape[p * 4 + 2]) << p;
    ASSERT_EQ(rgba[p * 4 + 1], shape[p * 4 + 1]) << p;
    ASSERT_EQ(rgba[p * 4 + 2], shape[p * 4 + 0]) << p;
    ASSERT_EQ(rgba[p * 4 + 3], shape[p * 4 + 3]) << p;
  }
  auto longer = shape;
  longer.resize(shape.size() + 9, 0xEE);
  EXPECT_EQ(DecodePng(LinkStream::ToPng(longer, 32, 32), w, h), rgba);
  EXPECT_THROW(LinkStream::ToPng(std::vector<uint8_t>(shape.begin(), shape.end() - 1), 32, 32), std::out_of_range);
  EXPECT_THROW(LinkStream::ToPng(shape, 0, 32), std::invalid_argument);
  EXPECT_THROW(LinkStream::ToPng(shape, 32, -1), std::invalid_argument);
}

TEST(LinkStreamSleep, AfterAGoodbyeTheSystemSleepsOnceAndARefusalChangesNothing) {
  Tests::ScopedFakeClock clock;
  std::promise<void> asked;
  std::atomic<int> calls{0};
  LinkStream::SleepAfterGoodbye([&] {
    if (++calls == 1) asked.set_value();
    return false;
  });
  auto f = asked.get_future();
  EXPECT_TRUE(WaitUntil([&] {
    clock->Advance(100);
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }, 10'000));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace Pylonar::Tests
