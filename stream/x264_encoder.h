// H.264 through libx264, used directly: QP ceiling, VBV, live reconfiguration, gradual intra
// refresh and reference invalidation.
#pragma once

#include <memory>

#include "stream/video_encoder.h"

namespace Pylonar::Stream {

std::unique_ptr<VideoEncoder> OpenX264(const EncoderConfig& config, uint32_t flags, Code& code);

}  // namespace Pylonar::Stream
