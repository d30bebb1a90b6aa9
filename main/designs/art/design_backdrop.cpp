/*
 * Shows design backdrops in two widgets that ignore the mouse. The page band looks up the current
 * look at each paint and so follows a change of design, while the preview keeps the design and
 * light flag it was built with.
 */
#include "main/designs/art/design_backdrop.h"

#include <QPainter>

#include "main/designs/art/animal_backdrop.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/motif_art.h"
#include "main/designs/art/sky_weather.h"
#include "main/designs/art/style_art.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {

DesignBackdrop::DesignBackdrop(QWidget* parent) : QWidget(parent) {
  setObjectName("designBackdrop");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(Height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  SkyWeatherArt::Animate(this);
}

void DesignBackdrop::paintEvent(QPaintEvent*) {
  if (width() < 10) return;
  auto look = UI::Look::Current();
  QPainter p(this);
  PainterCanvas c(p);
  StyleArt::DrawBackdrop(c, size(), look->Design(), look->IsLight());
}

DesignMini::DesignMini(std::string design, bool light, QWidget* parent)
    : QWidget(parent), design_(std::move(design)), light_(light) {
  setObjectName("designMini");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DesignMini::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setClipRect(rect());
  // The three painters share one surface and run in this order, so the style art lies over the
  // motifs and both over the animal layer.
  AnimalBackdrop::PaintUpperMini(p, size(), design_, light_);
  PainterCanvas c(p);
  MotifArt::DrawMini(c, size(), design_, light_);
  StyleArt::DrawMini(c, size(), design_, light_);
}

}  // namespace Pylonar::Designs
