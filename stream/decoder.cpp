/*
 * Decodes compressed video into packed NV12 and, for the in-memory decoder, on to BGRA.
 * DecoderCore::Decode sends one unit to libavcodec, Collect drains the finished frames, and
 * Deliver packs each into nv12_ and passes it to the callback. That buffer is reused for the next
 * picture, so a callback must copy what it wants to keep. SoftDecoder's callback is Take, which
 * fills the buffers that Copy and CopyNv12 read afterwards. Open has to succeed before Decode
 * accepts data.
 */
#include "stream/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Pylonar::Stream {

namespace {

constexpr int MaxOutputs = 16;
constexpr int MaxSide = 8192;

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The cast through uint32_t keeps negative codes at eight hex digits where long has 64 bits: -1
// prints as 0xFFFFFFFF.
std::string Fail(const char* what, int code) {
  char text[300];
  std::snprintf(text, sizeof text, "%s (0x%08lX)", what, static_cast<unsigned long>(static_cast<uint32_t>(code)));
  return text;
}

// libavcodec calls this with a list ended by AV_PIX_FMT_NONE. VAAPI is taken only when a device is
// attached; otherwise the first software format wins, which is how decoding goes on without
// hardware.
AVPixelFormat PickVaapi(AVCodecContext* ctx, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_VAAPI && ctx->hw_device_ctx) return *f;
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
  }
  return formats[0];
}

// Whether an Annex B unit holds a coded slice (H.264 NAL types 1-5, HEVC types 0-31).
// libavcodec answers a unit of parameter sets alone with an error although it keeps them.
bool HasSlice(const uint8_t* d, int32_t n, VideoCodec codec) {
  // Stopping at i + 3 < n keeps the header byte after the start code readable. Four-byte start
  // codes match too, on their last three bytes.
  for (int32_t i = 0; i + 3 < n; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    uint8_t h = d[i + 3];
    // H.264 keeps the type in the low five bits (0x65 is 5, a slice; 0x67 is 7, a parameter set),
    // HEVC in six bits above the lowest (0x26 is 19, a slice; 0x40 is 32, not one).
    if (codec == VideoCodec::H264 ? ((h & 0x1F) >= 1 && (h & 0x1F) <= 5) : ((h >> 1) & 0x3F) <= 31) return true;
  }
  return false;
}

}  // namespace

void Nv12ToBgra(const uint8_t* luma, const uint8_t* chroma, int pitch, int width, int y0, int y1, uint8_t* bgra,
                int bgraStride) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* yr = luma + static_cast<size_t>(y) * pitch;
    // Two luma rows share one chroma row, and below two neighbouring pixels share one Cb/Cr pair.
    const uint8_t* cr = chroma + static_cast<size_t>(y / 2) * pitch;
    uint8_t* out = bgra + static_cast<size_t>(y) * bgraStride;
    for (int x = 0; x < width; x += 2) {
      int cb = cr[x] - 128, crv = cr[x + 1] - 128;
      // Coefficients are scaled by 1024, and 512 makes the shift round. With neutral chroma, luma
      // 235 gives (1192 * 219 + 512) >> 10 = 255 and luma 16 gives 0.
      int b0 = 2163 * cb + 512, g0 = -218 * cb - 546 * crv + 512, r0 = 1836 * crv + 512;
      for (int k = 0; k < 2 && x + k < width; ++k) {
        int yy = 1192 * (yr[x + k] - 16);
        uint8_t* p = out + static_cast<size_t>(x + k) * 4;
        p[0] = Clamp8((yy + b0) >> 10);
        p[1] = Clamp8((yy + g0) >> 10);
        p[2] = Clamp8((yy + r0) >> 10);
        p[3] = 255;
      }
    }
  }
}

void Nv12ToBgraBands(const uint8_t* luma, const uint8_t* chroma, int pitch, int width, int height, uint8_t* bgra) {
  int stride = width * 4;
  // 1280x720 is exactly 921600 and so already takes the threaded path.
  if (static_cast<int64_t>(width) * height < 921600) {
    Nv12ToBgra(luma, chroma, pitch, width, 0, height, bgra, stride);
    return;
  }
  // Rounded down to even, as Nv12ToBgra's row ranges require: height 1084 gives bands of 270 rows
  // and leaves 274 for the last.
  int band = (height / 4) & ~1;
  std::thread threads[3];
  for (int i = 0; i < 3; ++i) {
    // If a thread cannot start, its band is converted here. Letting the exception out would
    // destroy threads still running, which ends the process.
    try {
      threads[i] = std::thread(Nv12ToBgra, luma, chroma, pitch, width, band * i, band * (i + 1), bgra, stride);
    } catch (...) {
      Nv12ToBgra(luma, chroma, pitch, width, band * i, band * (i + 1), bgra, stride);
    }
  }
  Nv12ToBgra(luma, chroma, pitch, width, band * 3, height, bgra, stride);  // the last band, to the bottom
  // The threads write into the caller's buffer, so all must finish before returning. A slot whose
  // thread failed to start is not joinable.
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

bool DecoderCore::Open(VideoCodec codec, bool hardware, std::string* error) {
  Close();
  codec_ = codec;
  const AVCodec* c = nullptr;
  const char* missing = "no H.264 decoder";
  if (codec == VideoCodec::Hevc) {
    c = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    missing = "no HEVC decoder";
  } else if (codec == VideoCodec::Av1) {
    // Prefers libdav1d by name and falls back to whichever AV1 decoder libavcodec offers.
    c = avcodec_find_decoder_by_name("libdav1d");
    if (!c) c = avcodec_find_decoder(AV_CODEC_ID_AV1);
    missing = "no AV1 decoder";
  } else {
    c = avcodec_find_decoder(AV_CODEC_ID_H264);
  }
  constexpr int MissingCodec = static_cast<int>(0xC00D5212u);
  if (!c) {
    if (error) *error = Fail(missing, MissingCodec);
    return false;
  }
  ctx_ = avcodec_alloc_context3(c);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  swFrame_ = av_frame_alloc();
  if (!ctx_ || !packet_ || !frame_ || !swFrame_) {
    if (error) *error = Fail("decoder activate", AVERROR(ENOMEM));
    Close();
    return false;
  }
  // A missing VAAPI device is no error; decoding then runs in software and HardwareOn tells so.
  // The context holds its own reference, so hw_ is released separately in Close.
  if (hardware && av_hwdevice_ctx_create(&hw_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) == 0) {
    ctx_->hw_device_ctx = av_buffer_ref(hw_);
  } else {
    hw_ = nullptr;
  }
  ctx_->get_format = PickVaapi;
  // Low latency: every picture comes out as soon as it is decoded (no frame threads).
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx_->thread_type = FF_THREAD_SLICE;
  ctx_->thread_count = 4;
  int r = avcodec_open2(ctx_, c, nullptr);
  if (r < 0) {
    if (error) *error = Fail("decoder activate", r);
    Close();
    return false;
  }
  return true;
}

// Also cleans up after a half-finished Open and may run repeatedly. The libav free calls null
// their pointers; sws_freeContext does not, hence the assignment.
void DecoderCore::Close() {
  if (ctx_) avcodec_free_context(&ctx_);
  if (hw_) av_buffer_unref(&hw_);
  if (packet_) av_packet_free(&packet_);
  if (frame_) av_frame_free(&frame_);
  if (swFrame_) av_frame_free(&swFrame_);
  if (sws_) {
    sws_freeContext(sws_);
    sws_ = nullptr;
  }
}

int DecoderCore::CodedWidth() const { return ctx_ ? ctx_->coded_width : 0; }
int DecoderCore::CodedHeight() const { return ctx_ ? ctx_->coded_height : 0; }

void DecoderCore::Flush() {
  if (ctx_) avcodec_flush_buffers(ctx_);
}

bool DecoderCore::Deliver(AVFrame* frame, const PictureFn& fn) {
  bool onHardware = false;
  AVFrame* f = frame;
  if (frame->format == AV_PIX_FMT_VAAPI) {
    // The transfer allocates buffers for an empty frame, so the previous picture's must be dropped
    // first.
    av_frame_unref(swFrame_);
    if (av_hwframe_transfer_data(swFrame_, frame, 0) < 0) return false;
    f = swFrame_;
    onHardware = true;
  }
  // NV12 chroma covers 2x2 pixels, so odd sizes are rounded down: 1921 becomes 1920.
  int w = f->width & ~1, h = f->height & ~1;
  if (w < 1 || h < 1 || w > MaxSide || h > MaxSide) return false;
  nv12_.resize(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = nv12_.data();
  uint8_t* uv = y + static_cast<size_t>(w) * h;
  auto fmt = static_cast<AVPixelFormat>(f->format);
  if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
    // Copied row by row because linesize may include padding, while the output is packed.
    for (int r = 0; r < h; ++r) std::memcpy(y + static_cast<size_t>(r) * w, f->data[0] + static_cast<size_t>(r) * f->linesize[0], w);
    for (int r = 0; r < h / 2; ++r) {
      const uint8_t* u = f->data[1] + static_cast<size_t>(r) * f->linesize[1];
      const uint8_t* v = f->data[2] + static_cast<size_t>(r) * f->linesize[2];
      uint8_t* o = uv + static_cast<size_t>(r) * w;
      for (int x = 0; x < w / 2; ++x) {
        o[2 * x] = u[x];
        o[2 * x + 1] = v[x];
      }
    }
  } else if (fmt == AV_PIX_FMT_NV12) {
    for (int r = 0; r < h; ++r) std::memcpy(y + static_cast<size_t>(r) * w, f->data[0] + static_cast<size_t>(r) * f->linesize[0], w);
    for (int r = 0; r < h / 2; ++r)
      std::memcpy(uv + static_cast<size_t>(r) * w, f->data[1] + static_cast<size_t>(r) * f->linesize[1], w);
  } else {
    // Other layouts (4:4:4, 10-bit ...) are converted to NV12 first.
    sws_ = sws_getCachedContext(sws_, f->width, f->height, fmt, w, h, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                nullptr, nullptr);
    if (!sws_) return false;
    // The full source is scaled to the even size, so here an odd row or column is blended in, not
    // cut off.
    uint8_t* dst[4] = {y, uv, nullptr, nullptr};
    int dstStride[4] = {w, w, 0, 0};
    if (sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) return false;
  }
  return fn(nv12_.data(), w, h, onHardware);
}

int DecoderCore::Collect(const PictureFn& fn, bool* produced) {
  // Pictures beyond the cap stay in the decoder for a later Collect.
  for (int i = 0; i < MaxOutputs; ++i) {
    int r = avcodec_receive_frame(ctx_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    // An error after a delivered picture is dropped, so that the picture still counts.
    if (r < 0) return *produced ? 0 : -1;
    if (Deliver(frame_, fn)) *produced = true;
    av_frame_unref(frame_);
  }
  return 0;
}

int DecoderCore::Decode(const uint8_t* data, int32_t length, int64_t timestamp, const PictureFn& fn) {
  if (!ctx_ || !data || length <= 0) return -1;
  // The packet is allocated and filled by copy because libavcodec needs padding bytes behind the
  // data, which the caller's buffer need not have.
  if (av_new_packet(packet_, length) < 0) return -1;
  std::memcpy(packet_->data, data, static_cast<size_t>(length));
  packet_->pts = timestamp;
  bool first = false, second = false;
  int r = avcodec_send_packet(ctx_, packet_);
  // The decoder takes no input until its output is read, so drain it and send once more; a second
  // refusal becomes -2.
  if (r == AVERROR(EAGAIN)) {
    Collect(fn, &first);
    r = avcodec_send_packet(ctx_, packet_);
  }
  av_packet_unref(packet_);
  if (r == AVERROR(EAGAIN)) return -2;
  if (r == AVERROR(ENOMEM)) return -1;
  // A unit of parameter sets alone is reported as no picture instead of an error. AV1 is left out
  // because HasSlice understands NAL units only.
  if (r == AVERROR_INVALIDDATA && codec_ != VideoCodec::Av1 && !HasSlice(data, length, codec_)) return first ? 1 : 0;
  if (r < 0) return first ? 1 : -3;
  // Pictures from the first drain outrank a later error, hence 1 before -3.
  if (Collect(fn, &second) < 0) return first ? 1 : -3;
  return first || second ? 1 : 0;
}

void WriteErrorText(const std::string& text, char* out, int32_t length) {
  if (!out || length < 1) return;
  // Leaves room for the terminator: a buffer of 5 holds "deco" from "decoder".
  size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// The caller owns the returned decoder and must delete it. On success the error buffer is not
// written.
SoftDecoder* SoftDecoder::Open(char* error, int32_t errorLength) {
  auto* d = new SoftDecoder();
  std::string why;
  bool ok = false;
  try {
    ok = d->core_.Open(VideoCodec::H264, false, &why);
  } catch (...) {
    why = "decoder open threw";
  }
  if (!ok) {
    WriteErrorText(why.substr(0, 255), error, errorLength);
    delete d;
    return nullptr;
  }
  return d;
}

bool SoftDecoder::Take(const uint8_t* nv12, int width, int height) {
  // Reallocates when the size changes or after Decode cleared the buffer. If one unit yields
  // several pictures, the last one remains.
  if (width != width_ || height != height_ || bgra_.empty()) {
    bgra_.assign(static_cast<size_t>(width) * height * 4, 0);
    width_ = width;
    height_ = height;
  }
  const uint8_t* chroma = nv12 + static_cast<size_t>(width) * height;
  if (keepNv12_) {
    nv12Copy_.assign(nv12, nv12 + static_cast<size_t>(width) * height * 3 / 2);
    nv12Width_ = width;
    nv12Height_ = height;
  }
  Nv12ToBgraBands(nv12, chroma, width, width, height, bgra_.data());
  ++pictures_;
  return true;
}

int SoftDecoder::Decode(const uint8_t* data, int32_t length, int64_t timestamp) {
  if (!data || length <= 0) return -1;
  try {
    return core_.Decode(data, length, timestamp,
                        [this](const uint8_t* p, int w, int h, bool) { return Take(p, w, h); });
  } catch (...) {
    // Zeroing the size makes Copy return 0 until another picture arrives, so a half-converted one
    // is not handed out.
    bgra_.clear();
    width_ = height_ = 0;
    return -4;
  }
}

// Width and height must equal the current picture's. The stride may be larger; the bytes past each
// row are left as they were.
int SoftDecoder::Copy(uint8_t* dest, int32_t stride, int32_t width, int32_t height) const {
  if (!dest || width != width_ || height != height_ || width_ < 1 || bgra_.empty() || stride < width * 4) return 0;
  for (int y = 0; y < height; ++y)
    std::memcpy(dest + static_cast<size_t>(y) * stride, bgra_.data() + static_cast<size_t>(y) * width * 4,
                static_cast<size_t>(width) * 4);
  return 1;
}

int SoftDecoder::CopyNv12(uint8_t* dest, int32_t width, int32_t height) const {
  if (!dest || width < 1 || width != nv12Width_ || height != nv12Height_ || nv12Copy_.empty()) return 0;
  // `dest` must hold width * height * 3 / 2 bytes, 460800 for 640x480, as no buffer length is
  // passed.
  std::memcpy(dest, nv12Copy_.data(), nv12Copy_.size());
  return 1;
}

}  // namespace Pylonar::Stream
