#include "main/rdp/free_rdp_native.h"

#include <atomic>

#include "platform/lazy_library.h"

namespace Pylonar::Rdp {

namespace {

Sys::LazyLibrary& Lib() {
  static Sys::LazyLibrary library(FreeRdpNative::LibraryFile);
  return library;
}

// One export's address, resolved at its first call.
template <typename Fn>
Fn Bind(std::atomic<void*>& slot, const char* name) {
  return Sys::BindExport<Fn, FreeRdpNative::LoadError>(Lib(), slot, name);
}

#define QV_CALL(name, Signature) Bind<Signature>(name##_slot, #name)
#define QV_SLOT(name) std::atomic<void*> name##_slot{nullptr}

QV_SLOT(qv_new);
QV_SLOT(qv_connect);
QV_SLOT(qv_disconnect);
QV_SLOT(qv_free);
QV_SLOT(qv_error_text);
QV_SLOT(qv_set);
QV_SLOT(qv_args);
QV_SLOT(qv_monitors);
QV_SLOT(qv_set_frame_cap);
QV_SLOT(qv_cert_expect);
QV_SLOT(qv_cert_strict);
QV_SLOT(qv_on_cert);
QV_SLOT(qv_on_pointer);
QV_SLOT(qv_on_clip);
QV_SLOT(qv_on_dib);
QV_SLOT(qv_on_files);
QV_SLOT(qv_on_served);
QV_SLOT(qv_copy);
QV_SLOT(qv_stats);
QV_SLOT(qv_key);
QV_SLOT(qv_unicode);
QV_SLOT(qv_mouse);
QV_SLOT(qv_resize);
QV_SLOT(qv_clip_set);
QV_SLOT(qv_clip_set_dib);
QV_SLOT(qv_clip_set_files);
QV_SLOT(qv_clip_file_size);
QV_SLOT(qv_clip_file_read);
QV_SLOT(qv_on_rail);
QV_SLOT(qv_rail_activate);
QV_SLOT(qv_rail_app_id);
QV_SLOT(qv_rail_command);
QV_SLOT(qv_rail_copy);
QV_SLOT(qv_rail_exec);
QV_SLOT(qv_rail_hold_start);
QV_SLOT(qv_rail_language);
QV_SLOT(qv_rail_notify_event);
QV_SLOT(qv_rail_work_area);

using S = FreeRdpNative::Session;

}  // namespace

void FreeRdpNative::UseLibraryFile(const std::string& file) { Lib().SetFile(file); }

void* FreeRdpNative::Resolve(const char* name) {
  std::string error;
  void* p = Lib().Symbol(name, error);
  if (p == nullptr) throw LoadError(error);
  return p;
}

FreeRdpNative::Session FreeRdpNative::qv_new(EventFn onEvent, FrameFn onFrame, void* user) {
  return QV_CALL(qv_new, S (*)(EventFn, FrameFn, void*))(onEvent, onFrame, user);
}
bool FreeRdpNative::qv_connect(Session s) { return QV_CALL(qv_connect, int32_t (*)(S))(s) != 0; }
void FreeRdpNative::qv_disconnect(Session s) { QV_CALL(qv_disconnect, int32_t (*)(S))(s); }
void FreeRdpNative::qv_free(Session s) { QV_CALL(qv_free, void (*)(S))(s); }

std::string FreeRdpNative::qv_error_text(uint32_t code) {
  const char* text = QV_CALL(qv_error_text, const char* (*)(uint32_t))(code);
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

bool FreeRdpNative::qv_set(Session s, const std::string& name, const std::string& value) {
  return QV_CALL(qv_set, int32_t (*)(S, const char*, const char*))(s, name.c_str(), value.c_str()) != 0;
}
bool FreeRdpNative::qv_args(Session s, int32_t argc, char** argv) {
  return QV_CALL(qv_args, int32_t (*)(S, int32_t, char**))(s, argc, argv) != 0;
}
bool FreeRdpNative::qv_monitors(Session s, int32_t count, const MonitorRecord* records) {
  return QV_CALL(qv_monitors, int32_t (*)(S, int32_t, const void*))(s, count, records) != 0;
}
void FreeRdpNative::qv_set_frame_cap(Session s, int32_t fps) {
  QV_CALL(qv_set_frame_cap, void (*)(S, int32_t))(s, fps);
}
bool FreeRdpNative::qv_cert_expect(Session s, const std::string& host, int32_t port, const char* fingerprint) {
  return QV_CALL(qv_cert_expect, int32_t (*)(S, const char*, int32_t, const char*))(s, host.c_str(), port,
                                                                                      fingerprint) != 0;
}
void FreeRdpNative::qv_cert_strict(Session s, bool strict) {
  QV_CALL(qv_cert_strict, void (*)(S, int32_t))(s, strict ? 1 : 0);
}

void FreeRdpNative::qv_on_cert(Session s, CertFn fn) { QV_CALL(qv_on_cert, void (*)(S, CertFn))(s, fn); }
void FreeRdpNative::qv_on_pointer(Session s, PointerFn fn) { QV_CALL(qv_on_pointer, void (*)(S, PointerFn))(s, fn); }
void FreeRdpNative::qv_on_clip(Session s, ClipFn fn) { QV_CALL(qv_on_clip, void (*)(S, ClipFn))(s, fn); }
void FreeRdpNative::qv_on_dib(Session s, DibFn fn) { QV_CALL(qv_on_dib, void (*)(S, DibFn))(s, fn); }
void FreeRdpNative::qv_on_files(Session s, FilesFn fn) { QV_CALL(qv_on_files, void (*)(S, FilesFn))(s, fn); }
void FreeRdpNative::qv_on_served(Session s, ServedFn fn) { QV_CALL(qv_on_served, void (*)(S, ServedFn))(s, fn); }

bool FreeRdpNative::qv_copy(Session s, void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight, int32_t x,
                            int32_t y, int32_t width, int32_t height) {
  return QV_CALL(qv_copy, int32_t (*)(S, void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t))(
             s, dst, dstStride, dstWidth, dstHeight, x, y, width, height) != 0;
}
int32_t FreeRdpNative::qv_stats(Session s, int64_t* values, int32_t length) {
  return QV_CALL(qv_stats, int32_t (*)(S, int64_t*, int32_t))(s, values, length);
}

void FreeRdpNative::qv_key(Session s, int32_t scanCode, bool extended, bool down) {
  QV_CALL(qv_key, int32_t (*)(S, int32_t, int32_t, int32_t))(s, scanCode, extended ? 1 : 0, down ? 1 : 0);
}
void FreeRdpNative::qv_unicode(Session s, int32_t codeUnit, bool down) {
  QV_CALL(qv_unicode, int32_t (*)(S, int32_t, int32_t))(s, codeUnit, down ? 1 : 0);
}
void FreeRdpNative::qv_mouse(Session s, int32_t flags, int32_t x, int32_t y, bool extended) {
  QV_CALL(qv_mouse, int32_t (*)(S, int32_t, int32_t, int32_t, int32_t))(s, flags, x, y, extended ? 1 : 0);
}
void FreeRdpNative::qv_resize(Session s, int32_t width, int32_t height, int32_t scale) {
  QV_CALL(qv_resize, int32_t (*)(S, int32_t, int32_t, int32_t))(s, width, height, scale);
}

void FreeRdpNative::qv_clip_set(Session s, std::u16string_view text) {
  QV_CALL(qv_clip_set, int32_t (*)(S, const char16_t*, int32_t))(s, text.data(), static_cast<int32_t>(text.size()));
}
void FreeRdpNative::qv_clip_set_dib(Session s, const uint8_t* data, int32_t length) {
  QV_CALL(qv_clip_set_dib, int32_t (*)(S, const uint8_t*, int32_t))(s, data, length);
}
void FreeRdpNative::qv_clip_set_files(Session s, std::u16string_view paths) {
  QV_CALL(qv_clip_set_files, int32_t (*)(S, const char16_t*, int32_t))(s, paths.data(),
                                                                        static_cast<int32_t>(paths.size()));
}
int64_t FreeRdpNative::qv_clip_file_size(Session s, int32_t index) {
  return QV_CALL(qv_clip_file_size, int64_t (*)(S, int32_t))(s, index);
}
int32_t FreeRdpNative::qv_clip_file_read(Session s, int32_t index, uint64_t offset, int32_t count, uint8_t* buffer) {
  return QV_CALL(qv_clip_file_read, int32_t (*)(S, int32_t, uint64_t, int32_t, uint8_t*))(s, index, offset, count,
                                                                                           buffer);
}

bool FreeRdpNative::qv_on_rail(Session s, RailFn fn) { return QV_CALL(qv_on_rail, int32_t (*)(S, RailFn))(s, fn) != 0; }
bool FreeRdpNative::qv_rail_activate(Session s, uint32_t windowId, bool enabled) {
  return QV_CALL(qv_rail_activate, int32_t (*)(S, uint32_t, int32_t))(s, windowId, enabled ? 1 : 0) != 0;
}
bool FreeRdpNative::qv_rail_app_id(Session s, uint32_t windowId) {
  return QV_CALL(qv_rail_app_id, int32_t (*)(S, uint32_t))(s, windowId) != 0;
}
bool FreeRdpNative::qv_rail_command(Session s, uint32_t windowId, int32_t command) {
  return QV_CALL(qv_rail_command, int32_t (*)(S, uint32_t, int32_t))(s, windowId, command) != 0;
}
bool FreeRdpNative::qv_rail_copy(Session s, uint32_t windowId, void* dst, int32_t stride, int32_t width,
                                 int32_t height, int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight) {
  return QV_CALL(qv_rail_copy,
                 int32_t (*)(S, uint32_t, void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t))(
             s, windowId, dst, stride, width, height, x, y, regionWidth, regionHeight) != 0;
}
bool FreeRdpNative::qv_rail_exec(Session s, const std::string& program, const char* arguments) {
  return QV_CALL(qv_rail_exec, int32_t (*)(S, const char*, const char*))(s, program.c_str(), arguments) != 0;
}
bool FreeRdpNative::qv_rail_hold_start(Session s, bool hold) {
  return QV_CALL(qv_rail_hold_start, int32_t (*)(S, int32_t))(s, hold ? 1 : 0) != 0;
}
bool FreeRdpNative::qv_rail_language(Session s, int32_t languageId, int32_t keyboardLayout) {
  return QV_CALL(qv_rail_language, int32_t (*)(S, int32_t, int32_t))(s, languageId, keyboardLayout) != 0;
}
bool FreeRdpNative::qv_rail_notify_event(Session s, uint32_t windowId, uint32_t iconId, uint32_t message) {
  return QV_CALL(qv_rail_notify_event, int32_t (*)(S, uint32_t, uint32_t, uint32_t))(s, windowId, iconId, message) != 0;
}
bool FreeRdpNative::qv_rail_work_area(Session s, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return QV_CALL(qv_rail_work_area, int32_t (*)(S, int32_t, int32_t, int32_t, int32_t))(s, left, top, right, bottom) !=
         0;
}

}  // namespace Pylonar::Rdp
