/*
 * Forwards calls to the media library's C exports. Each method hands Bind() its own slot, the
 * export's name and its C signature, then calls the pointer it gets back with the caller's
 * arguments. The handle that a start or open call returns goes back into the later calls of the
 * same family. The name and the signature are plain casts to the compiler, so a change in the
 * library's export must be repeated here by hand.
 */
#include "main/webremote/web_audio_native.h"

#include "platform/utf.h"

namespace Pylonar::Web {

void* WebAudioNative::qva_start(PcmFn fn, void* user, int32_t* rate) {
  return Bind<void* (*)(PcmFn, void*, int32_t*)>(start_, "qva_start")(fn, user, rate);
}
void* WebAudioNative::qva_start_except(PcmFn fn, void* user, uint32_t pid, int32_t* rate) {
  return Bind<void* (*)(PcmFn, void*, uint32_t, int32_t*)>(startExcept_, "qva_start_except")(fn, user, pid, rate);
}
void* WebAudioNative::qva_start_process(PcmFn fn, void* user, uint32_t pid, int32_t* rate) {
  return Bind<void* (*)(PcmFn, void*, uint32_t, int32_t*)>(startProcess_, "qva_start_process")(fn, user, pid, rate);
}
void WebAudioNative::qva_stop(void* capture) { Bind<void (*)(void*)>(stop_, "qva_stop")(capture); }
void WebAudioNative::qva_info(void* capture, std::string* text, int64_t* frames) {
  // Zeroed, and scanned for 255 units at most, so a description that fills the buffer without a
  // terminator still ends inside it.
  uint16_t buf[256] = {};
  int32_t reopens = 0;
  int64_t f = 0;
  // The export writes to locals, which lets a caller pass null for the text or the frame count.
  // The reopen count is asked for but not passed on.
  Bind<void (*)(void*, uint16_t*, int32_t, int32_t*, int64_t*)>(info_, "qva_info")(capture, buf, 256, &reopens, &f);
  size_t n = 0;
  while (n < 255 && buf[n] != 0) ++n;
  // The length n counts UTF-16 units, not bytes.
  if (text != nullptr) *text = Sys::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  if (frames != nullptr) *frames = f;
}
void* WebAudioNative::qvo_open(int32_t rate, int32_t kbps) {
  return Bind<void* (*)(int32_t, int32_t)>(oOpen_, "qvo_open")(rate, kbps);
}
void WebAudioNative::qvo_push(void* opus, const int16_t* samples, int32_t frames) {
  Bind<void (*)(void*, const int16_t*, int32_t)>(oPush_, "qvo_push")(opus, samples, frames);
}
int32_t WebAudioNative::qvo_pull(void* opus, uint8_t* out, int32_t capacity) {
  return Bind<int32_t (*)(void*, uint8_t*, int32_t)>(oPull_, "qvo_pull")(opus, out, capacity);
}
int32_t WebAudioNative::qvo_preskip(void* opus) { return Bind<int32_t (*)(void*)>(oPreskip_, "qvo_preskip")(opus); }
void WebAudioNative::qvo_close(void* opus) { Bind<void (*)(void*)>(oClose_, "qvo_close")(opus); }
void* WebAudioNative::qvaac_open(int32_t rate, int32_t channels, int32_t bytesPerSecond) {
  return Bind<void* (*)(int32_t, int32_t, int32_t)>(aOpen_, "qvaac_open")(rate, channels, bytesPerSecond);
}
int32_t WebAudioNative::qvaac_encode(void* aac, const int16_t* samples, int32_t frames, AacFn fn, void* user) {
  return Bind<int32_t (*)(void*, const int16_t*, int32_t, AacFn, void*)>(aEncode_, "qvaac_encode")(aac, samples, frames,
                                                                                                   fn, user);
}
void WebAudioNative::qvaac_close(void* aac) { Bind<void (*)(void*)>(aClose_, "qvaac_close")(aac); }

}  // namespace Pylonar::Web
