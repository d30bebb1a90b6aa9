// The display-topology exports. Keys and names are UTF-16; results follow the codes of
// display_topology.h: 1 done or yes, 0 nothing to do or not found, -1 the change was refused
// (errno holds the reason) or, for the HDR, internal-only and count calls, the argument is
// empty, the display unknown or the query failed, -2 key empty or query failed, -3 and -4 as
// the hide and HDR calls describe. Each call opens the session's display ($DISPLAY) and
// closes it again.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t qvv_active_count(void);
int32_t qvv_dump(const char16_t* key, char* out, int32_t length);
int32_t qvv_hdr(const char16_t* name, int32_t on);
int32_t qvv_hdr_state(const char16_t* name);
int32_t qvv_hide(const char16_t* key);
int32_t qvv_internal_only(void);
int32_t qvv_restore(void);
int32_t qvv_show(const char16_t* key, int32_t width, int32_t height, int32_t rate, char16_t* name, int32_t nameLength);
int32_t qvv_vdd_shown(const char16_t* key);

#ifdef __cplusplus
}
#endif
