// The live wallpaper: the aquarium in a borderless window at the bottom of the desktop of the
// primary monitor. A supervision step every 2 s closes it while something forbids it (a remote
// session, this PC's screen being viewed, a connection of the built-in RDP host, the support
// mode), builds it again when none is there, and pauses the aquarium while nobody can see it
// (the screen is locked, power saving is on, a window covers the monitor). Off by default; the
// first switch-on asks once. What the desktop offers comes through `Native`. One for the program,
// made by the application with its services; when it goes, its supervision stops and its window
// closes (the setting stays as it is). UI thread only.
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
  explicit DeskWallpaper(Services services);
  ~DeskWallpaper();
  DeskWallpaper(const DeskWallpaper&) = delete;
  DeskWallpaper& operator=(const DeskWallpaper&) = delete;

  // Shows the wallpaper when its setting is on.
  void Init();
  // Off when on; otherwise, after the one-time question, stores the water and switches on.
  void Toggle(QWidget* owner, bool sea);
  void SetEnabled(bool on);
  bool Enabled() const;
  // The aquarium window's water changed: followed while the wallpaper is on.
  void SetSea(bool sea);
  // One supervision step (the timer's).
  void Tick();
  // Whether the supervision step runs every period.
  bool Supervising() const { return timer_ != nullptr; }
  const std::string& Status() const;
  QWidget* Window() const;
  AquariumView* View() const;
  static double ZoomFor(QRect monitor);

  boost::signals2::signal<void()>& Changed() { return changed_; }

 private:
  void SetStatus(const std::string& text);
  void CloseWindow();
  void CreateWindow();
  void Start();

  const Services services_;
  QPointer<QWidget> window_;
  QPointer<AquariumView> view_;
  std::unique_ptr<UiTimer> timer_;
  std::string status_;
  int failures_ = 0;
  boost::signals2::signal<void()> changed_;
  // Posted steps hold it weakly: they do nothing once the wallpaper went.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::UI
