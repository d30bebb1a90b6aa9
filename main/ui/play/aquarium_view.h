// The live aquarium control: a tank of the caught fish of one water, kept in line with the
// fishing game once a second, stepped and painted about 30 times a second on the program clock
// (20 in a wallpaper while nothing happens in it), with visitors when asked. With a fish
// handler a click on a fish hands it over and a click on the water drops food; without one the
// aquarium only plays. Tank time leaves paused spans out. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "main/play/fish/aquarium_events.h"
#include "main/play/fish/aquarium_tank.h"
#include "main/play/fish/art/aquarium_scene.h"
#include "main/play/fish/fish_game.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class AquariumView : public QWidget {
 public:
  static constexpr int FrameMs = 33, IdleFrameMs = 50;
  using FishHandler = std::function<void(const std::shared_ptr<Play::Fish::Swimmer>&)>;

  AquariumView(std::shared_ptr<Play::Fish::FishGame> game, bool sea, int cap, double scale, FishHandler handler,
               bool events, QWidget* parent = nullptr);

  void SetSea(bool sea);
  bool Sea() const { return sea_; }
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  // Tank time in seconds.
  double Now() const;
  // Syncs the tank when the selection of kinds, picks or gold fish changed.
  void Refresh();
  std::shared_ptr<Play::Fish::Swimmer> FishAt(QPointF point) const;
  std::pair<double, double> HitExtent(const Play::Fish::Swimmer& s) const;
  Play::Fish::Tank& Tank() { return *tank_; }
  Play::Fish::TankEvents* Events() { return events_.get(); }
  const Play::Fish::AquariumBg& Background() const { return bg_; }
  // The frame interval of the running timer, 0 while none runs.
  int Interval() const { return timer_.Running() ? interval_ : 0; }
  // The hour of the local clock (tests set another).
  std::function<int()> Hour;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void NewTank();
  void StartTimer(int interval);
  void Tick();

  std::shared_ptr<Play::Fish::FishGame> game_;
  bool sea_;
  int cap_;
  double scale_;
  FishHandler handler_;
  bool eventsOn_;
  std::unique_ptr<Play::Fish::Tank> tank_;
  std::unique_ptr<Play::Fish::TankEvents> events_;
  Play::Fish::AquariumBg bg_;
  std::string signature_;
  bool syncedOnce_ = false;
  int64_t start_, pauseStart_ = 0;
  bool paused_ = false;
  int ticks_ = 0, interval_ = FrameMs;
  UiTimer timer_;
};

}  // namespace Pylonar::UI
