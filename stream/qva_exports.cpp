// The qva_, qvo_ and qvaac_ exports. No exception leaves them.
#define PYLONAR_STREAM_BUILD 1
#include "stream/qva.h"

#include "stream/aac_encoder.h"
#include "stream/audio_capture.h"
#include "stream/opus_encoder.h"

using namespace Pylonar::Stream;

namespace {

AudioCapture* A(qva_capture* c) { return reinterpret_cast<AudioCapture*>(c); }

qva_capture* StartWith(qva_pcm_fn cb, void* user, int32_t* rate, AudioCapture::Options o) noexcept {
  try {
    return reinterpret_cast<qva_capture*>(AudioCapture::Start(cb, user, o, rate));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

qva_capture* qva_start(qva_pcm_fn callback, void* user, int32_t* rate) {
  return StartWith(callback, user, rate, {});
}

qva_capture* qva_start2(qva_pcm_fn callback, void* user, int32_t* rate, int32_t flags) {
  AudioCapture::Options o;
  o.phoneOnly = (flags & 1) != 0;
  return StartWith(callback, user, rate, o);
}

qva_capture* qva_start_except(qva_pcm_fn callback, void* user, uint32_t pid, int32_t* rate) {
  if (pid == 0) return nullptr;
  AudioCapture::Options o;
  o.kind = CaptureKind::ExceptProcess;
  o.pid = pid;
  return StartWith(callback, user, rate, o);
}

qva_capture* qva_start_process(qva_pcm_fn callback, void* user, uint32_t pid, int32_t* rate) {
  if (pid == 0) return nullptr;
  AudioCapture::Options o;
  o.kind = CaptureKind::OnlyProcess;
  o.pid = pid;
  return StartWith(callback, user, rate, o);
}

void qva_stop(qva_capture* c) {
  try {
    AudioCapture::Stop(A(c));
  } catch (...) {
  }
}

int32_t qva_rate(qva_capture* c) { return c ? A(c)->Rate() : 0; }

void qva_info(qva_capture* c, uint16_t* text, int32_t length, int32_t* reopens, int64_t* frames) {
  try {
    if (!c) {
      Utf8ToUtf16("", text, length);
      return;
    }
    Utf8ToUtf16(A(c)->Info(reopens, frames), text, length);
  } catch (...) {
  }
}

int32_t qva_capture_delay(qva_capture* c, int32_t* average_us, int32_t* max_us) {
  if (!c) return 0;
  return A(c)->TakeDelay(average_us, max_us);
}

int32_t qva_default_out(uint16_t* text, int32_t length) {
  try {
    std::string id;
    if (!DefaultOutput(&id)) {
      Utf8ToUtf16("", text, length);
      return 0;
    }
    Utf8ToUtf16(id, text, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t qva_restore_default_out(const uint16_t* id) {
  try {
    return RestoreDefaultOutput(Utf16ToUtf8(id));
  } catch (...) {
    return -1;
  }
}

qvo_stream* qvo_open(int32_t rate, int32_t kbps) {
  try {
    return reinterpret_cast<qvo_stream*>(OpusStream::Open(rate, kbps));
  } catch (...) {
    return nullptr;
  }
}

void qvo_push(qvo_stream* s, const int16_t* samples, int32_t frames) {
  try {
    if (s) reinterpret_cast<OpusStream*>(s)->Push(samples, frames);
  } catch (...) {
  }
}

int32_t qvo_pull(qvo_stream* s, uint8_t* out, int32_t capacity) {
  try {
    if (!s || !out || capacity <= 0) return 0;
    return reinterpret_cast<OpusStream*>(s)->Pull(out, capacity);
  } catch (...) {
    return 0;
  }
}

int32_t qvo_preskip(qvo_stream* s) { return s ? reinterpret_cast<OpusStream*>(s)->Preskip() : 0; }

void qvo_close(qvo_stream* s) { delete reinterpret_cast<OpusStream*>(s); }

qvaac_stream* qvaac_open(int32_t rate, int32_t channels, int32_t bytes_per_second) {
  try {
    return reinterpret_cast<qvaac_stream*>(AacStream::Open(rate, channels, bytes_per_second));
  } catch (...) {
    return nullptr;
  }
}

int32_t qvaac_encode(qvaac_stream* s, const int16_t* samples, int32_t frames, qvaac_out_fn callback, void* user) {
  try {
    if (!s) return 0;
    return reinterpret_cast<AacStream*>(s)->Encode(samples, frames, callback, user);
  } catch (...) {
    return 0;
  }
}

void qvaac_close(qvaac_stream* s) { delete reinterpret_cast<AacStream*>(s); }

}  // extern "C"
