#include "stream/pipewire_pods.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <string.h>

#define CURSOR_META_SIZE(w, h) \
  ((int32_t)(sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap) + (w) * (h) * 4))

uint32_t pylonar_pw_formats(uint8_t* buf, uint32_t size, const struct spa_pod** out, uint32_t max) {
  if (max < 1) return 0;
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, size);
  struct spa_rectangle def = SPA_RECTANGLE(1920, 1080), min = SPA_RECTANGLE(1, 1), most = SPA_RECTANGLE(16384, 16384);
  struct spa_fraction rate = SPA_FRACTION(60, 1), slow = SPA_FRACTION(0, 1), fast = SPA_FRACTION(360, 1);
  out[0] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &most), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &slow, &fast));
  return out[0] ? 1 : 0;
}

uint32_t pylonar_pw_buffers(uint8_t* buf, uint32_t size, const struct spa_pod** out, uint32_t max) {
  if (max < 4) return 0;
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, size);
  const int32_t region = (int32_t)sizeof(struct spa_meta_region);
  out[0] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                      SPA_PARAM_BUFFERS_dataType,
                                      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  out[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                      SPA_POD_Int(sizeof(struct spa_meta_header)));
  out[2] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                      SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
                                      SPA_POD_CHOICE_RANGE_Int(region * 16, region, region * 16));
  out[3] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                      SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                      SPA_POD_CHOICE_RANGE_Int(CURSOR_META_SIZE(64, 64), CURSOR_META_SIZE(1, 1),
                                                               CURSOR_META_SIZE(256, 256)));
  return out[0] && out[1] && out[2] && out[3] ? 4 : 0;
}

static int Ours(uint32_t f) {
  switch (f) {
    case SPA_VIDEO_FORMAT_BGRx: return PYLONAR_PW_BGRX;
    case SPA_VIDEO_FORMAT_BGRA: return PYLONAR_PW_BGRA;
    case SPA_VIDEO_FORMAT_RGBx: return PYLONAR_PW_RGBX;
    case SPA_VIDEO_FORMAT_RGBA: return PYLONAR_PW_RGBA;
    default: return 0;
  }
}

int pylonar_pw_format(const struct spa_pod* param, int32_t* width, int32_t* height) {
  uint32_t type = 0, subtype = 0;
  if (!param || spa_format_parse(param, &type, &subtype) < 0) return 0;
  if (type != SPA_MEDIA_TYPE_video || subtype != SPA_MEDIA_SUBTYPE_raw) return 0;
  struct spa_video_info_raw raw;
  memset(&raw, 0, sizeof raw);
  if (spa_format_video_raw_parse(param, &raw) < 0) return 0;
  *width = (int32_t)raw.size.width;
  *height = (int32_t)raw.size.height;
  return Ours(raw.format);
}

int pylonar_pw_corrupted(struct spa_buffer* b) {
  struct spa_meta_header* h = spa_buffer_find_meta_data(b, SPA_META_Header, sizeof *h);
  return h && (h->flags & SPA_META_HEADER_FLAG_CORRUPTED) ? 1 : 0;
}

int pylonar_pw_damage(struct spa_buffer* b, struct pylonar_pw_rect* out, int max) {
  struct spa_meta* m = spa_buffer_find_meta(b, SPA_META_VideoDamage);
  if (!m || m->size < sizeof(struct spa_meta_region)) return -1;
  int n = 0;
  struct spa_meta_region* r;
  spa_meta_for_each(r, m) {
    if (!spa_meta_region_is_valid(r)) break;
    if (n == max) return -1;
    out[n].x = r->region.position.x;
    out[n].y = r->region.position.y;
    out[n].width = (int32_t)r->region.size.width;
    out[n].height = (int32_t)r->region.size.height;
    ++n;
  }
  return n;
}

int pylonar_pw_read_cursor(struct spa_buffer* b, struct pylonar_pw_cursor* out) {
  struct spa_meta_cursor* c = spa_buffer_find_meta_data(b, SPA_META_Cursor, sizeof *c);
  memset(out, 0, sizeof *out);
  if (!c || !spa_meta_cursor_is_valid(c)) return 0;
  out->x = c->position.x;
  out->y = c->position.y;
  out->hotX = c->hotspot.x;
  out->hotY = c->hotspot.y;
  struct spa_meta* m = spa_buffer_find_meta(b, SPA_META_Cursor);
  if (c->bitmap_offset >= sizeof *c && m && c->bitmap_offset + sizeof(struct spa_meta_bitmap) <= m->size) {
    struct spa_meta_bitmap* bm = SPA_PTROFF(c, c->bitmap_offset, struct spa_meta_bitmap);
    const uint64_t end = (uint64_t)c->bitmap_offset + bm->offset + (uint64_t)bm->stride * bm->size.height;
    if (bm->size.width > 0 && bm->size.height > 0 && bm->stride >= (int32_t)bm->size.width * 4 && end <= m->size &&
        Ours(bm->format) != 0) {
      out->pixels = SPA_PTROFF(bm, bm->offset, const uint8_t);
      out->width = (int32_t)bm->size.width;
      out->height = (int32_t)bm->size.height;
      out->stride = bm->stride;
      out->format = Ours(bm->format);
    }
  }
  return 1;
}
