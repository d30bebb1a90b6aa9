// The connecting card's scenes and step markers from the design painters, as the design
// dispatcher (style_art.h) routes them; every other design that asks for markers gets the
// space markers, and the card's rockets are the space rocket.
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
  // A scene of a painter above this library (a game's design); its step markers are the space
  // markers. UI thread, before the card draws.
  using Scene = std::function<void(Canvas&, const UI::SceneArgs&)>;
  static void AddScene(const std::string& design, Scene scene);

  bool HasStyleArt(const std::string& design) override;
  bool DrawConnectScene(QPainter& p, const UI::SceneArgs& a) override;
  bool DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) override;
  void DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame, double opacity) override;
};

}  // namespace Pylonar::Designs
