// The queue of input, resize, layout and clipboard requests that wait for a session's
// connection thread, and the display-control layout arithmetic used when it drains them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Pylonar::Rdp {

// One monitor as the caller describes it (five little-endian int32, 20 bytes).
struct MonitorRecord {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t primary;
};
static_assert(sizeof(MonitorRecord) == 20);

enum InputKind : uint32_t {
  KindKey = 0,
  KindUnicode = 1,
  KindMouse = 2,
  KindExtendedMouse = 3,
  KindResize = 4,
  KindSync = 5,
  KindClipboard = 6,
  KindLayout = 7,
};

// One queued request; fields a kind does not use stay zero.
struct RdpInputEvent {
  uint32_t kind = 0;
  uint16_t flags = 0;
  uint16_t code = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t scale = 0;
  int32_t monitorCount = 0;
  std::unique_ptr<MonitorRecord[]> monitors;
};

RdpInputEvent MakeKey(int32_t scanCode, int32_t extended, int32_t down);
RdpInputEvent MakeUnicode(int32_t codeUnit, int32_t down);
RdpInputEvent MakeMouse(int32_t flags, int32_t x, int32_t y, int32_t extended);
RdpInputEvent MakeSync(int32_t flags);
RdpInputEvent MakeResize(int32_t width, int32_t height, int32_t scale);
// Fails (returns false) when count is outside 1..16 or the records are missing.
bool MakeLayout(int32_t count, const MonitorRecord* records, int32_t scale, RdpInputEvent& out);

// One entry of a display-control monitor layout (the ten 32-bit fields of MS-RDPEDISP).
struct LayoutEntry {
  uint32_t flags = 0;
  int32_t left = 0;
  int32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t physicalWidth = 0;
  uint32_t physicalHeight = 0;
  uint32_t orientation = 0;
  uint32_t desktopScaleFactor = 0;
  uint32_t deviceScaleFactor = 0;
};

// 100, 140 or 180, the device scale factors the display-control protocol allows.
uint32_t DeviceScaleFactor(int64_t scale);
// Millimetres that `pixels` would cover on a 96-dpi display enlarged by `scale` percent;
// 0 when the scale is 0 or negative or the result is not a finite number that fits.
uint32_t PhysicalSizeMm(uint32_t pixels, int64_t scale);
// The single primary monitor of a resize request.
LayoutEntry LayoutForResize(uint32_t width, uint32_t height, uint32_t scale);
// The entry of one monitor record of a layout request.
LayoutEntry LayoutForRecord(const MonitorRecord& record, uint32_t scale);

// The queue itself. The lock is also the session lock that guards the local clipboard offer.
class InputQueue {
 public:
  // Appends a record; false when memory for it cannot be had (nothing is queued).
  bool Push(RdpInputEvent&& event);
  // Hands every waiting record to `sink` in queue order while holding the lock, empties the
  // queue and runs `emptied` (when given) before the lock is released.
  void Drain(const std::function<void(RdpInputEvent&)>& sink, const std::function<void()>& emptied = {});
  size_t Size();
  std::mutex& Lock() { return lock_; }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<RdpInputEvent>> records_;
};

}  // namespace Pylonar::Rdp
