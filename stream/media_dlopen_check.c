/* Loads pylonar-stream by file name and binds the sound, video, OCR and UI element exports by
   name the way the main program does; drives the ones that need no peer. Exit code 0 when
   everything held. */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const char* const kNames[] = {
    "qva_start", "qva_start2", "qva_start_except", "qva_start_process", "qva_stop", "qva_rate", "qva_info",
    "qva_capture_delay", "qva_default_out", "qva_restore_default_out", "qvo_open", "qvo_push", "qvo_pull",
    "qvo_preskip", "qvo_close", "qvaac_open", "qvaac_encode", "qvaac_close", "qvd_open", "qvd_decode", "qvd_copy",
    "qvd_copy_nv12", "qvd_keep_nv12", "qvd_width", "qvd_height", "qvd_pictures", "qvd_flush", "qvd_close",
    "qvp_can", "qvp_open", "qvp_codec", "qvp_restart", "qvp_restart_software", "qvp_decode", "qvp_flush",
    "qvp_resize", "qvp_snapshot", "qvp_info", "qvp_width", "qvp_height", "qvp_pictures", "qvp_presented",
    "qvp_close", "qv_ocr", "qv_uia", "qv_uia_text_at"};

typedef void (*pcm_fn)(void*, const int16_t*, int32_t);
typedef void (*aac_fn)(void*, const uint8_t*, int32_t);
static int g_aac_frames;
static void on_aac(void* user, const uint8_t* data, int32_t length) {
  (void)user;
  if (data && length > 7 && data[0] == 0xFF) g_aac_frames++;
}

/* ISO C has no cast from an object pointer to a function pointer: copy the address. */
#define BIND(var, name)                \
  do {                                 \
    void* p_ = dlsym(lib, name);       \
    memcpy(&(var), &p_, sizeof p_);    \
  } while (0)

#define FAIL(...)                 \
  do {                            \
    fprintf(stderr, "FAILED: "); \
    fprintf(stderr, __VA_ARGS__); \
    fprintf(stderr, "\n");       \
    return 1;                     \
  } while (0)

int main(int argc, char** argv) {
  if (argc < 2) FAIL("usage: media_dlopen_check LIB");
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) FAIL("dlopen: %s", dlerror());
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    if (!dlsym(lib, kNames[i])) FAIL("no export %s", kNames[i]);

  void* (*start_process)(pcm_fn, void*, uint32_t, int32_t*);
  BIND(start_process, "qva_start_process");
  int32_t rate = -1;
  if (start_process(NULL, NULL, 0, &rate) != NULL || rate != -1) FAIL("qva_start_process with process id 0");
  int32_t (*qva_rate)(void*);
  BIND(qva_rate, "qva_rate");
  void (*qva_stop)(void*);
  BIND(qva_stop, "qva_stop");
  if (qva_rate(NULL) != 0) FAIL("qva_rate(NULL)");
  qva_stop(NULL);

  void* (*qvo_open)(int32_t, int32_t);
  BIND(qvo_open, "qvo_open");
  void (*qvo_push)(void*, const int16_t*, int32_t);
  BIND(qvo_push, "qvo_push");
  int32_t (*qvo_pull)(void*, uint8_t*, int32_t);
  BIND(qvo_pull, "qvo_pull");
  void (*qvo_close)(void*);
  BIND(qvo_close, "qvo_close");
  if (qvo_open(7999, 0) != NULL) FAIL("qvo_open(7999)");
  void* opus = qvo_open(48000, 96);
  if (!opus) FAIL("qvo_open(48000)");
  int16_t pcm[2048 * 2];
  for (int i = 0; i < 2048; ++i) pcm[2 * i] = pcm[2 * i + 1] = (int16_t)(8000 * sin(i * 0.0575));
  qvo_push(opus, pcm, 480);
  uint8_t packet[4000];
  if (qvo_pull(opus, packet, sizeof packet) <= 0) FAIL("qvo_pull");
  if (qvo_pull(opus, packet, sizeof packet) != 0) FAIL("qvo_pull with nothing pending");
  qvo_close(opus);
  qvo_close(NULL);

  void* (*qvaac_open)(int32_t, int32_t, int32_t);
  BIND(qvaac_open, "qvaac_open");
  int32_t (*qvaac_encode)(void*, const int16_t*, int32_t, aac_fn, void*);
  BIND(qvaac_encode, "qvaac_encode");
  void (*qvaac_close)(void*);
  BIND(qvaac_close, "qvaac_close");
  void* aac = qvaac_open(48000, 2, 16000);
  if (!aac) FAIL("qvaac_open");
  int n = 0;
  for (int k = 0; k < 8; ++k) n += qvaac_encode(aac, pcm, 2048, on_aac, NULL);
  if (n < 1 || n != g_aac_frames) FAIL("qvaac_encode gave %d frames, %d seen", n, g_aac_frames);
  qvaac_close(aac);

  void* (*qvd_open)(char*, int32_t);
  BIND(qvd_open, "qvd_open");
  int32_t (*qvd_decode)(void*, const uint8_t*, int32_t, int64_t);
  BIND(qvd_decode, "qvd_decode");
  void (*qvd_close)(void*);
  BIND(qvd_close, "qvd_close");
  char err[256] = "";
  void* dec = qvd_open(err, sizeof err);
  if (!dec) FAIL("qvd_open: %s", err);
  if (qvd_decode(dec, packet, 0, 0) != -1) FAIL("qvd_decode with length 0");
  if (qvd_decode(NULL, packet, 4, 0) != -1) FAIL("qvd_decode(NULL)");
  qvd_close(dec);

  void* (*qvp_open)(uint64_t, char*, int32_t);
  BIND(qvp_open, "qvp_open");
  if (qvp_open(0, err, sizeof err) != NULL || strcmp(err, "no window (0x80070006)") != 0)
    FAIL("qvp_open(0): %s", err);

  int32_t (*qv_uia)(const char*, const char*, const char*, const char*, const char*, const char*, int32_t, int32_t,
                    char*, int32_t);
  BIND(qv_uia, "qv_uia");
  char answer[8];
  if (qv_uia(NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, answer, sizeof answer) != -3) FAIL("qv_uia short buffer");
  int32_t (*qv_ocr)(const uint8_t*, int32_t, int32_t, int32_t, char*, int32_t);
  BIND(qv_ocr, "qv_ocr");
  if (qv_ocr(NULL, 10, 10, 40, answer, sizeof answer) != -1) FAIL("qv_ocr(NULL)");
  /* The library stays loaded: the system libraries it brought keep their process-wide state. */
  puts("ok");
  return 0;
}
