#include "stream/x264_encoder.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <string>

#include <sched.h>
#include <stdint.h>
extern "C" {
#include <x264.h>
}

#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

// References kept for invalidation: a lost frame up to this depth - 1 back can be skipped.
constexpr int InvalidationRefs = 8;
// Pictures the decoder keeps for the two long-term references: x264 has none of its own, so a
// marked picture is an ordinary reference that stays in a large picture buffer, and using it
// forgets every picture after it (the next frame then predicts from it or from older ones).
constexpr int LtrBuffer = 16;

const char* PresetName(uint32_t flags) {
  if (flags & PresetSpeed) return "ultrafast";
  if (flags & PresetQuality) return "veryfast";
  return "superfast";
}

// The cores this process may run on (its affinity, not the machine's count).
int32_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

int VbvKbit(const EncoderConfig& c) {
  int64_t bits = c.vbvBits > 0 ? c.vbvBits : static_cast<int64_t>(c.bitRate) * 1000 / std::max(1, c.frameRate);
  return static_cast<int>(std::max<int64_t>(1, bits / 1000));
}

class X264Encoder final : public VideoEncoder {
 public:
  ~X264Encoder() override {
    if (h_) x264_encoder_close(h_);
  }

  Code Open(const EncoderConfig& c, uint32_t flags) {
    if (c.hdr) return NotImplemented;  // 8-bit H.264 only
    if (x264_param_default_preset(&p_, PresetName(flags), "zerolatency") < 0) return Fail;
    preset_ = PresetName(flags);
    p_.i_log_level = X264_LOG_NONE;
    p_.i_width = c.width;
    p_.i_height = c.height;
    p_.i_csp = X264_CSP_NV12;
    p_.i_fps_num = static_cast<uint32_t>(std::max(1, c.frameRate));
    p_.i_fps_den = 1;
    p_.i_timebase_num = 1;
    p_.i_timebase_den = 10'000'000;
    p_.b_vfr_input = 0;
    p_.b_repeat_headers = 1;
    p_.b_annexb = 1;
    p_.i_bframe = 0;
    p_.i_scenecut_threshold = 0;
    // Slice threads as zero latency sets them, but few: with one per core (x264's own count)
    // a 1080p60 stream on a busy machine fell to 40 to 45 pictures a second, every picture
    // waiting for the slice whose core was taken; 3 to 4 threads kept 60 at a third of the
    // encoding time (docs/stream.md, "Encoder threads"). No lookahead: each frame leaves with
    // its own call.
    p_.b_sliced_threads = 1;
    p_.i_threads = SliceThreads(UsableCores());
    p_.i_sync_lookahead = 0;
    p_.rc.i_lookahead = 0;
    p_.vui.i_colorprim = 1;  // BT.709
    p_.vui.i_transfer = 1;
    p_.vui.i_colmatrix = 1;
    p_.vui.b_fullrange = 0;
    refresh_ = 0;
    depth_ = 0;
    if (c.invalidationDepth > 1) {
      // Invalidation needs older references to fall back on. x264 cannot combine it with intra
      // refresh; when both are asked, invalidation (asked for loss recovery) wins.
      depth_ = std::min(c.invalidationDepth, InvalidationRefs);
      p_.i_frame_reference = depth_;
    }
    // Long-term references are asked for loss recovery too, so they win over intra refresh as
    // invalidation does; with invalidation asked as well, invalidation serves alone.
    ltr_ = c.ltrCount >= 2 && depth_ == 0;
    ltrPts_ = {-1, -1};
    if (ltr_) p_.i_dpb_size = LtrBuffer;
    if (c.intraRefresh > 0 && depth_ == 0 && !ltr_) {
      refresh_ = c.intraRefresh;
      p_.b_intra_refresh = 1;
      p_.i_keyint_max = refresh_;
    } else {
      p_.i_keyint_max = std::max(1, c.keyInterval);
    }
    p_.i_keyint_min = std::min(p_.i_keyint_max, std::max(1, c.frameRate));
    ApplyRate(c);
    if (!ApplyOverrides()) return InvalidArg;
    high_ = c.h264High;
    if (x264_param_apply_profile(&p_, high_ ? "high" : "main") < 0) return Fail;
    h_ = x264_encoder_open(&p_);
    if (!h_) return Fail;
    x264_param_t used;
    x264_encoder_parameters(h_, &used);
    threads_ = used.i_threads;
    sliced_ = used.b_sliced_threads != 0;
    slices_ = used.i_slice_count;
    width_ = c.width;
    height_ = c.height;
    return Ok;
  }

  std::string Name() const override {
    char buf[96];
    std::snprintf(buf, sizeof buf, "libx264 H.264 %s %s", high_ ? "High" : "Main", preset_);
    return buf;
  }
  bool Hardware() const override { return false; }
  int32_t IntraRefreshPeriod() const override { return refresh_; }
  int32_t InvalidationDepth() const override { return depth_; }
  int32_t LtrCount() const override { return ltr_ ? 2 : 0; }
  int32_t LtrSpan() const override { return ltr_ ? LtrBuffer : 0; }

  std::string CodecReport() const override {
    char buf[256];
    char maxqp[16];
    if (p_.rc.i_qp_max >= 51) std::snprintf(maxqp, sizeof maxqp, "off");
    else std::snprintf(maxqp, sizeof maxqp, "%d", p_.rc.i_qp_max);
    char rfi[32];
    if (depth_ > 0) std::snprintf(rfi, sizeof rfi, "rfi on (%d kept)", depth_);
    else std::snprintf(rfi, sizeof rfi, "rfi off");
    std::snprintf(buf, sizeof buf,
                  "rate=%d, buffer=%d, maxqp=%s, preset=%s, rc=abr vbv, refresh=%d, %s, threads=%d %s, slices=%d",
                  p_.rc.i_bitrate * 1000, p_.rc.i_vbv_buffer_size * 1000, maxqp, preset_, refresh_, rfi, threads_,
                  sliced_ ? "sliced" : "frame", slices_);
    return buf;
  }

  Code Reconfigure(const EncoderConfig& c) override {
    x264_param_t next = p_;
    ApplyRateTo(next, c);
    if (next.rc.i_bitrate == p_.rc.i_bitrate && next.rc.i_vbv_buffer_size == p_.rc.i_vbv_buffer_size &&
        next.rc.i_qp_max == p_.rc.i_qp_max)
      return Ok;
    if (x264_encoder_reconfig(h_, &next) < 0) return Fail;
    p_ = next;
    return Ok;
  }

  Code Encode(const EncoderPicture& pic, const FrameControl& ctl, const PacketSink& sink) override {
    if (pic.width != width_ || pic.height != height_ || pic.tenBit) return InvalidArg;
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = const_cast<uint8_t*>(pic.luma.data());
    in.img.i_stride[0] = pic.lumaStride;
    in.img.plane[1] = const_cast<uint8_t*>(pic.chroma.data());
    in.img.i_stride[1] = pic.chromaStride;
    in.i_pts = ctl.timestamp;
    in.i_type = ctl.key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    if (ltr_) UseAndMark(ctl);
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(h_, &nals, &count, &in, &out);
    if (size < 0) return Fail;
    if (size > 0 && count > 0) {
      EncodedPacket pkt;
      pkt.data = nals[0].p_payload;  // the NAL units of one frame are contiguous
      pkt.size = static_cast<size_t>(size);
      // An IDR picture; with intra refresh x264 also marks its recovery points as key frames.
      pkt.key = out.i_type == X264_TYPE_IDR;
      pkt.timestamp = out.i_pts;
      sink(pkt);
    }
    return Ok;
  }

  bool Invalidate(int64_t timestamp) override {
    return depth_ > 0 && x264_encoder_invalidate_reference(h_, timestamp) == 0;
  }

 private:
  // Before the picture is encoded: using a reference forgets the pictures after it (the
  // frame that follows depends on nothing the viewer may have lost); a key frame empties both
  // slots; a mark remembers this picture's time stamp.
  void UseAndMark(const FrameControl& ctl) {
    if (ctl.key) {
      ltrPts_ = {-1, -1};
    } else if (ctl.ltrUse == 0 || ctl.ltrUse == 1) {
      const int64_t pts = ltrPts_[static_cast<size_t>(ctl.ltrUse)];
      if (pts >= 0) x264_encoder_invalidate_reference(h_, pts + 1);
      for (auto& other : ltrPts_)
        if (other > pts) other = -1;
    }
    if (ctl.ltrMark == 0 || ctl.ltrMark == 1) ltrPts_[static_cast<size_t>(ctl.ltrMark)] = ctl.timestamp;
  }

  // PYLONAR_X264: encoder settings to try without a rebuild, name=value pairs in x264's own
  // option names split by ':' (the glass-to-glass benchmark passes its --x264 through it).
  // An unknown name or a bad value refuses the encoder rather than running with half of them.
  bool ApplyOverrides() {
    const std::string text = Sys::EnvText("PYLONAR_X264", 255);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(':', at);
      if (end == std::string::npos) end = text.size();
      const std::string pair = text.substr(at, end - at);
      at = end + 1;
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      const std::string name = pair.substr(0, eq);
      const std::string value = eq == std::string::npos ? "1" : pair.substr(eq + 1);
      if (x264_param_parse(&p_, name.c_str(), value.c_str()) != 0) return false;
    }
    return true;
  }

  void ApplyRate(const EncoderConfig& c) { ApplyRateTo(p_, c); }
  static void ApplyRateTo(x264_param_t& p, const EncoderConfig& c) {
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = std::max(1, c.bitRate);
    p.rc.i_vbv_max_bitrate = std::max(1, c.bitRate);
    p.rc.i_vbv_buffer_size = VbvKbit(c);
    p.rc.i_qp_max = c.qpCeiling > 0 ? std::min(c.qpCeiling, 51) : 51;
    p.rc.i_qp_min = std::min(p.rc.i_qp_min, p.rc.i_qp_max);
  }

  x264_param_t p_{};
  x264_t* h_ = nullptr;
  const char* preset_ = "";
  bool high_ = false;
  int refresh_ = 0;
  int depth_ = 0;
  bool ltr_ = false;
  std::array<int64_t, 2> ltrPts_{-1, -1};  // the marked pictures' time stamps, -1: none
  int width_ = 0, height_ = 0;
  int threads_ = 0, slices_ = 0;
  bool sliced_ = false;
};

}  // namespace

std::unique_ptr<VideoEncoder> OpenX264(const EncoderConfig& config, uint32_t flags, Code& code) {
  auto enc = std::make_unique<X264Encoder>();
  code = enc->Open(config, flags);
  if (Failed(code)) return nullptr;
  return enc;
}

}  // namespace Pylonar::Stream
