/* The C interface of pylonar-rdp: one RDP client session per handle. */
#ifndef PYLONAR_RDP_QV_API_H
#define PYLONAR_RDP_QV_API_H

#include <stdint.h>

#if defined(__GNUC__)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RdpSession RdpSession;

/* Error codes of the library's own (event kind 3, qv_error_text), beside FreeRDP's: the server
   agreed to no security protocol with a certificate, and standard RDP security, which shows
   none, was refused because a certificate is pinned for the server or strict checking is on. */
#define QV_ERROR_RDP_SECURITY_PINNED 0x51560001u
#define QV_ERROR_RDP_SECURITY_STRICT 0x51560002u

/* Event kinds: 1 connected (a = 1 when the session runs on standard RDP security, which showed
   no certificate, else 0), 2 desktop resized (a, b = width, height), 3 ended (a = error code),
   5 display control ready, 6 reconnecting (a = 1 begun, 0 succeeded). */
typedef void (*qv_event_fn)(void* user, int32_t kind, int32_t a, int32_t b);
typedef void (*qv_frame_fn)(void* user, int32_t x, int32_t y, int32_t width, int32_t height);
typedef void (*qv_pointer_fn)(void* user, const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX,
                              int32_t hotY);
typedef void (*qv_cert_fn)(void* user, const char* host, int32_t port, const char* fingerprint,
                           const char* commonName, int32_t kind);
typedef void (*qv_clip_fn)(void* user, const uint16_t* text, int32_t length);
typedef void (*qv_dib_fn)(void* user, const uint8_t* data, int32_t length);
typedef void (*qv_files_fn)(void* user, const uint8_t* data, int32_t length);
typedef void (*qv_served_fn)(void* user, const uint16_t* name, int64_t offset, int32_t count, int64_t fileSize);

QV_EXPORT RdpSession* qv_new(qv_event_fn onEvent, qv_frame_fn onFrame, void* user);
QV_EXPORT int32_t qv_connect(RdpSession* session);
QV_EXPORT int32_t qv_disconnect(RdpSession* session);
QV_EXPORT void qv_free(RdpSession* session);
QV_EXPORT const char* qv_error_text(uint32_t code);

QV_EXPORT int32_t qv_set(RdpSession* session, const char* name, const char* value);
QV_EXPORT int32_t qv_args(RdpSession* session, int32_t argc, char** argv);
QV_EXPORT int32_t qv_monitors(RdpSession* session, int32_t count, const void* records);
QV_EXPORT void qv_set_frame_cap(RdpSession* session, int32_t fps);
QV_EXPORT int32_t qv_cert_expect(RdpSession* session, const char* host, int32_t port, const char* fingerprint);
QV_EXPORT void qv_cert_strict(RdpSession* session, int32_t flag);

QV_EXPORT void qv_on_cert(RdpSession* session, qv_cert_fn fn);
QV_EXPORT void qv_on_pointer(RdpSession* session, qv_pointer_fn fn);
QV_EXPORT void qv_on_clip(RdpSession* session, qv_clip_fn fn);
QV_EXPORT void qv_on_dib(RdpSession* session, qv_dib_fn fn);
QV_EXPORT void qv_on_files(RdpSession* session, qv_files_fn fn);
QV_EXPORT void qv_on_served(RdpSession* session, qv_served_fn fn);

QV_EXPORT int32_t qv_copy(RdpSession* session, void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight,
                          int32_t x, int32_t y, int32_t width, int32_t height);
QV_EXPORT int32_t qv_width(RdpSession* session);
QV_EXPORT int32_t qv_height(RdpSession* session);
QV_EXPORT int32_t qv_stats(RdpSession* session, int64_t* values, int32_t length);

QV_EXPORT int32_t qv_key(RdpSession* session, int32_t scanCode, int32_t extended, int32_t down);
QV_EXPORT int32_t qv_unicode(RdpSession* session, int32_t codeUnit, int32_t down);
QV_EXPORT int32_t qv_mouse(RdpSession* session, int32_t flags, int32_t x, int32_t y, int32_t extended);
QV_EXPORT int32_t qv_sync(RdpSession* session, int32_t flags);
QV_EXPORT int32_t qv_resize(RdpSession* session, int32_t width, int32_t height, int32_t scale);
QV_EXPORT int32_t qv_layout(RdpSession* session, int32_t count, const void* records, int32_t scale);

QV_EXPORT int32_t qv_clip_set(RdpSession* session, const uint16_t* text, int32_t length);
QV_EXPORT int32_t qv_clip_set_dib(RdpSession* session, const uint8_t* data, int32_t length);
QV_EXPORT int32_t qv_clip_set_files(RdpSession* session, const uint16_t* paths, int32_t length);
QV_EXPORT int64_t qv_clip_file_size(RdpSession* session, int32_t index);
QV_EXPORT int32_t qv_clip_file_read(RdpSession* session, int32_t index, uint64_t offset, int32_t count,
                                    uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif
