/*
 * Builds input records, keeps them in a locked queue and computes the monitor entries sent when
 * the queue is drained. The Make functions narrow the caller's integers to wire-sized fields,
 * while rounding and physical sizes wait for the Layout functions. Push and Drain share one mutex,
 * so records leave in the order in which they were added.
 */
#include "rdp/input_queue.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Pylonar::Rdp {

// Exactly one of 0x4000 (down) and 0x8000 (release) is set, and 0x0100 is added for an extended
// key: an extended press gives 0x4100.
RdpInputEvent MakeKey(int32_t scanCode, int32_t extended, int32_t down) {
  RdpInputEvent e;
  e.kind = KindKey;
  e.flags = static_cast<uint16_t>((down ? 0x4000 : 0x8000) | (extended ? 0x0100 : 0));
  e.code = static_cast<uint16_t>(scanCode);
  return e;
}

// A press carries no flag at all; only the release is marked.
RdpInputEvent MakeUnicode(int32_t codeUnit, int32_t down) {
  RdpInputEvent e;
  e.kind = KindUnicode;
  e.flags = static_cast<uint16_t>(down ? 0 : 0x8000);
  e.code = static_cast<uint16_t>(codeUnit);
  return e;
}

RdpInputEvent MakeMouse(int32_t flags, int32_t x, int32_t y, int32_t extended) {
  RdpInputEvent e;
  e.kind = extended ? KindExtendedMouse : KindMouse;
  e.flags = static_cast<uint16_t>(flags & 0xFFFF);
  e.x = static_cast<uint16_t>(x < 0 ? 0 : x);
  e.y = static_cast<uint16_t>(y < 0 ? 0 : y);
  return e;
}

RdpInputEvent MakeSync(int32_t flags) {
  RdpInputEvent e;
  e.kind = KindSync;
  e.flags = static_cast<uint16_t>(flags & 0xFFFF);
  return e;
}

namespace {

// A scale at or below zero is none (0): no desktop scale factor, no physical size.
uint32_t ScaleOrNone(int32_t scale) { return scale > 0 ? static_cast<uint32_t>(scale) : 0; }

}  // namespace

RdpInputEvent MakeResize(int32_t width, int32_t height, int32_t scale) {
  RdpInputEvent e;
  e.kind = KindResize;
  e.width = static_cast<uint32_t>(width);
  e.height = static_cast<uint32_t>(height);
  e.scale = ScaleOrNone(scale);
  return e;
}

bool MakeLayout(int32_t count, const MonitorRecord* records, int32_t scale, RdpInputEvent& out) {
  // The range is checked before the casts to size_t, where a negative count would turn into a huge
  // one. On failure `out` is left untouched.
  if (count < 1 || count > 16 || records == nullptr) return false;
  std::unique_ptr<MonitorRecord[]> copy(new (std::nothrow) MonitorRecord[static_cast<size_t>(count)]);
  if (!copy) return false;
  std::memcpy(copy.get(), records, static_cast<size_t>(count) * sizeof(MonitorRecord));
  out = RdpInputEvent{};
  out.kind = KindLayout;
  out.scale = ScaleOrNone(scale);
  out.monitorCount = count;
  out.monitors = std::move(copy);
  return true;
}

// A scale of 0, which stands for none, falls into the lowest band and gives 100.
uint32_t DeviceScaleFactor(int64_t scale) {
  if (scale < 125) return 100;
  if (scale < 175) return 140;
  return 180;
}

uint32_t PhysicalSizeMm(uint32_t pixels, int64_t scale) {
  if (scale <= 0) return 0;
  // At 150 percent the divisor is 144 dots per inch, so 1920 pixels give 338.67 mm, cut to 338.
  const double divisor = static_cast<double>(scale) * 96.0 / 100.0;
  const double mm = static_cast<double>(pixels) * 25.4 / divisor;
  // Checked before the cast, because converting a double that does not fit the integer type is
  // undefined behaviour.
  if (!std::isfinite(mm) || mm < 0.0 || mm >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return 0;
  return static_cast<uint32_t>(mm);
}

LayoutEntry LayoutForResize(uint32_t width, uint32_t height, uint32_t scale) {
  LayoutEntry e;
  e.flags = 1;
  // Clears the lowest bit, since the protocol does not allow an odd width: 1921 becomes 1920. The
  // physical width below is taken from the rounded value.
  e.width = width & ~1u;
  e.height = height;
  e.desktopScaleFactor = scale;
  e.deviceScaleFactor = DeviceScaleFactor(scale);
  e.physicalWidth = PhysicalSizeMm(e.width, scale);
  e.physicalHeight = PhysicalSizeMm(e.height, scale);
  return e;
}

LayoutEntry LayoutForRecord(const MonitorRecord& record, uint32_t scale) {
  LayoutEntry e;
  e.flags = record.primary != 0 ? 1 : 0;
  e.left = record.left;
  e.top = record.top;
  e.width = static_cast<uint32_t>(record.width) & ~1u;
  e.height = static_cast<uint32_t>(record.height);
  e.desktopScaleFactor = scale;
  e.deviceScaleFactor = DeviceScaleFactor(scale);
  e.physicalWidth = PhysicalSizeMm(e.width, scale);
  e.physicalHeight = PhysicalSizeMm(e.height, scale);
  return e;
}

bool InputQueue::Push(RdpInputEvent&& event) {
  try {
    // Allocated before the lock is taken, which keeps the time under the lock short. If push_back
    // throws, the queue is unchanged and the record is freed.
    auto record = std::make_unique<RdpInputEvent>(std::move(event));
    std::lock_guard<std::mutex> hold(lock_);
    records_.push_back(std::move(record));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void InputQueue::Drain(const std::function<void(RdpInputEvent&)>& sink, const std::function<void()>& emptied) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& record : records_) sink(*record);
  records_.clear();
  // Still under the lock, so no push can fall between the clearing and this call.
  if (emptied) emptied();
}

size_t InputQueue::Size() {
  std::lock_guard<std::mutex> hold(lock_);
  return records_.size();
}

}  // namespace Pylonar::Rdp
