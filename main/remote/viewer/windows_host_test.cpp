// The stream client against the real host side with its windows and clipboard, under Xvfb
// and openbox: the viewer lists the PC's windows and picks one, sees the picked window's
// pop-up and points at it, and text copied on either side reaches the other.
#include <gtest/gtest.h>

#include <future>

#include "main/base/prefs.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/stream/stream_test_viewer.h"
#include "main/serve/windows/session_windows.h"
#include "main/serve/windows/test_desktop.h"
#include "main/remote/viewer/pc_stream_client.h"
#include "main/link/test_util.h"
#include "platform/x11clipboard/x11_clipboard.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Companion {
namespace {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
using Json = nlohmann::json;

class WindowsHostTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    neighbours_ = StreamTests::StartHostSide(x_.Name(), PYLONAR_STREAM_LIBRARY);
    neighbours_.input = input_;
    neighbours_.windows = &StreamSessionWindows::Make;
    neighbours_.clipboard = {&Sys::X11Clipboard::ReadText, &Sys::X11Clipboard::WriteText};
  }

  // Collects what the client raises, for waiting on (`added` is raised after each).
  template <typename V>
  struct Heard {
    std::mutex m;
    std::vector<V> items;
    Pylonar::Tests::EventCount added;
    void Add(V v) {
      {
        std::lock_guard<std::mutex> hold(m);
        items.push_back(std::move(v));
      }
      added.Add();
    }
    std::vector<V> All() {
      std::lock_guard<std::mutex> hold(m);
      return items;
    }
  };

  std::shared_ptr<StreamTests::RecordingInput> input_ = std::make_shared<StreamTests::RecordingInput>();
  StreamNeighbours neighbours_;
};

TEST_F(WindowsHostTest, TheViewerPicksAWindowPointsAtItsPopupAndSharesTheClipboardBothWays) {
  StandIn app;
  const Window notes = Show({.x = 50, .y = 60, .width = 400, .height = 300, .title = "Notes", .pid = app.Pid()});
  ASSERT_TRUE(Sys::X11Clipboard::WriteText("copied before the stream"));

  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [this, server = pair.Server] {
    const auto request = PL::ReceiveJson(*server);
    return request && LinkStream::Handle(neighbours_, server, *request);
  });
  Heard<std::vector<StreamControls::ListedWindow>> lists;
  Heard<Json> popups;
  Heard<std::string> clips;
  Pylonar::Tests::EventCount changed;  // raised at each change the client reports
  {
    PcStreamClient client("Desk PC", [&](int64_t, bool) { return pair.Client; });
    client.Hook.Changed = [&] { changed.Add(); };
    client.Choice.Sound = StreamChoices::NoSound;
    client.Choice.Clipboard = true;
    client.Controls().WindowsListed = [&](const std::vector<StreamControls::ListedWindow>& l) { lists.Add(l); };
    client.Hook.PopupMessage = [&](const Json& m) { popups.Add(m); };
    client.Controls().ClipboardFromHost = [&](const std::string& t) { clips.Add(t); };
    client.Start(640, 480, 640, 480, 30);
    ASSERT_TRUE(changed.WaitUntil([&] { return client.Attempt().State() != 0; }, 20000));
    ASSERT_EQ(client.Attempt().State(), 1) << client.Attempt().EndReason().value_or("");
    EXPECT_TRUE(client.Terms().ClipboardOk());
    EXPECT_TRUE(client.Terms().ExtraButtonsOk()) << "the PC has input, so it takes side buttons";

    client.Controls().ListWindows();
    ASSERT_TRUE(lists.added.WaitUntil([&] { return !lists.All().empty(); }, 10000));
    const auto listed = lists.All().front();
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& w) { return w.Id == notes; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->Title, "Notes");
    client.Controls().PickWindow(it->Id);

    // A menu of the picked window's program.
    const Window menu = Show({.x = 120, .y = 140, .width = 100, .height = 80, .title = "", .pid = app.Pid(), .popup = true});
    auto shown = [&] {
      for (const auto& m : popups.All())
        if (m.value(P::Type, "") == P::PopupShown && m.contains(P::Picture)) return std::optional<Json>(m);
      return std::optional<Json>();
    };
    ASSERT_TRUE(popups.added.WaitUntil([&] { return shown().has_value(); }, 10000)) << "the pop-up reaches the viewer";
    const Json pop = *shown();
    EXPECT_EQ(pop.value(P::PixelWidth, 0), 100);
    EXPECT_GT(pop.value(P::PopupW, 0.0), 0.0);
    // Its middle, as the viewer's pop-up window sends it, lands inside the menu on this PC.
    const double x = pop[P::X].get<double>() + pop[P::PopupW].get<double>() / 2;
    const double y = pop[P::Y].get<double>() + pop[P::PopupH].get<double>() / 2;
    client.Input().SendPopupPointer(pop[P::Id].get<int32_t>(), "down", "left", x, y);
    std::string press;
    ASSERT_TRUE(input_->called.WaitUntil(
        [&] {
          for (const auto& c : input_->Calls())
            if (c.rfind("mouse down left ", 0) == 0) press = c;
          return !press.empty();
        },
        10000));
    int px = 0, py = 0;
    ASSERT_EQ(std::sscanf(press.c_str(), "mouse down left %d,%d", &px, &py), 2) << press;
    EXPECT_TRUE(px >= 120 && px < 220 && py >= 140 && py < 220) << press;

    client_->Close(menu);
    ASSERT_TRUE(popups.added.WaitUntil(
        [&] {
          const auto all = popups.All();
          return std::any_of(all.begin(), all.end(), [](const Json& m) { return m.value(P::Type, "") == P::PopupClosed; });
        },
        10000))
        << "the viewer hears that the pop-up closed";

    // Copied on the PC: reaches the viewer. Copied on the viewer: reaches the PC and is not
    // sent back. What was copied before the stream stays on the PC.
    ASSERT_TRUE(Sys::X11Clipboard::WriteText("copied on the PC"));
    ASSERT_TRUE(clips.added.WaitUntil([&] { return !clips.All().empty(); }, 10000));
    EXPECT_TRUE(client.Controls().SendClipboard("copied on the viewer"));
    ASSERT_TRUE(T::WaitUntil([&] { return Sys::X11Clipboard::ReadText() == std::optional<std::string>("copied on the viewer"); },
                             10000));
    ASSERT_TRUE(Sys::X11Clipboard::WriteText("copied on the PC again"));
    ASSERT_TRUE(clips.added.WaitUntil([&] { return clips.All().size() >= 2; }, 10000));
    EXPECT_EQ(clips.All(), (std::vector<std::string>{"copied on the PC", "copied on the PC again"}));

    client.End();
    ASSERT_TRUE(changed.WaitUntil([&] { return client.Attempt().State() == 2; }, 5000));
  }
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(host.get());
}

}  // namespace
}  // namespace Pylonar::Companion
