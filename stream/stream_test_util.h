// Test helpers of the stream library: picture makers, a packet collector and a libavcodec
// decoder that checks what the encoders produced.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "stream/colour_convert.h"
#include "stream/stream_flags.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Stream::TestUtil {

// A moving picture: a diagonal gradient with a bright square that moves with `frame`.
inline std::vector<uint8_t> Picture(int w, int h, int frame) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      // With w = 64 the last column gets 63 * 255 / 64 = 251, so the ramp stays just below 255.
      q[0] = static_cast<uint8_t>((x * 255) / w);
      q[1] = static_cast<uint8_t>((y * 255) / h);
      // Moves by 9 per frame and wraps at 256, so consecutive frames differ outside the square as
      // well.
      q[2] = static_cast<uint8_t>(((x + y) * 2 + frame * 9) & 0xFF);
      q[3] = 255;
      // Both sides must be larger than 16, or the remainder has no valid range. The square moves 3
      // pixels right and 2 down per frame and wraps while still wholly inside: at 64x48, frame 20
      // puts it at 60 % 48 = 12 and 40 % 32 = 8.
      int sx = (frame * 3) % (w - 16), sy = (frame * 2) % (h - 16);
      if (x >= sx && x < sx + 16 && y >= sy && y < sy + 16) q[0] = q[1] = q[2] = 240;
    }
  }
  return p;
}

// Pseudo-random picture (expensive to encode: shows bit-rate changes).
inline std::vector<uint8_t> NoisePicture(int w, int h, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  // The same seed gives the same picture, as unsigned arithmetic wraps in a defined way. The
  // fourth byte of a pixel is noise too.
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < p.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of a generator of this kind repeat after short
    // periods.
    p[i] = static_cast<uint8_t>(s >> 24);
  }
  return p;
}

struct Packet {
  std::vector<uint8_t> data;
  int32_t flags = 0;
  int64_t timestamp = 0;
};

// Collects the packets of FrameFn, raising `got` after each one.
class Collector {
 public:
  // A static function, so it can serve as a plain callback with the collector passed in `user`.
  // The bytes are copied, so the packet does not depend on the caller's buffer afterwards.
  static void OnFrame(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t ts) {
    auto* c = static_cast<Collector*>(user);
    {
      std::lock_guard<std::mutex> lock(c->mu_);
      c->packets_.push_back({std::vector<uint8_t>(data, data + length), flags, ts});
    }
    // Raised after the packet is stored and the lock released, so a woken waiter can call Count()
    // at once and finds the packet counted.
    c->got.Add();
  }
  Tests::EventCount got;
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_.size();
  }
  // Returns a copy and leaves the packets in place: a later call gives the earlier packets again
  // plus the new ones, with unchanged indexes. Clear() is what empties the list.
  std::vector<Packet> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    packets_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Packet> packets_;
};

struct Decoded {
  int width = 0, height = 0;
  bool key = false;
  int format = 0;
  std::vector<uint8_t> y, u, v;  // planes, 8-bit (10-bit formats keep the low byte pairs)
  int yStride = 0, cStride = 0;
};

// Decodes a list of packets with libavcodec; every packet is one access unit.
class Decoder {
 public:
  explicit Decoder(Codec codec) {
    // AV1 prefers libdav1d by name and falls back to libavcodec's default AV1 decoder if that one
    // is not built in.
    const AVCodec* c = codec == Codec::Av1   ? avcodec_find_decoder_by_name("libdav1d")
                       : codec == Codec::Hevc ? avcodec_find_decoder(AV_CODEC_ID_HEVC)
                                              : avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!c && codec == Codec::Av1) c = avcodec_find_decoder(AV_CODEC_ID_AV1);
    ctx_ = avcodec_alloc_context3(c);
    // Frame threading would hold pictures back and could report an error on a later packet than
    // the one that caused it.
    ctx_->thread_count = 1;
    ok_ = avcodec_open2(ctx_, c, nullptr) >= 0;
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  bool ok() const { return ok_; }

  // Returns the decoded frames; `errors` counts refused packets.
  std::vector<Decoded> Decode(const std::vector<Packet>& packets, int* errors = nullptr) {
    std::vector<Decoded> out;
    int bad = 0;
    for (const auto& p : packets) {
      av_packet_unref(pkt_);
      // av_new_packet adds the zeroed padding that libavcodec requires after the data, which the
      // collected vectors do not have.
      if (av_new_packet(pkt_, static_cast<int>(p.data.size())) < 0) continue;
      std::memcpy(pkt_->data, p.data.data(), p.data.size());
      // A refused packet is counted and decoding goes on. Draining after every packet makes room
      // for the next one.
      if (avcodec_send_packet(ctx_, pkt_) < 0) ++bad;
      Drain(out);
    }
    // The null packet makes the decoder give out the pictures it still holds. It then takes no
    // further packets, so use a new Decoder for another list.
    avcodec_send_packet(ctx_, nullptr);
    Drain(out);
    if (errors) *errors = bad;
    return out;
  }

 private:
  void Drain(std::vector<Decoded>& out) {
    // Ends when the decoder wants more input, has been fully flushed or reports an error.
    while (avcodec_receive_frame(ctx_, frame_) >= 0) {
      Decoded d;
      d.width = frame_->width;
      d.height = frame_->height;
      d.key = frame_->key_frame != 0;
      d.format = frame_->format;
      // Strides are in bytes: a row 64 pixels wide takes 64 bytes in 8-bit and 128 in 10-bit, its
      // chroma rows 32 and 64.
      int bpp = (frame_->format == AV_PIX_FMT_YUV420P10LE) ? 2 : 1;
      d.yStride = d.width * bpp;
      d.cStride = d.width / 2 * bpp;
      d.y.resize(static_cast<size_t>(d.yStride) * d.height);
      d.u.resize(static_cast<size_t>(d.cStride) * (d.height / 2));
      d.v.resize(d.u.size());
      // Copied row by row because linesize may be larger than the visible row; the stored planes
      // have no gaps.
      for (int r = 0; r < d.height; ++r)
        std::memcpy(&d.y[static_cast<size_t>(r) * d.yStride], frame_->data[0] + r * frame_->linesize[0], d.yStride);
      for (int r = 0; r < d.height / 2; ++r) {
        std::memcpy(&d.u[static_cast<size_t>(r) * d.cStride], frame_->data[1] + r * frame_->linesize[1], d.cStride);
        std::memcpy(&d.v[static_cast<size_t>(r) * d.cStride], frame_->data[2] + r * frame_->linesize[2], d.cStride);
      }
      out.push_back(std::move(d));
      av_frame_unref(frame_);
    }
  }

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool ok_ = false;
};

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Equal inputs would divide by zero, so 99 stands for a perfect match. If every sample is off by
  // 1, se equals n and the result is 10 * log10(65025), about 48.1 dB.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * n / se);
}

// PSNR of a decoded frame's luma against the BT.709 luma of a BGRA picture.
inline double LumaPsnr(const Decoded& d, const std::vector<uint8_t>& bgra, int w, int h) {
  // NV12 keeps interleaved chroma at half the height: 64x48 needs 3072 luma and 1536 chroma bytes.
  // The chroma is needed for the conversion and is not compared.
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), uv(static_cast<size_t>(w) * h / 2);
  BgraToNv12(bgra.data(), w * 4, w, h, y.data(), w, uv.data(), w);
  std::vector<uint8_t> dy(static_cast<size_t>(w) * h);
  // Takes w bytes from each row, so the frame must be 8-bit and at least w by h in size.
  for (int r = 0; r < h; ++r) std::memcpy(&dy[static_cast<size_t>(r) * w], &d.y[static_cast<size_t>(r) * d.yStride], w);
  return Psnr(y.data(), dy.data(), y.size());
}

}  // namespace Pylonar::Stream::TestUtil
