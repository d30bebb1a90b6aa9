// The live wallpaper: the aquarium in a borderless window at the bottom of the desktop of the
// primary monitor. A supervision step every 2 s closes it while something forbids it (a remote
// session, this PC's screen being viewed, a connection of the built-in RDP host, the support
// mode), builds it again when none is there, and pauses the aquarium while nobody can see it
// (the screen is locked, power saving is on, a window covers the monitor). Off by default; the
// first switch-on asks once. What the desktop offers comes through `Native`. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <boost/signals2/signal.hpp>

#include "main/play/fish/fish_game.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class AquariumView;

class DeskWallpaper {
 public:
  static constexpr int PeriodMs = 2000;
  static constexpr int MaxFish = 10;
  static constexpr const char* EnabledKey = "LiveWallpaper";
  static constexpr const char* SeaKey = "LiveWallpaperSea";
  static constexpr const char* AskedKey = "LiveWallpaperAsked";

  // The desktop's side: what forbids or hides the wallpaper, and placing its window.
  struct Native {
    virtual ~Native() = default;
    // A text naming what forbids a wallpaper now, or none.
    virtual std::optional<std::string> BlockReason() = 0;
    // A text naming why nobody can see it now, or none (`window`: the wallpaper's own window).
    virtual std::optional<std::string> PauseReason(QWidget* window) = 0;
    // The primary monitor in logical pixels.
    virtual QRect PrimaryMonitor() = 0;
    // Makes the window a desktop window below every other; false when it cannot.
    virtual bool Attach(QWidget* window) = 0;
    virtual bool IsAttached(QWidget* window) = 0;
  };
  struct Services {
    std::shared_ptr<Play::Fish::FishGame> game;
    std::shared_ptr<Native> native;
    // The first-use question; true when the person accepts.
    std::function<bool(QWidget* owner)> confirm;
  };
  static void Install(Services services);
  static bool Installed();

  // Shows the wallpaper when its setting is on.
  static void Init();
  // Off when on; otherwise, after the one-time question, stores the water and switches on.
  static void Toggle(QWidget* owner, bool sea);
  static void SetEnabled(bool on);
  static bool Enabled();
  // The aquarium window's water changed: followed while the wallpaper is on.
  static void SetSea(bool sea);
  // One supervision step (the timer's).
  static void Tick();
  static const std::string& Status();
  static QWidget* Window();
  static AquariumView* View();
  static double ZoomFor(QRect monitor);

  static boost::signals2::signal<void()>& Changed();
};

}  // namespace Pylonar::UI
