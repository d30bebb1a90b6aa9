/*
 * Turns the encoder's pointer reports into control items on the Pointer queue. Moved compares and
 * stores the last position at once, while the item's Send does the PNG encoding and the sending
 * later, on the sender's side. Each side keeps to its own fields, so neither set has a lock.
 */
#include "main/serve/stream/session_pointer.h"

#include "main/base/sealing.h"
#include "main/serve/stream/viewer_session.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

void SessionPointer::Moved(int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t w, int32_t h,
                           int32_t hx, int32_t hy) {
  if (links_.queues->Completed()) return;
  std::shared_ptr<std::vector<uint8_t>> shape;
  if (pixels != nullptr && w > 0 && h > 0) {
    const auto* b = reinterpret_cast<const uint8_t*>(pixels);
    // Copied because the queued item outlives this call. At four bytes a pixel, a 32x32 shape
    // takes 4096 bytes.
    shape = std::make_shared<std::vector<uint8_t>>(b, b + static_cast<size_t>(w) * h * 4);
  }
  if (!shape && x == x_ && y == y_ && visible == visible_) return;
  x_ = x;
  y_ = y;
  visible_ = visible;
  const N::Rect capture = links_.capture();
  // A width or height below 2 divides by 1, never by zero. With a capture at x 1920 and 1920 wide,
  // a pointer at 2880 gives 960 / 1920 = 0.5; outside the rectangle the fraction is not clamped.
  const double cw = capture.width < 2 ? 1 : capture.width, ch = capture.height < 2 ? 1 : capture.height;
  Json cursor = {{P::Type, P::Cursor}, {P::X, (x - capture.x) / cw}, {P::Y, (y - capture.y) / ch}, {P::Visible, visible != 0}};
  StreamItem it;
  it.Time = StreamItem::ControlTime;
  it.Send = [this, shape, w, h, hx, hy, cursor] {
    // The shape goes over the link even while the lanes are active; only the position can take
    // them.
    if (shape) {
      if (w != shapeW_ || h != shapeH_) {
        shapeW_ = w;
        shapeH_ = h;
        Log("pointer shape " + std::to_string(w) + "x" + std::to_string(h));
      }
      const auto png = LinkStream::ToPng(*shape, w, h);
      const Json message{{P::Type, P::CursorShape},
                         {P::Picture, Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()))},
                         {P::HotX, hx},
                         {P::HotY, hy}};
      links_.send(message);
      if (auto tap = links_.tap()) tap->SetPointer(message, true);
    }
    if (auto tap = links_.tap()) tap->SetPointer(cursor, false);
    if (auto lanes = links_.lanes(); lanes && lanes->IsActive())
      lanes->Send(1, cursor, std::string(P::Cursor));
    else
      links_.send(cursor);
  };
  links_.queues->TryAdd(StreamQueues::Pointer, std::move(it));
}

void SessionPointer::Hide() {
  const Json cursor = {{P::Type, P::Cursor}, {P::X, 0}, {P::Y, 0}, {P::Visible, false}};
  StreamItem it;
  it.Time = StreamItem::ControlTime;
  it.Send = [this, cursor] {
    if (auto tap = links_.tap()) tap->SetPointer(cursor, false);
    links_.send(cursor);
  };
  links_.queues->TryAdd(StreamQueues::Pointer, std::move(it));
}

}  // namespace Pylonar::Companion
