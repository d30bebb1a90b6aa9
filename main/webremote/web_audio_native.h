// The sound exports of the media library pylonar-stream that the web extras use: capture of
// the whole system's sound, of one process or of everything but one process (qva_), the Opus
// encoder (qvo_) and the AAC encoder (qvaac_). The library is loaded at the first call and
// each export is resolved at its own first call; a missing library or export throws
// LoadError in the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/lazy_library.h"

namespace Pylonar::Web {

class WebAudioNative {
 public:
  static constexpr const char* LibraryFile = "libpylonar-stream.so";
  class LoadError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  using PcmFn = void (*)(void* user, const int16_t* samples, int32_t frames);
  using AacFn = void (*)(void* user, const uint8_t* data, int32_t length);

  WebAudioNative() : lib_(LibraryFile) {}
  // Another file (a test build's); takes effect before the first load.
  void UseLibraryFile(const std::string& file) { lib_.SetFile(file); }

  void* qva_start(PcmFn fn, void* user, int32_t* rate);
  void* qva_start_except(PcmFn fn, void* user, uint32_t pid, int32_t* rate);
  void* qva_start_process(PcmFn fn, void* user, uint32_t pid, int32_t* rate);
  void qva_stop(void* capture);
  // The capture's description (at most 255 characters) and its captured frame count.
  void qva_info(void* capture, std::string* text, int64_t* frames);
  void* qvo_open(int32_t rate, int32_t kbps);
  void qvo_push(void* opus, const int16_t* samples, int32_t frames);
  int32_t qvo_pull(void* opus, uint8_t* out, int32_t capacity);
  int32_t qvo_preskip(void* opus);
  void qvo_close(void* opus);
  void* qvaac_open(int32_t rate, int32_t channels, int32_t bytesPerSecond);
  int32_t qvaac_encode(void* aac, const int16_t* samples, int32_t frames, AacFn fn, void* user);
  void qvaac_close(void* aac);

 private:
  template <typename Fn>
  Fn Bind(std::atomic<void*>& slot, const char* name) {
    return Sys::BindExport<Fn, LoadError>(lib_, slot, name);
  }
  Sys::LazyLibrary lib_;
  std::atomic<void*> start_{nullptr}, startExcept_{nullptr}, startProcess_{nullptr}, stop_{nullptr}, info_{nullptr};
  std::atomic<void*> oOpen_{nullptr}, oPush_{nullptr}, oPull_{nullptr}, oPreskip_{nullptr}, oClose_{nullptr};
  std::atomic<void*> aOpen_{nullptr}, aEncode_{nullptr}, aClose_{nullptr};
};

}  // namespace Pylonar::Web
