/*
 * Builds the drawing messages for the host and holds them to one shared rate, while deciding
 * whether the pointer draws or controls. Points and shapes pass the same gate: drawing must be
 * open, then the gap since the last ink sent must have passed unless the caller forces the
 * message. The time of that last ink moves on only after a successful send.
 */
#include "main/remote/support/helper_drawing.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
using nlohmann::json;

namespace {
// Clamps to the 0 to 1 range first, then keeps four decimals: 0.123456 becomes 1234.56, rounds to
// 1235 and gives 0.1235, while 1.2 gives 1.
double Round4(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 10000.0) / 10000.0; }
}  // namespace

// Does not look at the draw mode, so ink may be sent while the pointer still controls; DrawAllowed
// is the stricter test.
bool HelperDrawing::InkOpen() const {
  return helper_.GetPhase() == SupportHelper::Phase::Connected && (helper_.State().WatchOnlyPeer || helper_.State().DrawPermitted);
}

bool HelperDrawing::SendInk(double x, double y, int stroke, int style, bool styleFlag, bool forced) {
  if (!InkOpen()) return false;
  const int64_t now = Sys::TickMs();
  // With the last ink at 1000 ms, a point at 1049 is dropped and one at 1050 goes. The start value
  // lies far in the past, so the first point passes.
  if (!forced && now - lastInk_.load() < InkGapMs) return false;
  json m{{C::TypeKey, C::InkPoint}, {C::XKey, Round4(x)}, {C::YKey, Round4(y)}};
  // An older host, or a stroke of 0, still gets the bare point without stroke and style.
  if (stroke > 0 && helper_.State().HostVersion() >= C::StrokeVersion) {
    m[C::TextKey] = stroke;
    m[C::StyleKey] = style;
    if (styleFlag) m[C::StyleFlagKey] = 1;
  }
  if (!helper_.Send(m)) return false;
  // Set after the send, so a failed message does not hold back the next one.
  lastInk_ = now;
  return true;
}

// A shape grows with the pointer: its updates keep the points' 50 ms gap, its first and last
// go always.
bool HelperDrawing::SendInkShape(int stroke, const std::string& shape, double startX, double startY, double x, double y,
                                 int style, bool styleFlag, bool forced) {
  if (!InkOpen() || stroke < 1) return false;
  const int64_t now = Sys::TickMs();
  if (!forced && now - lastInk_.load() < InkGapMs) return false;
  json m{{C::TypeKey, C::InkShape}, {C::TextKey, stroke},          {C::KindKey, shape}, {C::StartXKey, Round4(startX)},
         {C::StartYKey, Round4(startY)}, {C::XKey, Round4(x)}, {C::YKey, Round4(y)}, {C::StyleKey, style}};
  if (styleFlag) m[C::StyleFlagKey] = 1;
  if (!helper_.Send(m)) return false;
  lastInk_ = now;
  return true;
}

bool HelperDrawing::ClearInk() {
  if (!InkOpen() || helper_.State().HostVersion() < C::StrokeVersion) return false;
  return helper_.Send(json{{C::TypeKey, C::InkClear}});
}

bool HelperDrawing::DrawAllowed() const {
  return helper_.GetPhase() == SupportHelper::Phase::Connected &&
         (helper_.State().WatchOnlyPeer || (helper_.State().DrawModeOn && helper_.State().DrawPermitted));
}
bool HelperDrawing::DrawMode() const { return helper_.State().WatchOnlyPeer || helper_.State().DrawModeOn; }

void HelperDrawing::SetDrawModeOn(bool on) {
  // The exchange returns the former value, so only a real change releases keys and reports it,
  // even when two threads set the same mode.
  if (helper_.State().DrawModeOn.exchange(on) == on) return;
  if (on) helper_.Input().ReleaseKeys();
  helper_.Changed();
}

}  // namespace Pylonar::Companion
