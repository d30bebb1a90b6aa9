// The helper's session against the helped PC's serving session, both over the link's WebRTC
// peers on this machine: the chat both ways and a file from the helper that the helped PC's
// person accepts and that lands in its download folder; and the helped PC's desk (a recording
// encoder and injector) with the helper's input, the control it needs and the shared window.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/remote/support/helper_peer.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/remote/support/support_helper.h"
#include "main/serve/input/point_overlay.h"
#include "main/serve/input/recorded_input_double.h"
#include "main/serve/support/support_chat.h"
#include "main/serve/support/support_guard.h"
#include "main/webremote/support/support_serving.h"
#include "main/webremote/support/support_serving_test_support.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/web_remote.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/screen_watch.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(HelperAndHelpedPc, ChatAndAFileCrossTheServingSession) {
  auto seen = std::make_shared<Tests::ServingRecord>();
  SupportSessionUi ui = Tests::RecordingUi(seen);
  auto web = std::make_shared<Web::WebRemote>(Web::WebRemote::Neighbours{});
  SupportServing::Neighbours room;
  UseRtcPeers(room);
  // The guard's hooks work: the room's control is given.
  auto guard = std::make_shared<SupportGuard>();
  guard->ReportNeighbours(true, "");
  room.guard = guard;
  ServeSupportSessions(room, web, ui);

  auto helperPeer = RtcHelperPeers()({});
  auto hostPeer = room.newPeer(std::nullopt);
  helperPeer->SetRemote(hostPeer->Answer(helperPeer->Offer()));
  auto channel = helperPeer->AwaitPipe(Pylonar::Tests::Scaled(15000));
  auto pipe = hostPeer->AwaitPipe(Pylonar::Tests::Scaled(15000));
  ASSERT_TRUE(channel && pipe);

  SupportServing::Request request;
  request.peer = hostPeer;
  request.pipe = pipe;
  request.helperName = "Helper";
  request.fileAsk = [seen](const std::string& name, int64_t, std::function<bool()>) {
    seen->Add("asked " + name);
    std::promise<std::string> yes;
    yes.set_value(Companion::SupportFiles::AcceptWord);
    return yes.get_future();
  };
  auto stop = room.serve(request);
  Tests::EventCount heard;  // raised at each of the helper's changes, chats and notices
  auto helper = SupportHelper::Create({});
  std::vector<std::string> chats, notices;
  std::mutex mu;
  helper->Changed.connect([&] { heard.Add(); });
  helper->Messages().ChatReceived.connect([&](const std::string& t) {
    {
      std::lock_guard lock(mu);
      chats.push_back(t);
    }
    heard.Add();
  });
  helper->Notice.connect([&](const std::string& t) {
    {
      std::lock_guard lock(mu);
      notices.push_back(t);
    }
    heard.Add();
  });
  // A room in full control (the room's join gives it).
  SupportHelperTestAccess::FullControl(*helper);
  SupportHelperTestAccess::Begin(*helper, helperPeer, channel, false);
  // The helped PC takes the hello's chat level before it says hello back, which the helper
  // tells of as a change.
  ASSERT_TRUE(heard.WaitUntil([&] { return seen->CanChat(); })) << "the helper's hello reached the helped PC";
  ASSERT_TRUE(heard.WaitUntil([&] { return helper->State().HostVersion() == ChannelVersion; })) << "and this PC's came back";

  ASSERT_TRUE(helper->Send(SupportChat::Message("hi from the helper")));
  ASSERT_TRUE(seen->shown.WaitUntil([&] { return seen->Has("chat hi from the helper"); }));
  ASSERT_TRUE(seen->start->sendChat(SupportChat::Message("hi from this PC")));
  ASSERT_TRUE(heard.WaitUntil([&] {
    std::lock_guard lock(mu);
    return !chats.empty();
  }));
  EXPECT_EQ(chats[0], "hi from this PC");

  const fs::path file = Tests::MakeTempDir("helper") / "note.txt";
  std::ofstream(file) << "hello";
  helper->SendFiles({file.string()});
  ASSERT_TRUE(seen->shown.WaitUntil([&] { return !seen->Saved().empty(); }, 15000)) << [&] {
    std::string all;
    std::lock_guard lock(mu);
    for (const auto& n : notices) all += n + " | ";
    std::lock_guard held(seen->mu);
    for (const auto& l : seen->lines) all += l + " ; ";
    return all;
  }();
  EXPECT_TRUE(seen->Has("asked note.txt"));
  const std::string saved = seen->Saved();
  std::ifstream in(saved);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "hello");
  // The helper hears that the file arrived, under the name it was saved as.
  const std::string told = Base::Lang::TrFormat("{0}을(를) 전달했습니다.", fs::path(saved).filename().string());
  EXPECT_TRUE(heard.WaitUntil([&] {
    std::lock_guard lock(mu);
    return std::find(notices.begin(), notices.end(), told) != notices.end();
  }));

  // The bar and the chat window go as the session ends, not once its clean-up is done (the
  // test's UI thread is the caller's).
  stop("normal");
  EXPECT_TRUE(seen->Has("ended")) << "the windows heard of the end only after the session's clean-up";
  EXPECT_TRUE(web->WaitCleanup(Pylonar::Tests::Scaled(5000)));
  helper->Dispose();
  seen->Forget();
}

// The media library as the desk drives it: one session at a time, pointer shapes on demand,
// and the window it was asked to capture. `asked` is raised after each key frame, window
// capture and window check asked of it.
class DeskEncoder final : public Web::ScreenEncoder {
 public:
  Tests::EventCount asked;
  using N = ScreenStreamNative;
  Handle Start(int32_t, Web::Video::Size, int32_t, int32_t, int32_t, uint32_t, N::FrameFn, void* u, std::string*) override {
    std::lock_guard lock(mu);
    user = u;
    return reinterpret_cast<Handle>(++starts);
  }
  void Stop(Handle) override {}
  void SetBitrate(Handle, int32_t) override {}
  void SetFps(Handle, int32_t) override {}
  void KeyFrame(Handle) override {
    ++keyFrames;
    asked.Add();
  }
  void Resize(Handle, Web::Video::Size) override {}
  Web::Video::Size Encoded(Handle) override { return {1000, 500}; }
  N::Rect Captured(Handle) override { return {0, 0, 1001, 501}; }
  void OnPointer(Handle, N::PointerFn f) override {
    std::lock_guard lock(mu);
    pointer = f;
  }
  bool Hardware(Handle) override { return false; }
  std::string CaptureName(Handle) override { return "test"; }
  bool CanHevc() override { return true; }
  int MonitorCount() override { return 1; }
  N::Rect MonitorRect(int index) override { return index == 0 ? N::Rect{0, 0, 1001, 501} : N::Rect{}; }
  int32_t CaptureWindow(Handle, uint64_t w) override {
    {
      std::lock_guard lock(mu);
      windows.push_back(w);
    }
    asked.Add();
    return 1;
  }
  int32_t WindowState(Handle) override {
    {
      std::lock_guard lock(mu);
      if (windows.empty() || windows.back() == 0) return 0;
      ++windowChecks;
    }
    asked.Add();
    return 1;
  }
  N::Rect View(Handle) override { return {200, 100, 101, 51}; }
  void Shape() {
    std::vector<uint32_t> pixels(16 * 16, 0xFF00FF00);
    N::PointerFn f;
    void* u;
    {
      std::lock_guard lock(mu);
      f = pointer;
      u = user;
    }
    if (f) f(u, 10, 20, 1, pixels.data(), 16, 16, 3, 4);
  }
  std::vector<uint64_t> Windows() {
    std::lock_guard lock(mu);
    return windows;
  }
  std::mutex mu;
  int starts = 0;
  void* user = nullptr;
  N::PointerFn pointer = nullptr;
  std::vector<uint64_t> windows;
  int windowChecks = 0;
  std::atomic<int> keyFrames{0};
};

// A helped PC serving one helper's channel with a desk, and the helper's session on it.
struct HelpedDesk {
  std::shared_ptr<Tests::ServingRecord> seen = std::make_shared<Tests::ServingRecord>();
  std::shared_ptr<DeskEncoder> encoder = std::make_shared<DeskEncoder>();
  std::shared_ptr<RecordedInput> input = std::make_shared<RecordedInput>();
  std::shared_ptr<Web::WebRemote> web;
  // The take-over guard of this PC, whose holds pause the helper's input; its hooks work.
  std::shared_ptr<SupportGuard> guard = std::make_shared<SupportGuard>();
  Tests::EventCount changed;  // raised at each of the helper's changes and pointer shapes
  std::shared_ptr<SupportHelper> helper = SupportHelper::Create({});
  // The overlay of the helper's marks (unset: none).
  std::function<std::unique_ptr<PointOverlay>()> overlay;
  SupportServing::Stop stop;
  std::atomic<int> asked{0};

  ::testing::AssertionResult Start(bool viewOnly, const std::string& scope, bool yesToControl) {
    Web::WebRemote::Neighbours n;
    Web::DeskNeighbours desk{encoder, input, [] { return std::string("Bo's PC"); }, nullptr, nullptr};
    desk.overlay = overlay;
    Web::AddBrowserDesk(n, std::move(desk));
    web = std::make_shared<Web::WebRemote>(std::move(n));
    SupportServing::Neighbours room;
    UseRtcPeers(room);
    guard->ReportNeighbours(true, "");
    room.guard = guard;
    ServeSupportSessions(room, web, Tests::RecordingUi(seen));
    auto helperPeer = RtcHelperPeers()({});
    auto hostPeer = room.newPeer(std::nullopt);
    helperPeer->SetRemote(hostPeer->Answer(helperPeer->Offer()));
    auto channel = helperPeer->AwaitPipe(Pylonar::Tests::Scaled(15000));
    auto pipe = hostPeer->AwaitPipe(Pylonar::Tests::Scaled(15000));
    if (!channel || !pipe) return ::testing::AssertionFailure() << "no channel";
    SupportServing::Request request;
    request.peer = hostPeer;
    request.pipe = pipe;
    request.helperName = "Helper";
    request.viewOnly = viewOnly;
    request.scope = scope;
    request.controlAsk = [this, yesToControl](std::function<bool()>) {
      ++asked;
      std::promise<bool> answer;
      answer.set_value(yesToControl);
      return answer.get_future();
    };
    stop = room.serve(request);
    helper->Changed.connect([this] { changed.Add(); });
    if (!viewOnly) SupportHelperTestAccess::FullControl(*helper);
    SupportHelperTestAccess::Begin(*helper, helperPeer, channel, false);
    // The desk's hello follows this PC's: the helper has the picture's size and its version.
    if (!changed.WaitUntil([&] { return helper->State().HostWidth() == 1000 && helper->State().HostVersion() == ChannelVersion; }, 15000))
      return ::testing::AssertionFailure() << "no hello of the desk";
    return ::testing::AssertionSuccess();
  }
  void Raw(const Json& m) { helper->Send(m); }
  // A key frame request of the helper: once the encoder was asked, everything sent before it
  // has been executed (one input thread runs them in order).
  void Barrier() {
    const int before = encoder->keyFrames.load();
    helper->Send(Json{{"type", "keyframe"}});
    ASSERT_TRUE(encoder->asked.WaitUntil([&] { return encoder->keyFrames.load() > before; }, 10000));
  }
  ~HelpedDesk() {
    if (stop) stop("normal");
    if (web) web->WaitCleanup(Pylonar::Tests::Scaled(5000));
    helper->Dispose();
    seen->Forget();
  }
};

TEST(HelpedPcDesk, HelperInputActsOnlyWhileThisPcsPersonGivesControl) {
  HelpedDesk pc;
  ASSERT_TRUE(pc.Start(true, "screen", true));
  EXPECT_TRUE(pc.helper->State().ViewOnly) << "a watch-only room says so in its hello";
  // Whatever a watching helper sends, nothing is injected.
  const Json input[] = {{{"type", "pointer"}, {"kind", "down"}, {"button", "left"}, {"x", 0.5}, {"y", 0.5}},
                        {{"type", "key"}, {"code", 65}, {"down", true}},
                        {{"type", "typetext"}, {"text", "abc"}},
                        {{"type", "wheel"}, {"delta", 3}, {"height", false}}};
  for (const auto& m : input) pc.Raw(m);
  pc.Barrier();
  EXPECT_TRUE(pc.input->Take().empty());

  // The helper asks; this PC's person says yes: its input acts.
  ASSERT_TRUE(pc.helper->Input().AskControl());
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return !pc.helper->State().ViewOnly; }, 10000));
  EXPECT_EQ(pc.asked.load(), 1);
  // The bar hears of every change, whichever way it came, with control as it is.
  auto controlLines = [&] {
    std::lock_guard lock(pc.seen->mu);
    std::vector<std::string> out;
    for (const auto& l : pc.seen->lines)
      if (l.starts_with("control ")) out.push_back(l);
    return out;
  };
  ASSERT_TRUE(pc.seen->shown.WaitUntil([&] { return !controlLines().empty(); }, 10000));
  EXPECT_EQ(controlLines(), std::vector<std::string>{"control on"});
  ASSERT_TRUE(pc.helper->Input().SendPoint("down", "left", 0.5, 1.0));
  ASSERT_TRUE(pc.helper->Input().SendPoint("up", "left", 0.5, 1.0));
  ASSERT_TRUE(pc.helper->Input().SendKey(65, true));
  ASSERT_TRUE(pc.helper->Input().SendText("hi"));
  ASSERT_TRUE(pc.helper->Input().SendWheel(45, true));
  pc.Barrier();
  EXPECT_EQ(pc.input->Take(), (std::vector<std::string>{"mouse down left 500,500", "mouse up left 500,500", "key 65 down",
                                                         "type hi", "wheel 20 h"}));

  // A question of this PC holds the guard: the helper pauses, what it holds is let go, and
  // what it sends meanwhile does nothing.
  auto release = pc.guard->Hold("test question");
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return pc.helper->State().InputPaused.load(); }, 10000));
  for (const auto& m : input) pc.Raw(m);
  pc.Barrier();
  EXPECT_EQ(pc.input->Take(), (std::vector<std::string>{"key 65 up"})) << "the held key is let go once";
  release();
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return !pc.helper->State().InputPaused.load(); }, 10000));

  // The person takes control back: at once nothing acts, and the helper is told.
  ASSERT_TRUE(pc.seen->start && pc.seen->start->allowControl);
  EXPECT_FALSE(pc.seen->start->control);
  ASSERT_TRUE(pc.helper->Input().SendKey(66, true));
  pc.Barrier();
  EXPECT_EQ(pc.input->Take(), (std::vector<std::string>{"key 66 down"}));
  pc.seen->start->allowControl(false);
  for (const auto& m : input) pc.Raw(m);
  pc.Barrier();
  EXPECT_EQ(pc.input->Take(), (std::vector<std::string>{"key 66 up"})) << "only the let-go of the held key";
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return pc.helper->State().ViewOnly.load(); }, 10000));
  // The guard's watch is lost: given again by the switch, or by the person's yes to the
  // helper's question, control stays off.
  pc.guard->ReportNeighbours(false, "watch lost");
  pc.seen->start->allowControl(true);
  pc.Raw(input[0]);
  pc.Barrier();
  EXPECT_TRUE(pc.input->Take().empty());
  ASSERT_TRUE(pc.helper->Input().AskControl());
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return pc.asked.load() == 2 && !pc.helper->State().ControlAsked.load(); }, 10000));
  EXPECT_TRUE(pc.helper->State().ViewOnly.load()) << "the person's yes gave no control";
  pc.Raw(input[0]);
  pc.Barrier();
  EXPECT_TRUE(pc.input->Take().empty());
  ASSERT_TRUE(pc.seen->shown.WaitUntil([&] { return controlLines().size() == 3; }, 10000));
  EXPECT_EQ(controlLines(), (std::vector<std::string>{"control on", "control off", "control off"}))
      << "the refused switch shows control off; the refused yes shows nothing new";
}

TEST(HelpedPcDesk, TheSharedWindowIsCapturedAndThePointerShapeGoesInTheHelpersWords) {
  HelpedDesk pc;
  ASSERT_TRUE(pc.Start(false, "win:77", false));
  EXPECT_FALSE(pc.helper->State().ViewOnly);
  ASSERT_TRUE(pc.encoder->asked.WaitUntil([&] {
    std::lock_guard lock(pc.encoder->mu);
    return !pc.encoder->windows.empty() && pc.encoder->windows.back() == 77 && pc.encoder->windowChecks >= 2;
  }, 10000)) << "the window the person picked is captured";
  // A click lands in the window's part of the screen.
  ASSERT_TRUE(pc.helper->Input().SendPoint("down", "left", 1.0, 0.0));
  pc.Barrier();
  EXPECT_EQ(pc.input->Take(), std::vector<std::string>{"mouse down left 300,100"});

  std::atomic<int> shapes{0};
  pc.helper->Messages().CursorImage.connect([&](const std::vector<uint8_t>& png, int x, int y) {
    if (png.size() > 24 && x == 3 && y == 4) ++shapes;
    pc.changed.Add();
  });
  pc.encoder->Shape();
  EXPECT_TRUE(pc.changed.WaitUntil([&] { return shapes.load() == 1; }, 10000));
  // A helper in control asking again is told yes without a question.
  EXPECT_FALSE(pc.helper->Input().AskControl()) << "the helper has control: nothing to ask";
}

// The helper's marks on the helped PC's own screen, seen in a grab of that display: a kept dot
// and a box where the helper put them on the picture, nothing of what the desk must refuse, gone
// when the helper clears them, and gone with nothing new drawn while the person switches
// drawing off.
TEST(HelpedPcDesk, TheHelpersMarksShowOnThisScreenUntilClearedOrSwitchedOff) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("1024x600x24", &why, {"-br"})) GTEST_SKIP() << why;
  HelpedDesk pc;
  pc.overlay = [name = xvfb.Name()] {
    return std::make_unique<PointOverlay>([name] { return MakeXOverlayWindow(name); });
  };
  ASSERT_TRUE(pc.Start(false, "screen", false));
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return pc.helper->State().DrawPermitted.load(); }, 10000)) << "this PC lets the helper draw";

  // The picture is the captured 1001 x 501 at the screen's corner: fraction f is f * 1000 (500).
  const Tests::ScreenWatch screen(xvfb.Name());
  auto at = [&](int x, int y) -> uint32_t {
    const auto px = screen.Grab();
    const size_t i = (static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)) * 4;
    if (px.size() < i + 4) return 0xDEAD;
    return (px[i] | px[i + 1] << 8 | px[i + 2] << 16) & 0xFFFFFFu;
  };
  auto shows = [&](int x, int y, uint32_t colour) { return Tests::WaitUntil([&] { return at(x, y) == colour; }, 10000); };
  auto reddish = [&](int x, int y) {
    return Tests::WaitUntil([&] {
      const uint32_t p = at(x, y);
      return (p >> 16) > 180 && ((p >> 8) & 0xFF) < 120 && (p & 0xFF) < 120;
    }, 10000);
  };
  constexpr uint32_t Blue = 0x4096FF, Black = 0;

  // Refused: a place just off the picture, a shape without an id, a shape the overlay has no
  // drawing for. Then a dot at the picture's very edge, which is taken.
  pc.Raw({{"type", "ink"}, {"x", 1.0001}, {"y", 0.5}, {"text", 10}, {"style", 0}, {"styled", 1}});
  pc.Raw({{"type", "inkshape"}, {"text", 0}, {"kind", "box"}, {"sx", 0.6}, {"sy", 0.6}, {"x", 0.8}, {"y", 0.8},
          {"style", 0}, {"styled", 1}});
  pc.Raw({{"type", "inkshape"}, {"text", 11}, {"kind", "line"}, {"sx", 0.6}, {"sy", 0.1}, {"x", 0.8}, {"y", 0.1},
          {"style", 0}, {"styled", 1}});
  pc.Raw({{"type", "ink"}, {"x", 1}, {"y", 0.2}, {"text", 12}, {"style", 2}, {"styled", 1}});
  // (The overlay never covers the picture's last column: the dot at 1000 shows from 999.)
  ASSERT_TRUE(shows(999, 100, Blue));
  EXPECT_EQ(at(999, 250), Black);
  EXPECT_EQ(at(700, 300), Black);
  EXPECT_EQ(at(700, 50), Black);

  // The helper's own drawing: a kept dot and a kept box (its top edge from 100,50 to 300,50).
  ASSERT_TRUE(pc.helper->Drawing().SendInk(0.5, 0.5, 13, 2, true, true));
  ASSERT_TRUE(pc.helper->Drawing().SendInkShape(14, "box", 0.1, 0.1, 0.3, 0.3, 0, true, true));
  ASSERT_TRUE(shows(500, 250, Blue));
  ASSERT_TRUE(reddish(200, 50));
  EXPECT_EQ(at(200, 100), Black) << "a box, not a filled one";
  ASSERT_TRUE(pc.helper->Drawing().ClearInk());
  ASSERT_TRUE(shows(500, 250, Black));
  ASSERT_TRUE(shows(200, 50, Black));
  ASSERT_TRUE(shows(999, 100, Black));

  // The person switches drawing off: what is drawn goes, the helper is told, and what it sends
  // meanwhile is never drawn, not even once drawing is on again.
  ASSERT_TRUE(pc.helper->Drawing().SendInk(0.5, 0.5, 15, 2, true, true));
  ASSERT_TRUE(shows(500, 250, Blue));
  ASSERT_TRUE(pc.seen->start && pc.seen->start->allowMarks);
  EXPECT_TRUE(pc.seen->start->marks);
  pc.seen->start->allowMarks(false);
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return !pc.helper->State().DrawPermitted.load(); }, 10000));
  ASSERT_TRUE(shows(500, 250, Black));
  pc.Raw({{"type", "ink"}, {"x", 0.2}, {"y", 0.8}, {"text", 16}, {"style", 2}, {"styled", 1}});
  pc.Barrier();
  pc.seen->start->allowMarks(true);
  ASSERT_TRUE(pc.changed.WaitUntil([&] { return pc.helper->State().DrawPermitted.load(); }, 10000));
  ASSERT_TRUE(pc.helper->Drawing().SendInk(0.8, 0.8, 17, 2, true, true));
  ASSERT_TRUE(shows(800, 400, Blue));
  EXPECT_EQ(at(200, 400), Black);
}

}  // namespace
}  // namespace Pylonar::Companion
