// The connecting card's scenes and step markers from the design painters: the camp, post,
// neon, Dan, ink, blueprint and note designs draw their own; every other design that asks for markers gets the space markers,
// and the card's rockets are the space rocket.
#pragma once

#include <functional>
#include <string>

#include "main/ui/connecting/connect_art.h"

namespace Pylonar::Designs {

class Canvas;

class DesignConnectArt final : public UI::ConnectArt {
 public:
  // The colour of pending markers the steps row passes.
  static constexpr uint32_t Pending = 0x55FFFFFFu;
  // A scene of a painter above this library (a game's design) and its step markers; without
  // markers it gets the space markers. UI thread, before the card draws.
  using Scene = std::function<void(Canvas&, const UI::SceneArgs&)>;
  using Mark = std::function<void(Canvas&, const UI::StepMarkArgs&)>;
  static void AddScene(const std::string& design, Scene scene, Mark mark = {});

  bool HasStyleArt(const std::string& design) override;
  bool DrawConnectScene(QPainter& p, const UI::SceneArgs& a) override;
  bool DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) override;
  void DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame, double opacity) override;
};

}  // namespace Pylonar::Designs
