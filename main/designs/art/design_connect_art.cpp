#include "main/designs/art/design_connect_art.h"

#include <QPainter>

#include "main/designs/art/canvas.h"
#include "main/designs/art/space_art.h"
#include "main/designs/art/style_art.h"

namespace Pylonar::Designs {

void DesignConnectArt::AddScene(const std::string& design, Scene scene) {
  StyleArt::Register(design, StyleArt::Route::Style, {.scene = std::move(scene)});
}

bool DesignConnectArt::HasStyleArt(const std::string& design) { return StyleArt::HasScene(design); }

bool DesignConnectArt::DrawConnectScene(QPainter& p, const UI::SceneArgs& a) {
  if (!StyleArt::HasScene(a.design)) return false;
  PainterCanvas c(p);
  return StyleArt::DrawConnectScene(c, a);
}

bool DesignConnectArt::DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) {
  PainterCanvas c(p);
  if (!StyleArt::DrawStepMark(c, a)) SpaceArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
  return true;
}

void DesignConnectArt::DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame,
                                  double opacity) {
  PainterCanvas c(p);
  SpaceArt::DrawRocket(c, centre, size, angle, flame, opacity);
}

}  // namespace Pylonar::Designs
