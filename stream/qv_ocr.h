/* Text in pictures (qv_ocr) and queries of other programs' controls (qv_uia,
   qv_uia_text_at) in pylonar-stream. Strings are UTF-8; answers are JSON. */
#ifndef PYLONAR_STREAM_QV_OCR_H
#define PYLONAR_STREAM_QV_OCR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PYLONAR_STREAM_BUILD)
#define QVX_API __attribute__((visibility("default")))
#else
#define QVX_API
#endif

QVX_API int32_t qv_ocr(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, char* out,
                       int32_t out_length);
QVX_API int32_t qv_uia(const char* op, const char* window, const char* name, const char* id, const char* role,
                       const char* text, int32_t x, int32_t y, char* out, int32_t out_length);
QVX_API int32_t qv_uia_text_at(int32_t x, int32_t y, int32_t* rect);

#ifdef __cplusplus
}
#endif

#endif
