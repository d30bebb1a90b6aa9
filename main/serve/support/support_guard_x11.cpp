// The guard's raw-input watch on X11: one xcb connection of its own that selects the raw key
// and button events of every device on the root window. The software devices (the XTEST
// slaves, through which XTest and the service's helper inject) are injected input; every
// other device is the person at the PC. xcb reports a lost server as an error of the
// connection, so a server that goes away ends the watch, never the program; the guard's end
// ends it too, within one poll.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "main/serve/support/support_guard.h"

namespace Pylonar::Companion {

namespace {

struct RawEvent {
  bool key = false, press = false, injected = false;
  uint32_t detail = 0, time = 0;
  bool used = false;
};

bool SelectRaw(xcb_connection_t* c, xcb_window_t root) {
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{};
  mask.head.deviceid = XCB_INPUT_DEVICE_ALL;
  mask.head.mask_len = 1;
  mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
              XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
  xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.head));
  bool ok = error == nullptr;
  std::free(error);
  return ok && !xcb_connection_has_error(c);
}

bool SoftwareDevice(xcb_connection_t* c, uint16_t id) {
  std::unique_ptr<xcb_input_xi_query_device_reply_t, decltype(&std::free)> reply(
      xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, id), nullptr), &std::free);
  if (!reply) return false;
  auto it = xcb_input_xi_query_device_infos_iterator(reply.get());
  if (!it.rem) return false;
  std::string name(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
  return name.find("XTEST") != std::string::npos;
}

}  // namespace

struct SupportGuard::Watch {
  std::mutex m;
  std::condition_variable cv;
  std::array<RawEvent, 128> ring;
  size_t next = 0;
  // Set by Reinstall, taken by the watch.
  std::atomic<bool> reselect{false};
  // Set when the guard ends.
  std::atomic<bool> stop{false};
};

std::shared_ptr<SupportGuard::Watch> SupportGuard::MakeWatch() { return std::make_shared<Watch>(); }

void SupportGuard::StopWatch() { watch_->stop = true; }

void SupportGuard::Reinstall() { watch_->reselect = true; }

void SupportGuard::NoteRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, bool injected) {
  auto& r = *watch_;
  {
    std::lock_guard lock(r.m);
    r.ring[r.next] = RawEvent{key, press, injected, detail, serverTime, true};
    r.next = (r.next + 1) % r.ring.size();
  }
  r.cv.notify_all();
}

std::optional<bool> SupportGuard::InjectedRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, int64_t waitMs) {
  auto& r = *watch_;
  std::optional<bool> found;
  auto look = [&] {
    for (const auto& e : r.ring) {
      if (e.used && e.key == key && e.press == press && e.detail == detail && e.time == serverTime) found = e.injected;
    }
    return found.has_value();
  };
  std::unique_lock lock(r.m);
  r.cv.wait_for(lock, std::chrono::milliseconds(waitMs), look);
  return found;
}

void SupportGuard::RunWatch(const std::string& display, const std::function<void()>& ready) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    ReportNeighbours(false, "no X display");
    ready();
    return;
  }
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
      xi && xi->present ? xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr) : nullptr,
      &std::free);
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  xcb_window_t root = screens.data ? screens.data->root : 0;
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2) ||
      !SelectRaw(c, root)) {
    xcb_disconnect(c);
    ReportNeighbours(false, "no X input extension 2.2");
    ready();
    return;
  }
  ReportNeighbours(true, "");
  ready();
  std::map<uint16_t, bool> software;
  while (!xcb_connection_has_error(c) && !watch_->stop) {
    if (watch_->reselect.exchange(false) && !SelectRaw(c, root)) ReportNeighbours(false, "raw events refused");
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, 250);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(e, &std::free);
      auto* g = reinterpret_cast<xcb_ge_generic_event_t*>(e);
      if ((e->response_type & 0x7F) != XCB_GE_GENERIC || g->extension != xi->major_opcode) continue;
      uint16_t type = g->event_type;
      bool key = type == XCB_INPUT_RAW_KEY_PRESS || type == XCB_INPUT_RAW_KEY_RELEASE;
      bool buttonEvent = type == XCB_INPUT_RAW_BUTTON_PRESS || type == XCB_INPUT_RAW_BUTTON_RELEASE;
      if (!key && !buttonEvent && type != XCB_INPUT_RAW_MOTION) continue;
      // Raw key, button and motion events share one layout.
      auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(e);
      auto it = software.find(raw->sourceid);
      if (it == software.end()) it = software.emplace(raw->sourceid, SoftwareDevice(c, raw->sourceid)).first;
      bool injected = it->second;
      bool press = type == XCB_INPUT_RAW_KEY_PRESS || type == XCB_INPUT_RAW_BUTTON_PRESS;
      // Buttons 4 to 7 are the wheel's turns, which count as no press.
      bool wheel = buttonEvent && raw->detail >= 4 && raw->detail <= 7;
      bool button = key || (buttonEvent && !wheel);
      NoteInput(button, injected, true);
      if (key || buttonEvent) NoteRaw(key, press, raw->detail, raw->time, injected);
    }
  }
  xcb_disconnect(c);
  // The guard's own end is no failure of its hooks.
  if (!watch_->stop) ReportNeighbours(false, "input guard stopped");
}

}  // namespace Pylonar::Companion
