// One fish kind in the fish index: the framed picture tile (a water gradient, the fish or its
// silhouette, the kind's number, a frame in the rarity's colour), the clickable cell of the
// index grid, and the detail dialog with the kind's record and its aquarium switch (at most
// six kinds in the aquarium). Cells and dialogs show the entry they were built with. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/fish/fish_game.h"

class QMouseEvent;

namespace Pylonar::UI {

class FishDexCell {
 public:
  using Owner = std::function<QWidget*()>;

  // The tile's colours; `defaultMode` is the look's built-in (dark) colour mode.
  static uint32_t RarityColor(int rarity);
  static std::pair<uint32_t, uint32_t> Background(bool sea, bool defaultMode);
  static uint32_t SilhouetteColor(bool defaultMode);
  static bool DefaultMode();

  // The tile's picture on a canvas (the tile's widget paints it; tests record it).
  struct TileLook {
    double width = 76, height = 64, inset = 6, corner = 10;
    bool large = false;
  };
  static void PaintTile(Designs::Canvas& c, const Play::Fish::FishKind& kind, const Play::Fish::FishEntry* entry,
                        const TileLook& look, bool defaultMode, double cornerScale);

  static QWidget* Tile(const Play::Fish::FishKind& kind, std::optional<Play::Fish::FishEntry> entry, TileLook look);
  // A click with the left button opens the detail over the owner's window.
  static QWidget* Cell(std::shared_ptr<Play::Fish::FishGame> game, const Play::Fish::FishKind& kind,
                       std::optional<Play::Fish::FishEntry> entry, Owner owner);
  // The dialog's content, as ShowDetail shows it.
  static QWidget* BuildDetail(std::shared_ptr<Play::Fish::FishGame> game, const Play::Fish::FishKind& kind,
                              std::optional<Play::Fish::FishEntry> entry);
  static void ShowDetail(QWidget* owner, std::shared_ptr<Play::Fish::FishGame> game,
                         const Play::Fish::FishKind& kind, std::optional<Play::Fish::FishEntry> entry);
  // A label at the left, its value at the right.
  static QWidget* Row(const QString& label, const QString& value);
  // The title, the count of kinds in the aquarium and the switch that puts this kind in.
  static QWidget* AquariumSection(std::shared_ptr<Play::Fish::FishGame> game, const Play::Fish::FishKind& kind);
};

// A rounded box in a fill colour with an optional border, around one child layout.
class FishFrame : public QWidget {
 public:
  FishFrame(uint32_t fill, double radius, uint32_t border = 0, double borderWidth = 0);
  void SetBorder(uint32_t border, double width);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  uint32_t fill_, border_;
  double radius_, borderWidth_;
};

// Runs an action when the left button is released over the widget after a left press.
class FishClickable : public QWidget {
 public:
  explicit FishClickable(std::function<void()> clicked);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::function<void()> clicked_;
  bool pressed_ = false;
};

}  // namespace Pylonar::UI
