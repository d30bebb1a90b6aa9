// The connecting card's scenes and step markers for the designs whose painter is built: the
// card asks the installed ConnectArt, which hands the camp design to its painter and leaves
// every other design to the card's defaults.
#pragma once

#include <string>

#include "main/ui/connecting/connect_art.h"

namespace Pylonar::Designs {

class DesignConnectArt final : public UI::ConnectArt {
 public:
  bool HasStyleArt(const std::string& design) override;
  bool DrawConnectScene(QPainter& p, const UI::SceneArgs& a) override;
  bool DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) override;
};

}  // namespace Pylonar::Designs
