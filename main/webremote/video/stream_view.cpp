// The browser's side of the picture and the captured rectangle.
#include "main/webremote/video/stream_view.h"

#include <algorithm>

#include "platform/json_fields.h"
#include "main/webremote/video/desk_wire.h"

namespace Pylonar::Web {

namespace {

using Json = nlohmann::json;

// Clamps each side to 0..16384 on its own: a width of 20000 without a height gives 16384x0.
// Anything but an object gives 0x0, which the size rules in video_rules.cpp read as unknown and
// replace with defaults.
Video::Size SizeOf(const Json& j) {
  if (!j.is_object()) return {};
  auto side = [&](const char* key) {
    const auto v = DeskWire::Whole(j, key).value_or(0);
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 16384));
  };
  return {side("width"), side("height")};
}

}  // namespace

void StreamView::Hello(const Json& m, bool relayed) {
  SetQuality(Base::JsonFields::Text(m, "quality"));
  viewport_ = SizeOf(m);
  if (auto screen = m.find("screen"); screen != m.end() && screen->is_object()) {
    // A screen object without one of these entries resets that size to 0x0, whereas a hello with
    // no screen object leaves both sizes as they were.
    screenFirst_ = SizeOf(screen->value("hevc", Json()));
    screenSecond_ = SizeOf(screen->value("other", Json()));
  }
  lanFast_ = Base::JsonFields::Flag(m, "lanFast") && !relayed;
}

// The round trip through the enum stores an unknown word as the normal one, so Quality() gives
// back only the three known words.
void StreamView::SetQuality(const std::string& word) { quality_ = Video::QualityWord(Video::QualityOf(word)); }

void StreamView::SetViewport(const Json& m) { viewport_ = SizeOf(m); }

Video::Size StreamView::Output(int32_t monitor, bool relayed, bool wide) const {
  return Video::OutputSize(monitor, relayed, viewport_, Video::WideSize(wide, screenFirst_, screenSecond_));
}

void StreamView::SetCaptured(const Companion::ScreenStreamNative::Rect& r) {
  rectX_ = r.x;
  rectY_ = r.y;
  rectW_ = r.width;
  rectH_ = r.height;
}

Game::Rect StreamView::Captured() const { return {rectX_.load(), rectY_.load(), rectW_.load(), rectH_.load()}; }

}  // namespace Pylonar::Web
