/*
 * Merges painted regions under one mutex: Add and MarkDirty widen the rectangle, Take hands it
 * over and empties it.
 */
#include "main/rdp/paint_gate.h"

#include <algorithm>

namespace Pylonar::Rdp {

PixelRect PixelRect::Union(const PixelRect& o) const {
  // Edges are summed in 64 bits, since X + Width can exceed 32.
  int64_t l = std::min<int64_t>(X, o.X), t = std::min<int64_t>(Y, o.Y);
  int64_t r = std::max<int64_t>(int64_t{X} + Width, int64_t{o.X} + o.Width);
  int64_t b = std::max<int64_t>(int64_t{Y} + Height, int64_t{o.Y} + o.Height);
  return {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l), static_cast<int32_t>(b - t)};
}

bool PaintGate::Add(const PixelRect& r) {
  frames_.fetch_add(1);
  std::lock_guard lock(mu_);
  rect_ = dirty_ ? rect_.Union(r) : r;
  dirty_ = true;
  if (posted_) return false;
  posted_ = true;
  return true;
}

std::optional<PixelRect> PaintGate::Take() {
  std::lock_guard lock(mu_);
  // Cleared even when nothing is dirty; otherwise Add would never ask for a job again.
  posted_ = false;
  if (!dirty_) return std::nullopt;
  dirty_ = false;
  return rect_;
}

void PaintGate::MarkDirty(const PixelRect& r) {
  std::lock_guard lock(mu_);
  rect_ = dirty_ ? rect_.Union(r) : r;
  dirty_ = true;
}

}  // namespace Pylonar::Rdp
