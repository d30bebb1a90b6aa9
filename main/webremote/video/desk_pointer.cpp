// This PC's pointer to the browser, and its trace.
#include "main/webremote/video/desk_pointer.h"

#include <algorithm>
#include <optional>

#include "main/base/app.h"
#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"
#include "main/webremote/video/desk_wire.h"

namespace Pylonar::Web {

DeskPointer::DeskPointer(Session& session, Parts parts) : s_(session), p_(std::move(parts)) {}

void DeskPointer::NewStream() { lastX_ = lastY_ = lastVisible_ = -1; }

void DeskPointer::Moved(int32_t x, int32_t y, bool visible, const uint32_t* pixels, int32_t width, int32_t height,
                        int32_t hotX, int32_t hotY) {
  if (p_.ended()) return;
  // The encoder's thread: the picture is copied now, the PNG is made on the send thread.
  std::optional<std::vector<uint8_t>> picture;
  const int32_t largest = s_.support ? HelperShapeMax : ShapeMax;
  if (pixels && width > 0 && height > 0 && width <= largest && height <= largest) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    picture.emplace(bytes, bytes + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  }
  const bool same = lastX_.exchange(x) == x;
  const bool sameY = lastY_.exchange(y) == y;
  const bool sameShown = lastVisible_.exchange(visible ? 1 : 0) == (visible ? 1 : 0);
  if (!picture && same && sameY && sameShown) return;
  const Game::Rect rect = p_.captured();
  const double w = std::max(rect.width, 1), h = std::max(rect.height, 1);
  Json position{{"type", DeskWire::CursorType}, {"x", x / w}, {"y", y / h}, {"visible", visible}};
  std::weak_ptr<Session> weak = s_.weak_from_this();
  Session::SendItem item;
  item.timestamp = -2;
  // The shape goes first, so the browser never moves a pointer of the old shape.
  item.action = [this, weak, picture = std::move(picture), width, height, hotX, hotY, position = std::move(position)] {
    auto s = weak.lock();
    if (!s) return;
    if (picture) {
      try {
        s->Send(Shape(Companion::LinkStream::ToPng(*picture, width, height), hotX, hotY));
      } catch (const std::exception& e) {
        Base::App::Log(std::string("web video: a pointer shape was not sent: ") + e.what());
      }
    }
    s->Send(position);
  };
  s_.QueueFrame(std::move(item));
}

DeskPointer::Json DeskPointer::Shape(const std::vector<uint8_t>& png, int32_t hotX, int32_t hotY) {
  const std::string base64 = Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (s_.support) return Json{{"type", DeskWire::HelperShape}, {"png", base64}, {"hx", hotX}, {"hy", hotY}};
  return Json{{"type", DeskWire::CursorShapeType}, {"image", base64}, {"hotX", hotX}, {"hotY", hotY}};
}

void DeskPointer::Trace(const std::string& label) {
  auto line = [this, label](int64_t after) {
    Base::App::Log("web support: pointer " + std::to_string(after) + " ms after " + label + ": " +
                   (lastVisible_.load() == 0 ? "hidden" : lastVisible_.load() == 1 ? "shown" : "unknown") + " at " +
                   std::to_string(lastX_.load()) + "," + std::to_string(lastY_.load()));
  };
  line(0);
  std::weak_ptr<Session> weak = s_.weak_from_this();
  std::lock_guard lock(traceMu_);
  traces_.clear();
  for (const int64_t after : {int64_t{300}, int64_t{1500}, int64_t{4000}})
    traces_.push_back(Sys::GetClock().Schedule(after, 0, [weak, line, after] {
      if (auto s = weak.lock(); s && !s->Ended()) line(after);
    }));
}

void DeskPointer::EndTraces() {
  std::lock_guard lock(traceMu_);
  traces_.clear();
}

}  // namespace Pylonar::Web
