// The sound of a session through the real media library: the test tone as Opus and AAC, and a
// capture of a private PulseAudio daemon's null sink.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/webremote/extras_wire.h"
#include "main/webremote/session_sound.h"
#include "main/webremote/web_audio_native.h"
#include "testsupport/av_decoder.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/pulse_daemon.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Tests::WaitUntil;

// What the sound sent, raising `kept` after each message or frame.
struct Received {
  std::mutex mu;
  Tests::EventCount kept;
  std::vector<Json> messages;
  std::vector<std::vector<uint8_t>> frames, opus;
  size_t Frames() {
    std::lock_guard lock(mu);
    return frames.size();
  }
  size_t Opus() {
    std::lock_guard lock(mu);
    return opus.size();
  }
};

class WebAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef PYLONAR_STREAM_LIBRARY
    SessionSound::Native().UseLibraryFile(PYLONAR_STREAM_LIBRARY);
#endif
  }
  std::unique_ptr<SessionSound> Make() {
    return std::make_unique<SessionSound>(
        [this](const Json& j) {
          {
            std::lock_guard lock(got_.mu);
            got_.messages.push_back(j);
          }
          got_.kept.Add();
          return true;
        },
        [this](const uint8_t* d, size_t n) {
          {
            std::lock_guard lock(got_.mu);
            got_.frames.emplace_back(d, d + n);
          }
          got_.kept.Add();
          return true;
        });
  }
  SessionSound::BytesSender OpusSink() {
    return [this](const uint8_t* d, size_t n) {
      {
        std::lock_guard lock(got_.mu);
        got_.opus.emplace_back(d, d + n);
      }
      got_.kept.Add();
      return true;
    };
  }
  Json Audio() {
    std::lock_guard lock(got_.mu);
    for (const auto& m : got_.messages)
      if (m.value(ExtrasWire::KindKey, "") == ExtrasWire::AudioKind) return m;
    return {};
  }
  Received got_;
};

// The dominant frequency of a mono signal by its zero crossings.
double CrossingHz(const std::vector<float>& s, int rate) {
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  return crossings / 2.0 / (static_cast<double>(s.size()) / rate);
}

TEST_F(WebAudioTest, TestToneAsOpusDecodesTo440Hz) {
  auto e = Make();
  e->TestTone = true;
  e->SetOpusSink(OpusSink());
  e->Set(true);
  ASSERT_TRUE(e->Running()) << "the media library's Opus encoder did not open";
  ASSERT_TRUE(got_.kept.WaitUntil([&] { return got_.Opus() >= 60; }, 10000));
  e->Set(false);
  EXPECT_FALSE(e->Running());
  const Json audio = Audio();
  EXPECT_EQ(audio[ExtrasWire::RateKey], 48000);
  EXPECT_EQ(audio[ExtrasWire::CodecKey], ExtrasWire::OpusCodecText);

  std::vector<float> left;
  Tests::AvDecoder decoder(
      AV_CODEC_ID_OPUS,
      [](AVCodecContext* c) {
        c->sample_rate = 48000;
        av_channel_layout_default(&c->ch_layout, 2);
      },
      [&](const AVFrame* f) {
        for (int i = 0; i < f->nb_samples; ++i) {
          if (f->format == AV_SAMPLE_FMT_FLTP)
            left.push_back(reinterpret_cast<const float*>(f->data[0])[i]);
          else if (f->format == AV_SAMPLE_FMT_FLT)
            left.push_back(reinterpret_cast<const float*>(f->data[0])[i * 2]);
        }
      });
  ASSERT_TRUE(decoder.ok());
  std::lock_guard lock(got_.mu);
  uint16_t expected = 0;
  for (const auto& f : got_.opus) {
    ASSERT_GE(f.size(), 5u);
    ASSERT_EQ(f[0], ExtrasWire::OpusFrame);
    EXPECT_EQ((f[1] << 8) | f[2], expected++);
    const size_t length = (f[3] << 8) | f[4];
    ASSERT_LE(5 + length, f.size());
    EXPECT_LE(f.size(), SessionSound::MaxOpusFrame);
    decoder.Decode(f.data() + 5, length);
  }
  ASSERT_GT(left.size(), 48000u / 2);
  // Past the encoder's start-up, the tone is 440 Hz.
  std::vector<float> steady(left.begin() + 4800, left.end());
  EXPECT_NEAR(CrossingHz(steady, 48000), 440.0, 8.0);
}

TEST_F(WebAudioTest, TestToneAsAacStepsItsTimestampsAcrossRestarts) {
  if (!SessionSound::AacAvailable()) GTEST_SKIP() << "the media library has no AAC encoder here";
  auto e = Make();
  e->TestTone = true;
  e->Set(true);
  ASSERT_TRUE(got_.kept.WaitUntil([&] { return got_.Frames() >= 10; }, 10000));
  EXPECT_EQ(Audio()[ExtrasWire::RateKey], 48000);
  EXPECT_FALSE(Audio().contains(ExtrasWire::CodecKey));
  // Switching the sink on while running restarts the sound as Opus at sequence 0.
  e->SetOpusSink(OpusSink());
  ASSERT_TRUE(got_.kept.WaitUntil([&] { return got_.Opus() >= 2; }, 10000));
  e->Set(false);
  std::lock_guard lock(got_.mu);
  auto stamp = [](const std::vector<uint8_t>& f) {
    uint64_t v = 0;
    for (int i = 1; i <= 8; ++i) v = (v << 8) | f[i];
    return static_cast<int64_t>(v);
  };
  for (size_t i = 0; i < got_.frames.size(); ++i) {
    ASSERT_EQ(got_.frames[i][0], ExtrasWire::AacFrame);
    EXPECT_EQ(stamp(got_.frames[i]), static_cast<int64_t>(i) * 21333);
  }
  EXPECT_EQ((got_.opus.front()[1] << 8) | got_.opus.front()[2], 0);
}

// A loaded machine hands the capture's frames in short, uneven buffers. Each buffer here is a
// heap block of its exact size, so that a read outside it stops the sanitized build; a ramp on
// each channel shows that every output frame is the line between its two input neighbours, also
// where it falls between two buffers, and that no frame is lost or doubled at a boundary.
TEST(SoundResamplerTest, ReadsInsideEachBufferAndDrawsTheLineAcrossBuffers) {
  const int rates[] = {96000, 192000, 88200, 48001, 47999, 44100, 16000, 8000};
  struct Sizes {
    const char* name;
    std::vector<int> cycle;
  } patterns[] = {{"one frame each", {1}},
                  {"one and two", {1, 2}},
                  {"uneven short", {1, 3, 1, 1, 2, 7, 1, 5}},
                  {"one beside long", {1, 480, 1, 1, 1023, 2}},
                  {"long", {960}}};
  constexpr int64_t total = 6000;
  auto value = [](double x, int ch) { return ch == 0 ? x - 3000 : 3000 - x; };
  for (const int rate : rates) {
    for (const auto& p : patterns) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + p.name);
      SoundResampler r(rate);
      std::vector<int16_t> out;
      int64_t fed = 0;
      for (size_t b = 0; fed < total; ++b) {
        const int frames = static_cast<int>(std::min<int64_t>(p.cycle[b % p.cycle.size()], total - fed));
        std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2);
        for (int j = 0; j < frames; ++j)
          for (int ch = 0; ch < 2; ++ch) buffer[j * 2 + ch] = static_cast<int16_t>(value(fed + j, ch));
        const size_t before = out.size();
        const size_t made = r.Push(buffer.data(), frames, out);
        ASSERT_EQ(out.size() - before, made * 2);
        fed += frames;
      }
      const double step = rate / 48000.0;
      ASSERT_EQ(static_cast<int64_t>(out.size() / 2), static_cast<int64_t>(std::floor((total - 1) / step)) + 1);
      for (size_t i = 0; i < out.size() / 2; ++i)
        for (int ch = 0; ch < 2; ++ch)
          ASSERT_NEAR(out[i * 2 + ch], value(static_cast<double>(i) * step, ch), 1.0) << "output frame " << i;
    }
  }
}

// An empty buffer changes nothing; a new start forgets the place and the frame kept.
TEST(SoundResamplerTest, AnEmptyBufferOrANewStartKeepsNothingOver) {
  SoundResampler r(96000);
  std::vector<int16_t> out;
  const std::vector<int16_t> one = {1000, -1000};
  EXPECT_EQ(r.Push(one.data(), 1, out), 1U);
  EXPECT_EQ(r.Push(nullptr, 0, out), 0U);
  EXPECT_EQ(r.Push(one.data(), 1, out), 0U);  // the next output frame lies two input frames on
  r.Reset(96000);
  out.clear();
  EXPECT_EQ(r.Push(one.data(), 1, out), 1U);
  EXPECT_EQ(out, one);
}

// A capture at 44 100 Hz is encoded at that rate; one at 96 000 Hz is resampled to 48 000 Hz.
TEST_F(WebAudioTest, CapturesANullSinkAtItsRateOrResampled) {
  if (!SessionSound::AacAvailable()) GTEST_SKIP() << "the media library has no AAC encoder here";
  struct Case {
    int sinkRate, encoderRate;
    int64_t stepUs;
  } cases[] = {{44100, 44100, 23219}, {96000, 48000, 21333}};
  for (const auto& c : cases) {
    Tests::PulseDaemon pulse;
    std::string why;
    if (!pulse.Start({"sink_name=room rate=" + std::to_string(c.sinkRate) + " channels=2"}, &why)) GTEST_SKIP() << why;
    const std::string wav = Tests::SineWav(pulse.Dir() / "sine.wav", c.sinkRate, 440, 20);
    auto player = pulse.Play(wav, "room");
    {
      std::lock_guard lock(got_.mu);
      got_.messages.clear();
      got_.frames.clear();
    }
    auto e = Make();
    e->Set(true);
    ASSERT_TRUE(e->Running()) << "no capture of the null sink at " << c.sinkRate;
    ASSERT_TRUE(got_.kept.WaitUntil([&] { return got_.Frames() >= 4; }, 10000)) << c.sinkRate;
    e->Set(false);
    EXPECT_EQ(Audio()[ExtrasWire::RateKey], c.encoderRate) << c.sinkRate;
    std::lock_guard lock(got_.mu);
    auto stamp = [](const std::vector<uint8_t>& f) {
      uint64_t v = 0;
      for (int i = 1; i <= 8; ++i) v = (v << 8) | f[i];
      return static_cast<int64_t>(v);
    };
    EXPECT_EQ(stamp(got_.frames[1]) - stamp(got_.frames[0]), c.stepUs) << c.sinkRate;
  }
}

}  // namespace
}  // namespace Pylonar::Web
