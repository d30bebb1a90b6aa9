/*
 * Encodes through libavcodec's NVENC and VAAPI encoders behind the common VideoEncoder interface.
 * The two open functions first probe for the device, then create an HwEncoder and open it; on
 * failure they return null and leave a reason text. Encode copies a picture into a frame, uploads
 * it for VAAPI and passes the packets to the sink, while Reconfigure closes and reopens the codec.
 * RegisterHardwareSlots makes both available to the encoder selection.
 */
#include "stream/hw_encoders.h"

#include "stream/av_encoder.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace Pylonar::Stream {
namespace {

// Builds texts such as "NVENC context (-12)". snprintf cuts a longer one to fit the buffer.
std::string Reason(const char* vendor, const char* what, int status) {
  char buf[192];
  std::snprintf(buf, sizeof buf, "%s %s (%d)", vendor, what, status);
  return buf;
}

// One frame's share of the bit rate, the buffer size used when the settings name none: 20000
// kbit/s at 60 frames per second gives 333333 bits.
int64_t FrameBits(const EncoderConfig& c) {
  const int fps = c.frameRate < 1 ? 60 : c.frameRate;
  return static_cast<int64_t>(c.bitRate) * 1000 / fps;
}

// One libavcodec hardware encoder; `vaapi` uploads each picture into a device frame.
class HwEncoder final : public VideoEncoder {
 public:
  enum class Kind { Nvenc, Vaapi };

  // The constructor only stores the settings. Open has to succeed before Encode can work, and a
  // half-finished Open is cleaned up by Close, from the destructor or from Reconfigure.
  HwEncoder(Kind kind, const EncoderConfig& c) : kind_(kind), config_(c) {}
  ~HwEncoder() override { Close(); }

  // Opens with the settings of `c`; on failure the reason names the step.
  bool Open(std::string& reason) {
    // The reasons say AMF for the VAAPI encoder, matching the slot it is registered in, while Name
    // and the codec report say VAAPI.
    const char* vendor = kind_ == Kind::Nvenc ? "NVENC" : "AMF";
    const char* name = kind_ == Kind::Nvenc ? (config_.hevc ? "hevc_nvenc" : "h264_nvenc")
                                            : (config_.hevc ? "hevc_vaapi" : "h264_vaapi");
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
      reason = Reason(vendor, kind_ == Kind::Nvenc ? "create instance" : (config_.hevc ? "no HEVC encoder" : "no H.264 encoder"),
                      AVERROR_ENCODER_NOT_FOUND);
      return false;
    }
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !pkt_) {
      reason = Reason(vendor, "context", AVERROR(ENOMEM));
      return false;
    }
    const int fps = config_.frameRate < 1 ? 60 : config_.frameRate;
    ctx_->width = config_.width;
    ctx_->height = config_.height;
    // Timestamps count in units of 100 ns; Encode passes the picture's timestamp on as pts without
    // converting it.
    ctx_->time_base = AVRational{1, 10'000'000};
    ctx_->framerate = AVRational{fps, 1};
    ctx_->max_b_frames = 0;
    // Without a key interval the largest int stands in, so in practice no periodic key frame
    // comes.
    ctx_->gop_size = config_.keyInterval > 0 ? config_.keyInterval : 0x7FFFFFFF;
    ctx_->bit_rate = static_cast<int64_t>(config_.bitRate) * 1000;
    ctx_->rc_max_rate = ctx_->bit_rate;
    vbv_ = config_.vbvBits > 0 ? config_.vbvBits : FrameBits(config_);
    // The buffer size is 64-bit in the settings but an int in libavcodec, so it is capped instead
    // of wrapping to a negative number.
    ctx_->rc_buffer_size = static_cast<int>(std::min<int64_t>(vbv_, 0x7FFFFFFF));
    // 51 is the top of the 8-bit QP scale of H.264 and HEVC. Without a ceiling qmax keeps
    // libavcodec's default.
    if (config_.qpCeiling > 0) ctx_->qmax = std::min(51, config_.qpCeiling);
    ctx_->color_primaries = config_.hdr ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    ctx_->color_trc = config_.hdr ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_BT709;
    ctx_->colorspace = config_.hdr ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
    ctx_->color_range = AVCOL_RANGE_MPEG;
    // HDR pictures are 10-bit P010, others 8-bit NV12. NVENC takes this format directly, while
    // VAAPI uses it as the software side of its device frames.
    const AVPixelFormat sw = config_.hdr ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
    if (kind_ == Kind::Nvenc) {
      ctx_->pix_fmt = sw;
      char preset[8];
      std::snprintf(preset, sizeof preset, "p%d", std::clamp(config_.preset, 1, 7));
      av_opt_set(ctx_->priv_data, "preset", preset, 0);
      av_opt_set(ctx_->priv_data, "tune", "ull", 0);
      av_opt_set(ctx_->priv_data, "rc", "cbr", 0);
      av_opt_set_int(ctx_->priv_data, "zerolatency", 1, 0);
      av_opt_set_int(ctx_->priv_data, "delay", 0, 0);
      av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
      av_opt_set(ctx_->priv_data, "multipass", config_.twoPass ? "qres" : "disabled", 0);
      if (config_.hevc && config_.hdr) av_opt_set(ctx_->priv_data, "profile", "main10", 0);
      if (config_.intraRefresh > 1) {
        av_opt_set_int(ctx_->priv_data, "intra-refresh", 1, 0);
        // With intra refresh on, libavcodec's NVENC encoder takes the refresh period from
        // gop_size, so this replaces the key interval set above. refresh_ keeps the value for
        // IntraRefreshPeriod and the report.
        ctx_->gop_size = config_.intraRefresh;
        refresh_ = config_.intraRefresh;
      }
      int r = avcodec_open2(ctx_, codec, nullptr);
      if (r < 0) {
        reason = Reason(vendor, "open session (driver too old?)", r);
        return false;
      }
    } else {
      AVBufferRef* device = nullptr;
      // Opens the render node given to SetNode, which therefore has to be called before Open.
      int r = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node_.c_str(), nullptr, 0);
      if (r < 0) {
        reason = Reason(vendor, "init", r);
        return false;
      }
      AVBufferRef* frames = av_hwframe_ctx_alloc(device);
      // The frames context holds its own reference to the device, so the local one can go at once,
      // whether the allocation worked or not.
      av_buffer_unref(&device);
      if (!frames) {
        reason = Reason(vendor, "context", AVERROR(ENOMEM));
        return false;
      }
      auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
      fc->format = AV_PIX_FMT_VAAPI;
      fc->sw_format = sw;
      fc->width = config_.width;
      fc->height = config_.height;
      fc->initial_pool_size = 4;
      r = av_hwframe_ctx_init(frames);
      if (r < 0) {
        av_buffer_unref(&frames);
        reason = Reason(vendor, "context", r);
        return false;
      }
      ctx_->pix_fmt = AV_PIX_FMT_VAAPI;
      // From here the codec context owns the frames reference, so the failure path below doesn't
      // release it and leaves that to Close.
      ctx_->hw_frames_ctx = frames;
      av_opt_set(ctx_->priv_data, "rc_mode", "CBR", 0);
      if (config_.hevc && config_.hdr) ctx_->profile = FF_PROFILE_HEVC_MAIN_10;
      r = avcodec_open2(ctx_, codec, nullptr);
      if (r < 0) {
        reason = Reason(vendor, config_.hdr ? "initialize (Main10)" : "initialize", r);
        return false;
      }
      hwFrame_ = av_frame_alloc();
    }
    return true;
  }

  void SetNode(std::string node) { node_ = std::move(node); }

  std::string Name() const override { return kind_ == Kind::Nvenc ? "NVENC" : "VAAPI"; }
  bool Hardware() const override { return true; }
  int32_t IntraRefreshPeriod() const override { return refresh_; }

  std::string CodecReport() const override {
    char buf[256];
    const int64_t rate = static_cast<int64_t>(config_.bitRate) * 1000;
    if (kind_ == Kind::Nvenc) {
      char qp[24];
      if (config_.qpCeiling > 0) std::snprintf(qp, sizeof qp, "%d", config_.qpCeiling);
      else std::snprintf(qp, sizeof qp, "off 0");
      std::snprintf(buf, sizeof buf, "rate=%lld, buffer=%lld, maxqp=%s, preset=P%d%s, rc=cbr ull, refresh=%d, ltr=0, rfi off, sync",
                    static_cast<long long>(rate), static_cast<long long>(vbv_), qp, std::clamp(config_.preset, 1, 7),
                    config_.twoPass ? " 2pass/4" : "", refresh_);
    } else {
      std::snprintf(buf, sizeof buf, "rate=%lld, buffer=%lld, maxqp=%d, preset=%s, rc=cbr ull, wait=0, runtime=VAAPI",
                    static_cast<long long>(rate), static_cast<long long>(vbv_),
                    config_.qpCeiling > 0 ? config_.qpCeiling : 51, config_.preset < 3 ? "speed" : "balanced");
    }
    return buf;
  }

  Code Reconfigure(const EncoderConfig& c) override {
    // Only the bit rate, the buffer and the ceiling can change. Other differences in c are
    // ignored, and equal values leave the running encoder alone, which spares the stream a key
    // frame.
    if (c.bitRate == config_.bitRate && c.vbvBits == config_.vbvBits && c.qpCeiling == config_.qpCeiling) return Ok;
    // libavcodec fixes the rate at open: reopen, and start again with a key frame.
    EncoderConfig next = config_;
    next.bitRate = c.bitRate;
    next.vbvBits = c.vbvBits;
    next.qpCeiling = c.qpCeiling;
    EncoderConfig previous = config_;
    Close();
    config_ = next;
    std::string why;
    // When the new settings fail, the old ones are opened again and Fail is returned. Should that
    // fail too, the context is not open and Encode answers InvalidArg.
    if (!Open(why)) {
      Close();
      config_ = previous;
      Open(why);
      return Fail;
    }
    // The new encoder shares no references with the old stream, so the next picture has to be a
    // key frame whatever the caller asks for.
    forceKey_ = true;
    return Ok;
  }

  Code Encode(const EncoderPicture& pic, const FrameControl& ctl, const PacketSink& sink) override {
    // The copies below use the picture's size and the encoder expects the configured one, so a
    // picture of another size is turned down before anything is touched.
    if (!ctx_ || !avcodec_is_open(ctx_) || pic.width != config_.width || pic.height != config_.height) return InvalidArg;
    // The encoder may still hold the last buffer, so each picture gets a new one. Unref also
    // resets the frame's fields, which is why format and size are set again.
    av_frame_unref(frame_);
    frame_->format = config_.hdr ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
    frame_->width = pic.width;
    frame_->height = pic.height;
    if (av_frame_get_buffer(frame_, 0) < 0) return OutOfMemory;
    const int bpp = pic.tenBit ? 2 : 1;
    // Copied row by row because the frame's line size is chosen by libavutil and may differ from
    // the source stride.
    for (int y = 0; y < pic.height; ++y)
      std::memcpy(frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0],
                  pic.luma.data() + static_cast<ptrdiff_t>(y) * pic.lumaStride, static_cast<size_t>(pic.width) * bpp);
    // Chroma has half the rows, but each holds width / 2 pairs of U and V and so has as many bytes
    // as a luma row.
    for (int y = 0; y < pic.height / 2; ++y)
      std::memcpy(frame_->data[1] + static_cast<ptrdiff_t>(y) * frame_->linesize[1],
                  pic.chroma.data() + static_cast<ptrdiff_t>(y) * pic.chromaStride, static_cast<size_t>(pic.width) * bpp);
    AVFrame* in = frame_;
    if (kind_ == Kind::Vaapi) {
      // Drops the last device frame, takes one from the pool and uploads the picture into it. The
      // pts and the picture type then go on this frame, the one that is sent.
      av_frame_unref(hwFrame_);
      if (av_hwframe_get_buffer(ctx_->hw_frames_ctx, hwFrame_, 0) < 0) return Fail;
      if (av_hwframe_transfer_data(hwFrame_, frame_, 0) < 0) return Fail;
      in = hwFrame_;
    }
    in->pts = ctl.timestamp;
    const bool key = ctl.key || forceKey_;
    // The forced key frame is used up by one picture; later ones follow ctl.key again.
    forceKey_ = false;
    in->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    return SendAndDrain(ctx_, in, pkt_, sink);
  }

 private:
  // Each free call sets its pointer to null, so Close can run after a partial Open, run twice or
  // be followed by a new Open.
  void Close() {
    if (ctx_) avcodec_free_context(&ctx_);
    if (frame_) av_frame_free(&frame_);
    if (hwFrame_) av_frame_free(&hwFrame_);
    if (pkt_) av_packet_free(&pkt_);
  }

  Kind kind_;
  EncoderConfig config_;
  std::string node_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* hwFrame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  int64_t vbv_ = 0;
  int32_t refresh_ = 0;
  bool forceKey_ = false;
};

// The first VAAPI render node, or "" with errno's value in `error`.
std::string RenderNode(int& error) {
  DIR* dir = opendir("/dev/dri");
  if (!dir) {
    error = errno;
    return {};
  }
  std::string best;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    // readdir gives no fixed order, so the smallest name is kept: renderD128 comes before
    // renderD129.
    if (n.rfind("renderD", 0) == 0 && (best.empty() || n < best)) best = n;
  }
  closedir(dir);
  if (best.empty()) {
    error = ENOENT;
    return {};
  }
  std::string path = "/dev/dri/" + best;
  // Opens the node for reading and writing just to learn whether this process may. A refusal then
  // gives a plain errno value here instead of an error from the VAAPI setup.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  close(fd);
  return path;
}

}  // namespace

std::unique_ptr<VideoEncoder> OpenNvencEncoder(const EncoderConfig& config, std::string& reason) {
  reason.clear();
  if (config.hdr && !config.hevc) {
    reason = "NVENC HDR needs HEVC";
    return nullptr;
  }
  // The driver's encoder library decides whether an NVIDIA device is there.
  errno = 0;
  void* lib = dlopen("libnvidia-encode.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlopen reports through dlerror and need not set errno. It was cleared before the call, so a
    // value other than 0 comes from the loading, and ENOENT stands in when there is none.
    reason = Reason("NVENC", "no libnvidia-encode.so.1", errno != 0 ? errno : ENOENT);
    return nullptr;
  }
  const bool entry = dlsym(lib, "NvEncodeAPICreateInstance") != nullptr;
  // The handle served only for the probe; libavcodec loads the library itself when it opens the
  // encoder.
  dlclose(lib);
  if (!entry) {
    reason = Reason("NVENC", "no NvEncodeAPICreateInstance", 0);
    return nullptr;
  }
  auto enc = std::make_unique<HwEncoder>(HwEncoder::Kind::Nvenc, config);
  // On failure the reason is already set, and leaving the function destroys enc, which frees
  // whatever Open had allocated.
  if (!enc->Open(reason)) return nullptr;
  return enc;
}

std::unique_ptr<VideoEncoder> OpenVaapiEncoder(const EncoderConfig& config, std::string& reason) {
  reason.clear();
  if (config.hdr && !config.hevc) {
    reason = "AMF HDR needs HEVC";
    return nullptr;
  }
  int error = 0;
  std::string node = RenderNode(error);
  if (node.empty()) {
    reason = Reason("AMF", "no render device", error);
    return nullptr;
  }
  auto enc = std::make_unique<HwEncoder>(HwEncoder::Kind::Vaapi, config);
  enc->SetNode(node);
  if (!enc->Open(reason)) return nullptr;
  return enc;
}

void RegisterHardwareSlots() {
  // The vendor check is the probe itself (the driver's library, the render node), so both
  // slots are tried for H.264 and HEVC and leave their reason when there is no device.
  auto codecOk = [](Codec c) { return c == Codec::H264 || c == Codec::Hevc; };
  HardwareSlot nvenc;
  // AV1 is turned down here, before any probe runs.
  nvenc.present = codecOk;
  nvenc.open = [](const EncoderConfig& c, uint32_t, std::string& reason) { return OpenNvencEncoder(c, reason); };
  RegisterHardwareSlot(SlotId::Nvenc, std::move(nvenc));
  HardwareSlot vaapi;
  vaapi.present = codecOk;
  vaapi.open = [](const EncoderConfig& c, uint32_t, std::string& reason) { return OpenVaapiEncoder(c, reason); };
  RegisterHardwareSlot(SlotId::Amf, std::move(vaapi));
}

}  // namespace Pylonar::Stream
