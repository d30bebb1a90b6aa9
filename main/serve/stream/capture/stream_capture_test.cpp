// The console and the secure desktop of a viewer stream, against the service's real Secure
// socket server run in this process: moving the session onto the console (and the retries),
// the hold after a viewer left, text typed through the service, the question before a remote
// desktop session ends; and end to end, a loopback viewer of a private Xvfb screen that gets
// the secure desktop's pictures (and its text reaches the service's input) from the service's
// helper while the desktop is locked, the screen again afterwards, and virtual displays.
#include "main/serve/stream/capture/stream_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/stream/stream_test_viewer.h"
#include "main/link/test_util.h"
#include "main/service_link/console_guard.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_test_server.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
using Json = nlohmann::json;
using ServiceLink::ConsoleGuard;
using StreamTests::Decoder;
using StreamTests::RecordingInput;

// The program's logind session as the service's table of sessions has it: off the screen
// until the service activated it.
class ConsoleTest : public Tests::SecureServerFixture {
 protected:
  void SetUp() override {
    SecureServerFixture::SetUp();
    neighbours_.guard = guard_;
    sessions_.sessions[App].state = Service::SessionDisconnected;
    sessions_.console = 6;
    LinkStream::ResetForTests();
    neighbours_.session = {[this] { return !OnScreen() && !remote_; }, [this] { return OnScreen(); },
                           [this] {
                             Record("lock");
                             if (remote_) remote_ = false;  // the remote desktop's connection ends
                             return lockWorks_;
                           },
                           [this] { return remote_.load(); }};
    neighbours_.serviceUsable = [this] { return usable_.load(); };
    neighbours_.input = input_;
  }
  void TearDown() override {
    LinkStream::EndConsoleHold(neighbours_);
    guard_->Stop();
    SecureServerFixture::TearDown();
  }
  // Caps Lock is off for the text the test types.
  void CapsLockOff() { neighbours_.capsLockOn = [] { return false; }; }
  bool OnScreen() {
    std::lock_guard lock(mu_);
    return sessions_.console == App;
  }
  size_t Activations() {
    std::lock_guard lock(mu_);
    return sessions_.activated.size();
  }
  size_t Locks() {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), "lock"));
  }

  std::atomic<bool> usable_{true}, remote_{false};
  bool lockWorks_ = true;
  std::shared_ptr<RecordingInput> input_ = std::make_shared<RecordingInput>();
  // No X server on its display: the guard runs without a watch.
  std::shared_ptr<ConsoleGuard> guard_ = std::make_shared<ConsoleGuard>(ConsoleGuard::UsbReceiving{}, ":8794");
  StreamNeighbours neighbours_;
};

TEST_F(ConsoleTest, TheSessionIsMovedOntoTheConsoleOnlyWhenTheServiceCanAndTheMoveIsRetriedThreeTimes) {
  Tests::ScopedFakeClock clock;
  StartServer();
  struct Case {
    const char* name;
    bool usable, remote, failing, offScreen;
    bool moved, remoteEnded;
    size_t activations;
  } cases[] = {
      {"off the screen", true, false, false, true, true, false, 1},
      {"the service cannot be used", false, false, false, true, false, false, 0},
      {"already on the console", true, false, false, false, false, false, 0},
      {"a remote desktop's session: its connection ends first", true, true, false, true, true, true, 1},
      // Each answer is followed by the source's own 5 s wait for the session to show, so the
      // 18 s limit ends the tries after the third.
      {"the helper answers but the session stays off", true, false, true, true, false, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu_);
      sessions_.console = c.offScreen ? 6 : App;
      sessions_.sessions[App].state = c.offScreen ? Service::SessionDisconnected : Service::SessionActive;
      sessions_.activated.clear();
      sessions_.activateError = c.failing ? 5 : 0;
    }
    usable_ = c.usable;
    remote_ = c.remote;
    bool ended = false;
    const int64_t t0 = clock->TickMs();
    EXPECT_EQ(LinkStream::MoveToConsole(neighbours_, [] { return true; }, [&] { ended = true; }), c.moved);
    EXPECT_EQ(ended, c.remoteEnded);
    EXPECT_EQ(Activations(), c.activations);
    EXPECT_EQ(guard_->Running(), c.moved) << "the guard runs while the session streams";
    if (c.failing) {
      EXPECT_GE(clock->TickMs() - t0, 2 * LinkStream::MoveRetryMs) << "retries 2 s apart";
      EXPECT_LE(clock->TickMs() - t0, LinkStream::MoveGiveUpMs + 5000) << "no try begins after 18 s";
    }
    guard_->Stop();
  }
}

TEST_F(ConsoleTest, AViewerBackWithinTheMinuteFindsTheConsoleAsItWasOtherwiseItIsLocked) {
  Tests::ScopedFakeClock clock;
  {
    std::lock_guard lock(mu_);
    sessions_.console = App;
  }
  usable_ = false;  // nobody to tell of the lock

  // Back after 30 s: the hold is cancelled, nothing is locked, the session counts as moved.
  LinkStream::HoldConsole(neighbours_);
  clock->Advance(30000);
  EXPECT_TRUE(LinkStream::CancelConsoleHold(neighbours_));
  EXPECT_FALSE(LinkStream::CancelConsoleHold(neighbours_)) << "only once";
  clock->Advance(60000);
  EXPECT_EQ(Locks(), 0u);

  // Nobody within 60 s: locked once.
  LinkStream::HoldConsole(neighbours_);
  clock->Advance(LinkStream::ConsoleHoldMs - 1);
  EXPECT_EQ(Locks(), 0u);
  clock->Advance(1);
  EXPECT_EQ(Locks(), 1u);
  EXPECT_FALSE(LinkStream::CancelConsoleHold(neighbours_)) << "the hold is over";

  // A second hold replaces the first; streaming that stops restores at once.
  LinkStream::HoldConsole(neighbours_);
  clock->Advance(40000);
  LinkStream::HoldConsole(neighbours_);
  clock->Advance(40000);
  EXPECT_EQ(Locks(), 1u) << "the first hold's time does not count for the second";
  LinkStream::EndConsoleHold(neighbours_);
  EXPECT_EQ(Locks(), 2u);
  clock->Advance(60000);
  EXPECT_EQ(Locks(), 2u);

  // The hold is the neighbours': their copies share it, another program's neighbours have their own.
  StreamNeighbours otherProgram = neighbours_;
  otherProgram.consoleHold = std::make_shared<ConsoleHold>();
  LinkStream::HoldConsole(neighbours_);
  EXPECT_FALSE(LinkStream::CancelConsoleHold(otherProgram));
  const StreamNeighbours copy = neighbours_;
  EXPECT_TRUE(LinkStream::CancelConsoleHold(copy));
  clock->Advance(LinkStream::ConsoleHoldMs);
  EXPECT_EQ(Locks(), 2u);
}

// What the service's input gets.
class RecordingRoute final : public SecureRoute {
 public:
  bool Connect() override { return true; }
  bool IsOpen() override { return true; }
  void Dispose() override {}
  void Key(uint16_t vk, bool down, bool extended) override {
    std::lock_guard lock(mu);
    keys.push_back(std::to_string(vk) + (down ? "+" : "-") + (extended ? "e" : ""));
  }
  void Button(int, bool) override {}
  void MoveBy(int32_t, int32_t) override {}
  void MoveTo(double, double) override {}
  void Wheel(int, bool) override {}
  std::vector<std::string> Keys() {
    std::lock_guard lock(mu);
    return keys;
  }
  std::mutex mu;
  std::vector<std::string> keys;
};

TEST(TypeSecure, LettersFollowCapsLockAndOtherCharactersTheirShift) {
  struct Case {
    const char* text;
    bool caps;
    std::vector<std::string> keys;
  } cases[] = {
      {"Ab", true, {"65+", "65-", "160+", "66+", "66-", "160-"}},
      {"Ab", false, {"160+", "65+", "65-", "160-", "66+", "66-"}},
      {"1!", true, {"49+", "49-", "160+", "49+", "49-", "160-"}},
      {"\xc3\xa9 ?", false, {"32+", "32-", "160+", "191+", "191-", "160-"}},  // é has no key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingRoute route;
    LinkStream::TypeSecure(route, c.text, [&] { return c.caps; });
    EXPECT_EQ(route.keys, c.keys);
  }
}

TEST(AskEndRemoteSession, OnlyTheViewersConfirmationEndsTheRemoteDesktopSession) {
  struct Case {
    const char* name;
    std::optional<Json> answer;  // none: the viewer leaves
    bool agreed;
  } cases[] = {
      {"confirmed", Json{{P::Type, P::Confirm}}, true},
      {"another answer", Json{{P::Type, P::Goodbye}}, false},
      {"the viewer leaves", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = Tests::Link::Handshake();
    auto asked = std::async(std::launch::async, [&] { return LinkStream::AskEndRemoteSession(pair.Server); });
    const auto question = PL::ReceiveJson(*pair.Client);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->value(P::Type, ""), P::ConfirmNeeded);
    if (c.answer)
      PL::SendJson(*pair.Client, *c.answer);
    else
      pair.Client->Dispose();
    ASSERT_EQ(asked.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_EQ(asked.get(), c.agreed);
    if (!c.agreed && c.answer) {
      EXPECT_ANY_THROW(PL::ReceiveJson(*pair.Client)) << "the channel is closed";
    }
  }
}

TEST_F(ConsoleTest, TheSecureDesktopIsShownWhileTheInputDesktopIsClosedAndAScreenLockerRuns) {
  namespace fs = std::filesystem;
  const fs::path locker = Tests::TestRoot() / LinkStream::LockScreenPrograms().front();
  fs::copy_file("/bin/sleep", locker, fs::copy_options::overwrite_existing);
  input_->inputDesktop = false;
  EXPECT_FALSE(LinkStream::SecureDesktopShown(neighbours_)) << "no locker runs";
  Tests::ChildProcess child({locker.string(), "30"});
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(Tests::WaitUntil([this] { return LinkStream::SecureDesktopShown(neighbours_); }));
  input_->inputDesktop = true;
  EXPECT_FALSE(LinkStream::SecureDesktopShown(neighbours_)) << "the desktop takes input";
}

// A viewer of a private Xvfb screen on a loopback link.
class SecureStreamTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // The session's log, printed when a test fails; nothing is written where no folder is.
    std::filesystem::create_directories(Base::App::LogFolder());
    std::string why;
    if (!xvfb_.Start("640x480x24", &why)) GTEST_SKIP() << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    StreamNeighbours& n = neighbours_;
    n.udpOnLinkPort = false;
    StreamDisplays displays;
    displays.wanted = [this] { return displaysWanted_.load(); };
    displays.reuse = [this](const DisplayWish& w) {
      Note("reuse " + std::to_string(w.width) + "x" + std::to_string(w.height) + "@" + std::to_string(w.hz));
      return kept_;
    };
    displays.open = [this](const DisplayWish& w) {
      Note("open " + std::to_string(w.width) + "x" + std::to_string(w.height));
      openGate_.Pass();
      keep_ = w.keep;
      return made_;
    };
    displays.offerSize = [this](int32_t w, int32_t h) { Note("offer " + std::to_string(w) + "x" + std::to_string(h)); };
    displays.route = [this](SwitchMonitor&) -> std::shared_ptr<SecureRoute> { return displayRoute_; };
    n.capture = StreamCapture::With(displays);
    n.openRoute = [] { return MakeServiceRoute([] { return true; }); };
    n.virtualDisplayWanted = [this] { return displaysWanted_.load(); };
    n.internalOnly = [this] { return internalOnly_.load(); };
  }
  void TearDown() override {
    openGate_.Open();
    if (HasFailure()) std::cerr << Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("") << "\n";
    ConsoleTest::TearDown();
  }
  void Note(const std::string& what) {
    {
      std::lock_guard lock(displayMu_);
      displayCalls_.push_back(what);
    }
    noted_.Add();
  }
  std::vector<std::string> DisplayCalls() {
    std::lock_guard lock(displayMu_);
    return displayCalls_;
  }

  // Reads until `until` holds: JSON messages are kept, link chunks decoded, each picture
  // format by a decoder of its own (the current one, `decoder_`).
  void Read(const PL::ChannelPtr& client, const std::function<bool()>& until) {
    std::vector<uint8_t> unit;
    while (!until()) {
      auto [payload, kind] = PL::Receive(*client);
      if (kind == 1) {
        messages_.push_back(Json::parse(payload.begin(), payload.end()));
        if (messages_.back().value(P::Type, "") == P::Format) {
          decoder_ = std::make_unique<Decoder>();
          unit.clear();
        }
        continue;
      }
      if (payload.size() < P::ChunkHeader || payload[0] == P::ChunkSound) continue;
      unit.insert(unit.end(), payload.begin() + P::ChunkHeader, payload.end());
      if ((payload[0] & P::ChunkLast) != 0) {
        decoder_->Decode(unit);
        unit.clear();
      }
    }
  }
  // The newest message of a type.
  std::optional<Json> Last(const std::string& type) {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
      if (it->value(P::Type, "") == type) return *it;
    return std::nullopt;
  }

  // A virtual display as the switches see it: the Xvfb screen is its monitor.
  class TestDisplay final : public SwitchMonitor {
   public:
    explicit TestDisplay(SecureStreamTest& t) : t_(t) {}
    int32_t CaptureIndex() override {
      t_.Note("capture index");
      return 0;
    }
    std::pair<int32_t, int32_t> Size() override { return {640, 480}; }
    std::optional<std::string> ApplyMode(int32_t w, int32_t h) override {
      t_.Note("mode " + std::to_string(w) + "x" + std::to_string(h));
      return std::nullopt;
    }
    std::optional<std::string> SetOrientation(int32_t, int32_t) override { return std::nullopt; }
    void ForgetMode() override {}
    void Park() override { t_.Note("park"); }
    void Dispose() override { t_.Note("close"); }
    std::optional<std::string> OtherDisplays() override {
      return t_.besideOthers_ ? std::optional<std::string>("2 displays active, also HDMI-1") : std::nullopt;
    }
    std::optional<std::string> MakePrimary() override {
      t_.Note("primary");
      return std::nullopt;
    }

   private:
    SecureStreamTest& t_;
  };

  Tests::XvfbDisplay xvfb_;
  std::vector<Json> messages_;
  std::unique_ptr<Decoder> decoder_ = std::make_unique<Decoder>();
  std::atomic<bool> displaysWanted_{false}, internalOnly_{false}, besideOthers_{false};
  std::shared_ptr<RecordingRoute> displayRoute_;
  std::shared_ptr<SwitchMonitor> kept_, made_;
  std::function<bool()> keep_;
  Tests::PassGate openGate_;
  std::mutex displayMu_;
  std::vector<std::string> displayCalls_;
  Tests::EventCount noted_;  // raised after each call of the displays is noted
};

TEST_F(SecureStreamTest, TheLockedDesktopStreamsTheHelpersPicturesAndTheScreenComesBackAfterwards) {
  {
    std::lock_guard lock(mu_);
    sessions_.console = App;  // on the screen: nothing to move
  }
  std::vector<std::string> frames;
  for (uint8_t i = 0; i < 8; ++i) frames.push_back(FrameOf(320, 240, static_cast<uint8_t>(i * 29)));
  QueueFrames(frames);
  StartServer();
  input_->inputDesktop = false;

  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&, n = neighbours_] {
    return LinkStream::Handle(n, pair.Server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}});
  });
  Read(pair.Client, [&] { return Last(P::Ready).has_value(); });
  EXPECT_EQ(Last(P::Ready)->value(P::Width, 0), 640);
  EXPECT_FALSE(Last(P::Notice)) << "the session is on the screen: no console notice";

  // Within a monitor turn the pictures come from the helper, with the pointer hidden.
  Read(pair.Client, [&] {
    const auto f = Last(P::Format);
    return f && f->value(P::Width, 0) == 320 && decoder_->Pictures() >= 2;
  });
  EXPECT_EQ(decoder_->Width(), 320);
  EXPECT_EQ(decoder_->Errors(), 0) << "the pushed pictures begin with a key frame";
  const auto cursor = Last(P::Cursor);
  ASSERT_TRUE(cursor);
  EXPECT_FALSE(cursor->value(P::Visible, true));

  // Text typed meanwhile reaches the locked desktop through the service's input.
  CapsLockOff();
  PL::SendJson(*pair.Client, Json{{P::Type, P::Text}, {P::Text, "Ab"}});
  const std::vector<std::string> typed = {"key 160 down", "key 65 down", "key 65 up", "key 160 up",
                                          "key 66 down",  "key 66 up"};
  EXPECT_TRUE(target_.recorded.WaitUntil([&] {
    auto e = target_.Events();
    return e.size() >= typed.size() && std::vector<std::string>(e.end() - typed.size(), e.end()) == typed;
  })) << "the service got what a US keyboard types";
  EXPECT_TRUE(input_->Calls().empty()) << "nothing went to the local input";

  // Unlocked: the screen again (still, so one key frame shows it).
  input_->inputDesktop = true;
  Read(pair.Client, [&] {
    const auto f = Last(P::Format);
    return f && f->value(P::Width, 0) == 640 && decoder_->Pictures() >= 1;
  });
  EXPECT_EQ(decoder_->Width(), 640);
  EXPECT_EQ(decoder_->Errors(), 0);

  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(ScreenStreamNative::Live().empty());
}

TEST_F(SecureStreamTest, ASessionOffTheScreenIsMovedForTheViewerAndHeldAfterItLeft) {
  StartServer();
  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&, n = neighbours_] {
    return LinkStream::Handle(n, pair.Server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}});
  });
  Read(pair.Client, [&] { return Last(P::Ready).has_value(); });
  EXPECT_EQ(Activations(), 1u) << "the service moved the session onto the console";
  EXPECT_TRUE(guard_->Running());
  EXPECT_FALSE(Last(P::Notice));
  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_EQ(Locks(), 0u) << "held for a viewer that comes back";
  EXPECT_TRUE(LinkStream::CancelConsoleHold(neighbours_));
}

TEST_F(SecureStreamTest, AViewerIsToldWhenTheSessionCannotBeBroughtOntoTheScreen) {
  usable_ = false;
  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&, n = neighbours_] {
    return LinkStream::Handle(n, pair.Server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}});
  });
  Read(pair.Client, [&] { return Last(P::Notice).has_value(); });
  EXPECT_EQ(Last(P::Notice)->value(P::Kind, ""), P::ConsoleNotice);
  EXPECT_FALSE(Last(P::Notice)->value(P::Service, true));
  EXPECT_FALSE(Last(P::Notice)->value(P::Message, "").empty());
  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_EQ(Activations(), 0u);
}

TEST_F(SecureStreamTest, ARemoteDesktopSessionAppearingWhileStreamingEndsTheStreamWithANotice) {
  {
    std::lock_guard lock(mu_);
    sessions_.console = App;
  }
  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&, n = neighbours_] {
    return LinkStream::Handle(n, pair.Server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}});
  });
  Read(pair.Client, [&] { return Last(P::Ready).has_value(); });
  {
    std::lock_guard lock(mu_);
    sessions_.console = 6;
  }
  remote_ = true;
  EXPECT_ANY_THROW(Read(pair.Client, [] { return false; })) << "the host closes the link";
  ASSERT_TRUE(Last(P::Notice));
  EXPECT_EQ(Last(P::Notice)->value(P::Kind, ""), P::RemoteSession);
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
}

TEST_F(SecureStreamTest, AViewerWithoutAMonitorOfItsOwnStreamsAVirtualDisplayKeptForItOrMadeWhileItWatches) {
  {
    std::lock_guard lock(mu_);
    sessions_.console = App;
  }
  displaysWanted_ = true;
  const Json request{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::Width, 640}, {P::Height, 480}};
  struct Case {
    const char* name;
    bool kept, goodbye;
    std::vector<std::string> calls;
  } cases[] = {
      {"kept from before, the viewer leaves", true, false,
       {"offer 640x480", "reuse 640x480@30", "capture index", "park"}},
      {"kept from before, the viewer says goodbye", true, true,
       {"offer 640x480", "reuse 640x480@30", "capture index", "close"}},
      {"made while the stream runs on the screen", false, false,
       {"offer 640x480", "reuse 640x480@30", "open 640x480", "capture index", "park"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(displayMu_);
      displayCalls_.clear();
    }
    messages_.clear();
    kept_ = c.kept ? std::make_shared<TestDisplay>(*this) : nullptr;
    made_ = c.kept ? nullptr : std::make_shared<TestDisplay>(*this);
    if (!c.kept) openGate_.Close();
    auto pair = Tests::Link::Handshake();
    auto host = std::async(std::launch::async, [&, n = neighbours_] { return LinkStream::Handle(n, pair.Server, request); });
    Read(pair.Client, [&] { return Last(P::Ready).has_value(); });
    EXPECT_EQ(Last(P::Ready)->value(P::Width, 0), 640);
    if (!c.kept) {
      // The stream runs on the physical screen while the display is made.
      ASSERT_TRUE(openGate_.WaitForWaiter(20000));
      Read(pair.Client, [&] { return decoder_->Pictures() >= 1; });
      openGate_.Open();
      ASSERT_TRUE(noted_.WaitUntil([&] {
        const auto calls = DisplayCalls();
        return std::find(calls.begin(), calls.end(), "capture index") != calls.end();
      }));
      ASSERT_TRUE(keep_);
      EXPECT_TRUE(keep_()) << "wanted while the session runs";
    }
    if (c.goodbye) PL::SendJson(*pair.Client, Json{{P::Type, P::Goodbye}});
    pair.Client->Dispose();
    ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
    EXPECT_EQ(DisplayCalls(), c.calls);
    if (keep_) {
      EXPECT_FALSE(keep_()) << "no longer wanted once the session ended";
    }
    keep_ = nullptr;
  }
}

// A kept display streams at once; the calls of the displays since the session began.
class DisplayStreamTest : public SecureStreamTest {
 protected:
  void SetUp() override {
    SecureStreamTest::SetUp();
    if (IsSkipped()) return;
    {
      std::lock_guard lock(mu_);
      sessions_.console = App;
    }
    displaysWanted_ = true;
  }
  // Runs one session of `request` until `body` is done; the calls of the displays.
  std::vector<std::string> Session(const Json& request, const std::function<void(const PL::ChannelPtr&)>& body) {
    {
      std::lock_guard lock(displayMu_);
      displayCalls_.clear();
    }
    messages_.clear();
    // A session's first picture comes in the size its ready message names, with no format.
    decoder_ = std::make_unique<Decoder>();
    auto pair = Tests::Link::Handshake();
    auto host = std::async(std::launch::async, [&, n = neighbours_] { return LinkStream::Handle(n, pair.Server, request); });
    Read(pair.Client, [&] { return Last(P::Ready).has_value(); });
    body(pair.Client);
    PL::SendJson(*pair.Client, Json{{P::Type, P::Goodbye}});
    pair.Client->Dispose();
    EXPECT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
    return DisplayCalls();
  }
  // Sends a ping and reads until its answer: what was sent before it has been handled.
  void RoundTrip(const PL::ChannelPtr& client) {
    PL::SendJson(*client, Json{{P::Type, P::Ping}, {P::Echo, ++pings_}});
    Read(client, [&] {
      const auto pong = Last(P::Pong);
      return pong && pong->value(P::Echo, 0) == pings_;
    });
  }
  int pings_ = 0;
};

TEST_F(DisplayStreamTest, TheViewersNewSizeGivesTheDisplayItsModeAndTheEncoderItsSizeAndWithoutADisplayTheEncoderAlone) {
  const Json request{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::Width, 640}, {P::Height, 480}};
  kept_ = std::make_shared<TestDisplay>(*this);
  const auto calls = Session(request, [&](const PL::ChannelPtr& client) {
    const Json ready = *Last(P::Ready);
    EXPECT_TRUE(ready.value("resize", false));
    EXPECT_TRUE(ready.value(P::VirtualDisplay, false));
    EXPECT_EQ(ready.at(P::Monitors), Json::array()) << "a virtual display is not a monitor to pick";
    // A size that is not positive changes nothing; the next one is taken.
    PL::SendJson(*client, Json{{P::Type, P::Resize}, {P::Width, 0}, {P::Height, 240}});
    PL::SendJson(*client, Json{{P::Type, P::Resize}, {P::Width, 320}, {P::Height, 240}, {P::DisplayWidth, 800},
                               {P::DisplayHeight, 600}});
    Read(client, [&] {
      const auto f = Last(P::Format);
      return f && f->value(P::Width, 0) == 320 && decoder_->Pictures() >= 1;
    });
    EXPECT_EQ(decoder_->Width(), 320);
    EXPECT_EQ(decoder_->Errors(), 0) << "the new encoder begins with a key frame";
  });
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "mode 800x600"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("mode", 0) == 0; }),
            1);

  // On the physical screen there is no display to resize: the encoder alone takes the viewer's
  // size, and no display is asked for a mode.
  displaysWanted_ = false;
  kept_ = nullptr;
  const auto physical = Session(request, [&](const PL::ChannelPtr& client) {
    const Json ready = *Last(P::Ready);
    EXPECT_FALSE(ready.value(P::VirtualDisplay, true));
    ASSERT_EQ(ready.at(P::Monitors).size(), 1u);
    EXPECT_EQ(ready.at(P::Monitors)[0].value(P::Width, 0), 640);
    // This session's first picture.
    Read(client, [&] { return decoder_->Pictures() >= 1; });
    EXPECT_EQ(decoder_->Width(), 640);
    PL::SendJson(*client, Json{{P::Type, P::Resize}, {P::Width, 320}, {P::Height, 240}});
    // The new size's format, then its first picture (a key frame, on a still screen too).
    Read(client, [&] {
      const auto f = Last(P::Format);
      return f && f->value(P::Width, 0) == 320 && decoder_->Pictures() >= 1;
    });
    EXPECT_EQ(decoder_->Width(), 320);
    EXPECT_EQ(decoder_->Errors(), 0);
  });
  EXPECT_EQ(std::count_if(physical.begin(), physical.end(), [](const std::string& c) { return c.rfind("mode", 0) == 0; }),
            0);
}

TEST_F(DisplayStreamTest, ADisplayBesideOthersIsMadeThePrimaryOneWhileItStreams) {
  const Json request{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::Width, 640}, {P::Height, 480}};
  const auto primary = [](const std::vector<std::string>& calls) {
    return std::count(calls.begin(), calls.end(), "primary");
  };
  besideOthers_ = true;
  kept_ = std::make_shared<TestDisplay>(*this);
  const auto calls = Session(request, [&](const PL::ChannelPtr& client) {
    // The session's monitor looks every 2 s; the viewer keeps talking meanwhile.
    EXPECT_TRUE(Tests::WaitUntil([&] {
      RoundTrip(client);
      return primary(DisplayCalls()) > 0;
    }, 10000));
  });
  besideOthers_ = false;
  EXPECT_GE(primary(calls), 1);
}

TEST_F(DisplayStreamTest, TheViewersScreenBecomesAModeAndTheDisplayRefreshesAtTheFrameRateOrTwiceIt) {
  kept_ = std::make_shared<TestDisplay>(*this);
  struct Case {
    const char* name;
    Json extra;
    bool doubled;
    std::vector<std::string> first;  // the displays' first two calls
  } cases[] = {
      {"the viewer's screen", {{P::CaptureWidth, 1920}, {P::CaptureHeight, 1080}}, false,
       {"offer 1920x1080", "reuse 800x600@30"}},
      {"no screen told: the display's size", Json::object(), false, {"offer 800x600", "reuse 800x600@30"}},
      {"twice the frame rate", Json::object(), true, {"offer 800x600", "reuse 800x600@60"}},
      {"twice, at most 240", {{P::Fps, 200}}, true, {"offer 800x600", "reuse 800x600@240"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base::Prefs::SetBool(LinkStream::DoubleRefreshSetting, c.doubled);
    Json request{{P::MaxBitrate, 4000}, {P::Fps, 30},          {P::SoundOn, false},      {P::Width, 640},
                 {P::Height, 480},      {P::DisplayWidth, 800}, {P::DisplayHeight, 600}};
    request.update(c.extra);
    const auto calls = Session(request, [](const PL::ChannelPtr&) {});
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), c.first);
  }
  Base::Prefs::SetBool(LinkStream::DoubleRefreshSetting, false);
}

TEST_F(DisplayStreamTest, AClosedLaptopWaitsForItsDisplayAndIsToldWhenNoneCouldBeMade) {
  internalOnly_ = true;
  const Json request{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::Width, 640}, {P::Height, 480}};
  // Made before the stream starts: the viewer's ready message waits for it. No notice.
  made_ = std::make_shared<TestDisplay>(*this);
  openGate_.Close();
  std::thread opener([&] {
    if (openGate_.WaitForWaiter(20000)) Note("made");
    openGate_.Open();
  });
  auto calls = Session(request, [&](const PL::ChannelPtr& client) {
    Note("ready");
    RoundTrip(client);
    EXPECT_FALSE(Last(P::Notice));
  });
  opener.join();
  EXPECT_EQ(calls, (std::vector<std::string>{"offer 640x480", "reuse 640x480@30", "open 640x480", "made",
                                             "capture index", "ready", "close"}));
  // None could be made: the stream shows the screen and the viewer learns why.
  made_ = nullptr;
  Session(request, [&](const PL::ChannelPtr& client) {
    Read(client, [&] { return Last(P::Notice).has_value(); });
    EXPECT_EQ(Last(P::Notice)->value(P::Kind, ""), P::InternalOnlyNotice);
    EXPECT_FALSE(Last(P::Notice)->value(P::Message, "").empty());
  });
  // A viewer that picked a monitor of this PC is not asked about.
  Json picked = request;
  picked[P::Monitor] = 1;
  Session(picked, [&](const PL::ChannelPtr& client) {
    RoundTrip(client);
    EXPECT_FALSE(Last(P::Notice));
  });
}

TEST_F(DisplayStreamTest, KeysGoThroughTheDisplaysOwnServiceSourceWhileTheDesktopTakesNoneOfOurs) {
  kept_ = std::make_shared<TestDisplay>(*this);
  displayRoute_ = std::make_shared<RecordingRoute>();
  const Json request{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::Width, 640}, {P::Height, 480}};
  CapsLockOff();
  input_->inputDesktop = false;
  Session(request, [&](const PL::ChannelPtr& client) {
    PL::SendJson(*client, Json{{P::Type, P::Text}, {P::Text, "Ab"}});
    RoundTrip(client);
  });
  EXPECT_EQ(displayRoute_->Keys(), (std::vector<std::string>{"160+", "65+", "65-", "160-", "66+", "66-"}));
  EXPECT_TRUE(input_->Calls().empty()) << "nothing went to the local input";
  EXPECT_TRUE(target_.Events().empty()) << "no route of the session's own was opened";
}

TEST_F(ConsoleTest, AtShutdownTheServiceIsToldOfTheLockStateUntilItAnswersForAtMostTwoAndAHalfSeconds) {
  struct Case {
    const char* name;
    bool server, usable;
    int64_t minMs, maxMs;
  } cases[] = {
      {"the service answers", true, true, 0, 0},
      {"the service is away", false, true, LinkStream::ShutdownLockTellMs,
       LinkStream::ShutdownLockTellMs + LinkStream::ShutdownLockRetryMs},
      {"no service to tell", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server) StartServer();
    usable_ = c.usable;
    Tests::ScopedFakeClock clock;
    const int64_t start = clock->TickMs();
    LinkStream::Shutdown(neighbours_);
    const int64_t took = clock->TickMs() - start;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    LinkStream::ResetForTests();
    if (c.server) {
      server_->Stop();
      server_.reset();
    }
  }
}

}  // namespace
}  // namespace Pylonar::Companion
