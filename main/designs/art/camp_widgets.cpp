/*
 * Paints a small campfire and a wooden sign through the Canvas wrapper around QPainter. The fire's
 * frame depends only on the clock, so its timer merely asks for repaints and runs between the show
 * and hide events. The sign places its child with layout margins but paints the board from
 * Board(), so the constructor's margins, Board() and the cord lengths have to change together.
 */
#include "main/designs/art/camp_widgets.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "main/designs/art/camp_art.h"
#include "main/designs/art/canvas.h"
#include "main/kit/look.h"
#include "platform/clock.h"

namespace Pylonar::Designs {

namespace {
constexpr int CordMargin = 12;
}

LiveFire::LiveFire(QWidget* parent) : QWidget(parent) {
  // 28 × 28 with a margin of 10 on the left and at the bottom.
  setFixedSize(38, 38);
  // Clicks go to whatever lies beneath the fire.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LiveFire::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas c(p);
  double w = 28, h = 28;
  CampArt::DrawFire(c, {10 + 0.5 * w, 0.86 * h}, w, 1, double(Sys::TickMs()) / 1000.0, 1, true);
}

void LiveFire::showEvent(QShowEvent*) {
  timer_.Start(FrameMs, FrameMs, [this] { update(); });
}

void LiveFire::hideEvent(QHideEvent*) { timer_.Stop(); }

SignBox::SignBox(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The board's padding (16, 2, 16, 4) under the cords' margin; 4 below the board.
  row->setContentsMargins(16, CordMargin + 2, 16, 4 + 4);
  row->addWidget(child);
}

// At a height of 50 the board starts at 12 and is 34 high, ending 4 above the widget's bottom.
QRect SignBox::Board() const { return QRect(0, CordMargin, width(), height() - CordMargin - 4); }

void SignBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas c(p);
  bool light = UI::Look::Current()->IsLight();
  QRectF b = Board();
  double w = b.width(), h = b.height();
  Pushed at(c);
  // From here the board's top left corner is the origin, so a cord starting at y = -12 begins at
  // the widget's top edge.
  at.Transform(QTransform::fromTranslate(b.x(), b.y()));
  Pen cord = Pen::Of(light ? CampArt::GuyDay : CampArt::GuyNight, 2);
  c.Line({20, -12}, {20, 2}, cord);
  c.Line({w - 20, -12}, {w - 20, 2}, cord);
  // The board is as wide as the widget, so the glow's 6 units at either side are clipped and it
  // shows only above and below.
  if (!light) c.Fill({-6, -4, w + 12, h + 10}, Brush::Solid(CampArt::GlowColour, 0.12), 10);
  // The edge shows as a 3-unit lip under the face; both stay inside the widget.
  c.Fill({0, 3, w, h - 3}, Brush::Solid(CampArt::BoardEdge), 6);
  c.Fill({0, 0, w, h - 3}, Brush::Vertical({{0, CampArt::BoardTop}, {1, CampArt::BoardBottom}}), 6);
  c.Line({6, 0.52 * h}, {w - 6, 0.5 * h}, Pen::Of(0xFF000000u, 1.2, Pen::Cap::Flat, 0.12));
  c.Disc({8, 8}, 2.6, Brush::Solid(CampArt::SignShadow));
  c.Disc({w - 8, 8}, 2.6, Brush::Solid(CampArt::SignShadow));
}

// The layout makes the heading a child of the sign; the sign itself has no parent yet, so the
// caller must place it.
SignBox* CampSign::Wrap(QLabel* heading) {
  QPalette pal = heading->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(CampArt::SignInk));
  heading->setPalette(pal);
  // Masking off the alpha and padding with zeros gives the six hex digits a style sheet colour
  // needs.
  heading->setStyleSheet(QString("color: #%1;").arg(CampArt::SignInk & 0xFFFFFFu, 6, 16, QChar('0')));
  QFont f = heading->font();
  f.setWeight(QFont::Black);
  heading->setFont(f);
  auto* shadow = new QGraphicsDropShadowEffect(heading);
  shadow->setBlurRadius(0);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor::fromRgba(CampArt::SignShadow));
  heading->setGraphicsEffect(shadow);
  return new SignBox(heading);
}

}  // namespace Pylonar::Designs
