// The viewer stream end to end: this process is the host (pylonar-stream capturing a private
// Xvfb screen) and a loopback viewer on a device link that decodes every frame it gets with
// libavcodec, over link chunks, over the UDP video path with parity and over a WebRTC data
// channel; and the sound of a private PulseAudio daemon's default sink as Opus on the link.
#include "main/serve/stream/link_stream.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/neighbours/game_features_setting.h"
#include "main/serve/stream/host_stats.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/stream/stream_test_viewer.h"
#include "main/service_link/keep_awake.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/link/rtc_services.h"
#include "main/link/test_util.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/udp_socket.h"
#include "main/link/udp/udp_test_util.h"
#include "main/link/udp/video_assembler.h"
#include "testsupport/av_decoder.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/pulse_daemon.h"

namespace Pylonar::Companion {
namespace StreamTests {
// In painter_test.cpp, away from the X headers' macros.
void* StartPainter(const std::string& display);
void StopPainter(void* painter);
}  // namespace StreamTests
namespace {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
namespace T = Pylonar::Tests;
using Json = nlohmann::json;
using StreamTests::Decoder;
using StreamTests::RecordingInput;

// The session threads of this process (named "stream-...").
int SessionThreads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("stream-", 0) == 0) ++n;
    }
    closedir(d);
  }
  return n;
}

// Opus packets in (48 kHz stereo, as the sound message announces), the peak of the decoded
// samples kept.
class OpusDecoder {
 public:
  explicit OpusDecoder(int preskip)
      : av_(AV_CODEC_ID_OPUS, [preskip](AVCodecContext* c) { Setup(c, preskip); }, [this](const AVFrame* f) { Measure(f); }) {}
  bool ok() const { return av_.ok(); }
  void Decode(const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> hold(m_);
    ++packets_;
    if (!av_.Decode(p, n)) ++errors_;
  }
  float Peak() {
    std::lock_guard<std::mutex> hold(m_);
    return peak_;
  }
  int Packets() {
    std::lock_guard<std::mutex> hold(m_);
    return packets_;
  }
  int Errors() {
    std::lock_guard<std::mutex> hold(m_);
    return errors_;
  }

 private:
  static void Setup(AVCodecContext* c, int preskip) {
    c->sample_rate = 48000;
    av_channel_layout_default(&c->ch_layout, 2);
    // The identification header of an Ogg Opus stream: version, channels, pre-skip, rate.
    static constexpr uint8_t Head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0};
    c->extradata = static_cast<uint8_t*>(av_mallocz(sizeof Head + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, Head, sizeof Head);
    c->extradata[10] = static_cast<uint8_t>(preskip & 0xFF);
    c->extradata[11] = static_cast<uint8_t>(preskip >> 8);
    c->extradata_size = sizeof Head;
  }
  void Measure(const AVFrame* f) {
    if (f->format != AV_SAMPLE_FMT_FLTP) return;
    for (int ch = 0; ch < f->ch_layout.nb_channels; ++ch) {
      const auto* s = reinterpret_cast<const float*>(f->extended_data[ch]);
      for (int i = 0; i < f->nb_samples; ++i) peak_ = std::max(peak_, std::abs(s[i]));
    }
  }

  std::mutex m_;
  int packets_ = 0, errors_ = 0;
  float peak_ = 0;
  T::AvDecoder av_;
};

// Draws a moving bar on the display so that the capture has pictures to encode.
class Painter {
 public:
  explicit Painter(const std::string& display) : handle_(StreamTests::StartPainter(display)) {}
  ~Painter() { StreamTests::StopPainter(handle_); }

 private:
  void* handle_;
};

class LinkStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb_.Start("640x480x24", &why)) GTEST_SKIP() << why;
    neighbours_ = StreamTests::StartHostSide(xvfb_.Name(), PYLONAR_STREAM_LIBRARY);
    neighbours_.input = input_;
    painter_ = std::make_unique<Painter>(xvfb_.Name());
  }
  void TearDown() override { painter_.reset(); }

  // Runs the host's stream hook for `server` on a thread of its own, with the neighbours as
  // they are now.
  std::future<bool> Host(const PL::ChannelPtr& server, Json request) {
    return std::async(std::launch::async,
                      [n = neighbours_, server, request] { return LinkStream::Handle(n, server, request); });
  }

  // Reads the viewer's side until `until` holds or the link ends: JSON messages are kept, link
  // chunks are put together and decoded; `read_` is raised after each one is handled.
  void Read(const PL::ChannelPtr& client, Decoder& decoder, const std::function<bool()>& until) {
    std::vector<uint8_t> unit;
    while (!until()) {
      auto [payload, kind] = PL::Receive(*client);
      if (kind == 1) {
        {
          std::lock_guard<std::mutex> hold(m_);
          messages_.push_back(Json::parse(payload.begin(), payload.end()));
        }
        read_.Add();
        continue;
      }
      ASSERT_GE(payload.size(), 9u);
      if (payload[0] == P::ChunkSound) {
        ++soundChunks_;
        if (onSound_) onSound_(payload.data() + P::ChunkHeader, payload.size() - P::ChunkHeader);
        read_.Add();
        continue;
      }
      unit.insert(unit.end(), payload.begin() + 9, payload.end());
      if ((payload[0] & P::ChunkLast) != 0) {
        decoder.Decode(unit);
        unit.clear();
      }
      read_.Add();
    }
  }
  std::optional<Json> Message(const std::string& type) {
    std::lock_guard<std::mutex> hold(m_);
    for (const auto& m : messages_)
      if (m.value(P::Type, "") == type) return m;
    return std::nullopt;
  }
  Json ReadReady(const PL::ChannelPtr& client) {
    for (;;) {
      auto [payload, kind] = PL::Receive(*client);
      if (kind != 1) continue;
      auto m = Json::parse(payload.begin(), payload.end());
      if (m.value(P::Type, "") == P::Ready || m.value(P::Type, "") == P::Error) return m;
    }
  }

  T::EventCount read_;
  T::XvfbDisplay xvfb_;
  std::shared_ptr<RecordingInput> input_ = std::make_shared<RecordingInput>();
  StreamNeighbours neighbours_;
  std::unique_ptr<Painter> painter_;
  std::mutex m_;
  std::vector<Json> messages_;
  std::atomic<int> soundChunks_{0};
  std::function<void(const uint8_t*, size_t)> onSound_;
  Decoder decoder_;
};

TEST_F(LinkStreamTest, AViewerOnTheLinkGetsTheReadyMessageDecodesEveryFrameAndItsInputIsInjected) {
  // The PC is kept awake while it streams.
  std::atomic<int> holds{0};
  auto awake = std::make_shared<ServiceLink::PowerRequest>(
      ServiceLink::PowerRequest::Hold{[&] { return ++holds, 42; }, [&](int) { --holds; }});
  // The side tasks start with the stream and see its request; theirs is given back at the end.
  auto sideHolder = std::make_shared<int>(0);
  std::weak_ptr<int> sideAlive = sideHolder;
  StreamNeighbours& n = neighbours_;
  n.keepAwake = awake;
  n.sideTasks = [&](const Json& request, std::function<void(const Json&)> send, std::function<bool()>) {
    send(Json{{P::Type, "side"}, {P::Fps, request.value(P::Fps, 0)}});
    return std::static_pointer_cast<void>(std::exchange(sideHolder, nullptr));
  };
  // A text-field probe gets the point on the desktop and the picture's height; its answer goes
  // to the viewer.
  std::mutex probeMu;
  std::vector<std::string> probes;
  n.textProbe = [&](std::function<void(const Json&)> send) -> StreamNeighbours::TextProbeFn {
    return [&, send](int32_t x, int32_t y, const Json& id, int32_t originY, int32_t height) {
      {
        std::lock_guard lock(probeMu);
        probes.push_back(std::to_string(x) + "," + std::to_string(y) + " " + id.dump() + " " + std::to_string(originY) +
                         "+" + std::to_string(height));
      }
      send(Json{{P::Type, P::TextField}, {P::Id, id}, {"found", true}, {"top", 0.25}, {"bottom", 0.5}});
    };
  };
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}});
  Decoder decoder;
  ASSERT_TRUE(decoder.ok());
  const Json ready = ReadReady(pair.Client);
  ASSERT_EQ(ready.value(P::Type, ""), P::Ready) << ready.dump();
  EXPECT_EQ(ready.value(P::Width, 0), 640);
  EXPECT_EQ(ready.value(P::Height, 0), 480);
  EXPECT_EQ(ready.value(P::Codec, ""), P::H264);
  EXPECT_EQ(ready.value(P::Monitor, -1), 0);
  EXPECT_FALSE(ready.contains(P::UdpOffer));
  EXPECT_EQ(LinkStream::CurrentViewer(), std::optional<std::string>("client-id"));

  // Input from the viewer: a pointer press at a point past the edge, keys in sequence, text.
  PL::SendJson(*pair.Client, Json{{P::Type, P::Pointer}, {P::Action, "down"}, {P::X, 1.5}, {P::Y, -0.2}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::SequencedKey}, {P::Sequence, 5}, {P::Vk, 65}, {P::Down, true}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::SequencedKey}, {P::Sequence, 5}, {P::Vk, 66}, {P::Down, true}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::Text}, {P::Text, "hi"}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::CumulativeMove}, {P::Sequence, 1}, {P::X, 10}, {P::Y, 5}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::CumulativeMove}, {P::Sequence, 2}, {P::X, 150010}, {P::Y, 5}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::TextField}, {P::X, 0.5}, {P::Y, 0.25}, {P::Id, 9}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::Ping}, {P::Echo, 7}});

  Read(pair.Client, decoder, [&] { return decoder.Pictures() >= 20 && Message(P::Pong) && Message(P::TextField); });
  EXPECT_EQ(Message(P::TextField)->value(P::Id, 0), 9);
  {
    std::lock_guard lock(probeMu);
    EXPECT_EQ(probes, std::vector<std::string>{"319,119 9 0+480"}) << "mapped as the pointer is";
  }
  EXPECT_EQ(decoder.Errors(), 0);
  EXPECT_EQ(decoder.Pictures(), decoder.Units()) << "every unit decodes to a picture";
  EXPECT_EQ(decoder.Width(), 640);
  EXPECT_EQ(Message(P::Pong)->value(P::Echo, 0), 7);
  EXPECT_TRUE(awake->Held());
  EXPECT_EQ(holds.load(), 1);
  ASSERT_TRUE(Message("side"));
  EXPECT_EQ(Message("side")->value(P::Fps, 0), 30);
  EXPECT_TRUE(ready.value(P::ExtraButtons, false)) << "the PC has input for side buttons";
  EXPECT_FALSE(ready.value(P::ClipboardShare, true)) << "the viewer did not ask for the clipboard";

  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(host.get());
  EXPECT_FALSE(awake->Held());
  EXPECT_EQ(holds.load(), 0);
  n.keepAwake.reset();
  EXPECT_TRUE(sideAlive.expired());
  EXPECT_EQ(input_->Calls(), (std::vector<std::string>{"mouse down left 639,0", "key 65 down", "type hi", "raw 10,5",
                                                        "key 65 up", "button left up"}))
      << "the skipped sequence and the jump inject nothing; held keys and buttons are released at the end";
  EXPECT_FALSE(LinkStream::CurrentViewer());
  EXPECT_TRUE(ScreenStreamNative::Live().empty());
  EXPECT_EQ(SessionThreads(), 0) << "the session's threads are joined before the hook returns";
}

TEST_F(LinkStreamTest, SoundPlayingOnTheDefaultSinkReachesTheViewerAsOpus) {
  T::PulseDaemon pulse;
  std::string why;
  if (!pulse.Start({"sink_name=speakers rate=48000 channels=2"}, &why)) GTEST_SKIP() << why;
  T::ChildProcess player = pulse.Play(T::SineWav(pulse.Dir() / "sine.wav", 48000, 440, 30), "speakers");
  ASSERT_TRUE(player.Started());
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::Fps, 30}, {P::SoundOn, true}, {P::OpusWish, true}});
  ASSERT_EQ(ReadReady(pair.Client).value(P::Type, ""), P::Ready);
  std::unique_ptr<OpusDecoder> opus;
  std::mutex opusLock;
  onSound_ = [&](const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> hold(opusLock);
    if (!opus) {
      const auto format = Message(P::Sound);
      ASSERT_TRUE(format) << "the sound message comes before the sound";
      EXPECT_EQ(format->value(P::Codec, ""), P::OpusName);
      EXPECT_EQ(format->value(P::Rate, 0), 48000);
      opus = std::make_unique<OpusDecoder>(format->value(P::PreSkip, 0));
      ASSERT_TRUE(opus->ok());
    }
    opus->Decode(p, n);
  };
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    try {
      Read(pair.Client, decoder_, [&] { return !reading.load(); });
    } catch (...) {
    }
  });
  auto heard = [&] {
    std::lock_guard<std::mutex> hold(opusLock);
    return opus && opus->Packets() > 25 && opus->Peak() > 0.2f;
  };
  // The sine's amplitude is 12000 of 32768 (0.37).
  EXPECT_TRUE(read_.WaitUntil(heard, 20000)) << soundChunks_.load() << " sound chunks; " << pulse.Log();
  {
    std::lock_guard<std::mutex> hold(opusLock);
    if (opus) {
      EXPECT_EQ(opus->Errors(), 0);
      EXPECT_LT(opus->Peak(), 0.6f);
    }
  }
  reading = false;
  pair.Client->Dispose();
  reader.join();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(ScreenStreamNative::Live().empty());
}

// The capture of a virtual display made for the viewer, or of the screen itself with no
// virtual display to make (as in a Wayland session); either records the sizes it is given.
class VirtualCapture final : public SessionCapture {
 public:
  struct Sizes {
    std::mutex m;
    std::vector<std::pair<int32_t, int32_t>> given;
  };
  explicit VirtualCapture(std::shared_ptr<Sizes> sizes, bool virtualDisplay = true)
      : sizes_(std::move(sizes)), virtual_(virtualDisplay) {}
  std::optional<int32_t> OpenDisplay() override { return std::nullopt; }
  void Started() override {}
  bool VirtualDisplay() override { return virtual_; }
  void CheckSecureDesktop() override {}
  bool SecureFrames() override { return false; }
  std::shared_ptr<SecureRoute> Route() override { return nullptr; }
  // The screen itself takes no size: the stream scales to it.
  bool Resize(int32_t width, int32_t height, int32_t, int32_t) override {
    std::lock_guard hold(sizes_->m);
    sizes_->given.emplace_back(width, height);
    return virtual_;
  }
  void End(bool) override {}

 private:
  std::shared_ptr<Sizes> sizes_;
  const bool virtual_;
};

// A GPU that stays busy while the stream of a virtual display falls short of its frame rate
// (a still screen here) has the display made smaller after three such periods, and the viewer
// hears why its picture got worse.
TEST_F(LinkStreamTest, ABusyGpuMakesTheVirtualDisplaySmaller) {
  painter_.reset();
  Tests::ScopedFakeClock clock;
  const std::filesystem::path root = Pylonar::Tests::TestRoot() / "sysfs";
  const std::filesystem::path device = root / "sys/class/drm/renderD128/device";
  std::filesystem::create_directories(device);
  std::ofstream(device / "gpu_busy_percent") << "97\n";
  neighbours_.gpuLoad = [root] { return GpuLoad::Open(root); };
  auto sizes = std::make_shared<VirtualCapture::Sizes>();
  neighbours_.capture = [sizes](const Json&, SessionCaptureAccess) -> std::unique_ptr<SessionCapture> {
    return std::make_unique<VirtualCapture>(sizes);
  };
  auto given = [&] {
    std::lock_guard hold(sizes->m);
    return sizes->given;
  };
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::Width, 2560}, {P::Height, 1440}, {P::Fps, 30}, {P::SoundOn, false}});
  ASSERT_EQ(ReadReady(pair.Client).value(P::Type, ""), P::Ready);
  std::thread reader([&] {
    try {
      Read(pair.Client, decoder_, [] { return false; });
    } catch (...) {
    }
  });
  clock->Advance(2000);
  clock->Advance(2000);
  EXPECT_TRUE(given().empty()) << "two busy periods change nothing";
  EXPECT_TRUE(T::WaitUntil([&] {
    clock->Advance(2000);
    return !given().empty();
  }, 10000));
  ASSERT_FALSE(given().empty());
  EXPECT_EQ(given().front(), (std::pair<int32_t, int32_t>{2200, 1232})) << "86 % of the display, in steps of 8";
  EXPECT_TRUE(read_.WaitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(m_);
        for (const auto& m : messages_)
          if (m.value(P::Type, "") == P::Notice && m.value(P::Reason, "") == "gpu") return true;
        return false;
      },
      10000));
  pair.Client->Dispose();
  EXPECT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  reader.join();
}

// Without a virtual display the picture follows the viewer's window (full screen, say): the
// viewer that grows it gets pictures of its new size, at most the screen's; a size that is not
// positive changes nothing.
TEST_F(LinkStreamTest, WithoutAVirtualDisplayThePictureFollowsTheViewersSize) {
  auto sizes = std::make_shared<VirtualCapture::Sizes>();
  neighbours_.capture = [sizes](const Json&, SessionCaptureAccess) -> std::unique_ptr<SessionCapture> {
    return std::make_unique<VirtualCapture>(sizes, false);
  };
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::Width, 320}, {P::Height, 240}, {P::Fps, 30}, {P::SoundOn, false}});
  ASSERT_EQ(ReadReady(pair.Client).value(P::Type, ""), P::Ready);
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    try {
      Read(pair.Client, decoder_, [&] { return !reading.load(); });
    } catch (...) {
    }
  });
  EXPECT_TRUE(read_.WaitUntil([&] { return decoder_.Width() == 320; }, 10000)) << decoder_.Width();
  PL::SendJson(*pair.Client, Json{{P::Type, P::Resize}, {P::Width, 0}, {P::Height, 480}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::Resize}, {P::Width, 480}, {P::Height, 360}});
  EXPECT_TRUE(read_.WaitUntil([&] { return decoder_.Width() == 480; }, 10000)) << decoder_.Width();
  // Larger than the 640x480 screen: the screen's size.
  PL::SendJson(*pair.Client, Json{{P::Type, P::Resize}, {P::Width, 1920}, {P::Height, 1440}});
  EXPECT_TRUE(read_.WaitUntil([&] { return decoder_.Width() == 640; }, 10000)) << decoder_.Width();
  {
    std::lock_guard hold(sizes->m);
    EXPECT_TRUE(sizes->given.empty()) << "no display was there to take the size";
  }
  reading = false;
  pair.Client->Dispose();
  reader.join();
  EXPECT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
}

TEST_F(LinkStreamTest, AViewerThatReportedAndThenFellSilentIsLetGo) {
  Tests::ScopedFakeClock clock;
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::Fps, 30}, {P::SoundOn, false}});
  ASSERT_EQ(ReadReady(pair.Client).value(P::Type, ""), P::Ready);
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    try {
      Read(pair.Client, decoder_, [] { return false; });
    } catch (...) {
      closed = true;
      read_.Add();
    }
  });
  // A viewer that reports is watched: 7 s without a message from it end the session at the
  // session monitor's next tick.
  PL::SendJson(*pair.Client, Json{{P::Type, P::StatsReport}});
  PL::SendJson(*pair.Client, Json{{P::Type, P::Ping}, {P::Echo, 1}});
  EXPECT_TRUE(read_.WaitUntil([&] { return Message(P::Pong).has_value(); }, 10000)) << "the report was taken";
  clock->Advance(7001);
  EXPECT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(read_.WaitUntil([&] { return closed.load(); }, 5000)) << "the host closed the link";
  pair.Client->Dispose();
  reader.join();
  EXPECT_FALSE(LinkStream::CurrentViewer());
}

TEST_F(LinkStreamTest, VideoGoesOverTheUdpPathWithParityAndDecodes) {
  Tests::Udp::LocalStunOnly();
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::UdpWish, true}});
  const Json ready = ReadReady(pair.Client);
  ASSERT_EQ(ready.value(P::Type, ""), P::Ready) << ready.dump();
  ASSERT_TRUE(ready.contains(P::UdpOffer));
  EXPECT_TRUE(ready.value(P::Lanes, false));
  const auto& offer = ready[P::UdpOffer];
  const auto keyText = Base::Sealing::Base64Decode(offer[P::Key].get<std::string>());
  ASSERT_TRUE(keyText && keyText->size() == 32);
  std::array<uint8_t, 32> key{};
  std::memcpy(key.data(), keyText->data(), 32);

  Decoder decoder;
  Link::VideoAssembler assembler([&](const Link::VideoAssembler::Frame& f) { decoder.Decode(f.Data); }, [] {});
  std::atomic<int> datagrams{0};
  Link::RawVideoClient viewer({"127.0.0.1"}, offer[P::Port].get<int>(), key,
                              [&](std::vector<uint8_t> d) {
                                ++datagrams;
                                assembler.Push(d);
                              },
                              nullptr);
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    try {
      Read(pair.Client, decoder, [&] { return !reading.load(); });
    } catch (...) {
    }
  });
  EXPECT_TRUE(read_.WaitUntil([&] { return decoder.Pictures() >= 20; }, 20000)) << decoder.Pictures();
  EXPECT_GT(datagrams.load(), 20);
  EXPECT_EQ(decoder.Errors(), 0);
  reading = false;
  pair.Client->Dispose();
  reader.join();
  viewer.Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
}

// A STUN server on a loopback port of its own: each Binding request is answered with the
// sender's address and port (XOR-MAPPED-ADDRESS).
class LoopbackStun {
 public:
  LoopbackStun() {
    socket_.Bind(0, 0x7F000001);
    thread_ = std::thread([this] {
      std::vector<uint8_t> buf(512);
      while (!stop_) {
        Link::Endpoint4 from{};
        const int n = socket_.Receive(buf.data(), buf.size(), &from, 50);
        if (n < 20 || buf[0] != 0x00 || buf[1] != 0x01) continue;
        std::vector<uint8_t> r(buf.begin(), buf.begin() + 20);
        r[0] = 0x01;
        r[1] = 0x01;
        r[2] = 0;
        r[3] = 12;
        const uint16_t port = from.port ^ 0x2112;
        const uint32_t address = from.address ^ 0x2112A442u;
        for (uint8_t b : {uint8_t{0x00}, uint8_t{0x20}, uint8_t{0}, uint8_t{8}, uint8_t{0}, uint8_t{1}, uint8_t(port >> 8),
                          uint8_t(port), uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)})
          r.push_back(b);
        socket_.SendTo(from, r.data(), r.size());
      }
    });
  }
  ~LoopbackStun() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return socket_.LocalPort(); }

 private:
  Link::UdpSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// After its offer the host tells the viewer the public endpoint STUN found for its UDP socket,
// and again after the viewer's answer, which it punches toward.
TEST_F(LinkStreamTest, TheHostTellsTheViewerItsPublicEndpointAfterTheOffer) {
  LoopbackStun stun;
  Tests::Udp::LocalStunOnly("127.0.0.1:" + std::to_string(stun.Port()));
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::UdpWish, true}});
  const Json ready = ReadReady(pair.Client);
  ASSERT_TRUE(ready.contains(P::UdpOffer)) << ready.dump();
  const int port = ready[P::UdpOffer].value(P::Port, 0);
  auto publicCount = [&] {
    std::lock_guard<std::mutex> hold(m_);
    return std::count_if(messages_.begin(), messages_.end(), [](const Json& m) { return m.value(P::Type, "") == P::PublicAddress; });
  };
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    try {
      Read(pair.Client, decoder_, [&] { return !reading.load(); });
    } catch (...) {
    }
  });
  EXPECT_TRUE(read_.WaitUntil([&] { return publicCount() >= 1; }, 10000)) << "no public endpoint after the offer";
  auto told = Message(P::PublicAddress);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->value(P::Address, ""), "127.0.0.1");
  EXPECT_EQ(told->value(P::Port, 0), port);
  PL::SendJson(*pair.Client, Json{{P::Type, P::UdpAddresses}, {P::Port, 40000}, {P::Addresses, Json::array({"127.0.0.1"})}});
  EXPECT_TRUE(read_.WaitUntil([&] { return publicCount() >= 2; }, 10000)) << "the answer was not taken";
  reading = false;
  pair.Client->Dispose();
  reader.join();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  Tests::Udp::LocalStunOnly();
}

TEST_F(LinkStreamTest, VideoGoesOverAWebRtcDataChannelOfTheViewer) {
  Link::RtcTest::UseLoopbackOnly();
  Link::RtcTest::PeerPair peers;
  Link::RtcTest::Connect(peers);
  Link::RtcTest::NullReceiver receiver;
  // The session registers its token where the receiver of the viewer's channels looks.
  neighbours_.channels = receiver.channels;
  peers.B->TunnelOpened.connect([&](Link::RtcPeer::PipePtr pipe) { PL::ServeUdp(pipe, receiver); });
  auto serverF = std::async(std::launch::async, [&] { return PL::Accept(peers.PipeB, "s", "server-id", "Desk PC"); });
  auto client = PL::Connect(peers.PipeA, "s", "client-id", "Laptop");
  auto server = serverF.get();
  auto host = Host(server, Json{{P::MaxBitrate, 4000}, {P::Fps, 30}, {P::SoundOn, false}, {P::UdpWish, true}});
  const Json ready = ReadReady(client);
  ASSERT_EQ(ready.value(P::Type, ""), P::Ready) << ready.dump();
  const std::string token = ready.value(P::Token, "");
  ASSERT_EQ(token.size(), 32u);

  Decoder decoder;
  Link::VideoAssembler assembler([&](const Link::VideoAssembler::Frame& f) { decoder.Decode(f.Data); }, [] {});
  auto channel = peers.A->OpenDatagram(std::string(Link::RtcPeer::TunnelPrefix) + "|" + PL::NamedChannelMarker + "|" + token, 5000);
  ASSERT_TRUE(channel);
  channel->SetHandler([&](std::vector<uint8_t> d) {
    assembler.Push(d);
    read_.Add();
  });
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    try {
      Read(client, decoder, [&] { return !reading.load(); });
    } catch (...) {
    }
  });
  EXPECT_TRUE(read_.WaitUntil([&] { return decoder.Pictures() >= 20; }, 20000)) << decoder.Pictures();
  EXPECT_EQ(decoder.Errors(), 0);
  reading = false;
  client->Dispose();
  reader.join();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
}

TEST_F(LinkStreamTest, UnlessThisPcKeepsToH264AViewerThatDecodesHevcGetsIt) {
  auto codecOf = [&](const char* preference) {
    Base::Prefs::SetString(Base::Prefs::StreamTextKey, preference);
    auto pair = Tests::Link::Handshake();
    auto host = Host(pair.Server, Json{{P::Fps, 30}, {P::SoundOn, false}, {P::Codec, P::H264},
                                       {P::Codecs, Json::array({P::H264, P::Hevc})}});
    const Json ready = ReadReady(pair.Client);
    pair.Client->Dispose();
    EXPECT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
    return ready.value(P::Codec, "");
  };
  EXPECT_EQ(codecOf(P::H264), P::H264);
  const std::string offered = codecOf("auto");
  if (ScreenStreamNative::qvs_hevc() == 0) GTEST_SKIP() << "the encoder here has no HEVC";
  EXPECT_EQ(offered, P::Hevc);
}

// The devices whose sessions let go of what they shared for their stream, in order.
struct GoneViewers {
  std::mutex m;
  std::vector<std::string> ids;
  std::function<void(const std::string&)> Record() {
    return [this](const std::string& id) {
      std::lock_guard lock(m);
      ids.push_back(id);
    };
  }
  std::vector<std::string> Ids() {
    std::lock_guard lock(m);
    return ids;
  }
};

TEST_F(LinkStreamTest, ASecondDeviceTakesTheStreamOverAndTheFirstIsTold) {
  GoneViewers gone;
  neighbours_.viewerGone = gone.Record();
  auto first = Tests::Link::Handshake();
  auto hostA = Host(first.Server, Json{{P::Fps, 30}, {P::SoundOn, false}});
  ASSERT_EQ(ReadReady(first.Client).value(P::Type, ""), P::Ready);
  auto second = Tests::Link::Handshake("account-secret", "Tablet", "Desk PC", "tablet-id");
  auto hostB = Host(second.Server, Json{{P::Fps, 30}, {P::SoundOn, false}});
  std::optional<Json> notice;
  try {
    for (;;) {
      auto [payload, kind] = PL::Receive(*first.Client);
      if (kind != 1) continue;
      auto m = Json::parse(payload.begin(), payload.end());
      if (m.value(P::Type, "") == P::Notice) notice = m;
    }
  } catch (...) {
    // the host closed the first link
  }
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->value(P::Kind, ""), P::TakenOver);
  EXPECT_EQ(notice->value(P::Name, ""), "Tablet");
  EXPECT_EQ(ReadReady(second.Client).value(P::Type, ""), P::Ready);
  EXPECT_EQ(LinkStream::CurrentViewer(), std::optional<std::string>("tablet-id"));
  ASSERT_EQ(hostA.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  // The first device no longer streams: what it shared goes; the tablet's stays while it streams.
  EXPECT_EQ(gone.Ids(), std::vector<std::string>{"client-id"});
  second.Client->Dispose();
  ASSERT_EQ(hostB.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_EQ(gone.Ids(), (std::vector<std::string>{"client-id", "tablet-id"}));
  // After shutdown every request is refused.
  LinkStream::Shutdown(neighbours_);
  auto third = Tests::Link::Handshake();
  EXPECT_TRUE(LinkStream::Handle(neighbours_, third.Server, Json::object()));
  EXPECT_EQ(ReadReady(third.Client).value(P::Code, ""), P::Stopping);
}

TEST_F(LinkStreamTest, ADeviceThatStreamsAgainKeepsWhatItSharedUntilItsLastSessionEnds) {
  GoneViewers gone;
  neighbours_.viewerGone = gone.Record();
  auto first = Tests::Link::Handshake();
  auto hostA = Host(first.Server, Json{{P::Fps, 30}, {P::SoundOn, false}});
  ASSERT_EQ(ReadReady(first.Client).value(P::Type, ""), P::Ready);
  // The same device comes back on a new link: its earlier session ends while it streams again.
  auto again = Tests::Link::Handshake();
  auto hostB = Host(again.Server, Json{{P::Fps, 30}, {P::SoundOn, false}});
  EXPECT_EQ(ReadReady(again.Client).value(P::Type, ""), P::Ready);
  ASSERT_EQ(hostA.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(gone.Ids().empty()) << "the device streams again";
  again.Client->Dispose();
  ASSERT_EQ(hostB.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_EQ(gone.Ids(), std::vector<std::string>{"client-id"});
}

TEST(LinkStreamLibrary, AMissingLibraryFailsTheStartWithAnErrorToTheViewerAndTheSafeReadersGoOn) {
  // A test case run in a process of its own sees the first load here; a run of the whole
  // program in one process may have loaded the real library before.
  if (ScreenStreamNative::LibraryLoaded()) GTEST_SKIP() << "the stream library was loaded by an earlier test";
  ScreenStreamNative::UseLibraryFile("/nonexistent/libpylonar-stream.so");
  LinkStream::ResetForTests();
  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&] { return LinkStream::Handle({}, pair.Server, Json::object()); });
  const auto error = PL::ReceiveJson(*pair.Client);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->value(P::Type, ""), P::Error);
  EXPECT_NE(error->value(P::Message, "").find("libpylonar-stream"), std::string::npos) << error->dump();
  EXPECT_TRUE(host.get());
  EXPECT_EQ(ScreenStreamNative::Diag(reinterpret_cast<void*>(8)), ScreenStreamNative::NoDiag);
  EXPECT_EQ(ScreenStreamNative::Changed(reinterpret_cast<void*>(8)), -1);
  EXPECT_EQ(ScreenStreamNative::Held(nullptr), 0);
}

}  // namespace
}  // namespace Pylonar::Companion

namespace Pylonar::Companion {
namespace {

// What a game-mode session asks of the game host, in order.
struct GameHostRecord {
  std::mutex m;
  std::vector<std::string> calls;
  const void* capOwner = nullptr;
  int32_t cap = 0;
  std::weak_ptr<int> gpu;
  void Note(std::string s) {
    std::lock_guard<std::mutex> hold(m);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m);
    return calls;
  }
  StreamGameHooks Hooks() {
    StreamGameHooks h;
    h.resume = [this](const std::string&) {
      Note("resume");
      return std::optional<std::string>("Star Farm");
    };
    h.pause = [this](const std::string&) { Note("pause"); };
    h.capApply = [this](const void* owner, int32_t fps) {
      Note("cap " + std::to_string(fps));
      std::lock_guard<std::mutex> hold(m);
      capOwner = owner;
      cap = fps;
    };
    h.capChange = [this](const void* owner, int32_t fps) {
      Note("change " + std::to_string(fps));
      std::lock_guard<std::mutex> hold(m);
      if (owner != capOwner || fps == cap) return false;
      cap = fps;
      return true;
    };
    h.capRelease = [this](const void* owner, const std::string&) {
      Note(owner == capOwner ? "release" : "release by another");
    };
    h.capNow = [this] {
      std::lock_guard<std::mutex> hold(m);
      return std::make_pair(cap, std::string("tool"));
    };
    h.holdGpu = [this](const std::string& display) -> std::shared_ptr<void> {
      Note("gpu " + display.substr(0, display.find(' ')));
      auto token = std::make_shared<int>(0);
      gpu = token;
      return token;
    };
    return h;
  }
};

class GameModeStreamTest : public LinkStreamTest {};

// A session in game mode thaws the game frozen before it, caps the games at the viewer's
// frame rate and follows its changes, holds the GPU while it encodes, and at its end gives
// both back and freezes the game unless the viewer left with a plain goodbye.
TEST_F(GameModeStreamTest, TheCapAndTheHoldLastOneSessionAndTheGameWaitsForAPlayerWhoLeft) {
  Base::Prefs::SetBool(GameFeaturesSetting, true);
  struct Ending {
    const char* name;
    std::optional<Json> goodbye;
    bool paused;
  };
  const Ending endings[] = {{"the link dropped", std::nullopt, true},
                            {"goodbye", Json{{P::Type, P::Goodbye}}, false},
                            {"goodbye with a pause", Json{{P::Type, P::Goodbye}, {P::PauseGame, true}}, true}};
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    GameHostRecord game;
    neighbours_.game = game.Hooks();
    auto pair = Tests::Link::Handshake();
    auto host = Host(pair.Server, Json{{P::Mode, P::GameMode}, {P::Fps, 30}, {P::SoundOn, false}});
    const Json ready = ReadReady(pair.Client);
    ASSERT_EQ(ready.value(P::Type, ""), P::Ready) << ready.dump();
    EXPECT_EQ(ready.value(P::GamePaused, ""), "Star Farm");
    EXPECT_EQ(ready.value(P::FrameCap, 0), 30);
    EXPECT_EQ(ready.value(P::CapSource, ""), "tool");
    // The viewer asks for more frames: the cap follows once, and the viewer hears of it.
    PL::SendJson(*pair.Client, Json{{P::Type, P::FrameRate}, {P::Fps, 45}});
    PL::SendJson(*pair.Client, Json{{P::Type, P::FrameRate}, {P::Fps, 45}});
    PL::SendJson(*pair.Client, Json{{P::Type, P::Ping}, {P::Echo, 1}});
    {
      std::lock_guard<std::mutex> hold(m_);
      messages_.clear();
    }
    Decoder decoder;
    Read(pair.Client, decoder, [&] { return Message(P::Pong).has_value(); });
    ASSERT_TRUE(Message(P::FrameCapReport));
    EXPECT_EQ(Message(P::FrameCapReport)->value(P::FrameCap, 0), 45);
    EXPECT_FALSE(game.gpu.expired()) << "the GPU is held while the session encodes";
    if (e.goodbye) PL::SendJson(*pair.Client, *e.goodbye);
    pair.Client->Dispose();
    ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
    EXPECT_TRUE(game.gpu.expired());
    std::vector<std::string> want = {"resume", "cap 30", "gpu libx264", "change 45", "change 45"};
    if (e.paused) want.push_back("pause");
    want.push_back("release");
    EXPECT_EQ(game.Calls(), want);
  }
  // Outside game mode the game host is left alone.
  GameHostRecord game;
  neighbours_.game = game.Hooks();
  auto pair = Tests::Link::Handshake();
  auto host = Host(pair.Server, Json{{P::Fps, 30}, {P::SoundOn, false}});
  const Json ready = ReadReady(pair.Client);
  EXPECT_FALSE(ready.contains(P::FrameCap));
  pair.Client->Dispose();
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  const auto calls = game.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cap 30"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pause"), 0);
  Base::Prefs::SetBool(GameFeaturesSetting, false);
}

// The capture's refusals reach the viewer in words: who declined, or where the desktop's setting
// is, or that this desktop cannot be captured; a text that only looks like one keeps its number.
TEST(LinkStream, CaptureRefusalsAreExplainedInWords) {
  const struct {
    const char* error;
    std::string shown;
  } cases[] = {
      {"screen capture: declined at this PC", Base::Lang::Tr("이 PC 앞의 사람이 화면 공유를 거절했습니다.")},
      {"screen capture: the desktop asks at this PC each time",
       Base::Lang::Tr("이 PC의 데스크톱은 화면을 넘길 때마다 그 자리의 사람에게 묻습니다. 묻지 않고 넘기려면 그 PC의 호스트 설정에서 "
                "“묻지 않고 이 PC 화면 넘기기 (GNOME)”를 켜십시오.")},
      {"screen capture: this desktop cannot be captured",
       Base::Lang::Tr("이 PC의 데스크톱은 화면을 읽을 방법을 주지 않습니다 (화면 공유 포털도 wlroots의 화면 복사도 없습니다).")},
      {"screen capture: declined at this PC (0x80004005)",
       Base::Lang::Tr("이 PC의 화면을 읽지 못했습니다 (") + "screen capture: declined at this PC (0x80004005))"},
      {"screen capture (0x887A0002)", Base::Lang::Tr("이 PC의 화면을 읽지 못했습니다 (") + "screen capture (0x887A0002))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinkStream::ExplainStartError(c.error), c.shown) << c.error;
  }
}

}  // namespace
}  // namespace Pylonar::Companion
