// One video encoder back end of a stream session: the hardware slots and the software encoder
// implement this. Calls come one at a time: a hardware slot's on the session thread, the
// software encoder's on the session's encode thread, which the session thread waits for before
// it touches the encoder itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stream/colour_convert.h"
#include "stream/encoder_config.h"
#include "stream/stream_codes.h"

namespace Pylonar::Stream {

// What the session asks of one frame.
struct FrameControl {
  bool key = false;         // an instantaneous decoder refresh
  int32_t ltrUse = -1;      // predict from long-term reference 0 or 1
  int32_t ltrMark = -1;     // store as long-term reference 0 or 1
  int64_t timestamp = 0;    // 100 ns units
};

// One encoded access unit. `data` is valid only during the sink call.
struct EncodedPacket {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool key = false;
  int64_t timestamp = 0;
};
using PacketSink = std::function<void(const EncodedPacket&)>;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual std::string Name() const = 0;
  virtual bool Hardware() const = 0;
  // Settings actually in use.
  virtual int32_t IntraRefreshPeriod() const = 0;
  virtual int32_t LtrCount() const { return 0; }
  // How many frames back a long-term reference stays usable (0: as long as the encoder keeps
  // it); the session marks references often enough for that.
  virtual int32_t LtrSpan() const { return 0; }
  // The invalidation depth the encoder keeps (0 = it cannot invalidate references).
  virtual int32_t InvalidationDepth() const { return 0; }
  virtual std::string CodecReport() const = 0;
  // New bit rate, buffer and QP ceiling; Ok when applied or unchanged.
  virtual Code Reconfigure(const EncoderConfig& config) = 0;
  // Encodes one picture; packets (of this or earlier pictures) go to `sink`.
  virtual Code Encode(const EncoderPicture& picture, const FrameControl& control, const PacketSink& sink) = 0;
  // Marks the frame with this timestamp (100 ns) and all later ones as unusable references.
  virtual bool Invalidate(int64_t /*timestamp*/) { return false; }
  // Whether the device under a hardware encoder went away (the stream cannot go on).
  virtual bool DeviceLost() const { return false; }
};

// A hardware encoder slot (first the NVIDIA slot, then the AMD one). Back ends register
// themselves; a slot without a back end is never tried.
struct HardwareSlot {
  // Whether this slot's device is present for the session (the vendor check). No reason is
  // left when it is not.
  std::function<bool(Codec codec)> present;
  // Opens the encoder; on failure returns null and writes the back end's message into `reason`.
  std::function<std::unique_ptr<VideoEncoder>(const EncoderConfig& config, uint32_t flags, std::string& reason)> open;
};

enum class SlotId { Nvenc = 0, Amf = 1 };
void RegisterHardwareSlot(SlotId slot, HardwareSlot impl);
// Removes a registered back end (tests).
void ClearHardwareSlot(SlotId slot);
HardwareSlot GetHardwareSlot(SlotId slot);

// The software encoder that takes the place of the system encoder: libx264 for H.264,
// libavcodec (libx265, SVT-AV1) for HEVC and AV1. Null with `code` set on failure.
std::unique_ptr<VideoEncoder> OpenSoftwareEncoder(const EncoderConfig& config, uint32_t flags, Code& code);
// Whether a session could encode this codec here (a hardware slot or the software encoder).
bool CodecAvailable(Codec codec);

}  // namespace Pylonar::Stream
