// The hardware encoder slots: NVENC (the NVIDIA driver's encoder, reached through libavcodec's
// nvenc encoders) in the first slot, VAAPI (libavcodec's vaapi encoders on a render node) in
// the second. Both probe at run time and leave a reason when there is no device.
#pragma once

#include <memory>
#include <string>

#include "stream/video_encoder.h"

namespace Pylonar::Stream {

void RegisterHardwareSlots();

std::unique_ptr<VideoEncoder> OpenNvencEncoder(const EncoderConfig& config, std::string& reason);
std::unique_ptr<VideoEncoder> OpenVaapiEncoder(const EncoderConfig& config, std::string& reason);

}  // namespace Pylonar::Stream
