/*
 * Builds a strip of labelled boxes, one per segment, and keeps their look in step with a single
 * selected index. The boxes handle no mouse input themselves: the strip installs itself as their
 * event filter, turns a left release into a selection and then raises Changed. Selection and hover
 * changes both go through Restyle, which recomputes the fill and text tone of all boxes from the
 * stored state. Changes to a label or a mark go through Equalize, which keeps uniform strips at
 * equal widths.
 */
#include "main/kit/segment.h"

#include <algorithm>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {

// One segment: its background and, when marked, a small dot after the label.
class SegmentBox : public QWidget {
 public:
  // The same value Restyle gives a segment that is neither selected nor hovered.
  Tone fill = Tone::Fixed(0x00FFFFFFu);
  bool marked = false;
  TextBlock* text = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = 8 * Look::CornerScale();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, fill.Color());
    if (marked && text) {
      // The 6 px dot starts 4 px right of the label, so it needs 10 px; SetMark makes that room by
      // widening the right margin from 14 to 24.
      QRectF dot(text->geometry().right() + 4, text->geometry().center().y() - 3, 6, 6);
      p.setPen(Qt::NoPen);
      p.setBrush(Ui::OkTone.Color());
      p.drawEllipse(dot);
    }
  }
};

}  // namespace

Segment::Segment(const QStringList& labels, int selected, bool uniform, QWidget* parent) : QWidget(parent) {
  QLayout* panel;
  if (uniform) {
    auto* g = new QGridLayout(this);
    g->setSpacing(0);
    panel = g;
  } else {
    auto* h = new QHBoxLayout(this);
    h->setSpacing(2);
    panel = h;
  }
  panel->setContentsMargins(3, 3, 3, 3);
  for (int i = 0; i < labels.size(); ++i) {
    auto* box = new SegmentBox;
    auto* text = Ui::Text(labels[i], 12.5, std::nullopt, 600);
    if (uniform) text->setAlignment(Qt::AlignCenter);
    box->text = text;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(14, 5, 14, 6);
    l->addWidget(text);
    box->setCursor(Qt::PointingHandCursor);
    box->setAttribute(Qt::WA_Hover);
    // Without the filter the strip would see neither clicks nor hover on its boxes.
    box->installEventFilter(this);
    if (uniform) {
      static_cast<QGridLayout*>(panel)->addWidget(box, 0, i);
      static_cast<QGridLayout*>(panel)->setColumnStretch(i, 1);
    } else {
      panel->addWidget(box);
    }
    items_.push_back({box, text, labels[i]});
  }
  // Both calls below need items_ filled, and Equalize also reads uniform_, so they come last.
  uniform_ = uniform;
  Equalize();
  Select(selected);
}

void Segment::Equalize() {
  if (!uniform_) return;
  // Every column as wide as the widest label needs, so equal stretch gives equal widths.
  int widest = 0;
  // The width is measured afresh from all boxes, so the columns can narrow again after a long
  // label is shortened.
  for (auto& it : items_) {
    it.box->setMinimumWidth(0);
    widest = std::max(widest, it.box->sizeHint().width());
  }
  for (auto& it : items_) it.box->setMinimumWidth(widest);
}

QWidget* Segment::Item(int index) const {
  return index >= 0 && index < Count() ? items_[size_t(index)].box : nullptr;
}

QString Segment::Text(int index) const { return index >= 0 && index < Count() ? items_[size_t(index)].label : QString(); }

// The index is not checked: one outside the row, such as -1, matches no segment and leaves none
// highlighted.
void Segment::Select(int index) {
  selected_ = index;
  Restyle();
}

void Segment::Restyle() {
  for (int i = 0; i < Count(); ++i) {
    Item_& it = items_[size_t(i)];
    auto* box = static_cast<SegmentBox*>(it.box);
    bool on = i == selected_;
    // Selection wins over hover, but the hover flag is kept, so a segment deselected under the
    // pointer shows its hover fill.
    box->fill = on ? Ui::Brush(Ui::AccentTone, 45) : (it.hovered ? Ui::SubtleTone : Tone::Fixed(0x00FFFFFFu));
    it.text->SetTone(on ? Ui::TextTone : Ui::SubTone);
    box->update();
  }
}

void Segment::SetText(int index, const QString& text) {
  if (index < 0 || index >= Count()) return;
  items_[size_t(index)].label = text;
  items_[size_t(index)].text->SetFullText(text);
  Equalize();
}

void Segment::SetMark(int index, bool on) {
  if (index < 0 || index >= Count()) return;
  auto* box = static_cast<SegmentBox*>(items_[size_t(index)].box);
  box->marked = on;
  // The margins are set outright rather than added to, so marking twice changes nothing more.
  box->layout()->setContentsMargins(14, 5, on ? 24 : 14, 6);
  items_[size_t(index)].marked = on;
  Equalize();
  box->update();
}

void Segment::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double r = 10 * Look::CornerScale();
  // The half pixel inset keeps the 1 px outline inside the widget.
  QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(Ui::LineTone.Color(), 1));
  p.setBrush(Ui::Surface.Color());
  p.drawRoundedRect(box, r, r);
}

bool Segment::eventFilter(QObject* watched, QEvent* e) {
  for (int i = 0; i < Count(); ++i) {
    Item_& it = items_[size_t(i)];
    if (it.box != watched) continue;
    if (e->type() == QEvent::MouseButtonRelease) {
      auto* m = static_cast<QMouseEvent*>(e);
      // Qt sends the release to the box that was pressed even if the pointer has left it, so the
      // rectangle test drops a press that was dragged away.
      if (m->button() == Qt::LeftButton && i != selected_ && it.box->rect().contains(m->position().toPoint())) {
        // Selecting first means a Changed handler already reads the new index from Selected().
        Select(i);
        Changed(i);
      }
      return true;
    }
    if (e->type() == QEvent::MouseButtonPress) return true;
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
      it.hovered = e->type() == QEvent::Enter;
      Restyle();
    }
    break;
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace Pylonar::UI
