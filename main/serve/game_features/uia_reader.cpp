#include "main/serve/game_features/uia_reader.h"

#include <atomic>
#include <stdexcept>

#include "main/base/app.h"
#include "platform/lazy_library.h"

namespace Pylonar::Companion {

namespace {
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
using QueryFn = int32_t (*)(const char*, const char*, const char*, const char*, const char*, const char*, int32_t,
                            int32_t, char*, int32_t);
using TextAtFn = int32_t (*)(int32_t, int32_t, int32_t*);

Sys::LazyLibrary& Library() {
  static Sys::LazyLibrary library(UiaReader::LibraryFile);
  return library;
}
}  // namespace

void UiaReader::UseLibraryFile(const std::string& file) { Library().SetFile(file); }

int32_t UiaReader::Query(const char* op, const char* window, const char* name, const char* id, const char* role,
                         const char* text, int32_t x, int32_t y, char* out, int32_t outLength) {
  static std::atomic<void*> slot{nullptr};
  try {
    auto fn = Sys::BindExport<QueryFn, LoadError>(Library(), slot, "qv_uia");
    return fn(op, window, name, id, role, text, x, y, out, outLength);
  } catch (const LoadError& e) {
    Base::App::Log(std::string("UI element queries are not available: ") + e.what());
    return -1;
  }
}

int32_t UiaReader::TextAt(int32_t x, int32_t y, int32_t* rect) {
  static std::atomic<void*> slot{nullptr};
  try {
    auto fn = Sys::BindExport<TextAtFn, LoadError>(Library(), slot, "qv_uia_text_at");
    return fn(x, y, rect);
  } catch (const LoadError& e) {
    Base::App::Log(std::string("UI element queries are not available: ") + e.what());
    return -1;
  }
}

}  // namespace Pylonar::Companion
