// The exported C functions. Each one catches everything: no exception leaves the library.
#include <freerdp/freerdp.h>

#include "rdp/qv_api.h"
#include "rdp/session.h"

using namespace Pylonar::Rdp;

namespace {

// Callers name R explicitly so that a failure value such as nullptr or 0 takes the exported
// function's return type and not its own. The body's result is converted to the same type.
template <typename R, typename F>
R Guard(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The void form has no way to report a failure: an exception ends the body early and the caller
// sees a normal return.
template <typename F>
void GuardVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

// An exception on the way, such as a failed allocation, reaches the C caller as a null session,
// which most functions here accept and answer with their failure value.
RdpSession* qv_new(qv_event_fn onEvent, qv_frame_fn onFrame, void* user) {
  return Guard<RdpSession*>(nullptr, [&] { return SessionNew(onEvent, onFrame, user); });
}

// 0 covers both a null session and an exception, so the caller cannot tell them apart. The other
// functions that return int32_t follow the same pattern, except where another failure value is
// given.
int32_t qv_connect(RdpSession* session) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? SessionConnect(session) : 0; });
}

int32_t qv_disconnect(RdpSession* session) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? SessionDisconnect(session) : 0; });
}

// A null session is accepted and ignored, as with free() in C.
void qv_free(RdpSession* session) {
  GuardVoid([&] {
    if (session != nullptr) SessionFree(session);
  });
}

// The library's own codes are looked up first, and FreeRDP's table answers only for a code they do
// not cover. No session is needed.
const char* qv_error_text(uint32_t code) {
  return Guard<const char*>(nullptr, [&] {
    const char* own = LibraryErrorText(code);
    return own != nullptr ? own : freerdp_get_last_error_string(code);
  });
}

int32_t qv_set(RdpSession* session, const char* name, const char* value) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? SessionSet(session, name, value) : 0; });
}

int32_t qv_args(RdpSession* session, int32_t argc, char** argv) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? SessionArgs(session, argc, argv) : 0; });
}

// The records are untyped for C callers but must be laid out as MonitorRecord, 20 bytes each: a
// count of 2 means 40 bytes.
int32_t qv_monitors(RdpSession* session, int32_t count, const void* records) {
  return Guard<int32_t>(0, [&] {
    return session != nullptr ? SessionMonitors(session, count, static_cast<const MonitorRecord*>(records)) : 0;
  });
}

void qv_set_frame_cap(RdpSession* session, int32_t fps) {
  GuardVoid([&] { SetFrameCap(session, fps); });
}

int32_t qv_cert_expect(RdpSession* session, const char* host, int32_t port, const char* fingerprint) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? session->state->pins.Expect(host, port, fingerprint) : 0; });
}

void qv_cert_strict(RdpSession* session, int32_t flag) {
  GuardVoid([&] {
    if (session != nullptr) session->state->strict = flag;
  });
}

// The callback setters only store a function in the session's state, so they go without Guard. A
// null session is ignored, and a later call replaces the earlier function.
void qv_on_cert(RdpSession* session, qv_cert_fn fn) {
  if (session != nullptr) session->state->onCert = fn;
}
void qv_on_pointer(RdpSession* session, qv_pointer_fn fn) {
  if (session != nullptr) session->state->onPointer = fn;
}
// This setter and the next three fill separate slots of the clipboard state, so setting one leaves
// the others as they were.
void qv_on_clip(RdpSession* session, qv_clip_fn fn) {
  if (session != nullptr) session->state->clip.onText = fn;
}
void qv_on_dib(RdpSession* session, qv_dib_fn fn) {
  if (session != nullptr) session->state->clip.onDib = fn;
}
void qv_on_files(RdpSession* session, qv_files_fn fn) {
  if (session != nullptr) session->state->clip.onFiles = fn;
}
void qv_on_served(RdpSession* session, qv_served_fn fn) {
  if (session != nullptr) session->state->clip.onServed = fn;
}

int32_t qv_copy(RdpSession* session, void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight, int32_t x,
                int32_t y, int32_t width, int32_t height) {
  return Guard<int32_t>(0, [&] {
    return session != nullptr ? SessionCopy(session, dst, dstStride, dstWidth, dstHeight, x, y, width, height) : 0;
  });
}

int32_t qv_width(RdpSession* session) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? SessionWidth(session) : 0; });
}

int32_t qv_height(RdpSession* session) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? SessionHeight(session) : 0; });
}

// The result is 31 for a null session and after an exception too, so it does not show failure.
// Without a session the values are zeroed within both limits: a length of 10 clears 10 values,
// while a length of 40 clears 31 and leaves the last 9 untouched.
int32_t qv_stats(RdpSession* session, int64_t* values, int32_t length) {
  return Guard<int32_t>(31, [&] {
    if (session != nullptr) return SessionStats(session, values, length);
    if (values != nullptr && length > 0) {
      for (int32_t i = 0; i < length && i < 31; ++i) values[i] = 0;
    }
    return 31;
  });
}

// The input functions build a record and queue it; DrainInput sends it later. A result of 1
// therefore means that the record is queued and the event set, not that the server has received
// anything.
int32_t qv_key(RdpSession* session, int32_t scanCode, int32_t extended, int32_t down) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? QueueInput(session, MakeKey(scanCode, extended, down)) : 0; });
}

int32_t qv_unicode(RdpSession* session, int32_t codeUnit, int32_t down) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? QueueInput(session, MakeUnicode(codeUnit, down)) : 0; });
}

int32_t qv_mouse(RdpSession* session, int32_t flags, int32_t x, int32_t y, int32_t extended) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? QueueInput(session, MakeMouse(flags, x, y, extended)) : 0; });
}

int32_t qv_sync(RdpSession* session, int32_t flags) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? QueueInput(session, MakeSync(flags)) : 0; });
}

int32_t qv_resize(RdpSession* session, int32_t width, int32_t height, int32_t scale) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? QueueInput(session, MakeResize(width, height, scale)) : 0; });
}

int32_t qv_layout(RdpSession* session, int32_t count, const void* records, int32_t scale) {
  return Guard<int32_t>(0, [&] {
    RdpInputEvent e;
    // The session is tested first, so nothing is allocated without one. MakeLayout copies the
    // records, which lets the caller reuse its array as soon as this function returns.
    if (session == nullptr || !MakeLayout(count, static_cast<const MonitorRecord*>(records), scale, e)) return 0;
    // The event owns its copy of the monitors through a unique_ptr, so it can only be moved into
    // the queue.
    return QueueInput(session, std::move(e));
  });
}

int32_t qv_clip_set(RdpSession* session, const uint16_t* text, int32_t length) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? ClipSetText(session, text, length) : 0; });
}

int32_t qv_clip_set_dib(RdpSession* session, const uint8_t* data, int32_t length) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? ClipSetDib(session, data, length) : 0; });
}

int32_t qv_clip_set_files(RdpSession* session, const uint16_t* paths, int32_t length) {
  return Guard<int32_t>(0, [&] { return session != nullptr ? ClipSetFiles(session, paths, length) : 0; });
}

// Failure is -1 here, because 0 is a proper size for an empty file.
int64_t qv_clip_file_size(RdpSession* session, int32_t index) {
  return Guard<int64_t>(-1, [&] { return session != nullptr ? ClipFileSize(session, index) : -1; });
}

// As with the size, -1 keeps failure apart from a count of zero bytes.
int32_t qv_clip_file_read(RdpSession* session, int32_t index, uint64_t offset, int32_t count, uint8_t* buffer) {
  return Guard<int32_t>(-1, [&] {
    return session != nullptr ? ClipFileRead(session, index, offset, count, buffer) : -1;
  });
}

}  // extern "C"
