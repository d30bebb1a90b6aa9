// What the helper draws on the host's screen: points (at most one per gap unless forced),
// shapes that grow with the pointer, clearing; and whether the view draws or controls. The
// helper owns it and hands it itself: the phase, the host's permissions and version, and the
// channel's sending are the helper's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Pylonar::Companion {

class SupportHelper;

class HelperDrawing {
 public:
  static constexpr int64_t InkGapMs = 50;

  explicit HelperDrawing(SupportHelper& helper) : helper_(helper) {}

  // Whether drawing may be sent (connected, and the other side permits it).
  bool InkOpen() const;
  // Whether the pointer draws now: the person chose drawing, or the other side only watches.
  bool DrawAllowed() const;
  bool DrawMode() const;
  void SetDrawModeOn(bool on);
  bool SendInk(double x, double y, int stroke, int style, bool styleFlag, bool forced);
  // A drawn shape: its stroke, its kind, where it started and where it is now.
  bool SendInkShape(int stroke, const std::string& shape, double startX, double startY, double x, double y, int style,
                    bool styleFlag, bool forced);
  // Clears what was drawn on the other side (hosts from version 2 on).
  bool ClearInk();

 private:
  SupportHelper& helper_;
  std::atomic<int64_t> lastInk_{INT64_MIN / 2};
};

}  // namespace Pylonar::Companion
