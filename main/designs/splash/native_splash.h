// The splash window: a small card that animates while the program starts, before any window
// of the toolkit is up, and again on demand to try out a design. It owns an X11 window with an
// alpha channel on a thread of its own and paints about 60 frames a second into it, so it
// keeps moving while the UI thread is busy. It fades in over 0.18 s and out over 0.16 s once
// it is asked to close; a left-button release on it sets its clicked flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QRect>
#include <QSize>

#include "main/designs/designs.h"
#include "main/designs/splash/splash_card.h"

namespace Pylonar::UI {

class NativeSplash final : public Designs::SplashHandle {
 public:
  // The splash-scene setting (shared with the looks page).
  static constexpr const char* SceneKey = "startupSplash";
  // A try-out or preview closes itself after this long.
  static constexpr int64_t TryOutMs = 2200;
  static constexpr double FadeIn = 0.18, FadeOut = 0.16;
  // The window's title, its class and the card's title.
  static constexpr const char* WindowTitle = "Pylonar splash";
  static constexpr const char* WindowClass = "pylonar-splash";
  static constexpr const char* Title = "Pylonar";

  // What a splash is made of, read on the UI thread.
  struct Options {
    SplashLook look;
    double scale = 1;  // system dots per inch / 96
    QRect screen;      // the primary screen, in X pixels; empty: the X screen
    std::string display;  // X display; empty: $DISPLAY
    std::optional<int64_t> closeAfterMs;
    // The window icon: width, height, then ARGB pixels (the _NET_WM_ICON form).
    std::vector<uint32_t> icon;
    // Each pushed frame's time and alpha (tests).
    std::function<void(double t, double alpha)> onFrame;
  };

  // The look of a splash for a design and a colour mode (none: the current look's). A try-out
  // shows the scene whatever the setting says; the default design never shows one.
  static SplashLook LookFor(const std::optional<std::string>& design, const std::optional<std::string>& mode,
                            bool tryOut);
  // The options of a splash on the program's primary screen.
  static Options OptionsFor(SplashLook look);

  // The start-up splash in the current look; null when it cannot be started.
  static std::shared_ptr<NativeSplash> Show();
  // A try-out: the design's scene with the swatch's colours, closed after 2200 ms.
  static void ShowDesign(const std::optional<std::string>& design, const std::optional<std::array<uint32_t, 4>>& swatch,
                         const std::optional<std::string>& mode);
  // The current design and look for 2200 ms.
  static void Preview();
  // Starts a splash; null when its thread cannot be started.
  static std::shared_ptr<NativeSplash> Start(Options options);
  // Asks every splash to close and waits for their threads (program exit).
  static void CloseAll();

  // Window size at a scale: 420 × 340 at 1, truncated.
  static QSize WindowSize(double scale);
  // A frame's alpha at time t, when the closing flag was first seen at closeStart (< 0: not).
  static double FrameAlpha(double t, double closeStart);

  bool Clicked() override { return state_->clicked; }
  void Close() override { state_->closing = true; }
  // True once the splash thread has ended.
  bool Ended() const { return state_->ended; }
  // The X window, 0 before it is made or without a display (tests).
  uint32_t WindowId() const { return state_->window; }

  struct State {
    Options options;
    std::atomic<bool> closing{false}, clicked{false}, ended{false};
    std::atomic<uint32_t> window{0};
  };

 private:
  explicit NativeSplash(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace Pylonar::UI
