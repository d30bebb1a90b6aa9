// The size a stream view asks its stream for: the picture's panel in device pixels (the
// window's in full screen), within the stream-size setting; and the monitor's mode (its size
// and refresh rate). A running stream follows the panel after 700 ms of quiet, on a change of
// 16 pixels or more. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "main/kit/ui_timer.h"

namespace Pylonar::Companion {

class PcStreamView;

class PcStreamSizing {
 public:
  static constexpr int64_t ResizeQuietMs = 700;
  static constexpr int ResizeStep = 16;

  struct Size {
    int32_t w = 0, h = 0;
    bool operator==(const Size&) const = default;
  };
  struct Mode {
    int32_t w = 1920, h = 1080, fps = 60;
  };

  explicit PcStreamSizing(PcStreamView* view) : view_(view) {}

  // The rules, without widgets.
  static Size WantedSizeOf(double surfaceW, double surfaceH, double scaling, std::optional<Size> fullScreenClient,
                           int heightLimit);
  static int32_t FpsOfRefresh(double hz);

  Size Wanted() const;
  Mode Monitor() const;
  // The size the stream was started with or last asked for.
  void Started(Size size) { sent_ = size; }
  Size Sent() const { return sent_; }
  // The panel changed its size: a running stream asks for the new one after the quiet.
  void Resized();
  void Stop() { quiet_.Stop(); }

 private:
  void Quiet();

  PcStreamView* const view_;
  Size sent_;
  UI::UiTimer quiet_;
};

}  // namespace Pylonar::Companion
