// The panel the connecting card puts in place of its animation when the design has a
// connecting scene: a back scene, the card's animation (monitor or terminal) and a front
// scene on a 240 x 215 area. Scenes are drawn in a space 220 units wide; the top of the middle
// animation lies at y = 34. The design painters draw the scenes of their designs
// (ConnectArt); the bounce, yarn, chevron and arc designs and the default rocket are drawn
// here. All scenes run from the panel's creation; StartClock starts the second clock that
// style arts get once the connection has succeeded. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QWidget>

#include "main/designs/connecting/connect_art.h"
#include "main/designs/connecting/animated.h"

class QPainter;

namespace Pylonar::UI {

class ConnectArtAnimals : public QWidget {
 public:
  static constexpr int Width = 240, Height = 215, AnimationTop = 37;

  // Whether a design has a connecting scene.
  static bool Has(const std::optional<std::string>& design);

  ConnectArtAnimals(std::string design, QWidget* animation, bool terminal, QWidget* parent = nullptr);

  // Stores the tick count once; later calls change nothing.
  void StartClock();
  // -1 until started.
  int64_t SceneClock() const { return *clock_; }
  QWidget* Animation() const { return animation_; }
  bool Terminal() const { return terminal_; }

  // One layer (0 back, 1 front) of a design's scene at scene time args.t, in scene units.
  static void DrawLayer(QPainter& p, int layer, const SceneArgs& args);

  // The colours the animal scenes share.
  static const QColor FurMain, FurSecond, PawColour, ClawColour;

  class Scene : public Animated {
   public:
    Scene(ConnectArtAnimals* panel, int layer);
    int Layer() const { return layer_; }

   protected:
    void paintEvent(QPaintEvent*) override;

   private:
    ConnectArtAnimals* panel_;
    int layer_;
  };

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  friend class Scene;
  std::string design_;
  QWidget* animation_;
  bool terminal_;
  int64_t created_;
  std::shared_ptr<int64_t> clock_;
  Scene* back_;
  Scene* front_;
};

}  // namespace Pylonar::UI
