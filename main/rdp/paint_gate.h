// The frame path of an RDP surface between the library's connection thread and the UI thread:
// painted regions widen one pending rectangle, and at most one paint job is queued however
// many regions arrive before it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace Pylonar::Rdp {

struct PixelRect {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  bool Empty() const { return Width <= 0 || Height <= 0; }
  PixelRect Union(const PixelRect& o) const;
  bool operator==(const PixelRect&) const = default;
};

class PaintGate {
 public:
  // A painted region (connection thread). True when the caller must post a paint job now.
  bool Add(const PixelRect& r);
  // Start of the paint job (UI thread): the pending rectangle, cleared, and the posted flag
  // cleared, so that a region arriving from now on queues a new job.
  std::optional<PixelRect> Take();
  // Marks a rectangle dirty without posting (a new frame bitmap is painted at once).
  void MarkDirty(const PixelRect& r);
  int64_t Frames() const { return frames_.load(); }

 private:
  std::mutex mu_;
  bool dirty_ = false;
  bool posted_ = false;
  PixelRect rect_;
  std::atomic<int64_t> frames_{0};
};

}  // namespace Pylonar::Rdp
