/*
 * Encodes stream pictures in software: Encode copies one picture into a planar frame, and
 * SendAndDrain submits it and passes finished packets to the caller's sink. OpenAvEncoder creates
 * the encoder object and runs its Open, which has to succeed before pictures are encoded. Settings
 * stay as they were at opening, so a new rate, and for AV1 a key frame in mid-stream, goes through
 * Close and Open again with the stored config_ and flags_. framesSinceOpen_ ties these steps
 * together: it tells Encode whether a key frame needs a reopen, and Close whether the stream has
 * had a picture yet.
 */
#include "stream/av_encoder.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace Pylonar::Stream {

// The sink runs inside the loop, once per packet, which can be zero times when the encoder holds
// the picture back. Draining until EAGAIN makes room for the next avcodec_send_frame, so a refused
// send counts as a failure and is not retried.
Code SendAndDrain(AVCodecContext* ctx, AVFrame* frame, AVPacket* pkt, const PacketSink& sink) {
  int r = avcodec_send_frame(ctx, frame);
  if (r < 0) return Fail;
  while ((r = avcodec_receive_packet(ctx, pkt)) >= 0) {
    EncodedPacket out;
    // Points into pkt, which is unreferenced as soon as the sink returns: a sink that keeps the
    // bytes must copy them.
    out.data = pkt->data;
    out.size = static_cast<size_t>(pkt->size);
    out.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    out.timestamp = pkt->pts;
    sink(out);
    av_packet_unref(pkt);
  }
  return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? Ok : Fail;
}
namespace {

struct Tracked {
  bool key = false;
};

class AvEncoder final : public VideoEncoder {
 public:
  ~AvEncoder() override { Close(); }

  // Runs for the first start and for reopens, where c may be config_ itself. An early return
  // leaves what was allocated in the members, and Close frees it.
  Code Open(const EncoderConfig& c, uint32_t flags) {
    config_ = c;
    flags_ = flags;
    const AVCodec* codec = avcodec_find_encoder_by_name(AvEncoderName(c.av1 ? Codec::Av1 : Codec::Hevc));
    if (!codec) return CodecNotFound;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !pkt_) return OutOfMemory;
    ctx_->width = c.width;
    ctx_->height = c.height;
    // One tick is 100 ns; ctl.timestamp goes into pts unscaled, so it has to be in this unit.
    ctx_->time_base = AVRational{1, 10'000'000};
    ctx_->framerate = AVRational{std::max(1, c.frameRate), 1};
    ctx_->pix_fmt = c.hdr ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    ctx_->bit_rate = static_cast<int64_t>(std::max(1, c.bitRate)) * 1000;
    // SVT-AV1 takes constant bit rate from its own parameters and refuses a maximum equal to
    // the target.
    ctx_->rc_max_rate = c.av1 ? 0 : ctx_->bit_rate;
    // Without a given buffer size the buffer holds one frame's share of the rate: 20000 kbit/s at
    // 60 fps gives 20000000 / 60 = 333333 bits.
    int64_t vbv = c.vbvBits > 0 ? c.vbvBits : ctx_->bit_rate / std::max(1, c.frameRate);
    ctx_->rc_buffer_size = static_cast<int>(std::min<int64_t>(vbv, INT32_MAX));
    ctx_->gop_size = c.intraRefresh > 0 ? c.intraRefresh : std::max(1, c.keyInterval);
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 0;
    ctx_->color_range = AVCOL_RANGE_MPEG;
    ctx_->color_primaries = c.hdr ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    ctx_->color_trc = c.hdr ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_BT709;
    ctx_->colorspace = c.hdr ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
    refresh_ = 0;
    char params[256];
    if (c.av1) {
      // Low-delay prediction, no look-ahead; the fastest presets keep up with real time.
      int preset = (flags & PresetQuality) ? 10 : 12;
      av_opt_set_int(ctx_->priv_data, "preset", preset, 0);
      std::snprintf(params, sizeof params, "pred-struct=1:rc=2:lookahead=0:scd=0:irefresh-type=2:keyint=%d%s",
                    ctx_->gop_size, QpMaxParam(c, "max-qp").c_str());
      av_opt_set(ctx_->priv_data, "svtav1-params", params, 0);
      name_ = "SVT-AV1";
    } else {
      const char* preset = (flags & PresetQuality) ? "superfast" : "ultrafast";
      av_opt_set(ctx_->priv_data, "preset", preset, 0);
      av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
      av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
      // Set for HEVC alone: with AV1 the period only becomes the key interval through gop_size,
      // and IntraRefreshPeriod reports 0.
      if (c.intraRefresh > 0) refresh_ = c.intraRefresh;
      std::snprintf(params, sizeof params, "log-level=error:repeat-headers=1:scenecut=0:bframes=0:rc-lookahead=0%s%s",
                    refresh_ > 0 ? ":intra-refresh=1" : "", QpMaxParam(c, "qpmax").c_str());
      av_opt_set(ctx_->priv_data, "x265-params", params, 0);
      if (c.hdr) av_opt_set(ctx_->priv_data, "profile", "main10", 0);
      name_ = std::string("libx265 HEVC") + (c.hdr ? " Main10" : "") + " " + preset;
    }
    int r = avcodec_open2(ctx_, codec, nullptr);
    if (r < 0) return Fail;
    return Ok;
  }

  std::string Name() const override { return name_; }
  bool Hardware() const override { return false; }
  int32_t IntraRefreshPeriod() const override { return refresh_; }

  std::string CodecReport() const override {
    char buf[256];
    std::snprintf(buf, sizeof buf, "rate=%d, buffer=%lld, maxqp=%d, rc=vbr capped, refresh=%d", config_.bitRate * 1000,
                  static_cast<long long>(ctx_ ? ctx_->rc_buffer_size : 0), config_.qpCeiling, refresh_);
    return buf;
  }

  // libavcodec cannot change these encoders' rate while they run: a changed rate reopens the
  // encoder, and the next frame is a key frame.
  Code Reconfigure(const EncoderConfig& c) override {
    // Only these three fields are compared and taken over; a different size, frame rate or HDR
    // setting in c has no effect here.
    if (c.bitRate == config_.bitRate && c.vbvBits == config_.vbvBits && c.qpCeiling == config_.qpCeiling) return Ok;
    EncoderConfig next = config_;
    next.bitRate = c.bitRate;
    next.vbvBits = c.vbvBits;
    next.qpCeiling = c.qpCeiling;
    Close();
    Code code = Open(next, flags_);
    forceKey_ = true;
    return code;
  }

  Code Encode(const EncoderPicture& pic, const FrameControl& ctl, const PacketSink& sink) override {
    // The picture must match the open encoder in size and bit depth; nothing is scaled or
    // converted to fit.
    if (!ctx_ || pic.width != ctx_->width || pic.height != ctx_->height || pic.tenBit != config_.hdr) return InvalidArg;
    // The encoder may still hold a reference to the previous picture's buffer, so each picture
    // gets a new one instead of overwriting the old.
    av_frame_unref(frame_);
    frame_->format = ctx_->pix_fmt;
    frame_->width = pic.width;
    frame_->height = pic.height;
    if (av_frame_get_buffer(frame_, 0) < 0) return OutOfMemory;
    CopyPlanes(pic);
    frame_->pts = ctl.timestamp;
    bool key = ctl.key || forceKey_;
    forceKey_ = false;
    if (key && config_.av1 && framesSinceOpen_ > 0) {
      // libavcodec's SVT-AV1 wrapper ignores forced picture types here: a fresh sequence
      // starts with a key frame.
      Close();
      // Close has set framesSinceOpen_ to 0, so the repeated call skips this branch and the
      // recursion is one level deep. That forceKey_ is already cleared does no harm, as the first
      // picture of the new sequence is a key frame anyway.
      Code code = Open(config_, flags_);
      if (Failed(code)) return code;
      return Encode(pic, ctl, sink);
    }
    ++framesSinceOpen_;
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key) frame_->key_frame = 1;
    return SendAndDrain(ctx_, frame_, pkt_, sink);
  }

 private:
  // Gives ":key=value" to append to a parameter string, or nothing when no ceiling is set (0 or
  // less). For AV1 a ceiling of 40 becomes 40 * 63 / 51 = 49 in integer division.
  static std::string QpMaxParam(const EncoderConfig& c, const char* key) {
    if (c.qpCeiling <= 0) return {};
    // HEVC shares H.264's 0..51 scale; AV1's quantiser runs 0..63.
    int q = c.av1 ? std::min(63, c.qpCeiling * 63 / 51) : std::min(51, c.qpCeiling);
    return ":" + std::string(key) + "=" + std::to_string(q);
  }

  // Splits the interleaved chroma (U first) into the frame's separate U and V planes. Copying goes
  // row by row because the strides of source and frame can differ.
  void CopyPlanes(const EncoderPicture& pic) {
    const int w = pic.width, h = pic.height;
    if (!pic.tenBit) {
      for (int y = 0; y < h; ++y)
        std::memcpy(frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0],
                    pic.luma.data() + static_cast<ptrdiff_t>(y) * pic.lumaStride, w);
      for (int y = 0; y < h / 2; ++y) {
        const uint8_t* src = pic.chroma.data() + static_cast<ptrdiff_t>(y) * pic.chromaStride;
        uint8_t* u = frame_->data[1] + static_cast<ptrdiff_t>(y) * frame_->linesize[1];
        uint8_t* v = frame_->data[2] + static_cast<ptrdiff_t>(y) * frame_->linesize[2];
        for (int x = 0; x < w / 2; ++x) {
          u[x] = src[2 * x];
          v[x] = src[2 * x + 1];
        }
      }
      return;
    }
    // P010 words carry the 10-bit code in their top bits; yuv420p10 wants it in the low bits.
    for (int y = 0; y < h; ++y) {
      const uint16_t* src = reinterpret_cast<const uint16_t*>(pic.luma.data() + static_cast<ptrdiff_t>(y) * pic.lumaStride);
      uint16_t* dst = reinterpret_cast<uint16_t*>(frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0]);
      for (int x = 0; x < w; ++x) dst[x] = src[x] >> 6;
    }
    for (int y = 0; y < h / 2; ++y) {
      const uint16_t* src =
          reinterpret_cast<const uint16_t*>(pic.chroma.data() + static_cast<ptrdiff_t>(y) * pic.chromaStride);
      uint16_t* u = reinterpret_cast<uint16_t*>(frame_->data[1] + static_cast<ptrdiff_t>(y) * frame_->linesize[1]);
      uint16_t* v = reinterpret_cast<uint16_t*>(frame_->data[2] + static_cast<ptrdiff_t>(y) * frame_->linesize[2]);
      for (int x = 0; x < w / 2; ++x) {
        u[x] = src[2 * x] >> 6;
        v[x] = src[2 * x + 1] >> 6;
      }
    }
  }

  void SendBlank() {
    av_frame_unref(frame_);
    frame_->format = ctx_->pix_fmt;
    frame_->width = ctx_->width;
    frame_->height = ctx_->height;
    if (av_frame_get_buffer(frame_, 0) < 0) return;
    const bool ten = ctx_->pix_fmt == AV_PIX_FMT_YUV420P10LE;
    for (int plane = 0; plane < 3; ++plane) {
      int rows = plane == 0 ? ctx_->height : ctx_->height / 2;
      int cols = plane == 0 ? ctx_->width : ctx_->width / 2;
      for (int y = 0; y < rows; ++y) {
        uint8_t* row = frame_->data[plane] + static_cast<ptrdiff_t>(y) * frame_->linesize[plane];
        if (ten) {
          // Limited-range black: luma 64 and chroma 512 in 10 bits, four times the 16 and 128 of
          // the 8-bit branch.
          uint16_t v = plane == 0 ? 64 : 512;
          for (int x = 0; x < cols; ++x) std::memcpy(row + 2 * x, &v, 2);
        } else {
          std::memset(row, plane == 0 ? 16 : 128, static_cast<size_t>(cols));
        }
      }
    }
    frame_->pts = 0;
    avcodec_send_frame(ctx_, frame_);
  }

  // Can run after a failed Open or twice in a row: the pointers are checked, and the free calls
  // set them to null. Open has to run again before the next Encode.
  void Close() {
    if (ctx_ && pkt_ && frame_) {
      // End the stream and drain it for up to 500 ms (SVT-AV1 waits at shutdown for every
      // packet to be taken, and never ends a stream that got no picture at all, so such a
      // stream gets one black picture first); what it still held is dropped, not delivered.
      if (framesSinceOpen_ == 0) SendBlank();
      if (avcodec_send_frame(ctx_, nullptr) >= 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (;;) {
          int r = avcodec_receive_packet(ctx_, pkt_);
          if (r >= 0) {
            av_packet_unref(pkt_);
            continue;
          }
          if (r != AVERROR(EAGAIN) || std::chrono::steady_clock::now() >= until) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    }
    framesSinceOpen_ = 0;
    if (ctx_) avcodec_free_context(&ctx_);

    if (frame_) av_frame_free(&frame_);
    if (pkt_) av_packet_free(&pkt_);
  }

  EncoderConfig config_;
  uint32_t flags_ = 0;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::string name_;
  int refresh_ = 0;
  bool forceKey_ = false;
  int64_t framesSinceOpen_ = 0;
};

}  // namespace

const char* AvEncoderName(Codec codec) { return codec == Codec::Av1 ? "libsvtav1" : "libx265"; }

bool AvEncoderPresent(Codec codec) { return avcodec_find_encoder_by_name(AvEncoderName(codec)) != nullptr; }

// code is set on success and failure alike. On failure the unique_ptr destroys the object, and its
// destructor frees whatever Open had allocated.
std::unique_ptr<VideoEncoder> OpenAvEncoder(const EncoderConfig& config, uint32_t flags, Code& code) {
  auto enc = std::make_unique<AvEncoder>();
  code = enc->Open(config, flags);
  if (Failed(code)) return nullptr;
  return enc;
}

}  // namespace Pylonar::Stream
