// Sound capture against a private PulseAudio daemon (its own runtime folder, no system
// configuration, null sinks loaded by argument) with paplay as the process that plays.
#include "stream/audio_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/pulse_daemon.h"
#include "testsupport/test_env.h"

namespace Pylonar::Stream {
namespace {

namespace T = ::Pylonar::Tests;

// Runs the capture against a daemon with two null sinks that differ in rate and channel count, so
// that a switch between them shows in the results. A player process sends a sine to a sink, the
// capture's thread hands what it hears to a Sink, and the test waits on that Sink's event before
// it checks levels, counts and texts. Each Sink is declared before its capture and
// AudioCapture::Stop joins the thread at the end, because the callback writes into the Sink for as
// long as the capture runs. The last test needs no daemon and checks the plain conversion and
// lookup functions.
class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!pulse_.Start({"sink_name=first rate=44100 channels=2", "sink_name=second rate=48000 channels=1"}, &why))
      GTEST_SKIP() << why;
    std::string id;
    // The default sink may not be readable as soon as Start returns, so it is polled for up to 10
    // seconds. A machine where this fails skips the tests.
    if (!T::WaitUntil([&] { return DefaultOutput(&id) && id == "first"; }, 10000))
      GTEST_SKIP() << "the private pulseaudio daemon has no default sink: " << pulse_.Log();
  }
  bool Pactl(const std::vector<std::string>& args) { return pulse_.Pactl(args); }
  T::ChildProcess Play(const std::string& wav, const std::string& sink) { return pulse_.Play(wav, sink); }
  T::PulseDaemon pulse_;
};

// Collects what the capture delivers, raising `got` after each delivery.
struct Sink {
  // Guards samples: On appends on the capture's thread while the test reads on its own.
  std::mutex mu;
  std::vector<int16_t> samples;
  T::EventCount got;
  static void On(void* user, const int16_t* s, int32_t frames) {
    auto* self = static_cast<Sink*>(user);
    {
      std::lock_guard<std::mutex> lock(self->mu);
      // Samples are interleaved stereo, so 480 frames append 960 values.
      self->samples.insert(self->samples.end(), s, s + static_cast<size_t>(frames) * 2);
    }
    // Raised after the lock is released, since the waiting test's condition calls Frames() and
    // Peak(), which take mu themselves.
    self->got.Add();
  }
  size_t Frames() {
    std::lock_guard<std::mutex> lock(mu);
    return samples.size() / 2;
  }
  // The peak of the samples after `from` frames.
  int Peak(size_t from = 0) {
    std::lock_guard<std::mutex> lock(mu);
    int peak = 0;
    // Widened to int before abs, so -32768 gives 32768, which int16_t cannot hold. With nothing
    // after `from` the peak is 0.
    for (size_t i = from * 2; i < samples.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    samples.clear();
  }
};

TEST_F(PulseTest, SystemLoopbackCapturesTheDefaultSinkAtItsRateAndFollowsChanges) {
  std::string wav = T::SineWav(pulse_.Dir() / "sine.wav", 44100, 440, 8);
  T::ChildProcess player = Play(wav, "first");
  Sink sink;
  int32_t rate = 0;
  AudioCapture* c = AudioCapture::Start(&Sink::On, &sink, {}, &rate);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(c->Rate(), 44100);
  // Frames alone could be silence, so the peak must also show that the tone arrived. 44100 / 2
  // frames are half a second.
  ASSERT_TRUE(sink.got.WaitUntil([&] { return sink.Frames() > 44100 / 2 && sink.Peak() > 8000; }, 10000))
      << "frames " << sink.Frames() << " peak " << sink.Peak();
  int32_t reopens = -1;
  int64_t frames = 0;
  // Info gives the sink's description, which null sinks share by default, and not the name
  // "first".
  EXPECT_EQ(c->Info(&reopens, &frames), "Null Output");
  EXPECT_EQ(reopens, 0);
  EXPECT_GT(frames, 0);
  // Both channels carry the sine (a stereo sink).
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    size_t n = sink.samples.size() / 2;
    // Keeps n - 10 below from wrapping round, as n is unsigned.
    ASSERT_GT(n, 100u);
    EXPECT_EQ(sink.samples[2 * (n - 10)], sink.samples[2 * (n - 10) + 1]);
  }
  int32_t avg = -1, mx = -1;
  EXPECT_GT(c->TakeDelay(&avg, &mx), 0);
  EXPECT_GE(mx, avg);
  EXPECT_EQ(c->TakeDelay(&avg, &mx), 0) << "the statistics are reset by reading";

  // A new default sink (mono, 48 kHz) is followed within about a second.
  ASSERT_TRUE(Pactl({"set-default-sink", "second"}));
  // The rate tells the sinks apart: 48000 can only come from the capture having moved to "second".
  ASSERT_TRUE(T::WaitUntil([&] { return c->Rate() == 48000; }, 4000));
  // The reopen count is a separate atomic from the rate, so it gets its own wait and is not
  // assumed to change at the same moment.
  EXPECT_TRUE(T::WaitUntil([&] {
    c->Info(&reopens, nullptr);
    return reopens == 1;
  }, 2000));
  T::ChildProcess player2 = Play(wav, "second");
  // Without this the loud samples of the first sink would meet both conditions below at once, and
  // nothing would be proved about the second.
  sink.Clear();
  ASSERT_TRUE(sink.got.WaitUntil([&] { return sink.Frames() > 4800 && sink.Peak() > 4000; }, 10000))
      << "frames " << sink.Frames() << " peak " << sink.Peak() << " rate " << c->Rate() << " " << player2.Log();
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    size_t n = sink.samples.size() / 2;
    EXPECT_EQ(sink.samples[2 * (n - 5)], sink.samples[2 * (n - 5) + 1]) << "mono: both channels equal";
  }
  AudioCapture::Stop(c);
}

TEST_F(PulseTest, ProcessCaptureIncludesOrExcludesThePlayingProcess) {
  std::string wav = T::SineWav(pulse_.Dir() / "sine.wav", 48000, 500, 10);
  T::ChildProcess player = Play(wav, "first");
  ASSERT_TRUE(player.Started());
  const auto pid = static_cast<uint32_t>(player.Pid());

  Sink only, except, others;
  AudioCapture::Options o;
  o.kind = CaptureKind::OnlyProcess;
  o.pid = pid;
  int32_t rate = 0;
  AudioCapture* a = AudioCapture::Start(&Sink::On, &only, o, &rate);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(rate, 48000);
  // Only the kind changes; o.pid is still the player's, so this capture must leave out exactly
  // what the first one records.
  o.kind = CaptureKind::ExceptProcess;
  AudioCapture* b = AudioCapture::Start(&Sink::On, &except, o, &rate);
  ASSERT_NE(b, nullptr);
  // All but another process (the daemon, which is no parent of paplay): paplay is heard.
  o.pid = static_cast<uint32_t>(pulse_.Pid());
  AudioCapture* d = AudioCapture::Start(&Sink::On, &others, o, &rate);
  ASSERT_NE(d, nullptr);

  EXPECT_TRUE(only.got.WaitUntil([&] { return only.Peak() > 8000; }, 10000)) << "peak " << only.Peak();
  EXPECT_TRUE(others.got.WaitUntil([&] { return others.Peak() > 8000; }, 10000)) << "peak " << others.Peak();
  // More than a second of frames gives the player's sound time to leak in before the peak is
  // checked.
  EXPECT_TRUE(except.got.WaitUntil([&] { return except.Frames() > 48000; }, 10000)) << "zeros are still delivered";
  EXPECT_LE(except.Peak(), 16);
  int64_t frames = -1;
  b->Info(nullptr, &frames);
  // Over 48000 frames have reached the callback by now, yet the count stays 0 because it leaves
  // out silence.
  EXPECT_EQ(frames, 0) << "silence is not counted";
  a->Info(nullptr, &frames);
  EXPECT_GT(frames, 0);
  // paplay is pacat under another name: the image's file name is reported.
  EXPECT_EQ(a->Info(nullptr, nullptr).rfind("process " + std::to_string(pid) + " (pa", 0), 0u);
  EXPECT_EQ(b->Info(nullptr, nullptr), "all but process " + std::to_string(pid) + " (this app)");
  AudioCapture::Stop(a);
  AudioCapture::Stop(b);
  AudioCapture::Stop(d);
}

TEST_F(PulseTest, PhoneOnlyMakesAVirtualSpeakerTheDefaultAndRestoresTheOldOne) {
  Sink sink;
  AudioCapture::Options o;
  o.phoneOnly = true;
  int32_t rate = 0;
  AudioCapture* c = AudioCapture::Start(&Sink::On, &sink, o, &rate);
  ASSERT_NE(c, nullptr);
  std::string id;
  // Read once without polling: Start must not return before the virtual speaker is the default.
  ASSERT_TRUE(DefaultOutput(&id));
  EXPECT_EQ(id, "pylonar_virtual_speaker");
  EXPECT_EQ(c->Info(nullptr, nullptr), "Virtual Speaker");
  // The user's sink is ordinary: restoring it while the speaker is the default works, and
  // asking again reports that it already is the default.
  AudioCapture::Stop(c);
  // Stop joins the thread, which puts the old default back before it ends, so no wait is needed
  // here either.
  ASSERT_TRUE(DefaultOutput(&id));
  EXPECT_EQ(id, "first");
  // These four calls rely on "first" staying the default: its own name gives 2, another existing
  // sink gives 3 and changes nothing, and an unknown or empty name gives 0.
  EXPECT_EQ(RestoreDefaultOutput("first"), 2);
  EXPECT_EQ(RestoreDefaultOutput("second"), 3) << "an ordinary default chosen by the user is kept";
  EXPECT_EQ(RestoreDefaultOutput("missing"), 0);
  EXPECT_EQ(RestoreDefaultOutput(""), 0);
}

TEST(AudioCaptureTest, ConversionAndNames) {
  EXPECT_EQ(FloatToPcm(1.5f), 32767);
  // Clamped to -1 and then multiplied by 32767, so the lowest result is -32767 and not -32768.
  EXPECT_EQ(FloatToPcm(-1.5f), -32767);
  // 0.5 * 32767 is 16383.5, and truncation drops the half.
  EXPECT_EQ(FloatToPcm(0.5f), 16383);
  float mono[2] = {0.25f, -0.25f};
  int16_t out[4];
  ConvertToStereo(mono, 1, 2, false, out);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[2], out[3]);
  // out still holds the non-zero values of the call before, so the OR is 0 only if all four were
  // overwritten with zeros.
  ConvertToStereo(mono, 1, 2, true, out);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
  EXPECT_EQ(VirtualSpeakerRank("Steam Streaming Speakers"), 0);
  EXPECT_EQ(VirtualSpeakerRank("Monitor of CABLE Input"), 1);
  EXPECT_EQ(VirtualSpeakerRank("virtual speaker"), -1) << "case-sensitive";
  // The walk goes upwards only: the parent is found from this process, but this process is not
  // found from its parent.
  EXPECT_TRUE(InProcessTree(static_cast<uint32_t>(getpid()), static_cast<uint32_t>(getppid())));
  EXPECT_FALSE(InProcessTree(static_cast<uint32_t>(getppid()), static_cast<uint32_t>(getpid())));
  AudioCapture::Options o;
  o.kind = CaptureKind::OnlyProcess;
  // o.pid was left at its default of 0, which a process capture refuses.
  EXPECT_EQ(AudioCapture::Start(&Sink::On, nullptr, o, nullptr), nullptr) << "process id 0";
  uint16_t buf[8];
  // Characters of one, two and four UTF-8 bytes; the last needs a surrogate pair, so four units
  // and the terminator fit into 8.
  Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80", buf, 8);
  EXPECT_EQ(Utf16ToUtf8(buf), "a\xC3\xA9\xF0\x9F\x98\x80");
  // Four units hold three letters and the terminating zero, so the text is cut after "abc".
  Utf8ToUtf16("abcdef", buf, 4);
  EXPECT_EQ(Utf16ToUtf8(buf), "abc");
}

}  // namespace
}  // namespace Pylonar::Stream
