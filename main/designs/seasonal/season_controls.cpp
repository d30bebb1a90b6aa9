// The December designs' controls: the home screen's garland strip and the title marks.
#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/seasonal/season_art.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {

// Takes the width its layout offers but keeps a fixed height, and leaves the drawing to the
// callback. An empty callback paints nothing.
SeasonStretch::SeasonStretch(int height, Paint paint, QWidget* parent)
    : QWidget(parent), height_(height), paint_(std::move(paint)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(height);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SeasonStretch::paintEvent(QPaintEvent*) {
  if (!paint_) return;
  QPainter p(this);
  PainterCanvas c(p);
  paint_(c, QRectF(0, 0, width(), height()));
}

// Returns null for any design but Christmas, so the caller must check. The holder has no parent
// yet; whoever receives it must place it in a widget tree or delete it.
QWidget* SeasonArt::HomeStrip(const std::string& design) {
  if (design != Christmas) return nullptr;
  // The colour is copied into the callback, so a strip already built keeps its wire colour when
  // the look changes.
  const uint32_t wire = UI::Look::Current()->IsLight() ? WireLightColor : WireColor;
  auto* strip = new SeasonStretch(40, [wire](Canvas& c, QRectF r) {
    const double w = r.width();
    if (w < 60) return;
    // One bulb per 34 units of width, held between 2 and 12: a width of 340 gives 10, and the full
    // 520 gives 15.3, cut to 12. The lit count of 99 is above that limit, so all of them glow.
    DrawGarland(c, {0, 6}, w, 9, int(std::clamp(w / 34, 2.0, 12.0)), wire, 15, 99, 1);
  });
  strip->setObjectName("seasonStrip");
  strip->setMaximumWidth(520);
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(18, 0, 24, 0);
  row->addWidget(strip, 1, Qt::AlignTop);
  holder->setAttribute(Qt::WA_TransparentForMouseEvents);
  return holder;
}

std::vector<QWidget*> SeasonArt::TitleMarks(const std::string& design) {
  const bool light = UI::Look::Current()->IsLight();
  if (design == Christmas) {
    auto* tree = new Drawn({20, 24}, [](Canvas& c, QRectF r) {
      DrawTree(c, {r.width() / 2, r.height()}, r.width(), true, false, 1, 0.6);
    });
    return {Drawn::Margined(tree, {5, 0, 0, 4})};
  }
  auto* flake = new Drawn({18, 18}, [light](Canvas& c, QRectF r) {
    DrawSnowflake(c, r.center(), r.width(), light ? MarkFlakeLightColor : MarkFlakeColor, 0.95, 1.8, 0);
  });
  // The hat rises 14 units above the bust's box; the control keeps room for it on top.
  constexpr int Bust = 34, Hat = 5;
  // At width 34 one unit is 0.34, so the hat's 14 units need 4.76, which the 5 extra covers.
  auto* bust = new Drawn({Bust, Bust + Hat}, [](Canvas& c, QRectF r) {
    DrawSnowmanBust(c, {r.width() / 2, r.height()}, r.width(), 1);
  });
  return {Drawn::Margined(flake, {6, 0, 0, 7}), Drawn::Margined(bust, {8, 0, 0, 0})};
}

}  // namespace Pylonar::Designs
