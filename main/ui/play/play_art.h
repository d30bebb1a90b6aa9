// What the main window's event cards and windows ask of the games' own art and windows: the
// sprites drawn into the cards, the fishing game's card, the live boss fight and the ending.
// Only the interface is declared here; the games' art comes with their own work.
#pragma once

#include <functional>
#include <memory>

#include <QRectF>

#include "main/play/play_games.h"

class QPainter;
class QWidget;

namespace Pylonar::UI {

class PlayArt {
 public:
  virtual ~PlayArt() = default;
  // The toast's picture, centred in the box at the largest whole scale that fits.
  virtual void DrawAdventure(QPainter& p, const Play::AdventureToast& toast, QRectF box) = 0;
  // The catch's bug, or the bug hunt's placeholder when it has no kind.
  virtual void DrawBug(QPainter& p, const Play::BugFind& find, QRectF box) = 0;
  // The find's kind with its tint from the find and the dig log.
  virtual void DrawDig(QPainter& p, const Play::DigFind& find, QRectF box) = 0;
  // One sprite of the dig's sheet (the placeholder's is 16) at a scale.
  virtual void DrawDigSprite(QPainter& p, int sprite, QRectF box, double scale) = 0;
  // The fishing game's card for a catch (the caller owns it).
  virtual QWidget* CatchCard(const Play::FishCatch& fish) = 0;
  virtual void ShowBossLive(QWidget* window, std::shared_ptr<Play::BossLive> live) = 0;
  virtual void ShowEnding(QWidget* window) = 0;
};

}  // namespace Pylonar::UI
