// The fish lake as the fishing scenes show it: the pixel lake painter with the kinds' pictures
// cut once from the fish atlas (the program installs it as the scenes' lake), and a scene for a
// box of any size that keeps its canvas a quarter of the box and paints again only when what it
// shows changes. UI thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "main/designs/art/canvas.h"
#include "main/designs/art/pixel_canvas.h"
#include "main/play/fish/art/fish_lake.h"

namespace Pylonar::Play::Fish {

class PixelLake final : public FishLake {
 public:
  // The kind's picture from the atlas, cut on first use (null without an atlas, kept so).
  const Designs::Px* SpriteFor(int kindId) const override;
  void Render(Designs::Px& canvas, int phase, double t, Bite bite, const Designs::Px* hero,
              const std::vector<const Designs::Px*>& companions) override;

 private:
  mutable std::map<int, std::optional<Designs::Px>> sprites_;
};

class FishPixelScene {
 public:
  // Draws the lake for a w × h box into (0, 0, 4 × cw, 4 × ch), cw and ch the box's quarters
  // rounded up; `lastCatch` is the scene time of the last catch (far in the past for none).
  void Render(Designs::Canvas& c, double w, double h, double t, const FishKind& kind, double lastCatch, int hour);
  int Paints() const { return paints_; }
  const QImage& Picture() const { return bitmap_; }

 private:
  PixelLake lake_;
  std::unique_ptr<Designs::Px> canvas_;
  QImage bitmap_;
  std::string key_;
  int paints_ = 0;
};

}  // namespace Pylonar::Play::Fish
