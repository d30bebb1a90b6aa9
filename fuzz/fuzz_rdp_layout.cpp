// Display layouts the viewer asks for (a resize or a list of monitors with a scale): every
// entry sent is even in width, carries one of the device scale factors the protocol allows,
// and a scale of zero or less gives no scale and no physical size.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "rdp/input_queue.h"

using namespace Pylonar;
using namespace Pylonar::Rdp;

namespace {

void CheckEntry(const LayoutEntry& e, int32_t askedScale) {
  FUZZ_CHECK(e.width % 2 == 0);
  FUZZ_CHECK(e.deviceScaleFactor == 100 || e.deviceScaleFactor == 140 || e.deviceScaleFactor == 180);
  if (askedScale <= 0) {
    FUZZ_CHECK(e.desktopScaleFactor == 0);
    FUZZ_CHECK(e.physicalWidth == 0 && e.physicalHeight == 0);
  } else {
    FUZZ_CHECK(e.desktopScaleFactor == static_cast<uint32_t>(askedScale));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  int32_t width, height, scale;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  std::memcpy(&scale, data + 8, 4);
  RdpInputEvent resize = MakeResize(width, height, scale);
  CheckEntry(LayoutForResize(resize.width, resize.height, resize.scale), scale);

  const size_t count = (size - 12) / sizeof(MonitorRecord);
  std::vector<MonitorRecord> records(count);
  if (count > 0) std::memcpy(records.data(), data + 12, count * sizeof(MonitorRecord));
  RdpInputEvent layout;
  const bool ok = MakeLayout(static_cast<int32_t>(count), records.data(), scale, layout);
  FUZZ_CHECK(ok == (count >= 1 && count <= 16));
  if (!ok) return 0;
  FUZZ_CHECK(layout.monitorCount == static_cast<int32_t>(count));
  for (int32_t i = 0; i < layout.monitorCount; ++i) CheckEntry(LayoutForRecord(layout.monitors[i], layout.scale), scale);
  return 0;
}
