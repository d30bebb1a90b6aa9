// H.264 from FFmpeg's x264 for tests of what receives video. Those that include it link
// libavcodec and libavutil.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace Pylonar::Tests {

struct X264Unit {
  std::vector<uint8_t> Data;
  bool Key = false;
};

// `count` units of a `width` x `height` picture (even sizes) that `fill` paints into the
// frame's YUV 4:2:0 planes for picture i, a key frame every `gop` pictures; nothing when the
// encoder is missing.
inline std::vector<X264Unit> X264Pictures(int count, int gop, int width, int height,
                                          const std::function<void(int, AVFrame*)>& fill) {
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
    fill(i, f);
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

// `count` units of a `width` x `height` picture in one colour (Y, U, V of picture i, BT.709
// limited range), a key frame every `gop` pictures; nothing when the encoder is missing.
inline std::vector<X264Unit> X264Units(int count, int gop, const std::function<std::array<uint8_t, 3>(int)>& colour,
                                       int width = 64, int height = 48) {
  return X264Pictures(count, gop, width, height, [&](int i, AVFrame* f) {
    const auto [y, u, v] = colour(i);
    for (int row = 0; row < height; ++row) std::memset(f->data[0] + row * f->linesize[0], y, width);
    for (int row = 0; row < height / 2; ++row) {
      std::memset(f->data[1] + row * f->linesize[1], u, width / 2);
      std::memset(f->data[2] + row * f->linesize[2], v, width / 2);
    }
  });
}

// The same in one colour for every picture (red by default).
inline std::vector<X264Unit> X264Units(int count, int gop, int width = 64, int height = 48, uint8_t y = 63,
                                       uint8_t u = 102, uint8_t v = 240) {
  return X264Units(count, gop, [=](int) { return std::array<uint8_t, 3>{y, u, v}; }, width, height);
}

}  // namespace Pylonar::Tests
