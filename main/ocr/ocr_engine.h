// Text recognition of a picture, as the media library's OCR export offers it: words of a BGRA
// buffer as a JSON array of {"t", "l", "x", "y", "w", "h"} in UTF-8.
#pragma once

#include <cstdint>

namespace Pylonar::Ocr {

class IOcrEngine {
 public:
  virtual ~IOcrEngine() = default;
  // Writes at most outSize bytes of the reply and returns how many; negative on failure.
  virtual int32_t Recognise(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, char* out,
                            int32_t outSize) = 0;
};

}  // namespace Pylonar::Ocr
