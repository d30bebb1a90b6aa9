// A Wayland client for tests: one window that shows a fixed picture at the size the
// compositor gives it, and a line on standard output for each thing it sees:
//   shown W H           the picture was put on screen
//   motion X Y          the pointer moved in the window (whole pixels)
//   button CODE 1|0     a pointer button went down or up (Linux button codes)
//   axis AXIS VALUE     a wheel turn (0 vertical, 1 horizontal; in the compositor's units)
//   key CODE 1|0 TEXT   a key went down or up, with the text it types under the keymap
//   touch down|motion ID X Y, touch up ID   a contact of a touch screen (whole pixels)
//   seat CAPS           the seat's devices (wl_seat capability bits), once this client has them
// With --move, a press of the left button starts moving the window (the compositor moves it
// with the pointer until the button is released) and says "moving".
// The picture is PaintPixel (paint_picture.h), which tests compute too.
// With --stripes the window is full screen and shows bright and dark bands (the eight pictures
// of StripePixel in turn); each line on standard input shows the next picture and says
// "flipped" once committed. With --animate too, the next is shown at every frame the compositor
// draws. (The benchmarks' changing screen.) With --drawn too, each swap asks for the
// compositor's next frame and says "drawn MS" with that frame's time: the swaps within one of
// its frames say the same time, and only the last of them shows.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/wayland/paint_picture.h"
#include "xdg-shell-client.h"

namespace {

using Pylonar::Tests::PaintPixel;
using Pylonar::Tests::StripeCycle;
using Pylonar::Tests::StripePixel;

struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_touch* touch = nullptr;
  uint32_t seatCaps = 0;
  bool moveOnPress = false;
  bool stripes = false, animate = false, drawn = false;
  wl_buffer* pictures[StripeCycle] = {};  // the stripes' pictures
  int picture = 0;                          // the one shown
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  int width = 640, height = 480, drawnW = 0, drawnH = 0;
  bool running = true;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
  fflush(stdout);
}

wl_buffer* Paint(Client& c, int picture = 0) {
  const int stride = c.width * 4;
  const size_t size = static_cast<size_t>(stride) * c.height;
  const int fd = memfd_create("paint", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* px = static_cast<uint32_t*>(map);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      px[static_cast<size_t>(y) * c.width + x] =
          c.stripes ? StripePixel(y, c.height, picture) : PaintPixel(x, y, c.width, c.height);
  munmap(map, size);
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<int32_t>(size));
  wl_buffer* b = wl_shm_pool_create_buffer(pool, 0, c.width, c.height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return b;
}

void FrameDone(void* data, wl_callback* cb, uint32_t) {
  auto* c = static_cast<Client*>(data);
  wl_callback_destroy(cb);
  Say("shown %d %d", c->drawnW, c->drawnH);
}
const wl_callback_listener frameListener = {FrameDone};

void Flip(Client& c);
void FlipFrame(void* data, wl_callback* cb, uint32_t) {
  wl_callback_destroy(cb);
  Flip(*static_cast<Client*>(data));
}
const wl_callback_listener flipListener = {FlipFrame};

void Drawn(void*, wl_callback* cb, uint32_t ms) {
  wl_callback_destroy(cb);
  Say("drawn %u", ms);
}
const wl_callback_listener drawnListener = {Drawn};

// Shows the next picture of the stripes.
void Flip(Client& c) {
  if (!c.buffer) return;
  c.picture = (c.picture + 1) % StripeCycle;
  c.buffer = c.pictures[c.picture];
  wl_surface_attach(c.surface, c.buffer, 0, 0);
  wl_surface_damage_buffer(c.surface, 0, 0, c.width, c.height);
  if (c.drawn && !c.animate) wl_callback_add_listener(wl_surface_frame(c.surface), &drawnListener, &c);
  if (c.animate) wl_callback_add_listener(wl_surface_frame(c.surface), &flipListener, &c);
  wl_surface_commit(c.surface);
  wl_display_flush(c.display);
  if (!c.animate) Say("flipped");
}

void Configure(void* data, xdg_surface* s, uint32_t serial) {
  auto* c = static_cast<Client*>(data);
  xdg_surface_ack_configure(s, serial);
  if (c->buffer && c->drawnW == c->width && c->drawnH == c->height) return;
  if (c->stripes) {
    for (int i = 0; i < StripeCycle; ++i) {
      if (c->pictures[i]) wl_buffer_destroy(c->pictures[i]);
      c->pictures[i] = Paint(*c, i);
      if (!c->pictures[i]) {
        c->running = false;
        return;
      }
    }
    c->picture = 0;
    c->buffer = c->pictures[0];
  } else {
    if (c->buffer) wl_buffer_destroy(c->buffer);
    c->buffer = Paint(*c);
  }
  if (!c->buffer) {
    c->running = false;
    return;
  }
  c->drawnW = c->width;
  c->drawnH = c->height;
  wl_surface_attach(c->surface, c->buffer, 0, 0);
  wl_surface_damage_buffer(c->surface, 0, 0, c->width, c->height);
  wl_callback_add_listener(wl_surface_frame(c->surface), &frameListener, c);
  if (c->animate) wl_callback_add_listener(wl_surface_frame(c->surface), &flipListener, c);
  wl_surface_commit(c->surface);
}
const xdg_surface_listener surfaceListener = {Configure};

void TopConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
  auto* c = static_cast<Client*>(data);
  if (w > 0 && h > 0) {
    c->width = w;
    c->height = h;
  }
}
void TopClose(void* data, xdg_toplevel*) { static_cast<Client*>(data)->running = false; }
const xdg_toplevel_listener topListener = {TopConfigure, TopClose};

void Ping(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener wmListener = {Ping};

void PEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  Say("motion %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void PLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void PMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  Say("motion %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void PButton(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t button, uint32_t state) {
  auto* c = static_cast<Client*>(data);
  Say("button %u %u", button, state);
  if (c->moveOnPress && button == 0x110 && state) {
    xdg_toplevel_move(c->toplevel, c->seat, serial);
    // Sent before it is told: a test that drags on at "moving" must not overtake the request.
    wl_display_flush(c->display);
    Say("moving");
  }
}
void PAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  Say("axis %u %d", axis, wl_fixed_to_int(value));
}
void PFrame(void*, wl_pointer*) {}
void PSource(void*, wl_pointer*, uint32_t) {}
void PStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void PDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener pointerListener = {PEnter, PLeave, PMotion, PButton, PAxis, PFrame, PSource, PStop, PDiscrete};

void KKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto* c = static_cast<Client*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  xkb_keymap* km = xkb_keymap_new_from_string(c->xkb, static_cast<const char*>(map), XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(map, size);
  if (!km) return;
  if (c->state) xkb_state_unref(c->state);
  if (c->keymap) xkb_keymap_unref(c->keymap);
  c->keymap = km;
  c->state = xkb_state_new(km);
}
void KEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { Say("focus"); }
void KLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void KKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto* c = static_cast<Client*>(data);
  char text[64] = "";
  if (c->state && state) xkb_state_key_get_utf8(c->state, key + 8, text, sizeof text);
  for (char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) <= ' ') *p = '_';
  Say("key %u %u %s", key, state, text);
}
void KMods(void* data, wl_keyboard*, uint32_t, uint32_t dep, uint32_t lat, uint32_t lock, uint32_t group) {
  auto* c = static_cast<Client*>(data);
  if (c->state) xkb_state_update_mask(c->state, dep, lat, lock, 0, 0, group);
}
void KRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener = {KKeymap, KEnter, KLeave, KKey, KMods, KRepeat};

void TDown(void*, wl_touch*, uint32_t, uint32_t, wl_surface*, int32_t id, wl_fixed_t x, wl_fixed_t y) {
  Say("touch down %d %d %d", id, wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void TUp(void*, wl_touch*, uint32_t, uint32_t, int32_t id) { Say("touch up %d", id); }
void TMotion(void*, wl_touch*, uint32_t, int32_t id, wl_fixed_t x, wl_fixed_t y) {
  Say("touch motion %d %d %d", id, wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void TFrame(void*, wl_touch*) {}
void TCancel(void*, wl_touch*) {}
const wl_touch_listener touchListener = {TDown, TUp, TMotion, TFrame, TCancel, nullptr, nullptr};

// The seat's line is said once the compositor has taken the device requests below, so that
// input sent after the line reaches this client.
void SeatBound(void* data, wl_callback* cb, uint32_t) {
  Say("seat %u", static_cast<Client*>(data)->seatCaps);
  wl_callback_destroy(cb);
}
const wl_callback_listener seatBoundListener = {SeatBound};

void SeatCaps(void* data, wl_seat* seat, uint32_t caps) {
  auto* c = static_cast<Client*>(data);
  c->seatCaps = caps;
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !c->pointer) {
    c->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c->pointer, &pointerListener, c);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c->keyboard) {
    c->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(c->keyboard, &keyboardListener, c);
  }
  if ((caps & WL_SEAT_CAPABILITY_TOUCH) && !c->touch) {
    c->touch = wl_seat_get_touch(seat);
    wl_touch_add_listener(c->touch, &touchListener, c);
  }
  wl_callback_add_listener(wl_display_sync(c->display), &seatBoundListener, c);
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {SeatCaps, SeatName};

void Global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  auto* c = static_cast<Client*>(data);
  if (strcmp(iface, wl_compositor_interface.name) == 0)
    c->compositor = static_cast<wl_compositor*>(wl_registry_bind(reg, name, &wl_compositor_interface, 4));
  else if (strcmp(iface, wl_shm_interface.name) == 0)
    c->shm = static_cast<wl_shm*>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
  else if (strcmp(iface, xdg_wm_base_interface.name) == 0)
    c->wm = static_cast<xdg_wm_base*>(wl_registry_bind(reg, name, &xdg_wm_base_interface, 1));
  else if (strcmp(iface, wl_seat_interface.name) == 0 && !c->seat)
    c->seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, version < 5 ? version : 5));
}
void GlobalGone(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {Global, GlobalGone};

}  // namespace

int main(int argc, char** argv) {
  Client c;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--move") == 0) c.moveOnPress = true;
    else if (strcmp(argv[i], "--stripes") == 0) c.stripes = true;
    else if (strcmp(argv[i], "--animate") == 0) c.stripes = c.animate = true;
    else if (strcmp(argv[i], "--drawn") == 0) c.drawn = true;
  c.display = wl_display_connect(nullptr);
  if (!c.display) {
    Say("error no display");
    return 1;
  }
  c.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_registry* reg = wl_display_get_registry(c.display);
  wl_registry_add_listener(reg, &registryListener, &c);
  wl_display_roundtrip(c.display);
  if (!c.compositor || !c.shm || !c.wm) {
    Say("error missing globals");
    return 1;
  }
  xdg_wm_base_add_listener(c.wm, &wmListener, &c);
  if (c.seat) wl_seat_add_listener(c.seat, &seatListener, &c);
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xsurface = xdg_wm_base_get_xdg_surface(c.wm, c.surface);
  xdg_surface_add_listener(c.xsurface, &surfaceListener, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xsurface);
  xdg_toplevel_add_listener(c.toplevel, &topListener, &c);
  xdg_toplevel_set_app_id(c.toplevel, "pylonar-paint");
  xdg_toplevel_set_title(c.toplevel, "pylonar-paint");
  if (c.stripes) xdg_toplevel_set_fullscreen(c.toplevel, nullptr);
  wl_surface_commit(c.surface);
  if (!c.stripes) {
    while (c.running && wl_display_dispatch(c.display) != -1) {
    }
  }
  // The stripes also wait on standard input: a line is a flip.
  while (c.stripes && c.running) {
    while (wl_display_prepare_read(c.display) != 0) wl_display_dispatch_pending(c.display);
    wl_display_flush(c.display);
    pollfd p[2] = {{wl_display_get_fd(c.display), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      wl_display_cancel_read(c.display);
      break;
    }
    if (p[0].revents & POLLIN) {
      if (wl_display_read_events(c.display) != 0) break;
    } else {
      wl_display_cancel_read(c.display);
    }
    if (wl_display_dispatch_pending(c.display) < 0) break;
    if (p[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      const ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\n') Flip(c);
    }
  }
  wl_display_disconnect(c.display);
  return 0;
}
