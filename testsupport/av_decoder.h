// A libavcodec decoder for tests and benchmarks that check what a peer sent: packets in, each
// decoded frame handed to a function. Those that include it link libavcodec and libavutil.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <cstring>
#include <functional>

namespace Pylonar::Tests {

class AvDecoder {
 public:
  // `setup` fills the context before it is opened (threads, rate, extra data).
  AvDecoder(AVCodecID codec, const std::function<void(AVCodecContext*)>& setup,
            std::function<void(const AVFrame*)> onFrame)
      : onFrame_(std::move(onFrame)) {
    const AVCodec* c = avcodec_find_decoder(codec);
    ctx_ = avcodec_alloc_context3(c);
    if (setup && ctx_ != nullptr) setup(ctx_);
    ok_ = c != nullptr && ctx_ != nullptr && avcodec_open2(ctx_, c, nullptr) >= 0;
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
  }
  ~AvDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  AvDecoder(const AvDecoder&) = delete;
  AvDecoder& operator=(const AvDecoder&) = delete;

  bool ok() const { return ok_; }
  // False when the decoder refused the packet.
  bool Decode(const uint8_t* data, size_t size) {
    if (!ok_ || size == 0 || av_new_packet(pkt_, static_cast<int>(size)) < 0) return false;
    std::memcpy(pkt_->data, data, size);
    const int sent = avcodec_send_packet(ctx_, pkt_);
    av_packet_unref(pkt_);
    while (avcodec_receive_frame(ctx_, frame_) >= 0) onFrame_(frame_);
    return sent >= 0;
  }

 private:
  std::function<void(const AVFrame*)> onFrame_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool ok_ = false;
};

}  // namespace Pylonar::Tests
