/*
 * Runs stream sessions from start to stop and checks the packets, settings, counters and error
 * texts that come out. StartPushed opens a session fed by the test instead of the screen,
 * PushSeries feeds it numbered pictures, and packets reach a Collector through the session's
 * callback; a Decoder turns them back into pictures where content, size or key frames matter. The
 * session works beside the test, so the effects of pushes and requests are awaited with a time
 * limit. A Collector has to outlive its session, which is why it is declared before the
 * SessionGuard. The last test checks the output size arithmetic alone, with no session.
 */
#include "stream/stream_session.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stream/capture_source.h"
#include "stream/qvs.h"
#include "stream/stream_test_util.h"

namespace Pylonar::Stream {
namespace {

using namespace TestUtil;

// Stops the session when the scope ends, including the early return of a failed ASSERT. Locals are
// destroyed in reverse order, so a guard declared after the Collector ends the session while its
// callback target still exists. A test that stops by hand must set s to null afterwards, or the
// session would be stopped twice.
struct SessionGuard {
  StreamSession* s = nullptr;
  ~SessionGuard() { StreamSession::Stop(s); }
};

// Adds PushedFrames to the caller's flags, so pictures come from Push and no screen is needed. The
// session keeps the address of `c` for its callback, so `c` must stay alive until Stop. A failed
// start returns null; `error`, when given, receives the start's text in either case and is empty
// if nothing was written.
StreamSession* StartPushed(Collector& c, int w, int h, int fps, int kbps, int codec, uint32_t flags,
                           std::string* error = nullptr) {
  StartParams p;
  p.width = w;
  p.height = h;
  p.frameRate = fps;
  p.bitRate = kbps;
  p.codec = codec;
  p.flags = flags | PushedFrames;
  p.callback = &Collector::OnFrame;
  p.user = &c;
  char err[256] = {};
  StreamSession* s = StreamSession::Start(p, nullptr, err, sizeof err);
  if (error) *error = err;
  return s;
}

// Pushes `count` pictures paced at the frame rate, starting at picture number `first`.
void PushSeries(StreamSession* s, int w, int h, int fps, int first, int count) {
  // The loop index is also the picture number, so a later series continues the sequence by passing
  // the next number as `first`: 0 with 8, then 8 with 3, sends pictures 0 to 10. The pause is
  // whole milliseconds, 33 at 30 frames a second, and also follows the last picture.
  for (int i = first; i < first + count; ++i) {
    auto pic = Picture(w, h, i);
    s->Capturing().Push(pic.data(), w, h);
    // Pictures come at the frame rate, as a screen gives them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps));
  }
}

// A caller that keeps its handle past qvs_stop (a report read after the stream ended) gets the
// calls' "nothing done" answers, not the freed session's memory; a second stop is harmless.
TEST(StreamSession, AHandleKeptPastStopReachesNothing) {
  Collector c;
  StreamSession* s = StartPushed(c, 64, 48, 30, 1000, 0, 0);
  ASSERT_NE(s, nullptr);
  // The C interface's handle is the session pointer itself under another type, so the same address
  // can be tried through both interfaces.
  auto* handle = reinterpret_cast<qvs_session*>(s);
  EXPECT_NE(StreamSession::Held(s), nullptr);
  EXPECT_EQ(qvs_width(handle), 64);
  qvs_stop(handle);
  // From here on `s` is only an address to look up; it must not be dereferenced, because the
  // session behind it has ended.
  EXPECT_EQ(StreamSession::Held(s), nullptr);
  char text[256];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(qvs_codec_report(handle, text, sizeof text), 0);
  EXPECT_EQ(text[0], 'x') << "nothing is written for a stopped session";
  int32_t averages[5] = {}, maxima[5] = {};
  // The count of stages comes back even for a stopped session, so this return value does not tell
  // a caller whether the session lives.
  EXPECT_EQ(qvs_stages(handle, averages, maxima, 5), 5);
  EXPECT_EQ(qvs_width(handle), 0);
  int32_t lo = 0, hi = 0;
  // Unlike the codec report, this call does write its outputs when there is nothing to report:
  // `lo` goes from 0 to -1.
  EXPECT_EQ(qvs_host_latency(handle, &lo, &hi), -1);
  EXPECT_EQ(lo, -1);
  // There is no result to compare here. The two calls only have to return without reaching the
  // ended session.
  qvs_keyframe(handle);
  qvs_stop(handle);
}

// `codec` is the number a caller puts in StartParams, `id` the codec the session must choose for
// it, and `name` the suffix of the test's name.
struct CodecCase {
  int codec;
  Codec id;
  const char* name;
};
// GoogleTest finds this overload by argument lookup, so it must stay in the namespace of
// CodecCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class CodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

// Sends pictures 0 to 14 in three series, with a key frame request after the first and a rate
// change after the second, then decodes the whole stream as one. At least 25 packets are awaited
// for 15 pictures, so 10 or more must be repeats of a picture already sent.
TEST_P(CodecRoundTrip, PushedPicturesDecodeBack) {
  const CodecCase& cc = GetParam();
  const int w = 128, h = 96, fps = 30;
  Collector c;
  std::string err;
  StreamSession* s = StartPushed(c, w, h, fps, 3000, cc.codec, 0, &err);
  ASSERT_NE(s, nullptr) << err;
  SessionGuard g{s};
  EXPECT_EQ(s->Settings().codec, cc.id);
  EXPECT_EQ(s->Encoding().HardwareEncoder(), 0);
  PushSeries(s, w, h, fps, 0, 8);
  s->Requests().KeyFrame();
  PushSeries(s, w, h, fps, 8, 3);
  // A rate change on the way (HEVC and AV1 reopen their encoder for it).
  s->Requests().BitRate(6000);
  PushSeries(s, w, h, fps, 11, 4);
  EXPECT_EQ(s->Settings().bitRate.load(), 6000);
  // Repeats of the last picture go on; wait for enough of them to leave every encoder's delay.
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 25; }, 10000)) << c.Count() << " packets";
  // Stopping before Take means no further packet can arrive between taking the list and judging
  // it. The guard is then cleared so that it does not stop the session again.
  StreamSession::Stop(s);
  g.s = nullptr;

  auto packets = c.Take();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].flags & FrameKey, FrameKey) << "the stream starts with a key frame";
  // Timestamps must grow strictly; two packets with the same time would fail as well as a step
  // back.
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].timestamp, packets[i - 1].timestamp);
  EXPECT_EQ(packets[0].timestamp, 0);
  Decoder d(cc.id);
  ASSERT_TRUE(d.ok());
  int errors = 0;
  auto frames = d.Decode(packets, &errors);
  EXPECT_EQ(errors, 0);
  // One picture per packet is what lets the loop below compare frame i with packet i.
  ASSERT_EQ(frames.size(), packets.size()) << "every packet is one picture";
  EXPECT_TRUE(frames[0].key);
  int keys = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].key, (packets[i].flags & FrameKey) != 0) << i;
    keys += frames[i].key ? 1 : 0;
  }
  // This is a lower bound, not an exact count, because an encoder reopened for the new rate may
  // add a key frame of its own.
  EXPECT_GE(keys, 2) << "the requested key frame";
  for (const auto& f : frames) {
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
  }
  // The last frame shows the last pushed picture (repeats keep it).
  EXPECT_GT(LumaPsnr(frames.back(), Picture(w, h, 14), w, h), 30.0);
}

// With no picture pushed there is nothing to repeat, so the session must be idle, send no packet
// and still react to Stop at once. Taking StopWaitMs or longer would mean that Stop had waited out
// its limit.
TEST_P(CodecRoundTrip, StopBeforeAnyPictureIsPrompt) {
  Collector c;
  StreamSession* s = StartPushed(c, 128, 96, 30, 1000, GetParam().codec, 0);
  ASSERT_NE(s, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  StreamSession::Stop(s);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, StopWaitMs) << "the thread ended by itself";
  EXPECT_EQ(c.Count(), 0u);
}

// The last argument names the cases by codec, giving names that end in /H264, /HEVC and /AV1
// instead of an index. GoogleTest accepts only letters, digits and underscores there, and the
// names must be unique.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip,
                         ::testing::Values(CodecCase{0, Codec::H264, "H264"}, CodecCase{1, Codec::Hevc, "HEVC"},
                                           CodecCase{2, Codec::Av1, "AV1"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Values out of range do not refuse the start but fall back: frame rate 0 becomes 60, bit rate -5
// becomes 20000, and the unknown codec number 7 ends up as H.264.
TEST(StreamSession, DefaultsAndCodecChoice) {
  Collector c;
  StreamSession* s = StartPushed(c, 64, 48, 0, -5, 7, 0);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  EXPECT_EQ(s->Settings().fps.load(), 60);
  EXPECT_EQ(s->Settings().bitRate.load(), 20000);
  EXPECT_NE(s->Settings().codec, Codec::Hevc);
  EXPECT_NE(s->Encoding().Name().find("H.264"), std::string::npos) << s->Encoding().Name();
  EXPECT_EQ(s->Capturing().Kind(), CaptureKind::Push);
  EXPECT_EQ(s->Capturing().Changed(), -1) << "pushed pictures are not counted as changes";
  char name[64];
  // Refresh returns 0 for a pushed session yet still has to fill in a name, which the next check
  // looks at.
  EXPECT_EQ(s->Encoding().Refresh(name, sizeof name), 0);
  EXPECT_STRNE(name, "?");
}

// The H.264 encoder's threads follow the rule for the cores this process may use unless
// PYLONAR_X264 says otherwise; an option x264 does not know refuses the encoder.
TEST(StreamSession, X264ThreadsFromTheRuleOrTheEnvironment) {
  // Affinity counts the cores this process may run on, which in a container or under taskset can
  // be fewer than the machine has. The expected text is built with the same SliceThreads rule, so
  // the test does not depend on the machine: if the rule gives 4, it expects "threads=4 sliced,
  // slices=4".
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const std::string threads = std::to_string(SliceThreads(CPU_COUNT(&set)));
  struct Case {
    const char* env;  // null: unset
    std::string report;  // empty: the start fails
  };
  const Case cases[] = {
      {nullptr, "threads=" + threads + " sliced, slices=" + threads},
      {"threads=2", "threads=2 sliced, slices=2"},
      {"threads=3:sliced-threads=0", "threads=3 frame"},
      {"no-such-option=1", ""},
  };
  // Removes the variable on every way out of the test, a failed ASSERT included, so the sessions
  // of later tests do not inherit the last case's options.
  struct EnvGuard {
    ~EnvGuard() { ::unsetenv("PYLONAR_X264"); }
  } guard;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.env ? k.env : "(unset)");
    // The variable has to be in place before StartPushed, because the encoder is opened during the
    // start.
    if (k.env) ::setenv("PYLONAR_X264", k.env, 1);
    else ::unsetenv("PYLONAR_X264");
    Collector c;
    std::string err;
    StreamSession* s = StartPushed(c, 640, 480, 30, 2000, 0, 0, &err);
    if (k.report.empty()) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(err, "H.264 encoder (0x80070057)");
      // `s` is null here if the expectation held, so this also shows that Stop accepts null;
      // SessionGuard relies on that after a stop by hand.
      StreamSession::Stop(s);
      continue;
    }
    ASSERT_NE(s, nullptr) << err;
    // Declared inside the loop, so this case's session ends before the next case changes the
    // environment.
    SessionGuard g{s};
    char report[256];
    s->Encoding().CodecReport(report, sizeof report);
    EXPECT_NE(std::string(report).find(k.report), std::string::npos) << report;
  }
}

// The sessions here are all pushed ones, so the cases also fix the order of the reasons: the codec
// is named before 4:4:4, and 4:4:4 before pushed frames. The start itself succeeds each time; HDR
// that cannot be had is reported by IsHdr returning 0 with a text.
TEST(StreamSession, HdrTexts) {
  struct Case {
    int codec;
    uint32_t flags;
    const char* text;
  } cases[] = {{0, Hdr, "not HEVC"}, {1, Hdr | Chroma444, "4:4:4"}, {1, Hdr, "pushed frames"}};
  for (const auto& k : cases) {
    Collector c;
    StreamSession* s = StartPushed(c, 64, 48, 30, 500, k.codec, k.flags);
    ASSERT_NE(s, nullptr) << k.text;
    char text[128];
    EXPECT_EQ(s->IsHdr(text, sizeof text), 0);
    EXPECT_STREQ(text, k.text);
    StreamSession::Stop(s);
  }
}

// The first starts leave PushedFrames out and so go to the screen capture, which fails; the last
// is a pushed session of 1x1. Each must return null with the failing step and its code in the
// error text.
TEST(StreamSession, StartFailuresAndErrorTextCut) {
  StartParams p;
  Collector c;
  p.callback = &Collector::OnFrame;
  p.user = &c;
  char err[256];
  EXPECT_EQ(StreamSession::Start(p, nullptr, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "screen capture (0x887A0002)");
  p.target = -2;
  // Ten bytes hold nine characters and the terminator, so the text is cut to "screen ca". Filling
  // the buffer with 'x' first makes a missing terminator show in the comparison.
  char small[10];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(StreamSession::Start(p, nullptr, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "screen ca");
  // A caller that wants no error text may pass a null buffer with size 0.
  EXPECT_EQ(StreamSession::Start(p, nullptr, nullptr, 0), nullptr);
  // A pushed session of an odd tiny size cannot open.
  p.target = 0;
  p.flags = PushedFrames;
  p.width = 1;
  p.height = 1;
  EXPECT_EQ(StreamSession::Start(p, nullptr, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "screen capture (0x80070057)");
  // A failed start must not leave a session registered. The count covers the whole process, so a
  // session left running by an earlier test would fail here too.
  EXPECT_EQ(LiveCount(), 0u);
}

// A capture the desktop refuses says why in words, with no number; other failures keep theirs.
TEST(StreamSession, CaptureRefusalsSayWhyWithoutANumber) {
  const struct {
    Code code;
    const char* text;
  } cases[] = {
      {Declined, "screen capture: declined at this PC"},
      {AsksEachTime, "screen capture: the desktop asks at this PC each time"},
      {NoDesktopCapture, "screen capture: this desktop cannot be captured"},
      {Fail, "screen capture (0x80004005)"},
  };
  for (const auto& c : cases) {
    // Replaces the way a screen is opened: the lambda reports the case's code and returns no
    // source, so no desktop is involved. It captures the code by value because the backend keeps
    // the function after this loop pass has ended.
    ScreenBackend b;
    b.open = [code = c.code](int32_t, uint32_t&, Code& out) -> std::unique_ptr<CaptureSource> {
      out = code;
      return nullptr;
    };
    SetScreenBackend(b);
    // PushedFrames stays unset, since a pushed session would not show the refusal of the screen
    // backend.
    StartParams p;
    Collector collector;
    p.callback = &Collector::OnFrame;
    p.user = &collector;
    char err[256] = "";
    EXPECT_EQ(StreamSession::Start(p, nullptr, err, sizeof err), nullptr);
    EXPECT_STREQ(err, c.text);
  }
}

// Waiting until the session rests is what makes the index check exact. No packet comes by itself
// while it rests, so with 9 packets collected before the request, packets[9] must be the requested
// key frame.
TEST(StreamSession, KeyFrameRequestAndWrongSizedPushes) {
  const int w = 64, h = 48, fps = 30;
  Collector c;
  // StillMode: no key frames of its own (10 s interval, no rest key frames), and it stops
  // encoding on a still picture until a request comes.
  StreamSession* s = StartPushed(c, w, h, fps, 800, 0, StillMode);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  PushSeries(s, w, h, fps, 0, 6);
  ASSERT_TRUE(Tests::WaitUntil([&] { return c.Count() >= 6 && s->Condition().Rested() == 1; }, 10000));
  size_t before = c.Count();
  s->Requests().KeyFrame();
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= before + 1; }, 10000));
  auto packets = c.Take();
  int keys = 0;
  for (const auto& p : packets) keys += (p.flags & FrameKey) ? 1 : 0;
  EXPECT_EQ(keys, 2) << "the first frame and the requested one";
  EXPECT_EQ(packets[before].flags & FrameKey, FrameKey) << "the next frame is the key frame";
  // A picture of another size is ignored; the stream goes on at its size.
  auto wrong = Picture(32, 32, 1);
  s->Capturing().Push(wrong.data(), 32, 32);
  Decoder d(Codec::H264);
  auto frames = d.Decode(packets);
  ASSERT_EQ(frames.size(), packets.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].key, (packets[i].flags & FrameKey) != 0) << i;
}

// Noise compresses badly, so packet sizes follow the rate control and not the content. At 30
// frames a second 150 kbit/s allows about 625 bytes a frame and 4000 kbit/s about 16,700; the test
// asks only for a factor above 3, which leaves room for the encoder's quality limits.
TEST(StreamSession, BitRateRequestChangesPacketSizes) {
  const int w = 128, h = 96, fps = 30;
  Collector c;
  // Adaptive rate with the speed preset leaves the rate control room (QP ceiling 46).
  StreamSession* s = StartPushed(c, w, h, fps, 150, 0, AdaptiveRate | PresetSpeed);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  // Sums the packet sizes for 20 fresh noise pictures. The first three packets are left out
  // because they may still belong to the time before the new rate, and key frames because their
  // size would hide the effect. The seeds, 1 to 20 and 100 to 119, do not overlap, so no picture
  // is sent twice.
  auto total = [&](uint32_t seed) {
    c.Clear();
    for (int i = 0; i < 20; ++i) {
      auto pic = NoisePicture(w, h, seed + i);
      s->Capturing().Push(pic.data(), w, h);
      // Pictures come at the frame rate, as a screen gives them.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps));
    }
    auto packets = c.Take();
    size_t bytes = 0;
    for (size_t i = 3; i < packets.size(); ++i) {
      if (!(packets[i].flags & FrameKey)) bytes += packets[i].data.size();
    }
    return bytes;
  };
  size_t low = total(1);
  s->Requests().BitRate(0);    // ignored
  s->Requests().BitRate(-10);  // ignored
  s->Requests().BitRate(4000);
  size_t high = total(100);
  EXPECT_EQ(s->Settings().bitRate.load(), 4000);
  EXPECT_GT(high, low * 3) << low << " -> " << high;
  char report[256];
  s->Encoding().CodecReport(report, sizeof report);
  // Requests are in thousands of bits per second and the report in bits per second, so 4000
  // appears as 4000000.
  EXPECT_NE(std::string(report).find("rate=4000000"), std::string::npos) << report;
}

// Pictures are converted beside the encoding of the one before; the repeats that follow a
// new picture show that picture, never the one it replaced.
TEST(StreamSession, RepeatsShowTheNewestPicture) {
  const int w = 64, h = 48;
  Collector c;
  StreamSession* s = StartPushed(c, w, h, 60, 2000, 0, 0);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  // All four bytes of a pixel get the same value, so the picture is plain black or white whatever
  // the channel order. In limited range that is a luma of 16 or 235, well clear of the bounds 40
  // and 200 used below.
  auto solid = [&](uint8_t v) { return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, v); };
  const auto dark = solid(0), light = solid(255);
  s->Capturing().Push(dark.data(), w, h);
  // Four packets from a single push prove that repeats are running before the picture changes.
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 4; }, 10000));
  s->Capturing().Push(light.data(), w, h);
  // Dark frames already under way may still arrive after this count, so the first light frame is
  // searched for below and not expected at index `before`.
  const size_t before = c.Count();
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= before + 12; }, 10000));
  StreamSession::Stop(s);
  g.s = nullptr;

  Decoder d(Codec::H264);
  ASSERT_TRUE(d.ok());
  auto frames = d.Decode(c.Take());
  ASSERT_GE(frames.size(), before + 12);
  // Rows are yStride bytes apart, which may be more than the width, so the row offset must use the
  // stride.
  auto centre = [&](const Decoded& f) { return f.y[static_cast<size_t>(h / 2) * f.yStride + w / 2]; };
  EXPECT_LT(centre(frames.front()), 40);
  // frames.size() stands for "no light frame yet". Once `first` holds an index, a single dark
  // frame after it is a failure.
  size_t first = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool isLight = centre(frames[i]) > 200;
    if (isLight && first == frames.size()) first = i;
    if (first < frames.size()) EXPECT_TRUE(isLight) << "frame " << i << " after the new picture at " << first;
    else EXPECT_LT(centre(frames[i]), 40) << "frame " << i;
  }
  EXPECT_LT(first, frames.size()) << "the new picture came through";
}

// Rates of 4 and 121 are refused and leave 30 in place, while 10 is accepted. A request takes
// effect in the session's own time, so the new rate is awaited before the packets are cleared and
// the spacing is measured.
TEST(StreamSession, FrameRateRequest) {
  const int w = 64, h = 48;
  Collector c;
  StreamSession* s = StartPushed(c, w, h, 30, 500, 0, 0);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  PushSeries(s, w, h, 30, 0, 3);
  s->Requests().FrameRate(4);
  s->Requests().FrameRate(121);
  PushSeries(s, w, h, 30, 3, 3);
  EXPECT_EQ(s->Settings().fps.load(), 30);
  s->Requests().FrameRate(10);
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Settings().fps.load() == 10; }, 10000));
  c.Clear();
  PushSeries(s, w, h, 10, 6, 5);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 3; }, 10000));
  auto packets = c.Take();
  // Timestamps count 10,000,000 units a second, so a frame at 10 a second lasts exactly 1,000,000.
  // The exact match shows that they advance by the frame interval and not by the measured arrival
  // time.
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].timestamp - packets[i - 1].timestamp, 1'000'000);
}

TEST(StreamSession, ResizeAndPresetRebuildTheEncoder) {
  const int w = 128, h = 96, fps = 30;
  Collector c;
  StreamSession* s = StartPushed(c, w, h, fps, 800, 0, AdaptiveRate);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  PushSeries(s, w, h, fps, 0, 4);
  EXPECT_EQ(s->Encoding().Opens(), 1);
  s->Requests().Resize(64, 40);  // keeps the aspect ratio: 53 x 40, rounded down to 52 x 40
  // Pictures are pushed inside the condition so that the session keeps getting input while it
  // takes up the new size. Pushes stay at the captured size of 128x96; only the output shrinks.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    auto pic = Picture(w, h, 9);
    s->Capturing().Push(pic.data(), w, h);
    return s->Encoding().Opens() == 2 && s->Settings().outW.load() == 52;
  }, 10000));
  EXPECT_EQ(s->Settings().outH.load(), 40);
  size_t seen = c.Count();
  PushSeries(s, w, h, fps, 10, 5);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= seen + 3; }, 10000));
  // One stream across the change: the first picture of the new size is a key frame.
  auto packets = c.Take();
  Decoder d(Codec::H264);
  auto frames = d.Decode(packets);
  ASSERT_EQ(frames.size(), packets.size());
  // Frames of the old size may come first, so the change is found by its width of 52. One decoder
  // reads both parts, which proves that the stream stays decodable across the change.
  size_t first = 0;
  while (first < frames.size() && frames[first].width != 52) ++first;
  ASSERT_LT(first, frames.size());
  EXPECT_EQ(frames[first].height, 40);
  EXPECT_EQ(packets[first].flags & FrameKey, FrameKey) << "a rebuilt encoder starts with a key frame";
  for (size_t i = first; i < frames.size(); ++i) EXPECT_EQ(frames[i].width, 52);

  EXPECT_NE(s->Encoding().Name().find("superfast"), std::string::npos) << s->Encoding().Name();
  s->Requests().Preset(PresetSpeed | StillMode);  // only bits 9 and 10 count
  ASSERT_TRUE(Tests::WaitUntil([&] {
    auto pic = Picture(w, h, 20);
    s->Capturing().Push(pic.data(), w, h);
    return s->Encoding().Opens() == 3;
  }, 10000));
  // StillMode was part of the request and must not have reached the flags; of the three bits only
  // PresetSpeed may be set.
  EXPECT_EQ(s->Settings().flags.load() & (PresetSpeed | PresetQuality | StillMode), PresetSpeed);
  EXPECT_NE(s->Encoding().Name().find("ultrafast"), std::string::npos) << s->Encoding().Name();
  EXPECT_EQ(s->Encoding().LastConfig().qpCeiling, 46);
  EXPECT_EQ(s->Settings().outW.load(), 52) << "a preset change keeps the size";
}

// Reading a statistic also clears it, so the calls come in pairs: the first returns a value, the
// second -1 or 0. That holds only while the session rests, because a frame encoded between the two
// reads would bring a new value.
TEST(StreamSession, StatisticsReadAndReset) {
  const int w = 64, h = 48, fps = 30;
  Collector c;
  StreamSession* s = StartPushed(c, w, h, fps, 500, 0, StillMode);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  PushSeries(s, w, h, fps, 0, 5);
  // StillMode stops encoding after 7 empty intervals: the session rests.
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Condition().Rested() == 1; }, 10000));
  size_t resting = c.Count();
  EXPECT_GE(s->Stats().EncodeUs(), 0);
  EXPECT_EQ(s->Stats().EncodeUs(), -1);
  int32_t mn = 0, mx = 0;
  EXPECT_GE(s->Stats().HostLatency(&mn, &mx), 0);
  EXPECT_GE(mx, mn);
  EXPECT_EQ(s->Stats().HostLatency(&mn, &mx), -1);
  EXPECT_EQ(mn, -1);
  EXPECT_EQ(mx, -1);
  EXPECT_GE(s->Stats().LastHostUs(), 0);
  EXPECT_EQ(s->Stats().LastHostUs(), -1);
  int32_t avg[5], max[5];
  EXPECT_EQ(s->Stages().Read(avg, max, 5), 5);
  EXPECT_GE(avg[4], 0) << "submission to output";
  EXPECT_EQ(avg[0], -1) << "no desktop present times for pushed pictures";
  EXPECT_EQ(s->Stages().Read(avg, max, 5), 5);
  EXPECT_EQ(avg[4], -1);
  // The sevens make sure that the values checked below were written by the call. The first entry
  // is a state, while the second is a counter that the second read finds at 0.
  int32_t pace[3] = {7, 7, 7};
  EXPECT_EQ(s->Pacing().ReadPace(pace, 3), 15);
  EXPECT_EQ(pace[0], 1) << "catch-up on";
  EXPECT_GT(pace[1], 0) << "frames with a new picture";
  EXPECT_EQ(s->Pacing().ReadPace(pace, 3), 15);
  EXPECT_EQ(pace[1], 0);
  int32_t rfi[4] = {5, 5, 5, 5};
  s->Frames().RfiStats(rfi, 3);
  EXPECT_EQ(rfi[0], 5) << "count 3 leaves the output untouched";
  s->Frames().RfiStats(rfi, 4);
  EXPECT_EQ(rfi[0], 0);
  // The resting loop goes round a few more times (each pass marks the session rested again).
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(Tests::WaitUntil([&] { return s->Condition().Rested() == 1; }, 10000));
  EXPECT_EQ(c.Count(), resting) << "nothing is encoded while the screen rests";
  // A new picture wakes it.
  PushSeries(s, w, h, fps, 50, 1);
  EXPECT_TRUE(c.got.WaitUntil([&] { return c.Count() > resting; }, 10000));
  char diag[1024];
  int32_t n = s->Diag(diag, sizeof diag);
  EXPECT_GT(n, 0);
  // A result of 0 from rfind with position 0 means that the text starts with this prefix.
  EXPECT_EQ(std::string(diag).rfind("push, running, ", 0), 0u) << diag;
  char cut[12];
  // The return value tells a caller how large a buffer would have to be, while the text itself is
  // cut to 11 characters and a terminator.
  EXPECT_EQ(s->Diag(cut, sizeof cut), n) << "the full length is returned";
  EXPECT_EQ(std::strlen(cut), 11u);
}

// Full-resolution colour travels in an ordinary 4:2:0 frame of twice the height, so 64x48 decodes
// as 64x96. The test undoes that packing and compares luma and both colour planes with the pushed
// picture.
TEST(StreamSession, Chroma444ThroughTheEncoder) {
  const int w = 64, h = 48, fps = 30;
  Collector c;
  StreamSession* s = StartPushed(c, w, h, fps, 4000, 0, Chroma444);
  ASSERT_NE(s, nullptr);
  SessionGuard g{s};
  EXPECT_TRUE(s->Settings().use444.load());
  EXPECT_EQ(s->Settings().outH.load(), h) << "the picture's height, not the doubled frame's";
  EXPECT_NE(s->Encoding().Name().find("H.264"), std::string::npos);
  PushSeries(s, w, h, fps, 0, 8);
  ASSERT_TRUE(c.got.WaitUntil([&] { return c.Count() >= 12; }, 10000));
  StreamSession::Stop(s);
  g.s = nullptr;
  Decoder d(Codec::H264);
  auto frames = d.Decode(c.Take());
  ASSERT_FALSE(frames.empty());
  const auto& f = frames.back();
  ASSERT_EQ(f.width, w);
  ASSERT_EQ(f.height, 2 * h);
  // Rebuild NV12 of the decoded planes, unpack 4:4:4 and compare full-resolution chroma.
  std::vector<uint8_t> ny(static_cast<size_t>(w) * 2 * h), nuv(static_cast<size_t>(w) * h);
  // Copied row by row because the decoder's rows may be padded, while Unpack444 is given a stride
  // of exactly w.
  for (int r = 0; r < 2 * h; ++r) std::memcpy(&ny[static_cast<size_t>(r) * w], &f.y[static_cast<size_t>(r) * f.yStride], w);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w / 2; ++x) {
      // U goes to the even bytes and V to the odd ones: sample 5 of a row lands in bytes 10 and
      // 11.
      nuv[static_cast<size_t>(r) * w + 2 * x] = f.u[static_cast<size_t>(r) * f.cStride + x];
      nuv[static_cast<size_t>(r) * w + 2 * x + 1] = f.v[static_cast<size_t>(r) * f.cStride + x];
    }
  std::vector<uint8_t> oy(w * h), ou(w * h), ov(w * h);
  Unpack444(ny.data(), w, nuv.data(), w, w, h, oy.data(), ou.data(), ov.data());
  // Picture 7 is the last one pushed, and the repeats after it keep showing it, so it is what the
  // last decoded frame must match.
  auto pic = Picture(w, h, 7);
  std::vector<uint8_t> ey(w * h), eu(w * h), ev(w * h);
  for (int i = 0; i < w * h; ++i) {
    // Bytes 2, 1 and 0 of each four-byte pixel are passed in that order; byte 3 plays no part.
    Yuv8 e = Bt709Limited(pic[4 * i + 2], pic[4 * i + 1], pic[4 * i]);
    ey[i] = e.y;
    eu[i] = e.u;
    ev[i] = e.v;
  }
  EXPECT_GT(Psnr(oy.data(), ey.data(), ey.size()), 30.0);
  EXPECT_GT(Psnr(ou.data(), eu.data(), eu.size()), 30.0);
  EXPECT_GT(Psnr(ov.data(), ev.data(), ev.size()), 30.0);
}

}  // namespace
}  // namespace Pylonar::Stream

namespace Pylonar::Stream {
namespace {

// The picture is fitted inside the request, never enlarged, and rounded down to even sizes. For
// 1280x800 of 1920x1080 the width decides: 1280 * 1080 / 1920 = 720. A request with a zero or
// negative side means the captured size. H.264 is held to 4096 wide, so 7680x2160 becomes
// 4096x1152, while HEVC keeps it. The smallest result is 2x2.
TEST(OutputSize, RequestedSizesKeepTheAspectRatio) {
  struct Case {
    // rw and rh are the requested size, cw and ch the captured one; w and h further down are the
    // expected output.
    int rw, rh, cw, ch;
    bool all;
    Codec codec;
    int w, h;
  } cases[] = {
      {1280, 800, 1920, 1080, false, Codec::H264, 1280, 720},
      {1281, 721, 1920, 1080, false, Codec::H264, 1280, 720},
      {0, 0, 1920, 1080, false, Codec::H264, 1920, 1080},
      {-1, 500, 1920, 1080, false, Codec::H264, 1920, 1080},
      {0, 0, 7680, 2160, true, Codec::H264, 4096, 1152},
      {0, 0, 7680, 2160, true, Codec::Hevc, 7680, 2160},
      {4000, 4000, 1080, 1920, false, Codec::H264, 1080, 1920},
      {1, 1, 1920, 1080, false, Codec::H264, 2, 2},
  };
  for (const auto& c : cases) {
    int32_t w = 0, h = 0;
    ComputeOutputSize(c.rw, c.rh, c.cw, c.ch, c.all, c.codec, w, h);
    EXPECT_EQ(w, c.w) << c.rw << "x" << c.rh << " of " << c.cw << "x" << c.ch;
    EXPECT_EQ(h, c.h) << c.rw << "x" << c.rh << " of " << c.cw << "x" << c.ch;
  }
}

}  // namespace
}  // namespace Pylonar::Stream
