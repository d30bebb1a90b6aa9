// The software encoder and the registry of hardware slots.
#include <mutex>

#include "stream/av_encoder.h"
#include "stream/video_encoder.h"
#include "stream/x264_encoder.h"

namespace Pylonar::Stream {
namespace {

std::mutex g_slotMutex;
HardwareSlot g_slots[2];

}  // namespace

void RegisterHardwareSlot(SlotId slot, HardwareSlot impl) {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  g_slots[static_cast<int>(slot)] = std::move(impl);
}

void ClearHardwareSlot(SlotId slot) { RegisterHardwareSlot(slot, HardwareSlot{}); }

HardwareSlot GetHardwareSlot(SlotId slot) {
  std::lock_guard<std::mutex> lock(g_slotMutex);
  return g_slots[static_cast<int>(slot)];
}

std::unique_ptr<VideoEncoder> OpenSoftwareEncoder(const EncoderConfig& config, uint32_t flags, Code& code) {
  if (config.hevc || config.av1) return OpenAvEncoder(config, flags, code);
  return OpenX264(config, flags, code);
}

bool CodecAvailable(Codec codec) {
  for (SlotId id : {SlotId::Nvenc, SlotId::Amf}) {
    HardwareSlot s = GetHardwareSlot(id);
    if (codec != Codec::Av1 && s.present && s.open && s.present(codec)) return true;
  }
  if (codec == Codec::H264) return true;
  return AvEncoderPresent(codec);
}

}  // namespace Pylonar::Stream
