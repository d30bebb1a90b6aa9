// Tests of received video: an x264 stream made here, of one solid colour (BT.709 limited range
// Y, U, V; the default is red), a key frame every `gop` pictures. Those that include it link
// libavcodec and libavutil.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace Pylonar::Tests {

struct X264Unit {
  std::vector<uint8_t> Data;
  bool Key = false;
};

// None when libx264 is missing.
inline std::vector<X264Unit> X264Units(int count, int gop, int width = 64, int height = 48, uint8_t y = 63,
                                       uint8_t u = 102, uint8_t v = 240) {
  std::vector<X264Unit> out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, 30};
  ctx->gop_size = gop;
  ctx->max_b_frames = 0;
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx->priv_data, "x264-params", "keyint_min=1:scenecut=0", 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVFrame* f = av_frame_alloc();
  f->format = ctx->pix_fmt;
  f->width = ctx->width;
  f->height = ctx->height;
  av_frame_get_buffer(f, 0);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(pkt);
    }
  };
  for (int i = 0; i < count; ++i) {
    av_frame_make_writable(f);
    for (int r = 0; r < height; ++r) std::memset(f->data[0] + r * f->linesize[0], y, width);
    for (int r = 0; r < height / 2; ++r) {
      std::memset(f->data[1] + r * f->linesize[1], u, width / 2);
      std::memset(f->data[2] + r * f->linesize[2], v, width / 2);
    }
    f->pts = i;
    avcodec_send_frame(ctx, f);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace Pylonar::Tests
