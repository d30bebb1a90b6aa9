/* The parts of a PipeWire screen stream that are built from SPA's C macros: the formats and
   buffers offered, the format chosen, and the metadata of a buffer (damage, cursor). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct spa_pod;
struct spa_buffer;

enum { PYLONAR_PW_BGRX = 1, PYLONAR_PW_BGRA = 2, PYLONAR_PW_RGBX = 3, PYLONAR_PW_RGBA = 4 };

/* The video formats offered (32-bit RGB in memory, any size and rate): the number of pods. */
uint32_t pylonar_pw_formats(uint8_t* buf, uint32_t size, const struct spa_pod** out, uint32_t max);
/* Shared-memory buffers with header, damage and cursor metadata: the number of pods. */
uint32_t pylonar_pw_buffers(uint8_t* buf, uint32_t size, const struct spa_pod** out, uint32_t max);
/* The chosen format: one of PYLONAR_PW_* (0 when it is none of them) and its size. */
int pylonar_pw_format(const struct spa_pod* param, int32_t* width, int32_t* height);

/* Whether the header marks the buffer as corrupted. */
int pylonar_pw_corrupted(struct spa_buffer* b);

struct pylonar_pw_rect {
  int32_t x, y, width, height;
};
/* The damaged rectangles: -1 when the buffer has no damage metadata, else their number (at
   most `max`; a list that does not fit counts as the whole picture, -1). */
int pylonar_pw_damage(struct spa_buffer* b, struct pylonar_pw_rect* out, int max);

struct pylonar_pw_cursor {
  int32_t x, y, hotX, hotY;
  /* The shape when the buffer carries one (straight alpha; `format` is one of PYLONAR_PW_*). */
  const uint8_t* pixels;
  int32_t width, height, stride, format;
};
/* 1 when the buffer carries a cursor position (and maybe a shape), 0 when it does not. */
int pylonar_pw_read_cursor(struct spa_buffer* b, struct pylonar_pw_cursor* out);

#ifdef __cplusplus
}
#endif
