// The element host's reader on this desktop: the accessibility queries of the media library
// (qv_uia and qv_uia_text_at in pylonar-stream, over AT-SPI), loaded at the first question.
// A missing library or export answers as a failed native call (-1).
#pragma once

#include <cstdint>
#include <string>

namespace Pylonar::Companion {

class UiaReader {
 public:
  static constexpr const char* LibraryFile = "libpylonar-stream.so";
  // Another file of the library (a path or a bare name); ignored once it is loaded.
  static void UseLibraryFile(const std::string& file);
  // UiaHost::Native and UiaHost::NativeTextAt.
  static int32_t Query(const char* op, const char* window, const char* name, const char* id, const char* role,
                       const char* text, int32_t x, int32_t y, char* out, int32_t outLength);
  static int32_t TextAt(int32_t x, int32_t y, int32_t* rect);
};

}  // namespace Pylonar::Companion
