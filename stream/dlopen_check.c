/* Loads pylonar-stream by file name, binds the exports by name and drives a pushed-picture
   session the way the main program does. Exit code 0 when everything held. */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* dlsym returns untyped addresses, so no compiler checks these signatures against the library. A
   change to an export's parameters has to be repeated here by hand, or the call is undefined. */
typedef void (*frame_fn)(void*, const uint8_t*, uint32_t, int32_t, int64_t);
typedef void* (*start3_fn)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, frame_fn, void*, char*,
                           int32_t);
typedef void (*stop_fn)(void*);
typedef void (*push_fn)(void*, const uint8_t*, int32_t, int32_t);
typedef int32_t (*int_s_fn)(void*);
typedef void (*void_s_fn)(void*);
typedef int32_t (*diag_fn)(void*, char*, int32_t);
typedef int32_t (*probe_fn)(void);
typedef int32_t (*rect_fn)(int32_t, int32_t*, int32_t*, int32_t*, int32_t*);
typedef int32_t (*rfi_fn)(void*, int64_t);

/* These are atomic because on_frame may run on a thread of the library while main polls the packet
   count. g_first_key stays -1 until a packet has come. */
static atomic_int g_packets;
static atomic_int g_keys;
static atomic_int g_first_key = -1;

static void on_frame(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t ts) {
  (void)user;
  (void)ts;
  if (!data || length == 0) return;
  /* atomic_fetch_add returns the count before the addition, so exactly one call sees 0 and records
     whether the first packet was a key frame. Bit 0 of flags marks a key frame. */
  int n = atomic_fetch_add(&g_packets, 1);
  if (flags & 1) atomic_fetch_add(&g_keys, 1);
  if (n == 0) atomic_store(&g_first_key, flags & 1);
}

static void sleep_ms(int ms) {
  /* nanosleep wants less than a full second in the nanosecond field, hence the split: 34 ms
     becomes 0 s and 34,000,000 ns. */
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

/* A failed check returns 1 from the function it stands in, which in main becomes the exit code.
   The do/while makes the macro a single statement. */
#define CHECK(cond, ...)                 \
  do {                                   \
    if (!(cond)) {                       \
      fprintf(stderr, "FAILED: " __VA_ARGS__); \
      fprintf(stderr, "\n");             \
      return 1;                          \
    }                                    \
  } while (0)

/* Writing through a void** avoids a cast from an object pointer to a function pointer, which ISO C
   does not define. The macro declares a variable and expects lib in scope, so it can't be the body
   of an if. */
#define BIND(var, type, name)                       \
  type var = NULL;                                  \
  *(void**)(&var) = dlsym(lib, name);               \
  CHECK(var != NULL, "export %s is missing", name)

int main(int argc, char** argv) {
  CHECK(argc == 2, "usage: stream_dlopen_check <path of pylonar-stream>");
  /* RTLD_NOW resolves the library's function symbols at once, so a missing dependency fails here
     and not at a later call. RTLD_LOCAL keeps its symbols out of the lookups of other libraries. */
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  CHECK(lib != NULL, "dlopen: %s", dlerror());

  BIND(start3, start3_fn, "qvs_start3");
  BIND(stop, stop_fn, "qvs_stop");
  BIND(push, push_fn, "qvs_push");
  BIND(width, int_s_fn, "qvs_width");
  BIND(height, int_s_fn, "qvs_height");
  BIND(capture, int_s_fn, "qvs_capture");
  BIND(keyframe, void_s_fn, "qvs_keyframe");
  BIND(hardware, int_s_fn, "qvs_hardware");
  BIND(diag, diag_fn, "qvs_diag");
  BIND(encode_us, int_s_fn, "qvs_encode_us");
  BIND(hevc, probe_fn, "qvs_hevc");
  BIND(av1, probe_fn, "qvs_av1");
  BIND(monitor_rect, rect_fn, "qvs_monitor_rect");
  BIND(rfi, rfi_fn, "qvs_rfi");
  CHECK(dlsym(lib, "_ZN7Pylonar6Stream13StreamSession5StartERKNS0_11StartParamsESt10unique_ptrINS0_13CaptureSourceESt14default_deleteIS5_EEPci") == NULL,
        "internal C++ symbols are visible");

  /* The display-topology family is there whole; a dump without a buffer is refused before
     any display is opened. */
  typedef int32_t (*dump_fn)(const uint16_t*, char*, int32_t);
  BIND(dump, dump_fn, "qvv_dump");
  const char* topology[] = {"qvv_active_count", "qvv_hdr", "qvv_hdr_state", "qvv_hide", "qvv_internal_only",
                            "qvv_restore", "qvv_show", "qvv_vdd_shown"};
  for (size_t i = 0; i < sizeof topology / sizeof topology[0]; ++i)
    CHECK(dlsym(lib, topology[i]) != NULL, "export %s is missing", topology[i]);
  CHECK(dump(NULL, NULL, 0) == -2, "qvv_dump without a buffer gave %d", dump(NULL, NULL, 0));

  /* A monitor target without a screen source fails with the text and its code. */
  char err[256];
  /* The buffer is filled with x and has no terminator, so the strcmp below can match only if
     qvs_start3 wrote both the text and its closing zero. */
  memset(err, 'x', sizeof err);
  void* none = start3(0, 0, 0, 30, 1000, 0, 0, on_frame, NULL, err, (int32_t)sizeof err);
  CHECK(none == NULL, "a monitor session started without a screen source");
  CHECK(strcmp(err, "screen capture (0x887A0002)") == 0, "error text was '%s'", err);

  /* The software encoders of this build take HEVC and AV1. */
  CHECK(hevc() == 1 && av1() == 1, "qvs_hevc %d, qvs_av1 %d", hevc(), av1());
  int32_t mx = 5, my = 5, mw = 5, mh = 5;
  CHECK(monitor_rect(-2, &mx, &my, &mw, &mh) == 0, "monitor -2 exists");

  /* Null handles are ignored. */
  CHECK(rfi(NULL, 0) == 0, "qvs_rfi(NULL) did something");
  stop(NULL);
  push(NULL, NULL, 0, 0);
  CHECK(diag(NULL, err, (int32_t)sizeof err) == 0, "qvs_diag(NULL) did something");

  /* A pushed-picture session: 64 x 48 at 30 frames per second. */
  const int w = 64, h = 48;
  void* s = start3(0, w, h, 30, 800, 0, 0x8 | 0x20, on_frame, NULL, err, (int32_t)sizeof err);
  CHECK(s != NULL, "qvs_start3 failed: %s", err);
  CHECK(width(s) == w && height(s) == h, "size %dx%d", width(s), height(s));
  /* Kind 3 is the pushed-picture source, the one that qvs_diag reports as push further down. */
  CHECK(capture(s) == 3, "capture kind %d", capture(s));
  CHECK(hardware(s) == 0, "software encoder reported as hardware");

  uint8_t* pic = malloc((size_t)w * h * 4);
  CHECK(pic != NULL, "out of memory");
  for (int i = 0; i < 20; ++i) {
    for (int p = 0; p < w * h; ++p) {
      /* Blue and red depend on i, so each of the 20 pictures differs from the one before; green
         rises by 3 per row. */
      pic[4 * p] = (uint8_t)(p + i * 7);
      pic[4 * p + 1] = (uint8_t)(p / w * 3);
      pic[4 * p + 2] = (uint8_t)(i * 11);
      pic[4 * p + 3] = 255;
    }
    push(s, pic, w, h);
    /* The request comes after the eleventh picture. With the key frame that opens the stream it
       brings g_keys to the two checked at the end. */
    if (i == 10) keyframe(s);
    /* 34 ms is a little more than the 33.3 ms of a picture at 30 frames per second, so the pushes
       don't run ahead of the session. */
    sleep_ms(34);
  }
  /* Waits up to 100 * 20 ms = 2 seconds for packets still on their way and stops as soon as 20
     have come. */
  for (int i = 0; i < 100 && atomic_load(&g_packets) < 20; ++i) sleep_ms(20);
  char line[1024];
  int32_t n = diag(s, line, (int32_t)sizeof line);
  /* The diagnosis and the encode time are read before qvs_stop, while the handle is still valid.
     13 is the length of the expected beginning. */
  CHECK(n > 0 && strncmp(line, "push, running", 13) == 0, "diag: %s", line);
  CHECK(encode_us(s) >= 0, "no encode time");
  stop(s);
  free(pic);

  CHECK(atomic_load(&g_packets) >= 20, "only %d packets", atomic_load(&g_packets));
  CHECK(atomic_load(&g_first_key) == 1, "the first packet is not a key frame");
  CHECK(atomic_load(&g_keys) >= 2, "the requested key frame did not come (%d keys)", atomic_load(&g_keys));
  /* Unloading happens only when the environment asks for it; otherwise the library stays mapped
     until the process ends. */
  if (getenv("STREAM_DLCLOSE")) dlclose(lib);
  printf("ok: %d packets, %d key frames\n", atomic_load(&g_packets), atomic_load(&g_keys));
  return 0;
}
