#include "main/service_link/secure_source.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "main/service_link/secure_test_server.h"
#include "platform/text.h"
#include "testsupport/fake_clock.h"
#include "service/frame_capture.h"
#include "testsupport/helpers.h"

namespace Pylonar::ServiceLink {
namespace {

using Tests::SecureServerFixture;

// A plain listener at the Secure socket's path, as root; the test reads what arrives.
class RawServer {
 public:
  RawServer() {
    std::string error;
    EXPECT_TRUE(listener_.Listen(SecureSource::PipePath(), 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1), &error))
        << error;
  }
  Sys::UnixStream& Accept() {
    if (!client_.Valid()) client_ = listener_.Accept(2000);
    return client_;
  }
  std::string Read(size_t n) {
    std::string got(n, '\0');
    if (!Accept().ReadExact(got.data(), n, 2000)) return "nothing";
    return got;
  }

 private:
  Sys::UnixListener listener_;
  Sys::UnixStream client_;
};

class SecureSourceTest : public SecureServerFixture {};

TEST(SecureSourceCheck, OnlyRootOrWithTrustTheOwnUserIsAccepted) {
  struct Case {
    uid_t server;
    bool trust;
    bool accepted;
  } cases[] = {{0, false, true}, {0, true, true}, {1000, false, false}, {1000, true, true}, {1001, true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ServerAccepted(c.server, c.trust, 1000), c.accepted) << c.server << " " << c.trust;
  }
}

// A socket at the helper's path made by another user gets no byte, not even the arm.
TEST_F(SecureSourceTest, AServerThatIsNotRootIsRefusedBeforeAnyByte) {
  ::chmod((root_ / "run/pylonar").c_str(), 0777);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const std::string path = SecureSource::PipePath();
  pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after fork in a threaded process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
    char ready = 'r';
    (void)::write(report[1], &ready, 1);
    int c = ::accept(fd, nullptr, nullptr);
    char buf[16];
    ssize_t n = ::read(c, buf, sizeof buf);  // ends when the client closes
    char got = n > 0 ? 'b' : 'n';
    (void)::write(report[1], &got, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  char ready = 0;
  ASSERT_EQ(::read(report[0], &ready, 1), 1);
  auto source = SecureSource::Create([] { return true; }, false);
  EXPECT_FALSE(source->Connect());
  EXPECT_FALSE(source->IsOpen());
  char got = 0;
  EXPECT_EQ(::read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 'n') << "the refused server received bytes";
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
}

// Each builder writes 'I' and one 14-byte event.
TEST_F(SecureSourceTest, TheBuildersFillTheirEvent) {
  RawServer raw;
  auto source = SecureSource::Create([] { return true; });
  ASSERT_TRUE(source->Connect());
  EXPECT_EQ(raw.Read(1), "A") << "a new connection is armed first";
  auto event = [](uint8_t kind, uint8_t down, uint8_t sub, uint8_t ext, int32_t x, int32_t y, uint16_t vk) {
    SecureCmd c{kind, down, sub, ext, x, y, vk};
    std::string bytes(15, 'I');
    c.Write(reinterpret_cast<uint8_t*>(bytes.data() + 1));
    return bytes;
  };
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string bytes;
  } cases[] = {
      {"move clamped", [&] { source->MoveTo(1.5, -0.2); }, event(0, 0, 0, 0, 65535, 0, 0)},
      {"move NaN", [&] { source->MoveTo(std::nan(""), 0.5); }, event(0, 0, 0, 0, 0, 32767, 0)},
      {"right button down", [&] { source->Button(2, true); }, event(1, 1, 2, 0, 0, 0, 0)},
      {"wheel 2 horizontal", [&] { source->Wheel(2, true); }, event(2, 0, 1, 0, 240, 0, 0)},
      {"wheel -1 vertical", [&] { source->Wheel(-1, false); }, event(2, 0, 0, 0, -120, 0, 0)},
      {"extended key up", [&] { source->Key(0x2e, false, true); }, event(3, 0, 0, 1, 0, 0, 0x2e)},
      {"relative move", [&] { source->MoveBy(-3, 7); }, event(4, 0, 0, 0, -3, 7, 0)},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(Sys::Hex(raw.Read(15)), Sys::Hex(c.bytes)) << c.name;
  }
}

// The helper disarms 30 s after the last 'A'; the client arms again when its last arm is
// more than 10 s old, so input still lands after a long quiet spell.
TEST_F(SecureSourceTest, InputAfterAQuietSpellArmsAgainFirst) {
  Tests::ScopedFakeClock clock;
  StartServer();
  auto source = SecureSource::Create([] { return true; });
  ASSERT_TRUE(source->Connect());
  source->MoveBy(1, 1);
  ASSERT_TRUE(target_.recorded.WaitUntil([&] { return target_.Events().size() == 1; }));
  clock->Advance(31000);
  source->MoveBy(2, 2);
  ASSERT_TRUE(target_.recorded.WaitUntil([&] { return target_.Events().size() == 2; })) << "dropped as unarmed";
  EXPECT_EQ(target_.Events()[1], "by 2 2");
}

// While the pump waits for a frame on the main connection, input goes over the side
// connection and arrives at once.
TEST_F(SecureSourceTest, InputTakesTheSideConnectionWhileAFrameIsRead) {
  StartServer();
  QueueFrames({FrameOf(4, 2, 1), FrameOf(4, 2, 9)});
  auto source = SecureSource::Create([] { return true; });
  ASSERT_TRUE(source->StartFrames());
  frameGate_.Close();
  Tests::EventCount pushed;
  std::thread pump([&] { source->PumpFrames([&](const uint8_t*, int32_t, int32_t) { pushed.Add(); }, 30); });
  ASSERT_TRUE(frameGate_.WaitForWaiter(20000));
  source->MoveBy(5, 6);
  EXPECT_TRUE(target_.recorded.WaitUntil([&] { return !target_.Events().empty(); }, 3000)) << "input waited for the frame";
  EXPECT_TRUE(frameGate_.Waiting());
  frameGate_.Open();
  ASSERT_TRUE(pushed.WaitFor(2, 20000));
  source->StopFrames();
  pump.join();
  EXPECT_FALSE(source->Pumping());
  EXPECT_EQ(target_.Events(), std::vector<std::string>{"by 5 6"});
}

// Send gives true without a connection and when the reply comes in time; a late reply
// gives false, keeps the connection from further use, and Dispose leaves it to the late read.
TEST_F(SecureSourceTest, ALateReplyKeepsTheConnectionUntilItArrives) {
  StartServer();
  auto unconnected = SecureSource::Create([] { return true; });
  EXPECT_TRUE(unconnected->Send('v', 100));

  auto source = SecureSource::Create([] { return true; });
  ASSERT_TRUE(source->Connect());
  EXPECT_TRUE(source->Send('v', 5000));
  EXPECT_EQ(source->StartShadow(3390, false), 'Y');
  EXPECT_FALSE(source->LateReply().valid()) << "nothing outstanding";
  offGate_.Close();
  EXPECT_FALSE(source->Send('v', 100));
  EXPECT_FALSE(source->Send('v', 100)) << "nothing more is written while a reply is owed";
  std::shared_future<int> late = source->LateReply();
  ASSERT_TRUE(late.valid());
  source->Dispose();
  // The service still works on the request: the hang-up waits for its reply.
  ASSERT_TRUE(offGate_.Waiting());
  EXPECT_FALSE(Recorded("shadow-stop client gone")) << "the connection closed before its reply";
  offGate_.Open();
  EXPECT_TRUE(recordedCalls_.WaitUntil([&] { return Recorded("shadow-stop client gone"); }));
  ASSERT_EQ(late.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_GE(late.get(), 0) << "the late reply byte";
}

TEST_F(SecureSourceTest, ConsoleMoveOutcomes) {
  Tests::ScopedFakeClock clock;
  // The program's session is logged in off the screen; the console shows another of its user's.
  sessions_.sessions[App].state = Service::SessionDisconnected;
  sessions_.sessions[6] = {Service::SessionActive, "root", 0};
  sessions_.console = 6;
  struct Case {
    const char* name;
    bool alive;
    int server;  // 0 none, 1 the helper, 2 a helper that closes instead of answering
    bool staysDisconnected;
    int outcome;
  } cases[] = {
      {"attached", true, 1, false, SecureSource::Attached},
      {"answered, still detached", true, 1, true, SecureSource::StillDetached},
      {"not alive: nothing sent", false, 1, true, SecureSource::StillDetached},
      {"closed without a reply", true, 2, true, SecureSource::NoReply},
      {"no helper", true, 0, true, SecureSource::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessions_.console = 6;
    sessions_.sessions[App].state = Service::SessionDisconnected;
    bool disconnected = c.staysDisconnected;
    std::unique_ptr<Sys::UnixListener> closer;
    std::thread closing;
    if (c.server == 1) StartServer();
    if (c.server == 2) {
      closer = std::make_unique<Sys::UnixListener>();
      ASSERT_TRUE(closer->Listen(SecureSource::PipePath(), 0600));
      closing = std::thread([&] {
        Sys::UnixStream s = closer->Accept(3000);
        char buf[2];
        s.ReadExact(buf, 2, 2000);  // 'A', 'C'
      });
    }
    uint32_t generation = SecureSource::MoveGeneration();
    size_t activated = sessions_.activated.size();
    auto source = SecureSource::Create([&] { return c.alive; });
    EXPECT_EQ(source->MoveToConsole({[&] { return disconnected; }, {}, {}}), c.outcome);
    EXPECT_EQ(SecureSource::MoveGeneration(), generation + 1);
    EXPECT_EQ(sessions_.activated.size() - activated, c.server == 1 && c.alive ? 1u : 0u);
    EXPECT_TRUE(source->Ended()) << "the source is disposed";
    if (closing.joinable()) closing.join();
    closer.reset();
    if (server_) server_->Stop();
    server_.reset();
  }
}

// The pump pushes even sizes, skips repeats and zero-size replies, and a frame of another
// size ends the source.
TEST_F(SecureSourceTest, ThePumpPushesChangedFramesAtEvenSizes) {
  Tests::ScopedFakeClock clock;
  StartServer();
  struct Case {
    int32_t w, h, ew, eh;
  } cases[] = {{1919, 2, 1918, 2}, {4, 3, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string a = FrameOf(c.w, c.h, 1), b = FrameOf(c.w, c.h, 50);
    QueueFrames({a, a, std::string(8, '\0'), b, FrameOf(c.w + 2, c.h, 7)});
    auto source = SecureSource::Create([] { return true; });
    ASSERT_TRUE(source->StartFrames());
    EXPECT_EQ(source->FrameSize(), std::make_pair(c.ew, c.eh));
    std::vector<std::string> pushes;
    source->PumpFrames(
        [&](const uint8_t* p, int32_t w, int32_t h) {
          EXPECT_EQ(w, c.ew);
          EXPECT_EQ(h, c.eh);
          pushes.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(w) * h * 4);
        },
        60);
    ASSERT_EQ(pushes.size(), 2u) << "the repeat and the empty reply are not pushed";
    // Row r of the push is the first ew pixels of row r of the frame.
    for (int which = 0; which < 2; ++which) {
      const std::string& frame = which == 0 ? a : b;
      for (int32_t r = 0; r < c.eh; ++r) {
        EXPECT_EQ(pushes[which].substr(static_cast<size_t>(r) * c.ew * 4, static_cast<size_t>(c.ew) * 4),
                  frame.substr(8 + static_cast<size_t>(r) * c.w * 4, static_cast<size_t>(c.ew) * 4));
      }
    }
    EXPECT_TRUE(source->Ended()) << "the new size ended the source";
  }
}

TEST_F(SecureSourceTest, AGrabAfterAZeroReplyKeepsTheKnownSize) {
  StartServer();
  QueueFrames({FrameOf(2, 2, 1), std::string(8, '\0')});
  auto source = SecureSource::Create([] { return true; });
  ASSERT_TRUE(source->StartFrames());
  ASSERT_TRUE(source->GrabFrame());
  ASSERT_TRUE(source->Frame().has_value());
  EXPECT_TRUE(source->Frame()->empty());
  EXPECT_EQ(source->Width(), 2);

  // With nothing to show at first, frames do not start.
  auto second = SecureSource::Create([] { return true; });
  EXPECT_FALSE(second->StartFrames());
}

// Requests with replies, on an unconnected source and on the helper.
TEST_F(SecureSourceTest, RequestsGiveNeutralValuesWithoutAConnection) {
  auto source = SecureSource::Create([] { return true; });
  std::string name = "x";
  int32_t status = 0;
  EXPECT_EQ(source->StartShadow(3390, true), '-');
  EXPECT_EQ(source->VddOn(1920, 1080, 60, name), '-');
  EXPECT_EQ(name, "");
  EXPECT_EQ(source->VddShow(1920, 1080, 60, status), std::nullopt);
  EXPECT_EQ(status, -9);
  EXPECT_FALSE(source->VddModes({{1920, 1080}}));

  StartServer();
  ASSERT_TRUE(source->Connect());
  EXPECT_FALSE(source->VddModes({})) << "no modes: nothing written";
  std::vector<std::pair<uint16_t, uint16_t>> nine(9, {1920, 1080});
  EXPECT_TRUE(source->VddModes(nine));
  EXPECT_EQ(source->VddOn(1920, 1080, 60, name), 'x') << "no driver in this helper";
  EXPECT_EQ(source->VddShow(1920, 1080, 60, status), std::nullopt);
  EXPECT_EQ(status, -3);
}

TEST_F(SecureSourceTest, OneShotRequestsReuseALiveConnectionUnlessOutdated) {
  StartServer();
  features_.protectStatus = [] { return std::string("{}"); };
  auto source = SecureSource::Create([] { return true; });
  ASSERT_TRUE(source->Connect());
  ASSERT_EQ(SecureSource::Live().size(), 1u);
  int fds = -1;
  auto body = [&](Sys::UnixStream& s) -> std::optional<std::string> {
    fds = s.Fd();
    return std::string("answer");
  };
  EXPECT_EQ(SecureSource::Call(body), "answer");
  int liveFd = fds;
  // An installed copy that differs from the one beside the program: a fresh connection.
  std::filesystem::path beside = Tests::MakeTempDir("beside");
  Tests::WriteFile(beside / SecureService::ProgramName, "servicf");
  const SecureService::Place place{beside, ""};
  ASSERT_TRUE(SecureService::IsOutdated(place));
  EXPECT_EQ(SecureSource::Call(body, place), "answer");
  EXPECT_NE(fds, liveFd);
  source->Dispose();
  EXPECT_TRUE(SecureSource::Live().empty());

  EXPECT_TRUE(SecureSource::MarkLocked());
  std::filesystem::remove(root_ / "etc/systemd/system/PylonarService.service");
  EXPECT_EQ(SecureSource::Call(body), std::nullopt) << "not installed";
}

// The helper's real capture on an Xvfb display: the first frame is its screen, with the
// pointer drawn in where it is.
TEST_F(SecureSourceTest, FramesAreTheScreenOfTheHelpersDisplay) {
  Tests::ColourScreen screen;
  std::string why;
  if (!screen.Start(&why)) GTEST_SKIP() << why;
  using S = Tests::ColourScreen;
  auto capture = std::make_shared<Service::FrameCapture>(screen.Name(), true, log_.Fn());
  features_.frame = [capture] { return capture->SendFrame(); };
  StartServer();

  auto source = SecureSource::Create([] { return true; });
  ASSERT_TRUE(source->StartFrames());
  EXPECT_EQ(source->Width(), S::Width);
  EXPECT_EQ(source->Height(), S::Height);
  auto frame = source->Frame();
  ASSERT_TRUE(frame && frame->size() == S::Width * S::Height * 4u);
  EXPECT_EQ(S::Pixel(frame->data(), 5, 5), S::ColourBytes);
  EXPECT_GT(S::CursorPixels(frame->data()), 10);
  EXPECT_TRUE(source->GrabFrame());
  EXPECT_EQ(source->Frame(), frame) << "an unchanged screen gives the same picture";
}

}  // namespace
}  // namespace Pylonar::ServiceLink
