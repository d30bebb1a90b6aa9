/* The C exports of the stream session in pylonar-stream (the qvs_ family). Every export
   returns normally: integers (1 success, 0 nothing done) or a handle that is null on failure. */
#ifndef PYLONAR_STREAM_QVS_H
#define PYLONAR_STREAM_QVS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PYLONAR_STREAM_BUILD)
#define QVS_API __attribute__((visibility("default")))
#else
#define QVS_API
#endif

typedef struct qvs_session qvs_session;
typedef void (*qvs_frame_fn)(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t timestamp);
typedef void (*qvs_pointer_fn)(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels,
                               int32_t width, int32_t height, int32_t hot_x, int32_t hot_y);

QVS_API qvs_session* qvs_start3(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps,
                                int32_t codec, uint32_t flags, qvs_frame_fn callback, void* user, char* error,
                                int32_t error_length);
QVS_API qvs_session* qvs_start2(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps,
                                int32_t codec, qvs_frame_fn callback, void* user, char* error, int32_t error_length);
QVS_API qvs_session* qvs_start(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps,
                               qvs_frame_fn callback, void* user, char* error, int32_t error_length);
QVS_API void qvs_stop(qvs_session* s);

QVS_API int32_t qvs_av1(void);
QVS_API int32_t qvs_hevc(void);
QVS_API int32_t qvs_monitor_rect(int32_t index, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
QVS_API int32_t qvs_screen_drawn(void);

QVS_API void qvs_bitrate(qvs_session* s, int32_t kbps);
QVS_API void qvs_fps(qvs_session* s, int32_t fps);
QVS_API void qvs_resize(qvs_session* s, int32_t width, int32_t height);
QVS_API void qvs_preset(qvs_session* s, uint32_t bits);
QVS_API void qvs_keyframe(qvs_session* s);
QVS_API void qvs_ltr_use(qvs_session* s, int32_t index);
QVS_API int32_t qvs_rfi(qvs_session* s, int64_t timestamp);
QVS_API int32_t qvs_window(qvs_session* s, uint64_t window);
QVS_API void qvs_push(qvs_session* s, const uint8_t* bgra, int32_t width, int32_t height);
QVS_API void qvs_on_pointer(qvs_session* s, qvs_pointer_fn fn);

QVS_API int32_t qvs_width(qvs_session* s);
QVS_API int32_t qvs_height(qvs_session* s);
QVS_API void qvs_rect(qvs_session* s, int32_t* left, int32_t* top, int32_t* width, int32_t* height);
QVS_API void qvs_view(qvs_session* s, int32_t* left, int32_t* top, int32_t* width, int32_t* height);
QVS_API int32_t qvs_capture(qvs_session* s);
QVS_API int32_t qvs_window_state(qvs_session* s, int32_t* age_ms);
QVS_API int32_t qvs_drawing(qvs_session* s);
QVS_API int32_t qvs_changed(qvs_session* s);
QVS_API int32_t qvs_rested(qvs_session* s);
QVS_API int32_t qvs_hardware(qvs_session* s);
QVS_API int32_t qvs_is_hevc(qvs_session* s);
QVS_API int32_t qvs_is_444(qvs_session* s);
QVS_API int32_t qvs_is_hdr(qvs_session* s, char* text, int32_t length);
QVS_API int32_t qvs_refresh(qvs_session* s, char* text, int32_t length);
QVS_API int32_t qvs_codec_report(qvs_session* s, char* text, int32_t length);
QVS_API int32_t qvs_diag(qvs_session* s, char* text, int32_t length);
QVS_API int32_t qvs_encode_us(qvs_session* s);
QVS_API int32_t qvs_host_latency(qvs_session* s, int32_t* min, int32_t* max);
QVS_API int32_t qvs_last_host_us(qvs_session* s);
QVS_API int32_t qvs_stages(qvs_session* s, int32_t* averages, int32_t* maxima, int32_t count);
QVS_API int32_t qvs_pace(qvs_session* s, int32_t* values, int32_t count);
QVS_API int64_t qvs_held(qvs_session* s);
QVS_API int32_t qvs_ltr(qvs_session* s);
QVS_API int32_t qvs_rfi_on(qvs_session* s);
QVS_API void qvs_rfi_stats(qvs_session* s, int32_t* values, int32_t count);

/* The side encoder: a second encoder fed with the pictures of a running session. Its handle
   is a session too (its setters and read-outs apply); close it with qvs_side_close only. */
QVS_API qvs_session* qvs_side_open(qvs_session* parent, int32_t width, int32_t height, int32_t fps, int32_t kbps,
                                   int32_t codec, uint32_t flags, qvs_frame_fn callback, void* user, char* error,
                                   int32_t error_length);
QVS_API void qvs_side_close(qvs_session* side);
QVS_API int32_t qvs_side_alive(qvs_session* side);

#ifdef __cplusplus
}
#endif

#endif
