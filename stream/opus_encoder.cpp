#include "stream/opus_encoder.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>

namespace Pylonar::Stream {

namespace {
constexpr int PacketFrames = 480;  // 10 ms at 48 kHz
int16_t Clamp16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }
}  // namespace

OpusStream* OpusStream::Open(int32_t rate, int32_t kbps) {
  if (rate < 8000 || rate > 192000) return nullptr;
  int err = 0;
  ::OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  if (err != OPUS_OK || !enc) return nullptr;
  int32_t bits = (kbps <= 0 ? 128 : kbps) * 1000;
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bits));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5));
  auto* s = new OpusStream();
  s->enc_ = enc;
  s->rate_ = rate;
  s->pending_.reserve(3840);
  return s;
}

OpusStream::~OpusStream() {
  if (enc_) opus_encoder_destroy(enc_);
}

void OpusStream::Push(const int16_t* samples, int32_t frames) {
  if (!samples || frames <= 0) return;
  if (rate_ == 48000) {
    pending_.insert(pending_.end(), samples, samples + static_cast<size_t>(frames) * 2);
    return;
  }
  const double step = static_cast<double>(rate_) / 48000.0;
  if (!primed_) {
    lastL_ = samples[0];
    lastR_ = samples[1];
    position_ = 0;
    primed_ = true;
  }
  while (position_ < frames - 1) {
    double l, r;
    if (position_ < 0) {
      double f = position_ + 1;  // between the last frame of the previous block and the first
      l = lastL_ * (1 - f) + samples[0] * f;
      r = lastR_ * (1 - f) + samples[1] * f;
    } else {
      auto i = static_cast<size_t>(position_);
      double f = position_ - static_cast<double>(i);
      l = samples[2 * i] * (1 - f) + samples[2 * i + 2] * f;
      r = samples[2 * i + 1] * (1 - f) + samples[2 * i + 3] * f;
    }
    pending_.push_back(Clamp16(l));
    pending_.push_back(Clamp16(r));
    position_ += step;
  }
  position_ -= frames;
  lastL_ = samples[2 * static_cast<size_t>(frames - 1)];
  lastR_ = samples[2 * static_cast<size_t>(frames - 1) + 1];
}

int32_t OpusStream::Pull(uint8_t* out, int32_t capacity) {
  if (pending_.size() < PacketFrames * 2) return 0;
  int32_t n = opus_encode(enc_, pending_.data(), PacketFrames, out, capacity);
  pending_.erase(pending_.begin(), pending_.begin() + PacketFrames * 2);
  return n;
}

int32_t OpusStream::Preskip() {
  opus_int32 v = 0;
  if (opus_encoder_ctl(enc_, OPUS_GET_LOOKAHEAD(&v)) != OPUS_OK) return 0;
  return v;
}

int32_t OpusStream::BitRate() {
  opus_int32 v = 0;
  if (opus_encoder_ctl(enc_, OPUS_GET_BITRATE(&v)) != OPUS_OK) return 0;
  return v;
}

}  // namespace Pylonar::Stream
