// The fish index: a modal window with the title that follows the catch milestones, the
// aquarium's banner, the lake colours that unlock with the number of kinds caught, a cell for
// each of the 100 kinds (caught ones in colour, the others as silhouettes) and a box for each
// kind of junk. Also the small pieces other views reuse: a fish picture control and the catch
// card with its badges. The window reads the game once when it is built; only the colour row
// is built again after a choice. One window at a time; UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPainter>
#include <QWidget>

#include "main/play/fish/fish_game.h"

namespace Pylonar::UI {

class FishDex {
 public:
  // What the index shows from other windows, handed by its opener; any may be empty (then that piece is left out:
  // the banner, the junk picture; the colour choices then show the vector fish of kind 1).
  struct Pieces {
    // The aquarium's banner for the fishing log, or none; the getter returns the index window.
    std::function<QWidget*(std::function<QWidget*()> owner)> aquariumBanner;
    std::function<void(QPainter&, int junk, QRectF box)> junkArt;
    // The fish design's own fish at the centre and size, in `colour` (unlocked) or its own
    // colours at half opacity (locked).
    std::function<void(QPainter&, QPointF centre, double size, std::optional<uint32_t> colour, double ripple,
                       double opacity)>
        designFish;
  };

  static std::string Title();
  static QString Glyph();

  // The window's content as Open shows it (tests look at it without a loop).
  static QWidget* Build(std::shared_ptr<Play::Fish::FishGame> game, std::function<QWidget*()> owner, const Pieces& pieces);
  // Shows the index over the owner and returns when it closes; at once while one shows.
  static void Open(QWidget* owner, std::shared_ptr<Play::Fish::FishGame> game, const Pieces& pieces);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();

  // A kind drawn into a control of that size: in colour when caught, else a silhouette.
  static QWidget* FishImage(const Play::Fish::FishKind& kind, double width, double height, bool caught, bool shiny);
  // The card the main window shows for a catch (the caller owns it); junk is drawn with the
  // pieces' junk art.
  static QWidget* CatchCard(const Play::Fish::Catch& c, const Pieces& pieces = {});
};

}  // namespace Pylonar::UI
