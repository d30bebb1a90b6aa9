/*
 * Carries requests from the calling threads to the one that drives the FreeRDP connection.
 * QueueInput stores a record and sets the session's event; DrainInput turns the waiting records,
 * in order, into FreeRDP input calls, monitor layouts or a clipboard announcement. Both share the
 * queue's lock, and the event is reset under it once the queue is empty.
 */
#include <freerdp/client/disp.h>
#include <freerdp/input.h>

#include <vector>

#include "rdp/session.h"

namespace Pylonar::Rdp {

namespace {

DISPLAY_CONTROL_MONITOR_LAYOUT ToWire(const LayoutEntry& e) {
  DISPLAY_CONTROL_MONITOR_LAYOUT m{};
  m.Flags = e.flags;
  m.Left = e.left;
  m.Top = e.top;
  m.Width = e.width;
  m.Height = e.height;
  m.PhysicalWidth = e.physicalWidth;
  m.PhysicalHeight = e.physicalHeight;
  m.Orientation = e.orientation;
  m.DesktopScaleFactor = e.desktopScaleFactor;
  m.DeviceScaleFactor = e.deviceScaleFactor;
  return m;
}

}  // namespace

// The push comes before the signal. The other way round, the draining thread could wake, find
// nothing and reset the event, leaving the new record without a signal.
int32_t QueueInput(RdpSession* session, RdpInputEvent&& event) {
  SessionState* s = session->state;
  if (!s->queue.Push(std::move(event))) return 0;
  return SetEvent(s->inputEvent) ? 1 : 0;
}

void DrainInput(RdpSession* session) {
  SessionState* s = session->state;
  rdpInput* input = session->common.context.input;
  // The sink runs with the queue's lock held, so nothing called from it may push a record or take
  // that lock. ClipAnnounceLocked runs with it already held. ResetEvent also runs under the lock,
  // so it cannot wipe out the signal of a record pushed later.
  s->queue.Drain(
      [&](RdpInputEvent& e) {
        switch (e.kind) {
          case KindKey:
            // Only the low byte is sent as the code: 0xE01D becomes 0x1D. The extended key is
            // marked in the flags.
            freerdp_input_send_keyboard_event(input, e.flags, static_cast<UINT16>(e.code & 0xFF));
            break;
          case KindUnicode:
            freerdp_input_send_unicode_keyboard_event(input, e.flags, e.code);
            break;
          case KindMouse:
            freerdp_input_send_mouse_event(input, e.flags, e.x, e.y);
            break;
          case KindExtendedMouse:
            freerdp_input_send_extended_mouse_event(input, e.flags, e.x, e.y);
            break;
          case KindResize: {
            // Loaded once, so the test and the call use the same pointer. Without a display
            // channel the resize is dropped.
            DispClientContext* disp = s->disp.load();
            if (disp != nullptr && disp->SendMonitorLayout != nullptr) {
              DISPLAY_CONTROL_MONITOR_LAYOUT m = ToWire(LayoutForResize(e.width, e.height, e.scale));
              disp->SendMonitorLayout(disp, 1, &m);
            }
            break;
          }
          case KindSync:
            freerdp_input_send_synchronize_event(input, e.flags);
            break;
          case KindClipboard:
            ClipAnnounceLocked(session);
            break;
          case KindLayout: {
            DispClientContext* disp = s->disp.load();
            if (disp != nullptr && disp->SendMonitorLayout != nullptr && e.monitorCount >= 1 && e.monitors) {
              std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitors;
              monitors.reserve(static_cast<size_t>(e.monitorCount));
              for (int32_t i = 0; i < e.monitorCount; ++i) monitors.push_back(ToWire(LayoutForRecord(e.monitors[i], e.scale)));
              disp->SendMonitorLayout(disp, static_cast<UINT32>(monitors.size()), monitors.data());
            }
            e.monitors.reset();
            break;
          }
          default:
            break;
        }
      },
      [&] { ResetEvent(s->inputEvent); });
}

}  // namespace Pylonar::Rdp
