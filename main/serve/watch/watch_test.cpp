// The one-device screen stream against an Asio TLS client on loopback (the real encoder on a
// private Xvfb screen), and watching over real device links on loopback: refusals, take-over,
// the link's chunks and the side encoder's decisions (a recording side encoder and GPU load).
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <algorithm>
#include <cstring>
#include <future>

#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/listener/test_certificate.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/watch/link_watch.h"
#include "main/serve/watch/screen_stream_server.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/link/test_util.h"
#include "main/link/udp/video_assembler.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace asio = boost::asio;
namespace PL = Link::PylonarLink;
namespace W = WatchProtocol;
namespace T = Pylonar::Tests;
using Companion::Tests::SelfSignedCertificate;
using Json = nlohmann::json;
using tcp = asio::ip::tcp;

// A device's TLS connection to the stream's port.
struct TlsViewer {
  // The order of these members matters: tls is built on io and ctx, so both must be declared
  // before it and are destroyed after it.
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> tls{io, ctx};

  // Connects and shakes hands with blocking calls that throw on failure, so a server that is not
  // listening fails the test here. The certificate is self-signed, hence no verification.
  void Connect(uint16_t port) {
    tls.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    tls.set_verify_mode(asio::ssl::verify_none);
    tls.handshake(asio::ssl::stream_base::client);
  }
  // (key, stamp, payload length) of the next packet.
  std::tuple<int, int64_t, uint32_t> ReadPacket() {
    // The header is the payload length in bytes 0 to 3, the key flag in byte 4 and the stamp in
    // bytes 5 to 12, with both numbers big-endian. asio::read returns once the whole buffer is
    // filled, so a packet split over several TLS records still comes out whole.
    uint8_t h[ScreenStreamServer::HeaderBytes];
    asio::read(tls, asio::buffer(h));
    uint32_t len = 0;
    // Shifts in one byte at a time, highest first: 0, 0, 1, 2 gives 1 * 256 + 2 = 258.
    for (int i = 0; i < 4; ++i) len = len << 8 | h[i];
    int64_t stamp = 0;
    for (int i = 0; i < 8; ++i) stamp = stamp << 8 | h[5 + i];
    std::vector<uint8_t> body(len);
    asio::read(tls, asio::buffer(body));
    return {h[4], stamp, len};
  }
};

class ScreenStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip here leaves out the test body, but gtest still runs TearDown, which then finds no
    // session to wait for.
    if (!xvfb_.Start("640x480x24", &why)) GTEST_SKIP() << why;
    // Has to come before a server is opened, so that the encoder captures the private screen and
    // not the one the test run was started from.
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  }
  // Sessions stop on a thread of their own: none may outlive the test.
  void TearDown() override { EXPECT_TRUE(T::WaitUntil([] { return ScreenStreamNative::Live().empty(); }, 20000)); }
  // Returns null after recording a failure, so callers assert on the result before they use it.
  // The close handler raises the count before the event, so a waiter that wakes up already sees
  // the new value.
  std::shared_ptr<ScreenStreamServer> Open() {
    std::string error;
    auto s = ScreenStreamServer::Open(SelfSignedCertificate(), 0, 0, 0, 30, 4000, error);
    EXPECT_TRUE(s) << error;
    if (s) s->Closed.connect([this] {
      ++closed_;
      closings_.Add();
    });
    return s;
  }
  T::XvfbDisplay xvfb_;
  std::atomic<int> closed_{0};
  T::EventCount closings_;  // raised at each close the server reports
};

TEST_F(ScreenStreamTest, TheRightTokenGetsFramedPacketsFromAKeyFrameOn) {
  auto s = Open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Token().size(), 32u);
  EXPECT_EQ(s->Width(), 640);
  EXPECT_TRUE(ScreenStreamServer::Active());
  TlsViewer viewer;
  viewer.Connect(s->Port());
  // The token goes out bare, as the first bytes inside TLS, with no length or header before it.
  asio::write(viewer.tls, asio::buffer(s->Token()));
  auto [key, stamp, len] = viewer.ReadPacket();
  // A decoder can't start on a delta frame, so the first packet has to be a key frame. Later
  // packets may be either kind, but their stamps must not run backwards.
  EXPECT_EQ(key, 1);
  EXPECT_GT(len, 0u);
  int64_t last = stamp;
  for (int i = 0; i < 5; ++i) {
    auto [k, t, n] = viewer.ReadPacket();
    EXPECT_TRUE(k == 0 || k == 1);
    EXPECT_GE(t, last);
    last = t;
  }
  EXPECT_GT(s->BytesSent(), 0u);
  // The listener stopped at the first connection.
  EXPECT_FALSE(T::WaitForTcpPort(s->Port(), 300));
  // Disposing twice must report one close. The count is read right after without waiting, so this
  // also expects the close to have been told by the time Dispose returns.
  s->Dispose();
  s->Dispose();
  EXPECT_EQ(closed_.load(), 1);
  // The server is counted out before its close is told.
  EXPECT_TRUE(closings_.WaitUntil([] { return !ScreenStreamServer::Active(); }));
}

TEST_F(ScreenStreamTest, AWrongTokenEndsTheStream) {
  auto s = Open();
  ASSERT_TRUE(s);
  TlsViewer viewer;
  viewer.Connect(s->Port());
  std::string wrong = s->Token();
  // Changes one character and keeps the length, so the server gets a complete token that differs.
  // Choosing between 'a' and 'b' makes sure the character really changes.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  asio::write(viewer.tls, asio::buffer(wrong));
  EXPECT_TRUE(closings_.WaitUntil([&] { return closed_.load() == 1; }));
  uint8_t b;
  boost::system::error_code ec;
  // The overload with an error code does not throw, so an orderly TLS shutdown and a cut
  // connection both pass, as long as no byte of the stream came through.
  EXPECT_EQ(asio::read(viewer.tls, asio::buffer(&b, 1), ec), 0u);
  EXPECT_FALSE(T::WaitForTcpPort(s->Port(), 300));
}

TEST_F(ScreenStreamTest, NoConnectionWithin15SecondsEndsTheStream) {
  // Has to exist before the server is opened, so that the accept timer runs on the fake clock and
  // the test need not wait in real time.
  T::ScopedFakeClock clock;
  auto s = Open();
  ASSERT_TRUE(s);
  // Stops one millisecond short of the limit to show the stream is still open there; the next
  // single millisecond must end it.
  clock->Advance(ScreenStreamServer::AcceptWaitMs - 1);
  EXPECT_EQ(closed_.load(), 0);
  clock->Advance(1);
  EXPECT_TRUE(closings_.WaitUntil([&] { return closed_.load() == 1 && s->IsClosed(); }));
}

// A second device watches the live session of the main viewer: it gets the attach message and
// the stream from a key frame on, and a bye when the main viewer leaves.
TEST_F(ScreenStreamTest, AWatcherFollowsTheLiveSessionOfAnotherDevice) {
  // With both direct transports off, the video has to travel over the device link, where the loop
  // below can read it as raw packets.
  setenv(LinkWatch::Watcher::UdpVariable, "0", 1);
  setenv(LinkWatch::Watcher::RtcVariable, "0", 1);
  Base::Prefs::SetString("udpStunServer1", "");
  Base::Prefs::SetString("udpStunServer2", "");
  LinkStream::ResetForTests();
  T::EventCount tapped;  // raised after the session's tap is open (and its feed published)
  StreamNeighbours n;
  n.udpOnLinkPort = false;
  // Wraps the real tap functions only to learn the moment of opening. The event is raised after
  // OpenTap returns, so the wait below finds the feed already published.
  n.openTap = [&tapped](const StreamTapInfo& info) {
    auto tap = LinkWatch::OpenTap({}, info);
    tapped.Add();
    return tap;
  };
  n.closeTap = [](const std::shared_ptr<StreamTap>& tap) { LinkWatch::CloseTap(tap); };
  auto main = T::Link::Handshake();
  auto session = std::async(std::launch::async, [&] {
    return LinkStream::Handle(n, main.Server, Json{{"maxBitrate", 4000}, {"fps", 30}, {"sound", false}});
  });
  // Reads and discards what the session sends to the main viewer, so that its link does not fill
  // up. The loop ends when Receive throws, which happens once the main viewer's end is disposed
  // further down.
  std::thread drain([&] {
    try {
      for (;;) PL::Receive(*main.Client);
    } catch (...) {
    }
  });
  ASSERT_TRUE(tapped.WaitUntil([] { return LinkWatch::Current() != nullptr; }, 20000));
  EXPECT_EQ(LinkWatch::Current()->Owner(), "client-id");

  auto watch = T::Link::Handshake("account-secret", "Tablet", "Desk PC", "tablet-id", "server-id");
  auto handler = std::async(std::launch::async, [&] { return LinkWatch::Handle(watch.Server, Json::object()); });
  bool attached = false, sawVideo = false;
  std::string bye;
  // One loop checks the whole order of events: attach message, first video chunk with the key
  // flag, then the bye. Disposing the main viewer's link at that first chunk is what brings the
  // bye about; sawVideo keeps this from happening twice.
  while (bye.empty()) {
    auto [payload, kind] = PL::Receive(*watch.Client);
    if (kind == PL::KindJson) {
      const Json m = Json::parse(payload.begin(), payload.end());
      if (m.value(W::Type, "") == W::Attached) {
        attached = true;
        EXPECT_EQ(m.value(W::Width, 0), 640);
        EXPECT_EQ(m.value(W::Codec, ""), W::H264);
      }
      if (m.value(W::Type, "") == W::Bye) bye = m.value(W::Reason, "");
      continue;
    }
    if (!sawVideo) {
      EXPECT_TRUE(attached);
      EXPECT_EQ(payload[0] & W::ChunkKey, W::ChunkKey);
      sawVideo = true;
      main.Client->Dispose();  // the main viewer leaves
    }
  }
  EXPECT_EQ(bye, W::StreamEnded);
  EXPECT_TRUE(handler.get());
  // The session has to end by itself once its viewer is gone. The wait has a limit, so a session
  // that hangs is reported as a failed expectation here.
  EXPECT_EQ(session.wait_for(Pylonar::Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  drain.join();
  EXPECT_EQ(LinkWatch::Current(), nullptr);
}

TEST(ScreenStreamPacket, TheHeaderCarriesLengthKeyAndMicroseconds) {
  const uint8_t unit[3] = {7, 8, 9};
  auto p = ScreenStreamServer::Packet(unit, 3, true, 123456789);
  // 13 header bytes and 3 payload bytes make 16, so the payload starts at index 13.
  ASSERT_EQ(p.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 3, 1}));
  int64_t us = 0;
  for (int i = 0; i < 8; ++i) us = us << 8 | p[5 + i];
  // The stamp goes in as tenths of a microsecond and is cut, not rounded, to whole microseconds:
  // 123456789 / 10 = 12345678.
  EXPECT_EQ(us, 12345678);
  EXPECT_EQ(p[13], 7);
}

TEST(ScreenStreamPacket, PastTheBacklogOnlyKeyFramesGoInWithOneRequest) {
  // One call to Admit: the frame kind and the packets already waiting, then whether the frame
  // should be queued and whether a key frame should be asked for.
  struct Step {
    bool key;
    size_t waiting;
    bool queue, ask;
  };
  // Before the first key frame nothing; then the backlog of more than six packets.
  const std::vector<Step> steps = {{false, 0, false, false}, {true, 0, true, false}, {false, 6, true, false},
                                   {false, 7, false, true},  {false, 9, false, false}, {true, 9, true, false},
                                   {false, 7, false, true},  {false, 2, true, false}};
  // Both flags are handed to Admit on each call and carry its memory from one step to the next, so
  // they must stay outside the loop.
  bool gotKey = false, askedKey = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto a = ScreenStreamServer::Admit(steps[i].key, steps[i].waiting, gotKey, askedKey);
    EXPECT_EQ(a.queue, steps[i].queue) << "step " << i;
    EXPECT_EQ(a.askKey, steps[i].ask) << "step " << i;
  }
}

// ---- watching ----

// A side encoder that records what it is asked.
struct SideRecorder {
  std::mutex m;
  std::vector<std::string> calls;
  std::string refuse;
  int alive = 1;
  void Note(const std::string& s) {
    std::lock_guard hold(m);
    calls.push_back(s);
  }
  std::vector<std::string> Calls() {
    std::lock_guard hold(m);
    return calls;
  }
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(LinkWatch::Watcher::UdpVariable, "0", 1);
    setenv(LinkWatch::Watcher::RtcVariable, "0", 1);
    auto& n = neighbours_;
    // The lambdas hold their own shared pointer, so the recorder lives as long as anything that
    // still has these functions, even past the fixture.
    auto side = side_;
    n.sideOpen = [side](void*, int32_t w, int32_t h, int32_t fps, int32_t kbps, int32_t codec, uint32_t, auto, void*,
                        std::string* error) -> void* {
      // Noted before the refusal is looked at, so a refused attempt shows up in the calls too.
      side->Note("open " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(fps) + " " +
                 std::to_string(kbps) + " " + std::to_string(codec));
      if (!side->refuse.empty()) {
        *error = side->refuse;
        return nullptr;
      }
      // An invented non-null handle that stands for an opened encoder. The fakes below ignore
      // their handle argument, so it is never dereferenced.
      return reinterpret_cast<void*>(0x51de);
    };
    n.sideClose = [side](void*) { side->Note("close"); };
    n.sideAlive = [side](void*) { return side->alive != 0; };
    n.sideBitrate = [side](void*, int32_t k) { side->Note("bitrate " + std::to_string(k)); };
    n.sideKeyframe = [side](void*) { side->Note("key"); };
    n.sideSize = [](void*) { return std::make_pair(1024, 576); };
    // Reads gpu_ at the time of the call, so a test can change the load between two ticks.
    n.gpuLoad = [this] { return std::make_pair(true, gpu_.load()); };
    // Runs the work at once on the calling thread. The tests rely on this: they look at the
    // recorded calls straight after Tick, without waiting.
    n.task = [](std::function<void()> fn) { fn(); };
  }
  void TearDown() override {
    // A published feed is visible to the whole process through LinkWatch, so leaving it there
    // would let the next test find a stream to watch.
    if (feed_) LinkWatch::Withdraw(feed_);
  }
  // Publishes a 1920 x 1080 feed owned by "viewer-id" and keeps it in feed_ for TearDown. The
  // session handle in its source is invented as well. Key frame requests raise the counter before
  // the event, so a woken waiter sees the new count.
  std::shared_ptr<LinkWatch::Feed> MakeFeed(const std::string& codec = W::H264) {
    LinkWatch::Source source{[] { return reinterpret_cast<void*>(0x5e55); }, [] { return 60; }, [] { return 20000; }, 0};
    feed_ = std::make_shared<LinkWatch::Feed>("viewer-id", codec, 1920, 1080, false, 60, 20000,
                                              [this](bool) {
                                                ++mainKeys_;
                                                keyAsks_.Add();
                                              }, source, neighbours_);
    LinkWatch::Publish(feed_);
    return feed_;
  }
  // A watcher on a real device link; its far end is returned.
  std::pair<std::shared_ptr<LinkWatch::Watcher>, PL::ChannelPtr> MakeWatcher(const Json& request) {
    auto pair = T::Link::Handshake("secret", "Desk", "Tablet", "desk-id", "tablet-id");
    pairs_.push_back(pair);
    return {std::make_shared<LinkWatch::Watcher>(pair.Server, request, std::vector<std::string>{W::H264},
                                                 LinkWatch::WithSideEncoder(neighbours_)),
            pair.Client};
  }
  // Skips and loses raw packets on the way to the next JSON message, so it must not be used where
  // a test still wants to read the chunks. Throws when the link has ended.
  static Json NextJson(const PL::ChannelPtr& c) {
    for (;;) {
      auto [payload, kind] = PL::Receive(*c);
      if (kind == PL::KindJson) return Json::parse(payload.begin(), payload.end());
    }
  }
  // Handle on a thread for a device link whose far end (the watching device) is returned.
  PL::ChannelPtr Watch(const Json& request, const std::string& deviceId) {
    auto pair = T::Link::Handshake("secret", "Phone", "Desk", deviceId, "desk-id");
    pairs_.push_back(pair);
    handlers_.push_back(std::async(std::launch::async, [pair, request] { return LinkWatch::Handle(pair.Server, request); }));
    return pair.Client;
  }

  std::shared_ptr<SideRecorder> side_ = std::make_shared<SideRecorder>();
  std::atomic<int> gpu_{10}, mainKeys_{0};
  T::EventCount keyAsks_;  // raised at each key frame asked of the main stream
  // What the feeds and watchers of a test work with: its side encoder, its GPU figures.
  WatchNeighbours neighbours_;
  std::shared_ptr<LinkWatch::Feed> feed_;
  // Declared before handlers_ and so destroyed after it. The futures come from std::async and
  // block in their destructor until Handle returns, and the links must still exist then.
  std::vector<T::Link::LinkedPair> pairs_;
  std::vector<std::future<bool>> handlers_;
};

TEST_F(WatchTest, RefusalsNameTheirReason) {
  struct Case {
    const char* name;
    bool feed;
    std::string device;
    Json request;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"nothing published", false, "phone-id", Json::object(), W::NothingToWatch},
      {"the main viewer itself", true, "viewer-id", Json::object(), W::NothingToWatch},
      {"no codec list and an HEVC stream", true, "phone-id", Json::object(), W::CodecNotSupported},
      {"a codec list without the stream's", true, "phone-id", {{W::Codecs, {W::H264}}}, W::CodecNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The published stream is HEVC, so a device that sends no codec list and one that lists only
    // H264 are both turned away, and the refusal names the codec they would need.
    if (c.feed) MakeFeed(W::Hevc);
    auto device = Watch(c.request, c.device);
    const Json m = NextJson(device);
    EXPECT_EQ(m.value(W::Type, ""), W::Refused);
    EXPECT_EQ(m.value(W::Reason, ""), c.reason);
    if (c.reason == W::CodecNotSupported) {
      EXPECT_EQ(m.value(W::Codec, ""), W::Hevc);
    }
    // A refusal counts as a handled request, so Handle returns true; after that the link is over
    // and reading from it throws.
    EXPECT_TRUE(handlers_.back().get());
    EXPECT_THROW(PL::Receive(*device), std::exception);
    // Clears the feed between cases, so that the next one starts with nothing published. The
    // exchange empties feed_, which keeps TearDown from withdrawing the same feed again.
    if (feed_) LinkWatch::Withdraw(std::exchange(feed_, nullptr));
  }
}

TEST_F(WatchTest, ANewWatcherTakesOverAndTheFirstGetsAByeWhileTheLinkCarriesChunks) {
  auto feed = MakeFeed();
  auto first = Watch({{W::Codecs, {W::H264, W::Hevc}}}, "phone-id");
  EXPECT_EQ(NextJson(first).value(W::Type, ""), W::Attached);
  // A 500 000-byte key frame leaves as three chunks, the last one marked.
  // The feed asks the main stream for a key frame once it holds the watcher.
  ASSERT_TRUE(keyAsks_.WaitUntil([&] { return feed->WantsMain(); }));
  // Chunks hold at most 196608 bytes: 500000 - 2 * 196608 leaves 106784 for the third.
  std::vector<uint8_t> frame(500000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  feed->ForwardFrame(frame.data(), frame.size(), true, 0x0102030405);
  std::vector<size_t> sizes;
  std::vector<uint8_t> joined;
  while (sizes.size() < 3) {
    auto [payload, kind] = PL::Receive(*first);
    if (kind != PL::KindRaw) continue;
    // The size is added before the last-chunk flag is checked, so the list has three entries
    // exactly when the third chunk is in hand.
    sizes.push_back(payload.size() - W::ChunkHeader);
    EXPECT_EQ(payload[0] & W::ChunkKey, W::ChunkKey);
    EXPECT_EQ((payload[0] & W::ChunkLast) != 0, sizes.size() == 3);
    // Byte 8 of the chunk header holds the lowest byte of the stamp 0x0102030405.
    EXPECT_EQ(payload[8], 0x05);
    joined.insert(joined.end(), payload.begin() + W::ChunkHeader, payload.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{196608, 196608, 106784}));
  EXPECT_EQ(joined, frame);

  // This request has no codec list and is still accepted, because the stream is H264; the same
  // request was refused for an HEVC stream above.
  auto second = Watch(Json::object(), "tablet-id");
  EXPECT_EQ(NextJson(second).value(W::Type, ""), W::Attached);
  Json bye;
  // Other messages may come before the bye, so they are read past until it arrives.
  do bye = NextJson(first);
  while (bye.value(W::Type, "") != W::Bye);
  EXPECT_EQ(bye.value(W::Reason, ""), W::Replaced);
  EXPECT_TRUE(handlers_[0].get());
  // The second way for a watch to end: the device says bye itself, and Handle returns true for
  // that too.
  PL::SendJson(*second, {{W::Type, W::Bye}});
  EXPECT_TRUE(handlers_[1].get());
}

TEST_F(WatchTest, WithBothSwitchesOffTheAttachCarriesNoTransportsAndCloseSaysByeOnce) {
  auto feed = MakeFeed();
  // The device asks for direct transports, so their absence from the attach message comes from the
  // switches and not from the request.
  auto [watcher, device] = MakeWatcher({{W::Direct, true}});
  ASSERT_TRUE(feed->Attach(watcher));
  watcher->StartSender();
  watcher->Close(W::Left);
  watcher->Close(W::Left);
  std::vector<Json> got;
  try {
    // Reads until the link ends, which shows up as an exception. Everything sent is then in the
    // list, so a second bye could not go unnoticed.
    for (;;) got.push_back(NextJson(device));
  } catch (const std::exception&) {
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].value(W::Type, ""), W::Attached);
  EXPECT_FALSE(got[0].contains(W::Token));
  EXPECT_FALSE(got[0].contains(W::Udp));
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Json& m) { return m.value(W::Type, "") == W::Bye; }), 1);
  EXPECT_TRUE(watcher->WaitSender(Pylonar::Tests::Scaled(5000)));
}

// Video and short sound packets over the UDP path on loopback; long sound packets stay on
// the device link.
TEST_F(WatchTest, TheUdpPathCarriesFramesAndShortSound) {
  // SetUp has switched UDP off, so it must be switched on again before Watch creates the watcher.
  // The SetUp of the next test in this fixture sets it back.
  setenv(LinkWatch::Watcher::UdpVariable, "1", 1);
  Base::Prefs::SetString("udpStunServer1", "");
  Base::Prefs::SetString("udpStunServer2", "");
  neighbours_.udpOnLinkPort = false;
  auto feed = MakeFeed();
  auto device = Watch({{W::Direct, true}, {W::Sound, true}, {W::SoundDatagrams, true}}, "phone-id");
  const Json attach = NextJson(device);
  ASSERT_EQ(attach.value(W::Type, ""), W::Attached);
  ASSERT_TRUE(attach.contains(W::Udp)) << attach.dump();
  const auto keyText = Base::Sealing::Base64Decode(attach[W::Udp][W::Key].get<std::string>());
  // Checked before the copy below, which takes 32 bytes without looking at the length.
  ASSERT_TRUE(keyText && keyText->size() == 32);
  std::array<uint8_t, 32> key{};
  std::memcpy(key.data(), keyText->data(), 32);

  // Guards frames and sound, which the client's callback fills while the test reads them.
  std::mutex m;
  std::vector<Link::VideoAssembler::Frame> frames;
  std::vector<std::vector<uint8_t>> sound;
  T::EventCount kept;  // raised after each datagram taken
  Link::VideoAssembler assembler(
      [&](const Link::VideoAssembler::Frame& f) {
        std::lock_guard hold(m);
        frames.push_back(f);
      },
      [] {});
  Link::RawVideoClient client({"127.0.0.1"}, attach[W::Udp][W::Port].get<int>(), key,
                              [&](std::vector<uint8_t> d) {
                                // The first byte tells sound from video. The lock is taken only in
                                // this branch: Push can call the assembler's frame handler, which
                                // takes the same mutex, and holding it here would deadlock.
                                if (!d.empty() && d[0] == W::SoundDatagram) {
                                  std::lock_guard hold(m);
                                  sound.push_back(std::move(d));
                                } else {
                                  assembler.Push(d);
                                }
                                kept.Add();
                              },
                              nullptr);
  // The frame must wait for the UDP path to be up. The link loop below expects its first raw
  // packet to be sound, so video sent over the link would fail it.
  ASSERT_TRUE(T::WaitUntil([&] { return client.IsAlive(); }, 10000));
  std::vector<uint8_t> frame(30000, 0x42);
  feed->ForwardFrame(frame.data(), frame.size(), true, 1234);
  ASSERT_TRUE(kept.WaitUntil([&] {
    std::lock_guard hold(m);
    return !frames.empty();
  }, 10000));
  // The sizes sit on both sides of the limit: 1199 bytes still go as a datagram, 1200 go over the
  // link. The fill values 1, 2 and 3 tell the packets apart later.
  feed->ForwardAudio(std::vector<uint8_t>(1199, 1));
  feed->ForwardAudio(std::vector<uint8_t>(1200, 2));
  feed->ForwardAudio(std::vector<uint8_t>(10, 3));
  // The long packet arrives on the link with the sound header.
  for (;;) {
    auto [payload, kind] = PL::Receive(*device);
    if (kind != PL::KindRaw) continue;
    ASSERT_EQ(payload[0], W::SoundChunk);
    EXPECT_EQ(payload.size(), W::ChunkHeader + 1200);
    EXPECT_EQ(payload[1], 0xFF);
    break;
  }
  ASSERT_TRUE(kept.WaitUntil([&] {
    std::lock_guard hold(m);
    return sound.size() == 2;
  }, 10000));
  std::lock_guard hold(m);
  EXPECT_EQ(frames[0].Data, frame);
  // Sequence 0 with 1199 bytes; sequence 1 with 10 bytes and the previous packet behind.
  EXPECT_EQ(sound[0].size(), 5u + 1199);
  EXPECT_EQ(sound[0][2], 0);
  // The datagram is 5 + 10 + 1199 = 1214 bytes. Byte 4 gives the length of the new packet, 10,
  // which starts at byte 5 with the value 3; the repeated packet follows at 5 + 10 = 15 with the
  // value 1. The 1200-byte packet used up no sequence number.
  EXPECT_EQ(sound[1].size(), 5u + 10 + 1199);
  EXPECT_EQ(sound[1][2], 1);
  EXPECT_EQ(sound[1][4], 10);
  EXPECT_EQ(sound[1][5], 3);
  EXPECT_EQ(sound[1][15], 1);
  client.Dispose();
  PL::SendJson(*device, {{W::Type, W::Bye}});
  EXPECT_TRUE(handlers_[0].get());
}

// A data channel of the watcher's (a stand-in pipe): frames go there as datagrams while it
// keeps up; a backed-up pipe drops frames until a key frame and asks for one; a closed pipe
// sends the video back to the link.
class StandInPipe final : public WatchPipe {
 public:
  // Takes each datagram without refusing; a test simulates congestion through buffered alone. The
  // lock is released before the event is raised, because the waiter's condition calls Count, which
  // takes it too.
  bool Send(const uint8_t* data, size_t n) override {
    {
      std::lock_guard hold(m);
      sent.emplace_back(data, data + n);
    }
    sends.Add();
    return true;
  }
  int64_t Buffered() override { return buffered.load(); }
  bool IsOpen() override { return open.load(); }
  void Dispose() override { open = false; }
  // Only stores the callback. Neither Dispose nor a change of open calls it, so a test that
  // simulates a close has to call closed itself.
  void OnClosed(std::function<void()> fn) override { closed = std::move(fn); }
  size_t Count() {
    std::lock_guard hold(m);
    return sent.size();
  }
  std::mutex m;
  std::vector<std::vector<uint8_t>> sent;
  T::EventCount sends;  // raised after each datagram sent
  std::atomic<int64_t> buffered{0};
  std::atomic<bool> open{true};
  std::function<void()> closed;
};

TEST_F(WatchTest, ADataChannelCarriesFramesUntilItBacksUpOrCloses) {
  setenv(LinkWatch::Watcher::RtcVariable, "1", 1);
  setenv(LinkWatch::Watcher::UdpVariable, "0", 1);
  T::ScopedFakeClock clock;
  // Without a table of named channels no data-channel path is offered.
  EXPECT_FALSE(MakeWatcher({{W::Direct, true}}).first->RtcToken());
  auto channels = std::make_shared<PL::NamedChannels>();
  // Has to be set before the watcher is made, since the offer of a data channel depends on it, as
  // the check above shows.
  neighbours_.channels = channels;
  auto feed = MakeFeed();
  auto [watcher, device] = MakeWatcher({{W::Direct, true}});
  ASSERT_TRUE(watcher->RtcToken());
  EXPECT_EQ(watcher->RtcToken()->size(), 32u);
  watcher->StartUdp();
  EXPECT_TRUE(channels->Find(*watcher->RtcToken())) << "the token is registered in the watcher's table";
  ASSERT_TRUE(feed->Attach(watcher));
  auto pipe = std::make_shared<StandInPipe>();
  // Given to the watcher before its sender starts, so that the very first frame already goes
  // through the pipe.
  watcher->OnPipe(pipe);
  watcher->StartSender();
  EXPECT_EQ(NextJson(device).value(W::Type, ""), W::Attached);
  std::vector<uint8_t> frame(5000, 7);
  auto forward = [&](bool key) {
    // Moves past the throttle for key frame requests before each frame. Otherwise a request could
    // be held back because the last one was too recent, and the wait for it would fail.
    clock->Advance(LinkWatch::Feed::KeyThrottleMs);
    feed->ForwardFrame(frame.data(), frame.size(), key, 1);
  };
  forward(true);
  // 5000 bytes: five chunks of at most 1024 and their parity.
  const size_t perFrame = 5 + static_cast<size_t>(Link::WatchQueue::ParityCount(5, LinkWatch::Watcher::ParityPercent));
  ASSERT_TRUE(pipe->sends.WaitUntil([&] { return pipe->Count() == perFrame; }));
  // Backed up: the frame is dropped and a key frame asked for.
  const int keysBefore = mainKeys_;
  // One byte over the limit, the smallest value that counts as backed up.
  pipe->buffered = LinkWatch::Watcher::PipeBacklogBytes + 1;
  forward(false);
  ASSERT_TRUE(keyAsks_.WaitUntil([&] { return mainKeys_ > keysBefore; }));
  // Caught up again: still no frame before the next key frame.
  pipe->buffered = 0;
  // The receiver has lost a frame, so this delta would refer to a picture it does not have and
  // must be dropped although the pipe is empty. Of the four frames so far, the two key frames are
  // sent, hence 2 * perFrame.
  forward(false);
  forward(true);
  ASSERT_TRUE(pipe->sends.WaitUntil([&] { return pipe->Count() >= 2 * perFrame; }));
  // The wait above accepts more datagrams, so this exact check is what catches a delta that
  // slipped through.
  EXPECT_EQ(pipe->Count(), 2 * perFrame);
  EXPECT_EQ(pipe->sent[0][0], Link::FrameWire::Magic);
  // The channel closes: video goes over the link again.
  pipe->open = false;
  pipe->closed();
  forward(true);
  for (;;) {
    auto [payload, kind] = PL::Receive(*device);
    if (kind != PL::KindRaw) continue;
    // 5000 bytes fit into one link chunk, so it carries both the key and the last flag.
    EXPECT_EQ(payload[0], W::ChunkKey | W::ChunkLast);
    EXPECT_EQ(payload.size(), W::ChunkHeader + frame.size());
    break;
  }
  watcher->Close(W::Left);
  EXPECT_TRUE(watcher->WaitSender(Pylonar::Tests::Scaled(5000)));
  watcher->DisposeTransports();
  EXPECT_FALSE(channels->Find(*watcher->RtcToken())) << "the token goes with the transports";
}

// The same over a real WebRTC data channel of the watcher's, through the adapter the watch
// request gives a watcher: frames arrive as datagrams on the other side; when that side closes
// the channel, video goes over the link again.
TEST_F(WatchTest, ARealDataChannelCarriesFramesAndItsClosingSendsVideoBackToTheLink) {
  setenv(LinkWatch::Watcher::RtcVariable, "1", 1);
  Link::RtcTest::UseLoopbackOnly();
  Link::RtcTest::PeerPair peers;
  Link::RtcTest::Connect(peers);
  std::promise<Link::RtcPeer::PipePtr> opened;
  // Connected before the channel is opened, so that the event on the other side can't be missed.
  peers.B->TunnelOpened.connect([&](Link::RtcPeer::PipePtr pipe) { opened.set_value(pipe); });
  auto theirs = peers.A->OpenDatagram(std::string(Link::RtcPeer::TunnelPrefix) + "|watch", 5000);
  ASSERT_TRUE(theirs);
  std::mutex m;
  std::vector<std::vector<uint8_t>> got;
  T::EventCount arrived;  // raised after each datagram received
  theirs->SetHandler([&](std::vector<uint8_t> d) {
    {
      std::lock_guard hold(m);
      got.push_back(std::move(d));
    }
    arrived.Add();
  });
  auto ours = opened.get_future();
  ASSERT_EQ(ours.wait_for(Pylonar::Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  auto pipe = WrapDataChannel(ours.get());
  EXPECT_TRUE(pipe->IsOpen());
  EXPECT_GE(pipe->Buffered(), 0);

  // The peer connection above was set up in real time; the fake clock serves the feed's key
  // throttle from here on.
  T::ScopedFakeClock clock;
  auto feed = MakeFeed();
  auto [watcher, device] = MakeWatcher({{W::Direct, true}});
  ASSERT_TRUE(feed->Attach(watcher));
  watcher->OnPipe(pipe);
  watcher->StartSender();
  EXPECT_EQ(NextJson(device).value(W::Type, ""), W::Attached);
  std::vector<uint8_t> frame(5000, 7);
  clock->Advance(LinkWatch::Feed::KeyThrottleMs);
  feed->ForwardFrame(frame.data(), frame.size(), true, 1);
  const size_t perFrame = 5 + static_cast<size_t>(Link::WatchQueue::ParityCount(5, LinkWatch::Watcher::ParityPercent));
  ASSERT_TRUE(arrived.WaitUntil([&] {
    std::lock_guard hold(m);
    return got.size() == perFrame;
  }));
  {
    std::lock_guard hold(m);
    EXPECT_EQ(got[0][0], Link::FrameWire::Magic);
  }
  theirs->Dispose();
  // The frame is forwarded only after the adapter reports the close; sent earlier, it could still
  // go into the dying channel and never reach the link.
  ASSERT_TRUE(T::WaitUntil([&] { return !pipe->IsOpen(); })) << "the adapter sees the channel close";
  clock->Advance(LinkWatch::Feed::KeyThrottleMs);
  feed->ForwardFrame(frame.data(), frame.size(), true, 2);
  for (;;) {
    auto [payload, kind] = PL::Receive(*device);
    if (kind != PL::KindRaw) continue;
    EXPECT_EQ(payload.size(), W::ChunkHeader + frame.size());
    break;
  }
  watcher->Close(W::Left);
  EXPECT_TRUE(watcher->WaitSender(Pylonar::Tests::Scaled(5000)));
}

TEST(WatchSideSize, TheWishIsScaledFittedAndJudged) {
  struct Case {
    // The wished size, the main stream's size, then the expected size and whether that is too
    // close to the main stream to be worth a second encoder.
    int ww, wh, mw, mh, w, h;
    bool notWorth;
  };
  // 1280 x 720 has about 44% of the pixels of 1920 x 1080 and is not worth it, while 1024 x 576
  // has about 28% and is. A wish of 0 x 0 means the full size. 2000 x 2000 is fitted to the 16:9
  // shape and held to 1920 x 1080. 801 x 451 comes out as 800 x 450, with even sides.
  for (const auto& c : std::vector<Case>{{1280, 720, 1920, 1080, 1280, 720, true},
                                         {1024, 576, 1920, 1080, 1024, 576, false},
                                         {0, 0, 1920, 1080, 1920, 1080, true},
                                         {1024, 576, 3840, 2160, 1024, 576, false},
                                         {2000, 2000, 3840, 2160, 1920, 1080, false},
                                         {801, 451, 1920, 1080, 800, 450, false}}) {
    auto r = LinkWatch::Feed::SideSize(c.ww, c.wh, c.mw, c.mh);
    EXPECT_EQ(r.width, c.w) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.height, c.h) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.notWorth, c.notWorth) << c.ww << "x" << c.wh;
  }
}

TEST_F(WatchTest, TheSideEncoderStartsOnlyWhenWorthItAndFallsBackUnderLoad) {
  T::ScopedFakeClock clock;
  auto feed = MakeFeed();
  auto [watcher, device] = MakeWatcher({{W::Own, true}, {W::Width, 1280}, {W::Height, 720}});
  ASSERT_TRUE(feed->Attach(watcher));
  feed->Tick(120, 120, 0, 0);
  EXPECT_TRUE(side_->Calls().empty());  // 1280 x 720 of 1920 x 1080: not worth it
  EXPECT_EQ(feed->NextSideTry(), clock->TickMs() + LinkWatch::Feed::NotWorthRetryMs);

  feed->SetWatcherSize(watcher, true, 1024, 576);
  // Reaches the retry time set by the first tick, so that only the GPU load can be what holds the
  // encoder back.
  clock->Advance(LinkWatch::Feed::NotWorthRetryMs);
  gpu_ = 85;
  feed->Tick(120, 120, 0, 0);
  EXPECT_TRUE(side_->Calls().empty());  // the GPU is too busy to start one
  EXPECT_FALSE(feed->SideActive());

  int64_t fellBackAt = 0;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    gpu_ = 20;
    // Jumps straight to the next allowed try. The lower bound of 0 covers a try that is already
    // due, as the clock must not go backwards.
    clock->Advance(std::max<int64_t>(0, feed->NextSideTry() - clock->TickMs()));
    feed->Tick(120, 120, 0, 0);
    ASSERT_TRUE(feed->SideActive());
    // Width, height, frame rate, bitrate and codec, as the recorder writes them. It is the first
    // entry because the list is empty when a round starts.
    EXPECT_EQ(side_->Calls().front(), "open 1024x576 60 15000 0");
    // While the side encoder feeds the watcher, the main stream's frames are not needed; after the
    // fallback they are again.
    EXPECT_FALSE(feed->WantsMain());
    gpu_ = 92;
    feed->Tick(120, 120, 0, 0);
    EXPECT_TRUE(feed->SideActive());  // one bad tick is not enough
    feed->Tick(120, 120, 0, 0);
    EXPECT_FALSE(feed->SideActive());
    EXPECT_TRUE(feed->WantsMain());
    EXPECT_EQ(feed->Fallbacks(), round);
    fellBackAt = clock->TickMs();
    // The first two fallbacks allow another try after RetryMs; the third rules it out for good.
    // The fake clock stands still between the tick and this line, so the times can be compared
    // exactly.
    EXPECT_EQ(feed->NextSideTry(), round < 3 ? fellBackAt + LinkWatch::Feed::RetryMs : LinkWatch::Feed::Never);
    EXPECT_EQ(side_->Calls().back(), "close");
    std::lock_guard hold(side_->m);
    // Emptied so that the first entry of the next round is its open call, and the check after the
    // loop sees only later calls.
    side_->calls.clear();
  }
  gpu_ = 10;
  // The load is low and the wait far longer than a retry needs, so only the three fallbacks can be
  // holding the encoder back.
  clock->Advance(10 * LinkWatch::Feed::RetryMs);
  feed->Tick(120, 120, 0, 0);
  EXPECT_TRUE(side_->Calls().empty());  // never again for this feed
}

TEST_F(WatchTest, ALibraryRefusalIsTriedAgainLaterAndToldOnce) {
  T::ScopedFakeClock clock;
  auto feed = MakeFeed();
  auto [watcher, device] = MakeWatcher({{W::Own, true}, {W::Width, 1024}, {W::Height, 576}});
  ASSERT_TRUE(feed->Attach(watcher));
  // The refusal text decides the wait: "busy" is tried again after BusyRetryMs, while
  // "unsupported" below puts the next try off by RetryMs.
  side_->refuse = "busy";
  feed->Tick(120, 120, 0, 0);
  EXPECT_EQ(feed->NextSideTry(), clock->TickMs() + LinkWatch::Feed::BusyRetryMs);
  side_->refuse = "unsupported";
  clock->Advance(LinkWatch::Feed::BusyRetryMs);
  feed->Tick(120, 120, 0, 0);
  EXPECT_EQ(feed->NextSideTry(), clock->TickMs() + LinkWatch::Feed::RetryMs);
  EXPECT_FALSE(feed->SideActive());
}

}  // namespace
}  // namespace Pylonar::Companion
