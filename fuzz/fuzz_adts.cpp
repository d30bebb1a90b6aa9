// The ADTS header of the sound stream's AAC frames: made only for the rates and channel
// counts ADTS can name and payloads up to 8184 bytes, and then it reads back as a header of
// exactly that frame (sync word, AAC LC, the rate's index, the channels, payload + 7 bytes).
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "stream/aac_encoder.h"

using namespace Pylonar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  if (size < 16) return 0;
  int32_t rate, channels;
  uint64_t payload;
  std::memcpy(&rate, data, 4);
  std::memcpy(&channels, data + 4, 4);
  std::memcpy(&payload, data + 8, 8);
  // Mostly sizes and rates near the limits, sometimes anything.
  if (data[0] & 1) rate = rates[static_cast<uint32_t>(rate >> 1) % 13];
  if (data[4] & 1) payload %= 8300;
  uint8_t h[7] = {};
  const bool ok = Pylonar::Stream::AdtsHeader(rate, channels, static_cast<size_t>(payload), h);
  int index = -1;
  for (int i = 0; i < 13; ++i)
    if (rates[i] == rate) index = i;
  FUZZ_CHECK(ok == (index >= 0 && channels >= 1 && channels <= 7 && payload <= 8184));
  if (!ok) return 0;
  FUZZ_CHECK(h[0] == 0xFF && (h[1] & 0xF6) == 0xF0);
  FUZZ_CHECK((h[2] >> 6) == 1 && ((h[2] >> 2) & 0xF) == index);
  FUZZ_CHECK((((h[2] & 1) << 2) | (h[3] >> 6)) == channels);
  const size_t length = (static_cast<size_t>(h[3] & 3) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
  FUZZ_CHECK(length == payload + 7);
  return 0;
}
