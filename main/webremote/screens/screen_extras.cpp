#include "main/webremote/screens/screen_extras.h"

#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"
#include "platform/utf.h"

namespace Pylonar::Web {

void ScreenExtras::Cursor(const std::vector<uint8_t>* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY,
                          bool hidden) {
  Json m{{"type", CursorKind}, {"x", hotX}, {"y", hotY}};
  if (hidden) {
    m["hidden"] = true;
  } else if (bgra && width >= 1 && width <= 256 && height >= 1 && height <= 256) {
    try {
      const auto png = Companion::LinkStream::ToPng(*bgra, width, height);
      m["image"] = Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    } catch (const std::exception& e) {
      log_(std::string("cursor picture not made: ") + e.what());
    }
  }
  send_(m);
}

void ScreenExtras::ClipboardToBrowser(const std::string& text) {
  if (Sys::Utf8ToUtf16(text).size() > MaxClipboardUnits) return;
  {
    std::lock_guard lock(lock_);
    last_ = text;
  }
  if (!restricted_()) send_(Json{{"type", ClipboardKind}, {"text", text}});
}

void ScreenExtras::SendClipboard() {
  if (restricted_()) return;
  std::string text;
  {
    std::lock_guard lock(lock_);
    text = last_;
  }
  send_(Json{{"type", ClipboardKind}, {"text", text}});
}

}  // namespace Pylonar::Web
