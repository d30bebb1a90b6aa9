// HEVC (libx265) and AV1 (SVT-AV1) through libavcodec.
#pragma once

#include <memory>

#include "stream/video_encoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace Pylonar::Stream {

// Sends one picture to a libavcodec encoder and hands every packet it gives back to `sink`.
Code SendAndDrain(AVCodecContext* ctx, AVFrame* frame, AVPacket* pkt, const PacketSink& sink);

// The libavcodec encoder name for the codec ("libx265", "libsvtav1").
const char* AvEncoderName(Codec codec);
bool AvEncoderPresent(Codec codec);
std::unique_ptr<VideoEncoder> OpenAvEncoder(const EncoderConfig& config, uint32_t flags, Code& code);

}  // namespace Pylonar::Stream
