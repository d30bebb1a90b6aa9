/*
 * Forwards calls to the exports of a native library that is bound by name at run time. A wrapper
 * hands QV_CALL its export's signature, which fetches the function through that export's slot, and
 * then converts strings and buffers between the caller's types and the library's plain C ones.
 * Start and Stop add a shared map of running sessions on top, guarded by its own lock. Changed,
 * Held, Diag and CaptureName turn a null session or an exception into a fixed answer, while the
 * plain wrappers let exceptions through to the caller.
 */
#include "main/serve/stream/screen_stream_native.h"

#include <atomic>

#include "platform/lazy_library.h"
#include "platform/utf.h"

namespace Pylonar::Companion {

namespace {

// Guards gLive and nothing else; the native calls in Start and Stop are made outside it.
std::mutex gLiveLock;
// Running sessions by handle, with the target they were started on. Start adds to it and Stop
// removes.
std::map<void*, int32_t> gLive;

// A local static is built on first use, so there is one library object for the wrappers and
// UseLibraryFile, whatever the order in which other static objects are set up.
Sys::LazyLibrary& Lib() {
  static Sys::LazyLibrary library(ScreenStreamNative::LibraryFile);
  return library;
}

// The cast to Fn is unchecked: a signature that differs from the export's compiles and then
// corrupts the call, so a change in the library's interface has to be made here by hand as well.
template <typename Fn>
Fn Bind(std::atomic<void*>& slot, const char* name) {
  return Sys::BindExport<Fn, ScreenStreamNative::LoadError>(Lib(), slot, name);
}

// Slot and export name both come from the one macro argument, so they cannot drift apart:
// QV_SLOT(qvs_stop) declares qvs_stop_slot, and QV_CALL(qvs_stop, ...) looks up "qvs_stop" through
// it.
#define QV_SLOT(name) std::atomic<void*> name##_slot{nullptr}
#define QV_CALL(name, Signature) Bind<Signature>(name##_slot, #name)

// One slot for an export, null until used. A new wrapper needs its line here, or its QV_CALL does
// not compile.
QV_SLOT(qvs_start3);
QV_SLOT(qvs_stop);
QV_SLOT(qvs_hevc);
QV_SLOT(qvs_av1);
QV_SLOT(qvs_monitor_rect);
QV_SLOT(qvs_screen_drawn);
QV_SLOT(qvs_bitrate);
QV_SLOT(qvs_fps);
QV_SLOT(qvs_resize);
QV_SLOT(qvs_preset);
QV_SLOT(qvs_keyframe);
QV_SLOT(qvs_ltr_use);
QV_SLOT(qvs_rfi);
QV_SLOT(qvs_on_pointer);
QV_SLOT(qvs_width);
QV_SLOT(qvs_height);
QV_SLOT(qvs_rect);
QV_SLOT(qvs_view);
QV_SLOT(qvs_window);
QV_SLOT(qvs_window_state);
QV_SLOT(qvs_push);
QV_SLOT(qvs_capture);
QV_SLOT(qvs_drawing);
QV_SLOT(qvs_changed);
QV_SLOT(qvs_rested);
QV_SLOT(qvs_hardware);
QV_SLOT(qvs_is_444);
QV_SLOT(qvs_refresh);
QV_SLOT(qvs_codec_report);
QV_SLOT(qvs_diag);
QV_SLOT(qvs_encode_us);
QV_SLOT(qvs_last_host_us);
QV_SLOT(qvs_stages);
QV_SLOT(qvs_held);
QV_SLOT(qvs_ltr);
QV_SLOT(qvs_rfi_on);
QV_SLOT(qvs_rfi_stats);
QV_SLOT(qvs_side_open);
QV_SLOT(qvs_side_close);
QV_SLOT(qvs_side_alive);
QV_SLOT(qva_start2);
QV_SLOT(qva_stop);
QV_SLOT(qva_rate);
QV_SLOT(qva_info);
QV_SLOT(qva_capture_delay);
QV_SLOT(qva_default_out);
QV_SLOT(qva_restore_default_out);
QV_SLOT(qvv_active_count);
QV_SLOT(qvv_internal_only);
QV_SLOT(qvv_dump);
QV_SLOT(qvv_hdr);
QV_SLOT(qvv_hdr_state);
QV_SLOT(qvv_restore);
QV_SLOT(qvv_show);
QV_SLOT(qvo_open);
QV_SLOT(qvo_push);
QV_SLOT(qvo_pull);
QV_SLOT(qvo_preskip);
QV_SLOT(qvo_close);
QV_SLOT(qvd_open);
QV_SLOT(qvd_decode);
QV_SLOT(qvd_width);
QV_SLOT(qvd_height);
QV_SLOT(qvd_copy);
QV_SLOT(qvd_flush);
QV_SLOT(qvd_close);
QV_SLOT(qvp_can);
QV_SLOT(qvp_open);
QV_SLOT(qvp_codec);
QV_SLOT(qvp_restart);
QV_SLOT(qvp_decode);
QV_SLOT(qvp_flush);
QV_SLOT(qvp_resize);
QV_SLOT(qvp_info);
QV_SLOT(qvp_width);
QV_SLOT(qvp_height);
QV_SLOT(qvp_presented);
QV_SLOT(qvp_close);

using N = ScreenStreamNative;
using S = void*;

std::u16string Wide(const std::string& s) { return Sys::Utf8ToUtf16(s); }

// Stops at the first zero or at cap, so a buffer the library filled without a terminator is not
// read past its end.
std::string Narrow(const char16_t* buf, size_t cap) {
  size_t n = 0;
  while (n < cap && buf[n] != 0) ++n;
  return Sys::Utf16ToUtf8(std::u16string_view(buf, n));
}

// The same bounded scan for byte text; the bytes are taken as they are, with no conversion.
std::string CText(const char* buf, size_t cap) {
  size_t n = 0;
  while (n < cap && buf[n] != 0) ++n;
  return std::string(buf, n);
}

}  // namespace

void N::UseLibraryFile(const std::string& file) { Lib().SetFile(file); }
bool N::LibraryLoaded() { return Lib().Loaded(); }

// The error text is written when the start returns null; after a success the caller's string keeps
// its old content. user is handed to the library together with fn.
N::Session N::qvs_start3(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                         uint32_t flags, FrameFn fn, void* user, std::string* error) {
  // Zeroed first, so a failure for which the library writes no text gives an empty error instead
  // of stray bytes.
  char buf[256] = {};
  S s = QV_CALL(qvs_start3, S (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, FrameFn, void*,
                                  char*, int32_t))(target, width, height, fps, kbps, codec, flags, fn, user, buf,
                                                   static_cast<int32_t>(sizeof buf));
  if (s == nullptr && error != nullptr) *error = CText(buf, sizeof buf);
  return s;
}
// Takes an existing session as parent and reports errors as qvs_start3 does. The handle is not
// entered in gLive, so Live does not list it; qvs_side_close is its counterpart.
N::Session N::qvs_side_open(Session parent, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                            uint32_t flags, FrameFn fn, void* user, std::string* error) {
  char buf[256] = {};
  S s = QV_CALL(qvs_side_open, S (*)(S, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, FrameFn, void*, char*,
                                     int32_t))(parent, width, height, fps, kbps, codec, flags, fn, user, buf,
                                               static_cast<int32_t>(sizeof buf));
  if (s == nullptr && error != nullptr) *error = CText(buf, sizeof buf);
  return s;
}
void N::qvs_side_close(Session side) { QV_CALL(qvs_side_close, void (*)(S))(side); }
int32_t N::qvs_side_alive(Session side) { return QV_CALL(qvs_side_alive, int32_t (*)(S))(side); }
void N::qvs_stop(Session s) { QV_CALL(qvs_stop, void (*)(S))(s); }
int32_t N::qvs_hevc() { return QV_CALL(qvs_hevc, int32_t (*)())(); }
int32_t N::qvs_av1() { return QV_CALL(qvs_av1, int32_t (*)())(); }
bool N::qvs_monitor_rect(int32_t index, Rect* r) {
  Rect tmp;
  // A caller that wants just the yes or no may pass null: the library still gets four valid
  // addresses to write to.
  if (r == nullptr) r = &tmp;
  return QV_CALL(qvs_monitor_rect, int32_t (*)(int32_t, int32_t*, int32_t*, int32_t*, int32_t*))(
             index, &r->x, &r->y, &r->width, &r->height) != 0;
}
int32_t N::qvs_screen_drawn() { return QV_CALL(qvs_screen_drawn, int32_t (*)())(); }
void N::qvs_bitrate(Session s, int32_t kbps) { QV_CALL(qvs_bitrate, void (*)(S, int32_t))(s, kbps); }
void N::qvs_fps(Session s, int32_t fps) { QV_CALL(qvs_fps, void (*)(S, int32_t))(s, fps); }
void N::qvs_resize(Session s, int32_t w, int32_t h) { QV_CALL(qvs_resize, void (*)(S, int32_t, int32_t))(s, w, h); }
void N::qvs_preset(Session s, uint32_t bits) { QV_CALL(qvs_preset, void (*)(S, uint32_t))(s, bits); }
void N::qvs_keyframe(Session s) { QV_CALL(qvs_keyframe, void (*)(S))(s); }
void N::qvs_ltr_use(Session s, int32_t slot) { QV_CALL(qvs_ltr_use, void (*)(S, int32_t))(s, slot); }
int32_t N::qvs_rfi(Session s, int64_t stamp) { return QV_CALL(qvs_rfi, int32_t (*)(S, int64_t))(s, stamp); }
void N::qvs_on_pointer(Session s, PointerFn fn) { QV_CALL(qvs_on_pointer, void (*)(S, PointerFn))(s, fn); }
int32_t N::qvs_width(Session s) { return QV_CALL(qvs_width, int32_t (*)(S))(s); }
int32_t N::qvs_height(Session s) { return QV_CALL(qvs_height, int32_t (*)(S))(s); }
N::Rect N::qvs_rect(Session s) {
  Rect r;
  QV_CALL(qvs_rect, void (*)(S, int32_t*, int32_t*, int32_t*, int32_t*))(s, &r.x, &r.y, &r.width, &r.height);
  return r;
}
int32_t N::qvs_capture(Session s) { return QV_CALL(qvs_capture, int32_t (*)(S))(s); }
N::Rect N::qvs_view(Session s) {
  Rect r;
  QV_CALL(qvs_view, void (*)(S, int32_t*, int32_t*, int32_t*, int32_t*))(s, &r.x, &r.y, &r.width, &r.height);
  return r;
}
int32_t N::qvs_window(Session s, uint64_t window) { return QV_CALL(qvs_window, int32_t (*)(S, uint64_t))(s, window); }
int32_t N::qvs_window_state(Session s, int32_t* ageMs) {
  return QV_CALL(qvs_window_state, int32_t (*)(S, int32_t*))(s, ageMs);
}
// No row stride is passed, so the library learns the layout of the pixels from width and height
// alone.
void N::qvs_push(Session s, const uint8_t* bgra, int32_t width, int32_t height) {
  QV_CALL(qvs_push, void (*)(S, const uint8_t*, int32_t, int32_t))(s, bgra, width, height);
}
int32_t N::qvs_drawing(Session s) { return QV_CALL(qvs_drawing, int32_t (*)(S))(s); }
int32_t N::qvs_changed(Session s) { return QV_CALL(qvs_changed, int32_t (*)(S))(s); }
int32_t N::qvs_rested(Session s) { return QV_CALL(qvs_rested, int32_t (*)(S))(s); }
int32_t N::qvs_hardware(Session s) { return QV_CALL(qvs_hardware, int32_t (*)(S))(s); }
int32_t N::qvs_is_444(Session s) { return QV_CALL(qvs_is_444, int32_t (*)(S))(s); }
int32_t N::qvs_refresh(Session s, std::string* text, int32_t capacity) {
  // At least one byte, so that data() points to storage even for a capacity of 0 or less; the
  // library is still told the capacity as given. The vector's size also bounds the scan
  // afterwards.
  std::vector<char> buf(static_cast<size_t>(capacity > 0 ? capacity : 1), 0);
  const int32_t r = QV_CALL(qvs_refresh, int32_t (*)(S, char*, int32_t))(s, buf.data(), capacity);
  if (text != nullptr) *text = CText(buf.data(), buf.size());
  return r;
}
std::string N::qvs_codec_report(Session s) {
  char buf[256] = {};
  // The library is told 255 of the 256 bytes, which leaves the last one zero.
  QV_CALL(qvs_codec_report, int32_t (*)(S, char*, int32_t))(s, buf, 255);
  return CText(buf, 255);
}
int32_t N::qvs_encode_us(Session s) { return QV_CALL(qvs_encode_us, int32_t (*)(S))(s); }
int32_t N::qvs_last_host_us(Session s) { return QV_CALL(qvs_last_host_us, int32_t (*)(S))(s); }
// The one count goes with both arrays, so a and m should each have room for that many values.
int32_t N::qvs_stages(Session s, int32_t* a, int32_t* m, int32_t count) {
  return QV_CALL(qvs_stages, int32_t (*)(S, int32_t*, int32_t*, int32_t))(s, a, m, count);
}
int64_t N::qvs_held(Session s) { return QV_CALL(qvs_held, int64_t (*)(S))(s); }
int32_t N::qvs_ltr(Session s) { return QV_CALL(qvs_ltr, int32_t (*)(S))(s); }
int32_t N::qvs_rfi_on(Session s) { return QV_CALL(qvs_rfi_on, int32_t (*)(S))(s); }
void N::qvs_rfi_stats(Session s, int32_t* v, int32_t count) {
  QV_CALL(qvs_rfi_stats, void (*)(S, int32_t*, int32_t))(s, v, count);
}

N::Capture N::qva_start2(PcmFn fn, void* user, int32_t* rate, int32_t flags) {
  return QV_CALL(qva_start2, S (*)(PcmFn, void*, int32_t*, int32_t))(fn, user, rate, flags);
}
void N::qva_stop(Capture c) { QV_CALL(qva_stop, void (*)(S))(c); }
int32_t N::qva_rate(Capture c) { return QV_CALL(qva_rate, int32_t (*)(S))(c); }
// The library writes into locals and the results are copied out afterwards, so the caller may pass
// null for whichever of the three it does not need.
void N::qva_info(Capture c, std::string* name, int32_t* reopens, int64_t* frames) {
  uint16_t buf[512] = {};
  int32_t r = 0;
  int64_t f = 0;
  // 512 counts 16-bit units, not bytes, as does the scan below.
  QV_CALL(qva_info, void (*)(S, uint16_t*, int32_t, int32_t*, int64_t*))(c, buf, 512, &r, &f);
  size_t n = 0;
  while (n < 512 && buf[n] != 0) ++n;
  if (name != nullptr) name->assign(Sys::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n)));
  if (reopens != nullptr) *reopens = r;
  if (frames != nullptr) *frames = f;
}
int32_t N::qva_capture_delay(Capture c, int32_t* a, int32_t* m) {
  return QV_CALL(qva_capture_delay, int32_t (*)(S, int32_t*, int32_t*))(c, a, m);
}
// Just a return of 1 counts as success, but id is overwritten either way, so a caller that must
// keep an earlier id looks at the result before using the new one.
bool N::qva_default_out(std::string* id) {
  char16_t buf[512] = {};
  const int32_t r = QV_CALL(qva_default_out, int32_t (*)(char16_t*, int32_t))(buf, 512);
  if (id != nullptr) *id = Narrow(buf, 512);
  return r == 1;
}
// Takes the id in the UTF-8 form that qva_default_out hands out and turns it back into UTF-16 for
// the library.
int32_t N::qva_restore_default_out(const std::string& id) {
  const std::u16string w = Wide(id);
  return QV_CALL(qva_restore_default_out, int32_t (*)(const char16_t*))(w.c_str());
}
int32_t N::qvv_active_count() { return QV_CALL(qvv_active_count, int32_t (*)())(); }
int32_t N::qvv_internal_only() { return QV_CALL(qvv_internal_only, int32_t (*)())(); }
// The text is replaced whatever the result is, and ends at 1024 bytes at the latest.
int32_t N::qvv_dump(const std::string& key, std::string* text) {
  char buf[1024] = {};
  const std::u16string w = Wide(key);
  const int32_t r = QV_CALL(qvv_dump, int32_t (*)(const char16_t*, char*, int32_t))(w.c_str(), buf, sizeof buf);
  if (text != nullptr) *text = CText(buf, sizeof buf);
  return r;
}
int32_t N::qvv_hdr(const std::string& name, bool on) {
  const std::u16string w = Wide(name);
  // The flag crosses as an int of exactly 1 or 0, since the export takes no bool.
  return QV_CALL(qvv_hdr, int32_t (*)(const char16_t*, int32_t))(w.c_str(), on ? 1 : 0);
}
int32_t N::qvv_hdr_state(const std::string& name) {
  const std::u16string w = Wide(name);
  return QV_CALL(qvv_hdr_state, int32_t (*)(const char16_t*))(w.c_str());
}
int32_t N::qvv_restore() { return QV_CALL(qvv_restore, int32_t (*)())(); }
// The key goes in and the name comes back in a buffer of 64 UTF-16 units; name is set even when
// the result reports a failure, so the result has to be looked at first.
int32_t N::qvv_show(const std::string& key, int32_t width, int32_t height, int32_t rate, std::string* name) {
  char16_t buf[64] = {};
  const std::u16string w = Wide(key);
  const int32_t r = QV_CALL(qvv_show, int32_t (*)(const char16_t*, int32_t, int32_t, int32_t, char16_t*, int32_t))(
      w.c_str(), width, height, rate, buf, 64);
  if (name != nullptr) *name = Narrow(buf, 64);
  return r;
}
N::Opus N::qvo_open(int32_t rate, int32_t kbps) { return QV_CALL(qvo_open, S (*)(int32_t, int32_t))(rate, kbps); }
void N::qvo_push(Opus o, const int16_t* s, int32_t frames) {
  QV_CALL(qvo_push, void (*)(S, const int16_t*, int32_t))(o, s, frames);
}
// cap is the room in out; the library's result is returned untouched, so its meaning is the
// library's own.
int32_t N::qvo_pull(Opus o, uint8_t* out, int32_t cap) {
  return QV_CALL(qvo_pull, int32_t (*)(S, uint8_t*, int32_t))(o, out, cap);
}
int32_t N::qvo_preskip(Opus o) { return QV_CALL(qvo_preskip, int32_t (*)(S))(o); }
void N::qvo_close(Opus o) { QV_CALL(qvo_close, void (*)(S))(o); }
// Unlike qvs_start3, the library writes straight into the caller's buffer, so error must have room
// for capacity bytes and is neither zeroed nor converted here. qvp_open works the same way.
N::Decoder N::qvd_open(char* error, int32_t capacity) { return QV_CALL(qvd_open, S (*)(char*, int32_t))(error, capacity); }
int32_t N::qvd_decode(Decoder d, const uint8_t* data, int32_t length, int64_t timestamp) {
  return QV_CALL(qvd_decode, int32_t (*)(S, const uint8_t*, int32_t, int64_t))(d, data, length, timestamp);
}
int32_t N::qvd_width(Decoder d) { return QV_CALL(qvd_width, int32_t (*)(S))(d); }
int32_t N::qvd_height(Decoder d) { return QV_CALL(qvd_height, int32_t (*)(S))(d); }
// Here the stride is passed, so dest may have rows longer than the picture; it has to hold stride
// times height bytes.
int32_t N::qvd_copy(Decoder d, uint8_t* dest, int32_t stride, int32_t width, int32_t height) {
  return QV_CALL(qvd_copy, int32_t (*)(S, uint8_t*, int32_t, int32_t, int32_t))(d, dest, stride, width, height);
}
void N::qvd_flush(Decoder d) { QV_CALL(qvd_flush, void (*)(S))(d); }
void N::qvd_close(Decoder d) { QV_CALL(qvd_close, void (*)(S))(d); }
// Needs no player, so a codec can be asked about before qvp_open.
int32_t N::qvp_can(int32_t codec) { return QV_CALL(qvp_can, int32_t (*)(int32_t))(codec); }
N::Player N::qvp_open(uint64_t window, char* error, int32_t capacity) {
  return QV_CALL(qvp_open, S (*)(uint64_t, char*, int32_t))(window, error, capacity);
}
void N::qvp_codec(Player p, int32_t codec) { QV_CALL(qvp_codec, void (*)(S, int32_t))(p, codec); }
int32_t N::qvp_restart(Player p) { return QV_CALL(qvp_restart, int32_t (*)(S))(p); }
int32_t N::qvp_decode(Player p, const uint8_t* data, int32_t length, int64_t timestamp) {
  return QV_CALL(qvp_decode, int32_t (*)(S, const uint8_t*, int32_t, int64_t))(p, data, length, timestamp);
}
void N::qvp_flush(Player p) { QV_CALL(qvp_flush, void (*)(S))(p); }
void N::qvp_resize(Player p, int32_t width, int32_t height) {
  QV_CALL(qvp_resize, void (*)(S, int32_t, int32_t))(p, width, height);
}
int32_t N::qvp_info(Player p, char* text, int32_t capacity) {
  return QV_CALL(qvp_info, int32_t (*)(S, char*, int32_t))(p, text, capacity);
}
int32_t N::qvp_width(Player p) { return QV_CALL(qvp_width, int32_t (*)(S))(p); }
int32_t N::qvp_height(Player p) { return QV_CALL(qvp_height, int32_t (*)(S))(p); }
int32_t N::qvp_presented(Player p) { return QV_CALL(qvp_presented, int32_t (*)(S))(p); }
void N::qvp_close(Player p) { QV_CALL(qvp_close, void (*)(S))(p); }

// Starts a session and lists it in gLive. Sessions started here should end in Stop: qvs_stop alone
// would leave a dead handle in the map.
N::Session N::Start(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                    uint32_t flags, FrameFn fn, void* user, std::string* error) {
  Session s = qvs_start3(target, width, height, fps, kbps, codec, flags, fn, user, error);
  // A failed start is not listed, nor is a session whose flags carry 0x8, which Live therefore
  // never shows.
  if (s != nullptr && (flags & 0x8u) == 0) {
    std::lock_guard<std::mutex> hold(gLiveLock);
    gLive[s] = target;
  }
  return s;
}

void N::Stop(Session s) {
  qvs_stop(s);
  std::lock_guard<std::mutex> hold(gLiveLock);
  // Erasing a handle that was never listed, such as one started with 0x8, does nothing.
  gLive.erase(s);
}

// Returns a copy made under the lock, so the caller can walk it freely while sessions start and
// stop; a handle in it may have been stopped by then.
std::map<N::Session, int32_t> N::Live() {
  std::lock_guard<std::mutex> hold(gLiveLock);
  return gLive;
}

// -1 stands for no session as well as for a call that threw, so callers need no handler of their
// own.
int32_t N::Changed(Session s) {
  if (s == nullptr) return -1;
  try {
    return qvs_changed(s);
  } catch (...) {
    return -1;
  }
}

// As Changed, but with 0 as the fallback: a failed call looks the same as nothing held.
int64_t N::Held(Session s) {
  if (s == nullptr) return 0;
  try {
    return qvs_held(s);
  } catch (...) {
    return 0;
  }
}

std::string N::Diag(Session s) {
  if (s == nullptr) return NoDiag;
  try {
    char buf[640] = {};
    const int32_t n = QV_CALL(qvs_diag, int32_t (*)(S, char*, int32_t))(s, buf, 640);
    if (n <= 0) return NoDiag;
    // The reported length is held to 639, one less than the buffer: a result of 700 reads 639
    // bytes, not past the end.
    return Sys::CleanUtf8(std::string_view(buf, static_cast<size_t>(std::min(n, 639))));
  } catch (...) {
    return NoDiag;
  }
}

// No session, a failed call and a number not listed below all end as "screen", so that answer does
// not prove that the library was reached.
std::string N::CaptureName(Session s) {
  int32_t method = 0;
  try {
    if (s != nullptr) method = qvs_capture(s);
  } catch (...) {
    method = 0;
  }
  switch (method) {
    case 1: return "window";
    case 2: return "image";
    case 3: return "pushed";
    case 4: return "single window";
    default: return "screen";
  }
}

}  // namespace Pylonar::Companion
