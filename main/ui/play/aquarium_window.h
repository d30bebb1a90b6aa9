// The aquarium window: a dialog around a live aquarium of the caught fish, where a click on a
// fish opens its card and a click on the water feeds; a switch between fresh water and sea and
// a button that turns the aquarium into the live wallpaper sit in its header. Also the small
// live aquarium card of the fish index, which opens the window. The wallpaper button works the
// program's wallpaper handed in, and is left out without one. One window at a time; UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "main/play/fish/fish_game.h"
#include "main/ui/play/fish_dex.h"

namespace Pylonar::UI {

class DeskWallpaper;
class Modal;

class Aquarium {
 public:
  // Shows the window over the owner and returns when it closes; at once while one is open.
  static std::optional<bool> Open(QWidget* owner, std::shared_ptr<Play::Fish::FishGame> game,
                                  std::shared_ptr<DeskWallpaper> wallpaper);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // The dialog as Open shows it (tests look at it without a loop).
  static std::unique_ptr<Modal> Build(QWidget* owner, std::shared_ptr<Play::Fish::FishGame> game,
                                      std::shared_ptr<DeskWallpaper> wallpaper);
  // The fish index's card, or none while nothing has been caught.
  static QWidget* Card(std::shared_ptr<Play::Fish::FishGame> game, std::shared_ptr<DeskWallpaper> wallpaper,
                       std::function<QWidget*()> owner);
  // The fish index's pieces with that card as its banner.
  static FishDex::Pieces DexPieces(std::shared_ptr<Play::Fish::FishGame> game, std::shared_ptr<DeskWallpaper> wallpaper);
  // Fresh water (false) or sea (true), each with its number of caught kinds.
  static QWidget* WaterSwitch(const Play::Fish::FishLog& log, bool sea, std::function<void(bool)> changed);
  static constexpr int HintMs = 5000;
};

class AquariumWallButton {
 public:
  // Switches `wallpaper` on with the water `sea` answers, or off; it follows its state while
  // the wallpaper lives.
  static QWidget* Build(QWidget* owner, const std::shared_ptr<DeskWallpaper>& wallpaper, std::function<bool()> sea);
};

}  // namespace Pylonar::UI
