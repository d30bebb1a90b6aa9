/* The video exports of pylonar-stream: the in-memory H.264 decoder (qvd_) and the player that
   presents H.264, HEVC or AV1 into an X11 window (qvp_; the window handle is the X window id).
   Every export returns normally. */
#ifndef PYLONAR_STREAM_QVD_H
#define PYLONAR_STREAM_QVD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PYLONAR_STREAM_BUILD)
#define QVD_API __attribute__((visibility("default")))
#else
#define QVD_API
#endif

typedef struct qvd_decoder qvd_decoder;
typedef struct qvp_player qvp_player;

QVD_API qvd_decoder* qvd_open(char* error, int32_t error_length);
QVD_API int32_t qvd_decode(qvd_decoder* d, const uint8_t* data, int32_t length, int64_t timestamp);
QVD_API int32_t qvd_copy(qvd_decoder* d, uint8_t* dest, int32_t stride, int32_t width, int32_t height);
QVD_API int32_t qvd_copy_nv12(qvd_decoder* d, uint8_t* dest, int32_t width, int32_t height);
QVD_API void qvd_keep_nv12(qvd_decoder* d, int32_t on);
QVD_API int32_t qvd_width(qvd_decoder* d);
QVD_API int32_t qvd_height(qvd_decoder* d);
QVD_API int32_t qvd_pictures(qvd_decoder* d);
QVD_API void qvd_flush(qvd_decoder* d);
QVD_API void qvd_close(qvd_decoder* d);

QVD_API int32_t qvp_can(int32_t codec);
QVD_API qvp_player* qvp_open(uint64_t window, char* error, int32_t error_length);
QVD_API void qvp_codec(qvp_player* p, int32_t codec);
QVD_API int32_t qvp_restart(qvp_player* p);
QVD_API int32_t qvp_restart_software(qvp_player* p);
QVD_API int32_t qvp_decode(qvp_player* p, const uint8_t* data, int32_t length, int64_t timestamp);
QVD_API void qvp_flush(qvp_player* p);
QVD_API void qvp_resize(qvp_player* p, int32_t width, int32_t height);
QVD_API int32_t qvp_snapshot(qvp_player* p, uint8_t* dest, int32_t stride, int32_t width, int32_t height);
QVD_API int32_t qvp_info(qvp_player* p, char* text, int32_t length);
QVD_API int32_t qvp_width(qvp_player* p);
QVD_API int32_t qvp_height(qvp_player* p);
QVD_API int32_t qvp_pictures(qvp_player* p);
QVD_API int32_t qvp_presented(qvp_player* p);
QVD_API void qvp_close(qvp_player* p);

#ifdef __cplusplus
}
#endif

#endif
