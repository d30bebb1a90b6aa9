// The program's binding of the RDP library pylonar-rdp: one function per export, loaded at
// the first call by the library's file name and resolved export by export. It keeps no
// state of its own beyond the loaded addresses and does nothing but pass values through.
//
// Callbacks are plain function pointers whose first argument is the user pointer given to
// qv_new; they run on the library's connection thread and must only copy what they need
// and hand work elsewhere. Whatever a user pointer points at must outlive qv_free.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Pylonar::Rdp {

class FreeRdpNative {
 public:
  // Linux file name of the library, looked up in the program's own folder first, then in
  // the system's usual library search.
  static constexpr const char* LibraryFile = "libpylonar-rdp.so";

  // Raised in the calling thread when the library cannot be loaded or lacks an export.
  class LoadError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  using Session = void*;

  using EventFn = void (*)(void* user, int32_t kind, int32_t a, int32_t b);
  using FrameFn = void (*)(void* user, int32_t x, int32_t y, int32_t width, int32_t height);
  using PointerFn = void (*)(void* user, const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX,
                             int32_t hotY);
  using CertFn = void (*)(void* user, const char* host, int32_t port, const char* fingerprint,
                          const char* commonName, int32_t kind);
  using ClipFn = void (*)(void* user, const char16_t* text, int32_t length);
  using DibFn = void (*)(void* user, const uint8_t* data, int32_t length);
  using FilesFn = void (*)(void* user, const uint8_t* data, int32_t length);
  using ServedFn = void (*)(void* user, const char16_t* name, int64_t offset, int32_t count, int64_t fileSize);
  using RailFn = void (*)(void* user, const void* record);

  // Monitor record of qv_monitors.
  struct MonitorRecord {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t primary;
  };

  // Another file than LibraryFile (a tool or a test); takes effect before the first load.
  static void UseLibraryFile(const std::string& file);

  // Lifecycle.
  static Session qv_new(EventFn onEvent, FrameFn onFrame, void* user);
  static bool qv_connect(Session s);
  static void qv_disconnect(Session s);
  static void qv_free(Session s);
  // FreeRDP's text for an error code; a fixed text when it has none.
  static std::string qv_error_text(uint32_t code);

  // Settings, before qv_connect (the frame cap at any time). Texts are UTF-8; a null
  // fingerprint passes null.
  static bool qv_set(Session s, const std::string& name, const std::string& value);
  static bool qv_args(Session s, int32_t argc, char** argv);
  static bool qv_monitors(Session s, int32_t count, const MonitorRecord* records);
  static void qv_set_frame_cap(Session s, int32_t fps);
  static bool qv_cert_expect(Session s, const std::string& host, int32_t port, const char* fingerprint);
  static void qv_cert_strict(Session s, bool strict);

  static void qv_on_cert(Session s, CertFn fn);
  static void qv_on_pointer(Session s, PointerFn fn);
  static void qv_on_clip(Session s, ClipFn fn);
  static void qv_on_dib(Session s, DibFn fn);
  static void qv_on_files(Session s, FilesFn fn);
  static void qv_on_served(Session s, ServedFn fn);

  // Frame and statistics.
  static bool qv_copy(Session s, void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight, int32_t x,
                      int32_t y, int32_t width, int32_t height);
  static int32_t qv_stats(Session s, int64_t* values, int32_t length);

  // Input (queued).
  static void qv_key(Session s, int32_t scanCode, bool extended, bool down);
  static void qv_unicode(Session s, int32_t codeUnit, bool down);
  static void qv_mouse(Session s, int32_t flags, int32_t x, int32_t y, bool extended);
  static void qv_resize(Session s, int32_t width, int32_t height, int32_t scale);

  // Clipboard.
  static void qv_clip_set(Session s, std::u16string_view text);
  static void qv_clip_set_dib(Session s, const uint8_t* data, int32_t length);
  static void qv_clip_set_files(Session s, std::u16string_view paths);
  static int64_t qv_clip_file_size(Session s, int32_t index);
  static int32_t qv_clip_file_read(Session s, int32_t index, uint64_t offset, int32_t count, uint8_t* buffer);

  // RemoteApp. (The program mirrors the remote notification icons and groups the windows
  // itself; the library has no exports for them on Linux.)
  static bool qv_on_rail(Session s, RailFn fn);
  static bool qv_rail_activate(Session s, uint32_t windowId, bool enabled);
  static bool qv_rail_app_id(Session s, uint32_t windowId);
  static bool qv_rail_command(Session s, uint32_t windowId, int32_t command);
  static bool qv_rail_copy(Session s, uint32_t windowId, void* dst, int32_t stride, int32_t width, int32_t height,
                           int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight);
  static bool qv_rail_exec(Session s, const std::string& program, const char* arguments);
  static bool qv_rail_hold_start(Session s, bool hold);
  static bool qv_rail_language(Session s, int32_t languageId, int32_t keyboardLayout);
  static bool qv_rail_notify_event(Session s, uint32_t windowId, uint32_t iconId, uint32_t message);
  static bool qv_rail_work_area(Session s, int32_t left, int32_t top, int32_t right, int32_t bottom);

  // Resolves one export (loading the library first); raises LoadError when it cannot. For tests:
  // the calls above bind their exports themselves.
  static void* Resolve(const char* name);
};

}  // namespace Pylonar::Rdp
