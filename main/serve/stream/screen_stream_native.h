// The program's binding of the media library pylonar-stream for streaming this PC: the
// capture and encoder sessions (qvs_), sound capture (qva_), the Opus encoder (qvo_) and the
// decoder of received video (qvd_) and the player that presents received video into a window
// (qvp_). The
// library is loaded by file name at the first call of any entry, and each entry is resolved by
// its name at its own first call; a missing library or entry raises LoadError in the caller.
//
// Beside the entries: Start and Stop keep the registry of live screen sessions, and four safe
// readers turn a missing session or a failing call into a neutral value.
//
// Callbacks are plain function pointers whose first argument is the user pointer; they run on
// the library's threads. Whatever a user pointer points at must outlive the matching stop.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pylonar::Companion {

class ScreenStreamNative {
 public:
  static constexpr const char* LibraryFile = "libpylonar-stream.so";
  // Placeholder of Diag for no session or no text.
  static constexpr const char* NoDiag = "-";

  class LoadError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  using Session = void*;
  using Capture = void*;
  using Opus = void*;
  using FrameFn = void (*)(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  using PointerFn = void (*)(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                             int32_t height, int32_t hotX, int32_t hotY);
  using PcmFn = void (*)(void* user, const int16_t* samples, int32_t frames);

  struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };

  // Another file than LibraryFile (a test, a tool); takes effect before the first load.
  static void UseLibraryFile(const std::string& file);
  // Whether this process has loaded the library (after which UseLibraryFile has no effect).
  static bool LibraryLoaded();

  // ---- stream sessions ----
  static Session qvs_start3(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                            uint32_t flags, FrameFn fn, void* user, std::string* error);
  static void qvs_stop(Session s);
  static int32_t qvs_hevc();
  static int32_t qvs_av1();
  static bool qvs_monitor_rect(int32_t index, Rect* rect);
  static int32_t qvs_screen_drawn();
  static void qvs_bitrate(Session s, int32_t kbps);
  static void qvs_fps(Session s, int32_t fps);
  static void qvs_resize(Session s, int32_t width, int32_t height);
  static void qvs_preset(Session s, uint32_t bits);
  static void qvs_keyframe(Session s);
  static void qvs_ltr_use(Session s, int32_t slot);
  static int32_t qvs_rfi(Session s, int64_t stampUs);
  static void qvs_on_pointer(Session s, PointerFn fn);
  static int32_t qvs_width(Session s);
  static int32_t qvs_height(Session s);
  static Rect qvs_rect(Session s);
  // The desktop rectangle the picture shows now (the window's while one is captured).
  static Rect qvs_view(Session s);
  // Captures a window (0: the display again); 1 when taken.
  static int32_t qvs_window(Session s, uint64_t window);
  // 0 no window capture, 1 capturing, 2 ended or failed; the age of the last window frame.
  static int32_t qvs_window_state(Session s, int32_t* ageMs);
  // A picture for a session that takes pushed frames.
  static void qvs_push(Session s, const uint8_t* bgra, int32_t width, int32_t height);
  static int32_t qvs_capture(Session s);
  static int32_t qvs_drawing(Session s);
  static int32_t qvs_changed(Session s);
  static int32_t qvs_rested(Session s);
  static int32_t qvs_hardware(Session s);
  static int32_t qvs_is_444(Session s);
  static int32_t qvs_refresh(Session s, std::string* text, int32_t capacity);
  static std::string qvs_codec_report(Session s);
  static int32_t qvs_encode_us(Session s);
  static int32_t qvs_last_host_us(Session s);
  static int32_t qvs_stages(Session s, int32_t* averages, int32_t* maxima, int32_t count);
  static int64_t qvs_held(Session s);
  static int32_t qvs_ltr(Session s);
  static int32_t qvs_rfi_on(Session s);
  static void qvs_rfi_stats(Session s, int32_t* values, int32_t count);

  // The side encoder: a second encoder on a running session's pictures, closed with
  // qvs_side_close only.
  static Session qvs_side_open(Session parent, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                               uint32_t flags, FrameFn fn, void* user, std::string* error);
  static void qvs_side_close(Session side);
  static int32_t qvs_side_alive(Session side);

  // ---- sound ----
  static Capture qva_start2(PcmFn fn, void* user, int32_t* rate, int32_t flags);
  static void qva_stop(Capture c);
  static int32_t qva_rate(Capture c);
  // (name, reopen count, delivered frames)
  static void qva_info(Capture c, std::string* name, int32_t* reopens, int64_t* frames);
  static int32_t qva_capture_delay(Capture c, int32_t* averageUs, int32_t* maxUs);
  static Opus qvo_open(int32_t rate, int32_t kbps);
  static void qvo_push(Opus o, const int16_t* samples, int32_t frames);
  static int32_t qvo_pull(Opus o, uint8_t* out, int32_t capacity);
  static int32_t qvo_preskip(Opus o);
  static void qvo_close(Opus o);

  // The id of the default sound output (false when it cannot be read), and making a saved one
  // the default again (0 absent, 1 done, 2 already, 3 a real device chosen by the user, -1
  // failed).
  static bool qva_default_out(std::string* id);
  static int32_t qva_restore_default_out(const std::string& id);

  // ---- the display topology (names and keys in UTF-8 here) ----
  static int32_t qvv_active_count();
  // 1 when only built-in panels are lit, 0 otherwise, -1 when the query fails.
  static int32_t qvv_internal_only();
  static int32_t qvv_dump(const std::string& key, std::string* text);
  static int32_t qvv_hdr(const std::string& name, bool on);
  static int32_t qvv_hdr_state(const std::string& name);
  static int32_t qvv_restore();
  // `name` receives the shown display's name (up to 63 characters).
  static int32_t qvv_show(const std::string& key, int32_t width, int32_t height, int32_t rate, std::string* name);

  // ---- the in-memory decoder of received video ----
  using Decoder = void*;
  static Decoder qvd_open(char* error, int32_t capacity);
  static int32_t qvd_decode(Decoder d, const uint8_t* data, int32_t length, int64_t timestamp);
  static int32_t qvd_width(Decoder d);
  static int32_t qvd_height(Decoder d);
  static int32_t qvd_copy(Decoder d, uint8_t* dest, int32_t stride, int32_t width, int32_t height);
  static void qvd_flush(Decoder d);
  static void qvd_close(Decoder d);

  // ---- the player that presents received video into an X window ----
  using Player = void*;
  static int32_t qvp_can(int32_t codec);
  static Player qvp_open(uint64_t window, char* error, int32_t capacity);
  static void qvp_codec(Player p, int32_t codec);
  static int32_t qvp_restart(Player p);
  static int32_t qvp_decode(Player p, const uint8_t* data, int32_t length, int64_t timestamp);
  static void qvp_flush(Player p);
  static void qvp_resize(Player p, int32_t width, int32_t height);
  static int32_t qvp_info(Player p, char* text, int32_t capacity);
  static int32_t qvp_width(Player p);
  static int32_t qvp_height(Player p);
  static int32_t qvp_presented(Player p);
  static void qvp_close(Player p);

  // ---- helpers ----
  // qvs_start3, then the session enters Live under its monitor index unless it takes pushed
  // frames (flag 0x8).
  static Session Start(int32_t target, int32_t width, int32_t height, int32_t fps, int32_t kbps, int32_t codec,
                       uint32_t flags, FrameFn fn, void* user, std::string* error);
  // qvs_stop, then out of Live (no effect when it was not there).
  static void Stop(Session s);
  // The live screen sessions and the monitor index each captures.
  static std::map<Session, int32_t> Live();
  // Safe readers: never raise.
  static int32_t Changed(Session s);
  static int64_t Held(Session s);
  static std::string Diag(Session s);
  static std::string CaptureName(Session s);
};

}  // namespace Pylonar::Companion
