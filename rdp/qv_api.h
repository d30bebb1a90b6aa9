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
/* The server's certificate was refused: it is not the one pinned for the server, or strict
   checking is on and no certificate is pinned for it. */
#define QV_ERROR_RDP_CERT_CHANGED 0x51560003u
#define QV_ERROR_RDP_CERT_UNTRUSTED 0x51560004u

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

/* One RemoteApp record (192 bytes, little-endian). Built for one callback only: its pointers
   point into the library's own buffers and are gone when the callback returns. Texts are
   UTF-16 without a terminating NUL; lengths are in UTF-16 units. Kinds: 1 window information,
   2 window deleted, 3 window icon, 4 cached window icon, 5 cloak, 6 monitored desktop,
   7 local move/size, 8 min/max information, 9 execute result, 10 application id, 11 window
   picture updated, 12 desktop no longer monitored, 13 start result, 14 notification icon,
   15 notification icon deleted. */
typedef struct QvRailRecord {
  const uint16_t* Text;
  const uint16_t* WindowRects; /* left, top, right, bottom of each rectangle */
  const uint16_t* VisibleRects;
  const uint8_t* Pixels; /* B, G, R, A; stride IconWidth x 4 */
  const uint32_t* WindowIds;
  const uint16_t* Text2;
  const uint16_t* Text3;
  uint32_t Kind;
  uint32_t WindowId;
  uint32_t Fields;
  uint32_t New;
  uint32_t Owner;
  uint32_t Style;
  uint32_t ExStyle;
  uint32_t ShowState;
  uint32_t TextLength;
  int32_t G[8];
  int32_t H[6];
  uint32_t WindowRectCount;
  uint32_t VisibleRectCount;
  uint32_t A;
  uint32_t B;
  uint32_t C;
  uint32_t IconWidth;
  uint32_t IconHeight;
  uint32_t WindowIdCount;
  uint32_t Text2Length;
  uint32_t Text3Length;
  uint32_t Reserved;
} QvRailRecord;

typedef void (*qv_rail_fn)(void* user, const QvRailRecord* record);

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

/* RemoteApp: the bridge is made before qv_connect and lives as long as the session. */
QV_EXPORT int32_t qv_on_rail(RdpSession* session, qv_rail_fn fn);
QV_EXPORT int32_t qv_rail_hold_start(RdpSession* session, int32_t value);
QV_EXPORT int32_t qv_rail_exec(RdpSession* session, const char* program, const char* arguments);
QV_EXPORT int32_t qv_rail_activate(RdpSession* session, uint32_t windowId, int32_t enabled);
QV_EXPORT int32_t qv_rail_command(RdpSession* session, uint32_t windowId, int32_t command);
QV_EXPORT int32_t qv_rail_app_id(RdpSession* session, uint32_t windowId);
QV_EXPORT int32_t qv_rail_language(RdpSession* session, int32_t languageId, int32_t keyboardLayout);
QV_EXPORT int32_t qv_rail_work_area(RdpSession* session, int32_t left, int32_t top, int32_t right, int32_t bottom);
QV_EXPORT int32_t qv_rail_moved(RdpSession* session, uint32_t windowId, int32_t left, int32_t top, int32_t right,
                                int32_t bottom);
QV_EXPORT int32_t qv_rail_system_menu(RdpSession* session, uint32_t windowId, int32_t x, int32_t y);
QV_EXPORT int32_t qv_rail_notify_event(RdpSession* session, uint32_t windowId, uint32_t iconId, uint32_t message);
QV_EXPORT int32_t qv_rail_size(RdpSession* session, uint32_t windowId, int32_t* width, int32_t* height);
QV_EXPORT int32_t qv_rail_copy(RdpSession* session, uint32_t windowId, void* dst, int32_t dstStride,
                               int32_t expectedWidth, int32_t expectedHeight, int32_t x, int32_t y, int32_t width,
                               int32_t height);

#ifdef __cplusplus
}
#endif

#endif
