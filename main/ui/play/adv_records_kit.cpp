/*
 * Builds the plain pieces that the record windows are put together from: a self-painted box, bare
 * stacks, a scroller, and wrappers that open other windows. The box keeps one style that sets both
 * its layout margins and its painting, and its pointer state only picks which background is
 * painted. The window helpers guard lifetimes: one callback holds its game and owner weakly, and
 * another lets a dialog show only while its flag is clear.
 */
#include "main/ui/play/adv_records_kit.h"

#include <memory>

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

// The layout must exist before SetStyle runs, because SetStyle writes the margins into it.
AdvBox::AdvBox(const Style& style, bool horizontal, QWidget* parent) : QWidget(parent), style_(style) {
  box_ = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this)) : new QVBoxLayout(this);
  box_->setSpacing(0);
  SetStyle(style);
}

void AdvBox::SetStyle(const Style& style) {
  style_ = style;
  // The border's thickness is left out, so a cell going from 1 to 2 wide does not move its
  // contents.
  box_->setContentsMargins(style.padding + style.margin);
  update();
}

void AdvBox::OnRelease(std::function<void()> action) {
  release_ = std::move(action);
  setCursor(release_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AdvBox::paintEvent(QPaintEvent*) {
  const std::optional<Tone> fill = over_ && hover_ ? hover_ : style_.background;
  if (!fill && !(style_.border && style_.thickness > 0)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = style_.border ? style_.thickness : 0;
  // A pen paints half its width on each side of the path, so the path moves in by t / 2. With
  // margin 4 and thickness 2 it runs 5 inside the widget, and the stroke covers 4 to 6.
  const QRectF r = QRectF(rect().marginsRemoved(style_.margin)).adjusted(t / 2, t / 2, -t / 2, -t / 2);
  const double radius = style_.radius * Look::CornerScale();
  p.setBrush(fill ? QBrush(fill->Color()) : QBrush(Qt::NoBrush));
  if (t > 0)
    p.setPen(QPen(style_.border->Color(), t));
  else
    p.setPen(Qt::NoPen);
  p.drawRoundedRect(r, radius, radius);
}

void AdvBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && release_ && rect().contains(e->position().toPoint())) {
    auto action = release_;  // the action may rebuild the page that holds this box
    action();
    // No member or base handler is touched after the action, as the box may be gone by then.
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void AdvBox::enterEvent(QEnterEvent*) {
  over_ = true;
  if (hover_) update();
}

void AdvBox::leaveEvent(QEvent*) {
  over_ = false;
  if (hover_) update();
}

namespace AdvKit {

bool Dark() { return !Look::Current()->IsLight(); }

AdvBox::Style Cell(bool on, Tone onTone, double radius, QMargins padding, std::optional<Tone> background) {
  return {.background = background,
          .border = on ? onTone : Ui::LineTone,
          .thickness = on ? 2 : 1,
          .radius = radius,
          .padding = padding,
          .margin = QMargins(4, 4, 4, 4)};
}

QWidget* Scrolled(QWidget* body, int maxHeight) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(maxHeight);
  scroll->setStyleSheet("background: transparent");
  scroll->setWidget(body);
  return scroll;
}

QWidget* Stack(int spacing, QMargins margins, bool horizontal) {
  auto* w = new QWidget;
  QBoxLayout* l = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(w)) : new QVBoxLayout(w);
  l->setContentsMargins(margins);
  l->setSpacing(spacing);
  return w;
}

std::function<void()> Opening(const std::shared_ptr<Play::AdvGame>& game, QWidget* owner,
                              void (*open)(QWidget*, std::shared_ptr<Play::AdvGame>), std::function<void()> after) {
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepOwner(owner);
  return [weak, keepOwner, open, after] {
    // The owner is null here if it was destroyed meanwhile; `after` runs even when the game is
    // gone.
    if (auto g = weak.lock()) open(keepOwner, g);
    if (after) after();
  };
}

void ShowOnce(bool& open, const std::function<Modal*()>& make) {
  if (open) return;
  open = true;
  // Declared before the dialog, so it is destroyed after it: the flag drops only once the dialog
  // is deleted.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{open};
  std::unique_ptr<Modal> m(make());
  if (m) m->ShowModal();
}

}  // namespace AdvKit

}  // namespace Pylonar::UI
