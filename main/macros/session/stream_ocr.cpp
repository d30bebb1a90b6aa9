/*
 * Binds the library's recognition function on demand and forwards each reading to it, turning a
 * load failure into a logged -1.
 */
#include "main/macros/session/stream_ocr.h"

#include <atomic>
#include <stdexcept>

#include "main/base/app.h"
#include "platform/lazy_library.h"

namespace Pylonar::MacroUi {

namespace {
// A type of its own, so the catch in Recognise takes binding failures only.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
using OcrFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, char*, int32_t);

Sys::LazyLibrary& Library() {
  // Built on first use, so UseLibraryFile and Recognise reach the same library object in whichever
  // order they come.
  static Sys::LazyLibrary library(StreamOcr::LibraryFile);
  return library;
}
}  // namespace

void StreamOcr::UseLibraryFile(const std::string& file) { Library().SetFile(file); }

StreamOcr& StreamOcr::Instance() {
  static StreamOcr engine;
  return engine;
}

int32_t StreamOcr::Recognise(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, char* out,
                             int32_t outSize) {
  // Shared by all calls and atomic, since readings can run on worker threads.
  static std::atomic<void*> slot{nullptr};
  try {
    auto fn = Sys::BindExport<OcrFn, LoadError>(Library(), slot, "qv_ocr");
    return fn(pixels, width, height, stride, out, outSize);
  } catch (const LoadError& e) {
    Base::App::Log(std::string("Text recognition is not available: ") + e.what());
    return -1;
  }
}

}  // namespace Pylonar::MacroUi
