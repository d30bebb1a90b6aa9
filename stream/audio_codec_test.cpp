// Opus and AAC: the encoders' rules, and round trips through libopus's decoder and
// libavcodec's AAC decoder within an error bound.
#include <gtest/gtest.h>
#include <opus/opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/aac_encoder.h"
#include "stream/opus_encoder.h"

namespace Pylonar::Stream {
namespace {

// Checks the Opus and AAC encoders by feeding them a sine, equal in both channels of interleaved
// stereo, and decoding the result with library decoders. Opus is driven by Push and Pull, with
// samples held back until a packet is full, while AAC hands finished frames to a callback during
// Encode. Coding delays the signal, so BestError tries a range of lags and keeps the smallest
// error. The remaining tests cover accepted rates, bit rates, buffering and the ADTS header's
// length field.
std::vector<int16_t> Sine(int rate, double hz, int frames, double amp = 10000) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / rate));
  return s;
}

// The relative RMS error of `got` against `want` (left channel), at the best lag up to `maxLag`.
double BestError(const std::vector<float>& want, const std::vector<float>& got, int maxLag) {
  // Returned unchanged when no lag has enough samples to compare, so output that is too short
  // fails the caller's bound.
  double best = 1e9;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double err = 0, ref = 0;
    size_t n = 0;
    // The first 2000 samples are skipped to leave out the codec's start-up, and at most 20000 are
    // compared to bound the work per lag.
    for (size_t i = 2000; i + lag < got.size() && i < want.size() && n < 20000; ++i, ++n) {
      double d = got[i + lag] - want[i];
      err += d * d;
      ref += want[i] * want[i];
    }
    // A short overlap could match by chance, and a silent reference would divide by zero.
    if (n > 1000 && ref > 0) best = std::min(best, std::sqrt(err / ref));
  }
  return best;
}

TEST(OpusTest, OpenRatesBitRatesAndPacketRules) {
  EXPECT_EQ(OpusStream::Open(7999, 0), nullptr);
  EXPECT_EQ(OpusStream::Open(192001, 0), nullptr);
  for (int rate : {8000, 192000}) {
    OpusStream* s = OpusStream::Open(rate, 0);
    ASSERT_NE(s, nullptr) << rate;
    // A requested bit rate of 0 selects the default of 128000, as does the negative one below;
    // positive requests are in thousands.
    EXPECT_EQ(s->BitRate(), 128000);
    delete s;
  }
  OpusStream* low = OpusStream::Open(48000, -5);
  EXPECT_EQ(low->BitRate(), 128000);
  delete low;
  OpusStream* s = OpusStream::Open(48000, 64);
  EXPECT_EQ(s->BitRate(), 64000);
  EXPECT_GT(s->Preskip(), 0);
  auto pcm = Sine(48000, 440, 480);
  uint8_t out[4000];
  // A packet takes 480 frames at 48000 Hz, so 441 give none. Pending counts samples, not frames:
  // 441 * 2 = 882. The 39 frames pushed next complete the packet and leave nothing over.
  s->Push(pcm.data(), 441);
  EXPECT_EQ(s->Pull(out, sizeof out), 0);
  EXPECT_EQ(s->Pending(), 882u);
  s->Push(pcm.data(), 39);
  EXPECT_GT(s->Pull(out, sizeof out), 0);
  EXPECT_EQ(s->Pending(), 0u);
  delete s;
}

TEST(OpusTest, ResamplingCarriesThePositionAcrossPushes) {
  OpusStream* s = OpusStream::Open(44100, 0);
  auto pcm = Sine(44100, 440, 4410);
  // Each push is 10 ms, 441 frames in and 480 out. A resampler that restarted at every push would
  // repeat or lose frames at the ten joins, and the error would exceed the tolerance of 2.
  for (int i = 0; i < 10; ++i) s->Push(pcm.data() + static_cast<size_t>(i) * 441 * 2, 441);
  // 100 ms in: about 4800 frames out, never a frame twice.
  EXPECT_NEAR(static_cast<double>(s->Pending()) / 2, 4800, 2);
  delete s;
}

TEST(OpusTest, PacketsDecodeBackToTheInput) {
  // 48000 passes straight through, while 44100 also exercises the resampler.
  for (int rate : {48000, 44100}) {
    OpusStream* s = OpusStream::Open(rate, 128);
    auto pcm = Sine(rate, 440, rate);  // one second
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<float> got;
    uint8_t packet[4000];
    int16_t frame[960 * 2];
    for (int i = 0; i + 480 <= rate; i += 480) {
      s->Push(pcm.data() + static_cast<size_t>(i) * 2, 480);
      int n;
      // At 44100 Hz, 480 frames become about 522, so the surplus builds up and some pushes yield
      // two packets. Pull is therefore repeated until it has none.
      while ((n = s->Pull(packet, sizeof packet)) > 0) {
        int f = opus_decode(dec, packet, n, frame, 960, 0);
        ASSERT_EQ(f, 480);
        for (int k = 0; k < f; ++k) got.push_back(frame[2 * k]);
      }
      // The loop ends on 0 when more input is needed; a negative value would be an encoding error.
      ASSERT_GE(n, 0);
    }
    // The decoder puts out 48000 Hz whatever the input rate, so the reference is made at that
    // rate.
    auto want48 = Sine(48000, 440, 48000);
    std::vector<float> want;
    for (size_t i = 0; i < want48.size(); i += 2) want.push_back(want48[i]);
    // The decoded signal lags by the encoder's preskip; 400 more samples leave room for the
    // resampler and for rounding.
    EXPECT_LT(BestError(want, got, s->Preskip() + 400), 0.1) << rate;
    opus_decoder_destroy(dec);
    delete s;
  }
}

// The frame length field holds 13 bits: 8184 payload bytes and the header are the most, and a
// payload near the top of size_t must not wrap round to a small length.
TEST(AacTest, AdtsHeaderRefusesPayloadsAbove8184) {
  const struct {
    size_t payload;
    // With the 7 header bytes added, 8184 gives 8191, the largest 13-bit value. SIZE_MAX - 6 would
    // wrap to 0 and SIZE_MAX to 6, so a check made after the addition would accept both.
    bool ok;
  } cases[] = {{0, true}, {8184, true}, {8185, false}, {SIZE_MAX - 6, false}, {SIZE_MAX, false}};
  for (const auto& c : cases) {
    uint8_t header[7] = {};
    EXPECT_EQ(AdtsHeader(48000, 2, c.payload, header), c.ok) << c.payload;
    if (c.ok) {
      // The 13 bits are spread over three bytes: 2 in byte 3, 8 in byte 4 and the top 3 of byte 5.
      // For 8191 that is 6144 + 2040 + 7.
      const size_t len = ((header[3] & 3u) << 11) | (static_cast<size_t>(header[4]) << 3) | (header[5] >> 5);
      EXPECT_EQ(len, c.payload + 7);
    }
  }
}

// Keeps a copy of each frame the encoder delivers, one entry per callback, so the number of
// entries can be compared with Encode's return values.
struct AacFrames {
  std::vector<std::vector<uint8_t>> frames;
  static void On(void* user, const uint8_t* data, int32_t length) {
    static_cast<AacFrames*>(user)->frames.emplace_back(data, data + length);
  }
};

TEST(AacTest, AdtsFramesDecodeBackWithLibavcodec) {
  EXPECT_EQ(AacStream::Open(44000, 2, 16000), nullptr) << "no ADTS index for this rate";
  EXPECT_EQ(AacStream::Open(48000, 0, 16000), nullptr);
  AacStream* s = AacStream::Open(48000, 2, 24000);
  ASSERT_NE(s, nullptr);
  auto pcm = Sine(48000, 440, 48000);
  AacFrames out;
  int total = 0;
  // 1024 frames advance the running time by 213 333 units of 100 ns.
  total += s->Encode(pcm.data(), 1024, &AacFrames::On, &out);
  // 1024 * 10 000 000 / 48000 is 213333.3, cut to whole units.
  EXPECT_EQ(s->Time(), 213333);
  // Pushes of 1000 do not line up with AAC's 1024-sample frames, so the encoder has to carry
  // remainders from call to call.
  for (int i = 1024; i + 1000 <= 48000; i += 1000) total += s->Encode(pcm.data() + static_cast<size_t>(i) * 2, 1000, &AacFrames::On, &out);
  EXPECT_EQ(total, static_cast<int>(out.frames.size()));
  ASSERT_GT(out.frames.size(), 30u);
  for (const auto& f : out.frames) {
    ASSERT_GE(f.size(), 7u);
    EXPECT_EQ(f[0], 0xFF);
    // The mask checks the rest of the sync word and the two layer bits, which must be 0, and
    // ignores the MPEG version and checksum flags.
    EXPECT_EQ(f[1] & 0xF6, 0xF0);
    size_t len = ((f[3] & 3u) << 11) | (static_cast<size_t>(f[4]) << 3) | (f[5] >> 5);
    EXPECT_EQ(len, f.size());
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> got;
  for (const auto& f : out.frames) {
    // av_new_packet adds the padding that libavcodec may read past the data, which the vector does
    // not have.
    ASSERT_EQ(av_new_packet(pkt, static_cast<int>(f.size())), 0);
    std::memcpy(pkt->data, f.data(), f.size());
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->sample_rate, 48000);
      EXPECT_EQ(frame->ch_layout.nb_channels, 2);
      // The decoder puts out planar floats, so data[0] holds the left channel alone. Scaling by
      // 32768 brings them to the 16-bit range of the input.
      const auto* left = reinterpret_cast<const float*>(frame->data[0]);
      for (int k = 0; k < frame->nb_samples; ++k) got.push_back(left[k] * 32768.0f);
    }
  }
  std::vector<float> want;
  for (size_t i = 0; i < pcm.size(); i += 2) want.push_back(pcm[i]);
  // The lag must cover the delay of encoder and decoder together; 3000 samples are just under
  // three AAC frames.
  EXPECT_LT(BestError(want, got, 3000), 0.1);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  delete s;
}

}  // namespace
}  // namespace Pylonar::Stream
