// Text recognition through the media library's OCR export (Tesseract inside pylonar-stream),
// loaded at the first reading. A missing library or export counts as a failed reading.
#pragma once

#include <string>

#include "main/ocr/ocr_engine.h"

namespace Pylonar::MacroUi {

class StreamOcr : public Ocr::IOcrEngine {
 public:
  static constexpr const char* LibraryFile = "libpylonar-stream.so";
  static StreamOcr& Instance();
  // Another file of the library (a path or a bare name); ignored once it is loaded.
  static void UseLibraryFile(const std::string& file);
  int32_t Recognise(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, char* out,
                    int32_t outSize) override;
};

}  // namespace Pylonar::MacroUi
