/*
 * Turns a surface's input into calls on the native session, along two paths. Shared input asks
 * Targets for the surfaces and repeats the event for each one's session; mouse and key events are
 * then handed to the recorder once, however many surfaces got them. Playback and single typed
 * events go straight to this surface's session and bypass both steps.
 */
#include "main/rdp/ui/surface_input.h"

#include <algorithm>

#include "main/rdp/free_rdp_native.h"
#include "main/rdp/pointer_input.h"
#include "main/rdp/ui/free_rdp_surface.h"

namespace Pylonar::Rdp {

using N = FreeRdpNative;

std::vector<FreeRdpSurface*> SurfaceInput::Broadcast;

std::vector<FreeRdpSurface*> SurfaceInput::Targets() {
  // This surface comes first even without a session, so senders still check each target's session.
  std::vector<FreeRdpSurface*> out{&surface_};
  if (std::find(Broadcast.begin(), Broadcast.end(), &surface_) == Broadcast.end()) return out;
  for (FreeRdpSurface* s : Broadcast)
    if (s != &surface_ && s->NativeSession()) out.push_back(s);
  return out;
}

void SurfaceInput::SendMouse(int32_t flags, QPoint desktop, bool extended) {
  for (FreeRdpSurface* s : Targets())
    if (auto session = s->NativeSession()) N::qv_mouse(session, flags, desktop.x(), desktop.y(), extended);
  // Recorded even when no target had a session.
  if (!extended) Record({Macros::MacroStep::Kinds::POINTER, desktop.x(), desktop.y(), flags, "", 0, false});
}

void SurfaceInput::SendKey(const ScanKey& k, bool down) {
  for (FreeRdpSurface* s : Targets())
    if (auto session = s->NativeSession()) N::qv_key(session, k.ScanCode, k.Extended, down);
  // A key with no virtual key is sent but leaves no step.
  if (k.VirtualKey) Record({Macros::MacroStep::Kinds::KEY, k.VirtualKey, down ? 1 : 0, 0, "", 0, false});
}

void SurfaceInput::Record(const Macros::MacroStep& step) {
  if (Recorder) Recorder(step);
}

void SurfaceInput::ClickAt(QPointF point) {
  QPoint at = surface_.ToRemote(point);
  SendMouse(PointerFlags::Move, at, false);
  // Left with Down is the press; Left alone is the release.
  SendMouse(PointerFlags::Left | PointerFlags::Down, at, false);
  SendMouse(PointerFlags::Left, at, false);
}

void SurfaceInput::SendMouseClamped(int32_t flags, int32_t x, int32_t y) {
  auto session = surface_.NativeSession();
  if (!session) return;
  QSize d = surface_.DesktopSize();
  // On a 640 x 480 desktop, (5000, -3) becomes (639, 0). The inner max keeps the upper bound from
  // falling below 0 for an empty size, which std::clamp does not allow.
  x = std::clamp(x, 0, std::max(d.width() - 1, 0));
  y = std::clamp(y, 0, std::max(d.height() - 1, 0));
  N::qv_mouse(session, flags, x, y, false);
}

void SurfaceInput::SendScan(int32_t scan, bool extended, bool down) {
  auto session = surface_.NativeSession();
  if (session && scan) N::qv_key(session, scan, extended, down);
}

void SurfaceInput::SendUnicodeKey(char16_t c, bool down) {
  if (auto session = surface_.NativeSession()) N::qv_unicode(session, c, down);
}

void SurfaceInput::SendUnicode(const QString& text) {
  // Goes by UTF-16 unit, so a character outside the basic plane is sent as two surrogates, each
  // pressed and released.
  for (QChar c : text) {
    if (c.unicode() == 0) continue;
    for (FreeRdpSurface* s : Targets()) {
      auto session = s->NativeSession();
      if (!session) continue;
      N::qv_unicode(session, c.unicode(), true);
      N::qv_unicode(session, c.unicode(), false);
    }
  }
}

void SurfaceInput::SendVirtualKey(uint16_t vk, bool down) {
  ScanKey k = KeyMap::FromVirtualKey(vk);
  auto session = surface_.NativeSession();
  if (session && k.ScanCode) N::qv_key(session, k.ScanCode, k.Extended, down);
}

}  // namespace Pylonar::Rdp
