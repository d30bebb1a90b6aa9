// A viewer session with its windows, end to end: the stream hook serves a loopback viewer on
// a device link, with the real stream library capturing a private Xvfb under openbox. The
// viewer lists the windows, picks one, sees the window capture bound and the picked window's
// popup, and hears when the window goes.
#include "main/serve/windows/session_windows.h"

#include <future>

#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/stream/stream_test_viewer.h"
#include "main/serve/windows/test_desktop.h"
#include "main/link/test_util.h"
#include "testsupport/pulse_daemon.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Companion {

namespace {

using Json = nlohmann::json;
namespace PL = Link::PylonarLink;

class SessionWindowsTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    neighbours_ = StreamTests::StartHostSide(x_.Name(), PYLONAR_STREAM_LIBRARY);
    neighbours_.windows = &StreamSessionWindows::Make;
  }

  // The viewer's JSON messages, read on a thread of their own until the link ends.
  void StartReading(const PL::ChannelPtr& client) {
    reader_ = std::thread([this, client] {
      try {
        for (;;) {
          auto [payload, kind] = PL::Receive(*client);
          if (kind != 1) continue;
          std::lock_guard<std::mutex> hold(m_);
          messages_.push_back(Json::parse(payload.begin(), payload.end()));
        }
      } catch (...) {
      }
    });
  }
  // The first message since `from` that `match` accepts, waiting up to 10 s.
  std::optional<Json> WaitFor(const std::function<bool(const Json&)>& match) {
    std::optional<Json> found;
    Eventually(
        [&] {
          std::lock_guard<std::mutex> hold(m_);
          for (; seen_ < messages_.size(); ++seen_)
            if (match(messages_[seen_])) {
              found = messages_[seen_++];
              return true;
            }
          return false;
        },
        10000);
    return found;
  }
  static std::function<bool(const Json&)> OfType(const std::string& type) {
    return [type](const Json& m) { return m.value("type", "") == type; };
  }

  StreamNeighbours neighbours_;
  std::mutex m_;
  std::vector<Json> messages_;
  size_t seen_ = 0;
  std::thread reader_;
};

// Moves the pointer of the display.
void Warp(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace

// The pointer goes to the viewer as fractions of the capture, and a report equal to the last
// one is not sent again.
TEST_F(SessionWindowsTest, ThePointerIsSentOnlyWhenItChanges) {
  Warp(x_.Name(), 10, 10);
  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&] {
    return LinkStream::Handle(neighbours_, pair.Server, Json{{StreamProtocol::Fps, 30}, {StreamProtocol::SoundOn, false}});
  });
  StartReading(pair.Client);
  ASSERT_TRUE(WaitFor(OfType(StreamProtocol::Ready)));
  auto cursorAt = [](double x, double y) {
    return [x, y](const Json& m) {
      return m.value("type", "") == StreamProtocol::Cursor && m.value(StreamProtocol::X, -1.0) == x &&
             m.value(StreamProtocol::Y, -1.0) == y;
    };
  };
  ASSERT_TRUE(WaitFor(cursorAt(10 / 1024.0, 10 / 768.0)));
  Warp(x_.Name(), 512, 384);
  ASSERT_TRUE(WaitFor(cursorAt(0.5, 0.5))) << "960 of 1920 is a half; so is 512 of 1024";
  Warp(x_.Name(), 512, 384);
  Warp(x_.Name(), 256, 384);
  ASSERT_TRUE(WaitFor(cursorAt(0.25, 0.5)));
  // Every position report between the first and the last names a new place.
  std::vector<std::pair<double, double>> places;
  {
    std::lock_guard<std::mutex> hold(m_);
    for (const auto& m : messages_)
      if (m.value("type", "") == StreamProtocol::Cursor)
        places.emplace_back(m.value(StreamProtocol::X, -1.0), m.value(StreamProtocol::Y, -1.0));
  }
  for (size_t i = 1; i < places.size(); ++i) EXPECT_NE(places[i], places[i - 1]) << "report " << i << " repeats";
  EXPECT_EQ(places.size(), 3u);
  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  reader_.join();
}

// Opus is announced at 48 000 samples a second whatever rate the sound device runs at.
TEST_F(SessionWindowsTest, OpusSoundIsAnnouncedAt48000FromA44100Device) {
  T::PulseDaemon pulse;
  std::string why;
  if (!pulse.Start({"sink_name=speakers rate=44100 channels=2"}, &why)) GTEST_SKIP() << why;
  T::ChildProcess player = pulse.Play(T::SineWav(pulse.Dir() / "sine.wav", 44100, 440, 30), "speakers");
  ASSERT_TRUE(player.Started());
  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&] {
    return LinkStream::Handle(neighbours_, pair.Server, Json{{StreamProtocol::Fps, 30}, {StreamProtocol::SoundOn, true},
                                                {StreamProtocol::OpusWish, true}});
  });
  StartReading(pair.Client);
  const auto sound = WaitFor(OfType(StreamProtocol::Sound));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->value(StreamProtocol::Rate, 0), 48000);
  EXPECT_EQ(sound->value(StreamProtocol::Codec, ""), StreamProtocol::OpusName);
  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  reader_.join();
}

// The session's capture on the physical screen, which hears the followed window's sizes.
class SizeCapture final : public SessionCapture {
 public:
  struct Sizes {
    std::mutex m;
    std::vector<std::pair<int32_t, int32_t>> seen;
  };
  explicit SizeCapture(std::shared_ptr<Sizes> sizes) : sizes_(std::move(sizes)) {}
  std::optional<int32_t> OpenDisplay() override { return std::nullopt; }
  void Started() override {}
  bool VirtualDisplay() override { return false; }
  void CheckSecureDesktop() override {}
  bool SecureFrames() override { return false; }
  std::shared_ptr<SecureRoute> Route() override { return nullptr; }
  bool Resize(int32_t, int32_t, int32_t, int32_t) override { return false; }
  void End(bool) override {}
  void FollowerSize(int32_t width, int32_t height) override {
    std::lock_guard hold(sizes_->m);
    sizes_->seen.emplace_back(width, height);
  }

 private:
  std::shared_ptr<Sizes> sizes_;
};

TEST_F(SessionWindowsTest, AViewerPicksAListedWindowSeesItBoundWithItsPopupAndHearsWhenItCloses) {
  auto sizes = std::make_shared<SizeCapture::Sizes>();
  neighbours_.capture = [sizes](const Json&, SessionCaptureAccess) -> std::unique_ptr<SessionCapture> {
    return std::make_unique<SizeCapture>(sizes);
  };
  StandIn app;
  const Window notes = Show({.x = 50, .y = 60, .width = 400, .height = 300, .title = "Notes", .pid = app.Pid()});
  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&] {
    return LinkStream::Handle(neighbours_, pair.Server, Json{{StreamProtocol::Fps, 30}, {StreamProtocol::SoundOn, false}});
  });
  StartReading(pair.Client);
  const auto ready = WaitFor(OfType(StreamProtocol::Ready));
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->value("windows", false));

  PL::SendJson(*pair.Client, Json{{"type", StreamSessionWindows::ListType}});
  const auto list = WaitFor(OfType(StreamSessionWindows::ListType));
  ASSERT_TRUE(list);
  bool listed = false;
  for (const auto& item : (*list)[StreamSessionWindows::WindowsKey])
    listed = listed || (item["window"].get<uint64_t>() == notes && item["title"] == "Notes");
  EXPECT_TRUE(listed) << list->dump();

  PL::SendJson(*pair.Client, Json{{"type", StreamSessionWindows::PickType}, {"window", notes}});
  const auto bound = WaitFor(OfType(StreamWindow::StatusType));
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, (Json{{"type", "window"}, {"bound", true}, {"title", "Notes"}, {"window", notes}}))
      << "the stream library captures the window";
  // The capture hears the bound window's size (a portrait virtual display would turn for it).
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard hold(sizes->m);
    return !sizes->seen.empty() && sizes->seen.front().first >= 400 && sizes->seen.front().second >= 300;
  }));

  const Window menu = Show({.x = 120, .y = 140, .width = 100, .height = 80, .title = "", .pid = app.Pid(), .popup = true});
  const auto popup = WaitFor(OfType(StreamProtocol::PopupShown));
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->contains(StreamProtocol::Picture));
  EXPECT_EQ((*popup)["pixelWidth"], 100);
  client_->Close(menu);
  EXPECT_TRUE(WaitFor(OfType(StreamProtocol::PopupClosed)));

  client_->Close(notes);
  const auto gone = WaitFor(OfType(StreamWindow::StatusType));
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["reason"], StreamWindow::TargetGone);

  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(host.get());
  reader_.join();
  EXPECT_TRUE(ScreenStreamNative::Live().empty());
}

}  // namespace Pylonar::Companion
