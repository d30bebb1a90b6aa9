#include "main/serve/support/ui/guard_windows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <optional>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "main/serve/support/support_guard.h"

namespace Pylonar::Companion {

namespace {

// Event types of the X input extension 2 inside a generic event.
constexpr uint16_t XiKeyPress = 2, XiKeyRelease = 3, XiButtonPress = 4, XiButtonRelease = 5;

struct Input {
  bool key = false, press = false;
  uint32_t detail = 0, time = 0;
  int32_t x = 0, y = 0;
};

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The input event in a core event or in an extension device event, if it is one.
bool ReadInput(const xcb_generic_event_t* e, int xinputOpcode, Input& in) {
  uint8_t type = e->response_type & 0x7F;
  if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
    auto* b = reinterpret_cast<const xcb_button_press_event_t*>(e);
    in.key = type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE;
    in.press = type == XCB_BUTTON_PRESS || type == XCB_KEY_PRESS;
    in.detail = b->detail;
    in.time = b->time;
    in.x = b->root_x;
    in.y = b->root_y;
    return true;
  }
  if (type != XCB_GE_GENERIC || xinputOpcode < 0) return false;
  auto* g = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
  if (g->extension != xinputOpcode) return false;
  uint16_t evtype = g->event_type;
  if (evtype != XiKeyPress && evtype != XiKeyRelease && evtype != XiButtonPress && evtype != XiButtonRelease) return false;
  // The device event: time at 12, detail at 16, root x and y (16.16 fixed) at 36 and 40 once
  // xcb has put the full sequence number at 32.
  auto* p = reinterpret_cast<const uint8_t*>(e);
  in.key = evtype == XiKeyPress || evtype == XiKeyRelease;
  in.press = evtype == XiKeyPress || evtype == XiButtonPress;
  in.time = Read32(p + 12);
  in.detail = Read32(p + 16);
  in.x = static_cast<int32_t>(Read32(p + 36)) >> 16;
  in.y = static_cast<int32_t>(Read32(p + 40)) >> 16;
  return true;
}

std::optional<SupportGuard::Mouse> MouseOf(const Input& in) {
  using M = SupportGuard::Mouse;
  switch (in.detail) {
    case 1: return in.press ? M::LeftDown : M::LeftUp;
    case 2: return in.press ? M::MiddleDown : M::MiddleUp;
    case 3: return in.press ? M::RightDown : M::RightUp;
    case 4: case 5: return in.press ? std::optional<M>(M::Wheel) : std::nullopt;
    case 6: case 7: return in.press ? std::optional<M>(M::HWheel) : std::nullopt;
    case 8: case 9: return in.press ? M::XDown : M::XUp;
    default: return std::nullopt;
  }
}

}  // namespace

SupportGuard::Windows GuardWindows::Windows() {
  return {[](int32_t x, int32_t y) -> uintptr_t {
            QWindow* w = QGuiApplication::topLevelAt(QPoint(x, y));
            return w ? static_cast<uintptr_t>(w->winId()) : 0;
          },
          [] { return QGuiApplication::focusWindow() != nullptr; }};
}

GuardWindows::GuardWindows(SupportGuard& guard) : guard_(guard) {
  if (!QCoreApplication::instance()) return;
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(x11->connection(), &xcb_input_id);
    if (xi && xi->present) xinputOpcode_ = xi->major_opcode;
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
  installed_ = true;
}

GuardWindows::~GuardWindows() {
  if (installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool GuardWindows::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  Input in;
  if (!ReadInput(static_cast<const xcb_generic_event_t*>(message), xinputOpcode_, in)) return false;
  // The server sends a device event once for the master device and once for the device that
  // made it; both copies get the first copy's verdict.
  if (seen_ && in.key == last_.key && in.press == last_.press && in.detail == last_.detail && in.time == last_.time) {
    return lastDropped_;
  }
  seen_ = true;
  last_ = {in.key, in.press, in.detail, in.time};
  lastDropped_ = Judge(in.key, in.press, in.detail, in.time, in.x, in.y);
  return lastDropped_;
}

bool GuardWindows::Judge(bool key, bool press, uint32_t detail, uint32_t time, int32_t x, int32_t y) {
  Input in{key, press, detail, time, x, y};
  // Without the watch nothing can tell injected input from the person's.
  bool injected = guard_.HooksWorking().first && guard_.InjectedRaw(in.key, in.press, in.detail, in.time).value_or(false);
  if (in.key) return guard_.WindowKey(in.press, in.detail, injected, 0);
  auto mouse = MouseOf(in);
  if (!mouse) return false;
  return guard_.WindowMouse(*mouse, in.x, in.y, injected, 0);
}

}  // namespace Pylonar::Companion
