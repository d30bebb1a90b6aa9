#include "main/designs/art/design_connect_art.h"

#include <QPainter>

#include "main/designs/art/camp_art.h"
#include "main/designs/art/canvas.h"
#include "main/designs/registry/design_table.h"

namespace Pylonar::Designs {

bool DesignConnectArt::HasStyleArt(const std::string& design) { return design == DesignTable::Camp; }

bool DesignConnectArt::DrawConnectScene(QPainter& p, const UI::SceneArgs& a) {
  if (a.design != DesignTable::Camp) return false;
  PainterCanvas c(p);
  CampArt::DrawConnectScene(c, a.t, a.terminal, a.clockSeconds);
  return true;
}

bool DesignConnectArt::DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) {
  if (a.design != DesignTable::Camp) return false;
  PainterCanvas c(p);
  CampArt::DrawStepMark(c, a.centre, a.index, a.current, a.age);
  return true;
}

}  // namespace Pylonar::Designs
