#include "stream/aac_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstring>

namespace Pylonar::Stream {

namespace {
const int32_t AdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
}

bool AdtsHeader(int32_t rate, int32_t channels, size_t payload, uint8_t out[7]) {
  int index = -1;
  for (int i = 0; i < 13; ++i)
    if (AdtsRates[i] == rate) index = i;
  // The 13-bit frame length counts the header too: checked before adding, so no payload wraps.
  constexpr size_t MaxPayload = 0x1FFF - 7;
  if (index < 0 || channels < 1 || channels > 7 || payload > MaxPayload) return false;
  const size_t length = payload + 7;
  const int profile = 1;  // AAC LC (object type 2, written minus one)
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | ((channels >> 2) & 1));
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;  // buffer fullness 0x7FF (variable), one raw data block
  return true;
}

AacStream* AacStream::Open(int32_t rate, int32_t channels, int32_t bytesPerSecond) {
  uint8_t probe[7];
  if (!AdtsHeader(rate, channels, 0, probe) || bytesPerSecond <= 0) return nullptr;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return nullptr;
  auto* s = new AacStream();
  s->rate_ = rate;
  s->channels_ = channels;
  s->ctx_ = avcodec_alloc_context3(codec);
  s->frame_ = av_frame_alloc();
  s->packet_ = av_packet_alloc();
  if (!s->ctx_ || !s->frame_ || !s->packet_) {
    delete s;
    return nullptr;
  }
  s->ctx_->sample_rate = rate;
  av_channel_layout_default(&s->ctx_->ch_layout, channels);
  s->ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s->ctx_->bit_rate = static_cast<int64_t>(bytesPerSecond) * 8;
  s->ctx_->profile = FF_PROFILE_AAC_LOW;
  s->ctx_->time_base = AVRational{1, rate};
  if (avcodec_open2(s->ctx_, codec, nullptr) < 0 || s->ctx_->frame_size <= 0) {
    delete s;
    return nullptr;
  }
  s->frame_->nb_samples = s->ctx_->frame_size;
  s->frame_->format = AV_SAMPLE_FMT_FLTP;
  s->frame_->sample_rate = rate;
  if (av_channel_layout_copy(&s->frame_->ch_layout, &s->ctx_->ch_layout) < 0 ||
      av_frame_get_buffer(s->frame_, 0) < 0) {
    delete s;
    return nullptr;
  }
  return s;
}

AacStream::~AacStream() {
  if (ctx_) avcodec_free_context(&ctx_);
  if (frame_) av_frame_free(&frame_);
  if (packet_) av_packet_free(&packet_);
}

int32_t AacStream::Drain(AacOutFn fn, void* user) {
  int32_t count = 0;
  while (avcodec_receive_packet(ctx_, packet_) == 0) {
    if (packet_->size > 0) {
      out_.resize(static_cast<size_t>(packet_->size) + 7);
      if (AdtsHeader(rate_, channels_, static_cast<size_t>(packet_->size), out_.data())) {
        std::memcpy(out_.data() + 7, packet_->data, static_cast<size_t>(packet_->size));
        if (fn) fn(user, out_.data(), static_cast<int32_t>(out_.size()));
        ++count;
      }
    }
    av_packet_unref(packet_);
  }
  return count;
}

int32_t AacStream::Encode(const int16_t* samples, int32_t frames, AacOutFn fn, void* user) {
  if (!samples || frames <= 0) return 0;
  time_ += static_cast<int64_t>(frames) * 10'000'000 / rate_;
  pending_.insert(pending_.end(), samples, samples + static_cast<size_t>(frames) * channels_);
  const size_t block = static_cast<size_t>(ctx_->frame_size);
  int32_t count = 0;
  size_t used = 0;
  while (pending_.size() - used >= block * channels_) {
    if (av_frame_make_writable(frame_) < 0) break;
    const int16_t* in = pending_.data() + used;
    for (int c = 0; c < channels_; ++c) {
      auto* plane = reinterpret_cast<float*>(frame_->data[c]);
      for (size_t i = 0; i < block; ++i) plane[i] = in[i * channels_ + c] / 32768.0f;
    }
    frame_->pts = pts_;
    pts_ += static_cast<int64_t>(block);
    used += block * channels_;
    int r = avcodec_send_frame(ctx_, frame_);
    if (r == AVERROR(EAGAIN)) {
      count += Drain(fn, user);
      r = avcodec_send_frame(ctx_, frame_);
    }
    if (r < 0) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
      return count;
    }
    count += Drain(fn, user);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return count;
}

}  // namespace Pylonar::Stream
