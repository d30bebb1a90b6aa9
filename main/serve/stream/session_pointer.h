// The host's pointer in one viewer session: its place on the captured picture (0..1 each
// way) and whether it shows, sent when it moved, and its shape as a PNG when it changed; on
// the link's lanes while they carry the stream, and to the watching tap. Private to the stream
// library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "main/serve/stream/lane_host.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_item.h"
#include "main/serve/stream/stream_tap.h"

namespace Pylonar::Companion {

class SessionPointer {
 public:
  using Json = nlohmann::json;

  // What the pointer uses of its session: the queues it adds to, the captured rectangle, the
  // lanes (none: none), the watching tap and the link.
  struct Links {
    StreamQueues* queues = nullptr;
    std::function<ScreenStreamNative::Rect()> capture;
    std::function<std::shared_ptr<LaneHost>()> lanes;
    std::function<std::shared_ptr<StreamTap>()> tap;
    std::function<void(const Json&)> send;
  };

  explicit SessionPointer(Links links) : links_(std::move(links)) {}

  // The encoder's pointer: where it is (desktop pixels), whether it shows, and its shape when
  // it changed (none: the same).
  void Moved(int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t w, int32_t h, int32_t hx, int32_t hy);
  // Hidden while the capture switches; the next report is sent whatever it says.
  void Hide();
  void Forget() { x_ = y_ = visible_ = -1; }

 private:
  const Links links_;
  // The encoder's thread's.
  int32_t x_ = -1, y_ = -1, visible_ = -1;
  // The sender's.
  int32_t shapeW_ = 0, shapeH_ = 0;
};

}  // namespace Pylonar::Companion
