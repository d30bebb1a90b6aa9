#include "stream/session_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Pylonar::Stream {

void ComputeOutputSize(int32_t reqW, int32_t reqH, int32_t capW, int32_t capH, bool allMonitors, Codec codec,
                       int32_t& outW, int32_t& outH) {
  int64_t w, h;
  if (reqW <= 0 || reqH <= 0) {
    w = capW;
    h = capH;
  } else {
    w = std::min(capW, reqW);
    h = std::min(capH, reqH);
  }
  if (allMonitors) {
    int64_t mw = codec == Codec::H264 ? 4096 : 8192;
    int64_t mh = codec == Codec::H264 ? 2304 : 4320;
    w = std::min(w, mw);
    h = std::min(h, mh);
  }
  if (capW > 0 && capH > 0) {
    if (static_cast<int64_t>(capW) * h < static_cast<int64_t>(capH) * w)
      w = static_cast<int64_t>(capW) * h / capH;
    else
      h = static_cast<int64_t>(capH) * w / capW;
  }
  w &= ~int64_t{1};
  h &= ~int64_t{1};
  outW = w <= 0 ? 2 : static_cast<int32_t>(w);
  outH = h <= 0 ? 2 : static_cast<int32_t>(h);
}

void CopyText(const std::string& text, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string ErrorText(const char* what, Code code) {
  // Refusals carry their reason, not a number: the program shows it in words.
  if (code == Declined) return std::string(what) + ": declined at this PC";
  if (code == AsksEachTime) return std::string(what) + ": the desktop asks at this PC each time";
  if (code == NoDesktopCapture) return std::string(what) + ": this desktop cannot be captured";
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s (0x%08lX)", what, static_cast<unsigned long>(code));
  return buf;
}

}  // namespace Pylonar::Stream
