/*
 * Draws the eight areas as two rows of four and lays labels and clickable fields over them. Panel
 * reads the state once and builds everything from it; AdvMapRow keeps its own copy of the state
 * for repainting. Draw is static and takes a canvas, so a row can be drawn without a widget.
 * Reached and Current turn the state into the two numbers that decide glow, sprite and ring, and
 * Panel uses the same Current for its bold label, which keeps picture and text in step.
 */
#include "main/ui/play/adv_map.h"

#include <QGridLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_records_kit.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;

const Play::Spr& AreaSprite(bool cleared) { return Play::AdvData::Sprites().Singles[cleared ? 0 : 1]; }

}  // namespace

AdvMapRow::AdvMapRow(const Play::AdvState& s, int first, int count) : state_(s), first_(first), count_(count) {
  setObjectName("advMapRow");
  setFixedHeight(Height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The row only paints; mouse events are left to the hit boxes that Panel stacks over it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Areas count from 0, so the current zone's index is also the number of areas before it: zone 3
// means that 0, 1 and 2 are cleared. After the last boss the zone no longer tells, and all 8
// count.
int AdvMapRow::Reached(const Play::AdvState& s) { return s.Ascended ? 8 : s.Zone; }

int AdvMapRow::Current(const Play::AdvState& s) { return s.Ascended ? -1 : s.Zone; }

void AdvMapRow::Draw(Designs::Canvas& c, const QRectF& bounds, const Play::AdvState& s, int first, int count) {
  // Also keeps the divisions by 2 * count below from dividing by zero.
  if (count < 1) return;
  const double w = bounds.width(), y = bounds.y() + 0.55 * bounds.height(), x0 = bounds.x();
  const int reached = Reached(s), current = Current(s);
  Designs::Pen path = Designs::Pen::Of(Ui::SubTone.WithAlpha(127).Color().rgba(), 1.5, Designs::Pen::Cap::Round);
  // Dash lengths are given in pen widths, so 3 units at width 1.5 are written as 2.
  path.dashes = {3 / 1.5, 3 / 1.5};
  // Runs from the first centre to the last; at width 400 with four areas that is 50 to 350. It is
  // drawn first so that glows, rings and sprites lie over it.
  c.Line(QPointF(x0 + w / (2 * count), y), QPointF(x0 + (2 * count - 1) * w / (2 * count), y), path);
  const Designs::Brush glow = Designs::Brush::Solid(GlowColour, 0.25);
  const Designs::Pen ring = Designs::Pen::Of(AdvLook::Accent, 1.5, Designs::Pen::Cap::Round);
  const Designs::Pen hunt = Designs::Pen::Of(Ui::AccentTone.Color().rgba(), 2);
  for (int i = 0; i < count; ++i) {
    const int d = first + i;
    // The middle of the i-th of `count` equal columns: 50, 150, 250 and 350 at width 400. The
    // label columns below are stretched equally, so they line up.
    const double x = x0 + (2 * i + 1) * w / (2 * count);
    if (d < reached) c.Ellipse(QRectF(x - 16, y - 16, 32, 32), &glow);
    if (d == current) c.Ellipse(QRectF(x - 18, y - 18, 36, 36), nullptr, &ring);
    // The hunt ring is 40 wide and the current ring 36, so both can be seen on one area. A
    // HuntZone of -1 matches no area.
    if (d == s.HuntZone) c.Ellipse(QRectF(x - 20, y - 20, 40, 40), nullptr, &hunt);
    const Play::Spr& sprite = AreaSprite(d < reached);
    // The sprite is drawn at scale 3, so half of its tripled size is taken off to centre it on the
    // point.
    Play::AdvSprites::DrawSheet(c, sprite, x - sprite.Width * 3 * 0.5, y - sprite.Height * 3 * 0.5, 3);
  }
}

void AdvMapRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Designs::PainterCanvas c(p);
  Draw(c, QRectF(rect()), state_, first_, count_);
}

// The panel is returned without a parent, so the caller has to take ownership. Either callback may
// be empty.
QWidget* AdvMap::Panel(const Play::AdvState& s, bool dark, std::function<void(int)> openArea,
                       std::function<void()> refresh) {
  auto* panel = new QWidget;
  panel->setObjectName("advMap");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  const int current = AdvMapRow::Current(s);
  for (int row = 0; row < 2; ++row) {
    const int first = row * 4;
    auto* layer = new QWidget;
    auto* g = new QGridLayout(layer);
    g->setContentsMargins(0, row == 0 ? 0 : 10, 0, 0);
    g->setSpacing(0);
    for (int i = 0; i < 4; ++i) g->setColumnStretch(i, 1);
    // Three layers in one cell span: the drawn row, the labels, the hit areas.
    auto* drawn = new QWidget;
    auto* dv = new QVBoxLayout(drawn);
    dv->setContentsMargins(0, 0, 0, 0);
    dv->setSpacing(4);
    dv->addWidget(new AdvMapRow(s, first));
    auto* labels = new QGridLayout;
    labels->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
      labels->setColumnStretch(i, 1);
      const int a = first + i;
      const bool isCurrent = a == current;
      auto* name = Ui::Text(QStringLiteral("%1 · ").arg(a + 1) + Q(Play::AdvWords::Zone(a)), 11.5,
                            isCurrent ? Tone::Fixed(AdvLook::Ink(!dark)) : Ui::SubTone, isCurrent ? 700 : 400, true);
      name->setObjectName("advMapName");
      name->setProperty("area", a);
      name->setProperty("current", isCurrent);
      name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      labels->addWidget(name, 0, i);
      // The area being hunted shows the hunt mark in place of its recommended level, so the second
      // line keeps one text per area.
      auto* second =
          a == s.HuntZone
              ? Ui::Text(Q(Lang::Tr("사냥 중")), 10.5, Ui::AccentTone, 700)
              : Ui::Text(Q(Lang::TrFormat("권장 Lv {0}",
                                          QLocale().toString(Recommended[static_cast<size_t>(a)]).toStdString())),
                         10.5, Ui::SubTone, 400);
      second->setAlignment(Qt::AlignCenter);
      labels->addWidget(second, 1, i);
    }
    dv->addLayout(labels);
    // Spans all four columns and is added before the hit boxes, which therefore lie on top and
    // receive the mouse over sprites and labels alike.
    g->addWidget(drawn, 0, 0, 1, 4);
    for (int i = 0; i < 4; ++i) {
      const int a = first + i;
      auto* hit = new AdvBox({.radius = 10});
      hit->setObjectName("advMapArea");
      hit->setProperty("area", a);
      hit->SetHover(Ui::TextTone.WithAlpha(12));
      // The area number is captured by value, as the loop variable is gone by the time of a
      // release. The refresh runs after openArea has returned, so it can pick up what changed
      // there.
      hit->OnRelease([openArea, refresh, a] {
        if (openArea) openArea(a);
        if (refresh) refresh();
      });
      g->addWidget(hit, 0, i);
    }
    v->addWidget(layer);
  }
  auto* foot = Ui::Text(HasLevel(s) ? Q(Lang::Tr("지역을 누르면 그 지역의 사냥과 기록을 볼 수 있어요."))
                                    : Q(Lang::Tr("영웅이 자라면 더 먼 지역으로 나아갑니다.")),
                        11.5, Ui::SubTone, std::nullopt, true);
  foot->setContentsMargins(0, 6, 0, 0);
  v->addWidget(foot);
  return panel;
}

}  // namespace Pylonar::UI
