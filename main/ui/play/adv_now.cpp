/*
 * Builds the strip of hint chips from an adventure state. Make asks AdvNow::Items for the hints,
 * returns null when there are none, and otherwise puts a heading over a flow layout with one chip
 * per hint. Each chip keeps its hint's kind and its own copy of the callback, and a release passes
 * that kind back. The strip is a picture of one moment: nothing here follows later changes of the
 * state, so a new state needs a new panel.
 */
#include "main/ui/play/adv_now.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_now.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

namespace {

// Returns a reference into the shared sprite data, not a copy; a kind without a case of its own
// gets the chest.
const Play::Spr& IconOf(int kind) {
  const auto& art = Play::AdvData::Sprites();
  switch (kind) {
    case Play::AdvNow::Upgrade: return art.ItemSprite(0, 0);
    case Play::AdvNow::Boss: return art.SpecialSheets[8];
    case Play::AdvNow::Perk: return art.ItemSprite(4, 7);
    case Play::AdvNow::Points: return art.CoinSprite();
    case Play::AdvNow::Pet: return art.PetSprites[0];
    default: return art.ChestSprite();
  }
}

// One hint: hovering deepens the tint, a left-button release picks its kind.
class Chip : public QWidget {
 public:
  Chip(int kind, const QString& text, std::function<void(int)> pick) : kind_(kind), pick_(std::move(pick)) {
    setObjectName("advNowChip");
    setProperty("kind", kind);
    // Qt paints a style sheet's background and border on a QWidget subclass only with this
    // attribute, so without it the tint would not show.
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(10, 7, 10, 7);
    h->setSpacing(6);
    // The painter captures only the kind and looks the sprite up when it runs, so the chip stores
    // no sprite reference.
    h->addWidget(new Picture(QSize(18, 18),
                             [kind](QPainter& p, QRectF r) {
                               Designs::PainterCanvas c(p);
                               Play::AdvSprites::DrawFit(c, IconOf(kind), r);
                             }),
                 0, Qt::AlignVCenter);
    h->addWidget(Ui::Text(text, 12.5, Ui::AccentTone, 600), 0, Qt::AlignVCenter);
    Tint(AdvNowPanel::RestAlpha);
  }

 protected:
  void enterEvent(QEnterEvent*) override { Tint(AdvNowPanel::HoverAlpha); }
  void leaveEvent(QEvent*) override { Tint(AdvNowPanel::RestAlpha); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Qt keeps sending the mouse to the pressed widget, so a press dragged off the chip also ends
    // here; the position test makes it pick nothing. An empty callback is skipped.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && pick_) pick_(kind_);
  }

 private:
  void Tint(uint8_t alpha) {
    setProperty("tint", alpha);
    // The id selector keeps the border and background off the child picture and text. HexArgb
    // writes the alpha first, so RestAlpha 20 becomes #14 followed by the colour, and the radius
    // is rounded to whole pixels: a corner scale of 1.5 gives 18px.
    setStyleSheet(QStringLiteral("#advNowChip { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(Ui::AccentTone.WithAlpha(alpha).Color().name(QColor::HexArgb))
                      .arg(Ui::AccentTone.WithAlpha(AdvNowPanel::LineAlpha).Color().name(QColor::HexArgb))
                      .arg(Base::RoundHalfUpInt32(12 * Look::CornerScale())));
  }

  int kind_;
  std::function<void(int)> pick_;
};

}  // namespace

QWidget* AdvNowPanel::Make(const Play::AdvState& s, std::function<void(int)> pick, std::optional<int64_t> nowMs) {
  const auto hints = nowMs ? Play::AdvNow::Items(s, *nowMs) : Play::AdvNow::Items(s);
  if (hints.empty()) return nullptr;
  // The panel is created without a parent, so the caller must give it one or delete it.
  auto* panel = new QWidget;
  panel->setObjectName("advNowPanel");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addWidget(Ui::Text(Tr("지금 할 수 있는 일"), 13, std::nullopt, 700));
  auto* wrap = new QWidget;
  auto* flow = new FlowLayout(wrap, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const auto& hint : hints) flow->addWidget(new Chip(hint.Kind, Q(Play::AdvNow::Text(hint)), pick));
  v->addWidget(wrap);
  return panel;
}

QString AdvNowPanel::DisplayName(const std::string& saveName, int heroClass) {
  return saveName.empty() ? AdvPick::ClassName(heroClass) : Q(saveName);
}

}  // namespace Pylonar::UI
