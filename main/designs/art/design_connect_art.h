// The connecting card's scenes and step markers from the design painters, as the design
// dispatcher (style_art.h) routes them; every other design that asks for markers gets the
// space markers, the card's rockets are the space rocket, and its animal scenes take the
// animal designs' cat face, dog face and ball of yarn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/designs/connecting/connect_art.h"

namespace Pylonar::Designs {

class Canvas;

class DesignConnectArt final : public UI::ConnectArt {
 public:
  // The colour of pending markers the steps row passes.
  static constexpr uint32_t Pending = 0x55FFFFFFu;
  // A scene of a painter above this library (a game's design, a seasonal design) with its step
  // markers (the space markers when it has none) and the line the step row draws through the
  // markers of the route design. UI thread, before the card draws.
  using Scene = std::function<void(Canvas&, const UI::SceneArgs&)>;
  using Mark = std::function<void(Canvas&, const UI::StepMarkArgs&)>;
  using Wire = std::function<void(Canvas&, const std::vector<QPointF>&)>;
  static void AddScene(const std::string& design, Scene scene, Mark mark = {}, Wire wire = {});

  bool HasStyleArt(const std::string& design) override;
  bool DrawConnectScene(QPainter& p, const UI::SceneArgs& a) override;
  bool DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) override;
  void DrawRoute(QPainter& p, const std::vector<QPointF>& centres, const QColor& colour) override;
  void DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame, double opacity) override;
  void DrawPeeking(QPainter& p, QPointF centre, double size, double tilt, double earSwing) override;
  void DrawFace(QPainter& p, QPointF centre, double size, double blink, double tilt) override;
  void DrawYarnBall(QPainter& p, QPointF centre, double radius, double turn) override;
  QColor YarnColor() override;
};

}  // namespace Pylonar::Designs
