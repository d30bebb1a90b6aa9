/*
 * Connects the connecting card to the design painters: each call wraps the card's QPainter in a
 * canvas and passes it to the dispatcher or to a fixed animal or space figure. Painters from
 * elsewhere join through registration, which stores scene and marker with the dispatcher and keeps
 * only the route line here. Registration has to come before the card draws.
 */
#include "main/designs/art/design_connect_art.h"

#include <map>

#include <QPainter>

#include "main/designs/art/animal_art.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/space_art.h"
#include "main/designs/art/style_art.h"
#include "main/designs/connecting/designs.h"

namespace Pylonar::Designs {

namespace {
// The lines drawn through the markers of the route design, by design.
std::map<std::string, DesignConnectArt::Wire>& Wires() {
  // Built on first use, so a registration made during static start-up finds the map ready.
  static std::map<std::string, DesignConnectArt::Wire> wires;
  return wires;
}
}  // namespace

void DesignConnectArt::AddScene(const std::string& design, Scene scene, Mark mark, Wire wire) {
  // The painted designs of the table go through the dispatcher's style route; the others
  // (the seasonal designs) are asked directly.
  const auto route = StyleArt::Has(design) ? StyleArt::Route::Style : StyleArt::Route::Direct;
  StyleArt::Register(design, route, {.scene = std::move(scene), .stepMark = std::move(mark)});
  // An empty wire leaves an earlier one for the design in place.
  if (wire) Wires()[design] = std::move(wire);
}

bool DesignConnectArt::HasStyleArt(const std::string& design) { return StyleArt::HasScene(design); }

bool DesignConnectArt::DrawConnectScene(QPainter& p, const UI::SceneArgs& a) {
  if (!StyleArt::HasScene(a.design)) return false;
  PainterCanvas c(p);
  return StyleArt::DrawConnectScene(c, a);
}

bool DesignConnectArt::DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) {
  PainterCanvas c(p);
  // The fallback passes the fixed pending colour, not one from the arguments, and the answer is
  // true either way because some marker has been drawn.
  if (!StyleArt::DrawStepMark(c, a)) SpaceArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
  return true;
}

void DesignConnectArt::DrawRoute(QPainter& p, const std::vector<QPointF>& centres, const QColor& colour) {
  // The call carries no design name, so the lookup uses the route design's id. Without a usable
  // line the base class draws its own in the given colour.
  auto wire = Wires().find(UI::Designs::Route);
  if (wire == Wires().end() || !wire->second) return ConnectArt::DrawRoute(p, centres, colour);
  PainterCanvas c(p);
  wire->second(c, centres);
}

void DesignConnectArt::DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame,
                                  double opacity) {
  PainterCanvas c(p);
  SpaceArt::DrawRocket(c, centre, size, angle, flame, opacity);
}

void DesignConnectArt::DrawPeeking(QPainter& p, QPointF centre, double size, double tilt, double earSwing) {
  PainterCanvas c(p);
  AnimalArt::DrawDogFace(c, centre, size, tilt, earSwing);
}

void DesignConnectArt::DrawFace(QPainter& p, QPointF centre, double size, double blink, double tilt) {
  PainterCanvas c(p);
  AnimalArt::DrawCatFace(c, centre, size, blink, tilt);
}

void DesignConnectArt::DrawYarnBall(QPainter& p, QPointF centre, double radius, double turn) {
  PainterCanvas c(p);
  AnimalArt::DrawYarn(c, centre, radius, turn);
}

QColor DesignConnectArt::YarnColor() { return QColor::fromRgba(AnimalArt::YarnBall); }

}  // namespace Pylonar::Designs
