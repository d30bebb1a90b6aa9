/* The sound exports of pylonar-stream: capture of what the PC plays (qva_), Opus encoding (qvo_)
   and AAC in ADTS frames (qvaac_). Every export returns normally. Device identifiers and
   texts of qva_ are UTF-16 (uint16_t units, zero-terminated). */
#ifndef PYLONAR_STREAM_QVA_H
#define PYLONAR_STREAM_QVA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PYLONAR_STREAM_BUILD)
#define QVA_API __attribute__((visibility("default")))
#else
#define QVA_API
#endif

typedef struct qva_capture qva_capture;
typedef struct qvo_stream qvo_stream;
typedef struct qvaac_stream qvaac_stream;
/* Interleaved signed 16-bit stereo frames (left, right); valid only during the call. */
typedef void (*qva_pcm_fn)(void* user, const int16_t* samples, int32_t frames);
/* One ADTS frame. */
typedef void (*qvaac_out_fn)(void* user, const uint8_t* data, int32_t length);

QVA_API qva_capture* qva_start(qva_pcm_fn callback, void* user, int32_t* rate);
QVA_API qva_capture* qva_start2(qva_pcm_fn callback, void* user, int32_t* rate, int32_t flags);
QVA_API qva_capture* qva_start_except(qva_pcm_fn callback, void* user, uint32_t pid, int32_t* rate);
QVA_API qva_capture* qva_start_process(qva_pcm_fn callback, void* user, uint32_t pid, int32_t* rate);
QVA_API void qva_stop(qva_capture* c);
QVA_API int32_t qva_rate(qva_capture* c);
QVA_API void qva_info(qva_capture* c, uint16_t* text, int32_t length, int32_t* reopens, int64_t* frames);
QVA_API int32_t qva_capture_delay(qva_capture* c, int32_t* average_us, int32_t* max_us);
QVA_API int32_t qva_default_out(uint16_t* text, int32_t length);
QVA_API int32_t qva_restore_default_out(const uint16_t* id);

QVA_API qvo_stream* qvo_open(int32_t rate, int32_t kbps);
QVA_API void qvo_push(qvo_stream* s, const int16_t* samples, int32_t frames);
QVA_API int32_t qvo_pull(qvo_stream* s, uint8_t* out, int32_t capacity);
QVA_API int32_t qvo_preskip(qvo_stream* s);
QVA_API void qvo_close(qvo_stream* s);

QVA_API qvaac_stream* qvaac_open(int32_t rate, int32_t channels, int32_t bytes_per_second);
QVA_API int32_t qvaac_encode(qvaac_stream* s, const int16_t* samples, int32_t frames, qvaac_out_fn callback,
                             void* user);
QVA_API void qvaac_close(qvaac_stream* s);

#ifdef __cplusplus
}
#endif

#endif
