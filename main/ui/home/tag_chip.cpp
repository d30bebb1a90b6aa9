/*
 * Builds tag chips as small widget trees and lays out a host's tags in a row. Make puts text
 * blocks on a ChipFace, which paints the fill behind them, and both take their tones from Colors,
 * so a tag looks alike wherever it is drawn. Row uses Make and Compact for the first chips;
 * outside overlay mode it wraps them in a TagRowBox, which follows its parent's width and swaps
 * the chips for a total count.
 */
#include "main/ui/home/tag_chip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
constexpr double ChipRadius = 6;

// Every scheme other than Light counts as dark.
bool DarkLook() { return Look::CurrentScheme() != Look::Light; }

// Hue from the tag's UTF-16 units: h = h * 31 + c, wrapping, sign bit cleared, modulo 360.
int TagHue(const std::string& tag) {
  // For example "a" gives 97, and "ab" gives 97 * 31 + 98 = 3105, which is hue 225. Letter case
  // counts: "A" gives 65. Unsigned arithmetic makes the wrapping of long tags well defined.
  uint32_t h = 0;
  for (char16_t c : QString::fromStdString(tag).toStdU16String()) h = h * 31u + c;
  return static_cast<int>((h & 0x7FFFFFFFu) % 360u);
}

uint32_t Hsl(int hue, double s, double l) { return QColor::fromHslF(hue / 360.0, s, l).rgba(); }

// The chip's face: a rounded fill behind its row of texts.
class ChipFace : public QWidget {
 public:
  ChipFace(std::string tag, bool selected) : tag_(std::move(tag)), selected_(selected) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    auto [ink, wash] = TagChip::Colors(tag_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = ChipRadius * Look::CornerScale();
    QPainterPath path;
    // The inset of half a pixel keeps the antialiased edge inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    // Must stay the opposite of the text tone chosen in Make: ink text on a wash fill when
    // selected, wash text on an ink fill otherwise. Changing one alone makes the text vanish into
    // the fill.
    p.fillPath(path, (selected_ ? wash : ink).Color());
  }

 private:
  std::string tag_;
  bool selected_;
};

// The remove mark: runs its action when the left button is released on it.
class RemoveMark : public TextBlock {
 public:
  RemoveMark(double size, Tone tone, std::function<void()> action)
      : TextBlock(QString(QChar(0x00D7)), size, tone, 700, false), action_(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Accepting the press keeps it from passing on to the chip and the widgets around it.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Dragging off the mark before letting go cancels the removal.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    e->accept();
    // Runs a local copy, because the action may do away with this mark: the tag editor rebuilds
    // all its chips on a removal. Nothing of the object may be touched after the call.
    if (auto a = action_) a();
  }

 private:
  std::function<void()> action_;
};
}  // namespace

std::pair<Tone, Tone> TagChip::Colors(const std::string& tag) {
  int hue = TagHue(tag);
  bool dark = DarkLook();
  // Both tones share the hue and differ in lightness. The dark look pairs a pale ink (0.90) with a
  // deep wash (0.30), the light look a deep ink (0.26) with a pale wash (0.82).
  return {Tone::Fixed(Hsl(hue, 0.45, dark ? 0.90 : 0.26)), Tone::Fixed(Hsl(hue, 0.50, dark ? 0.30 : 0.82))};
}

QWidget* TagChip::Make(const std::string& tag, double size, bool selected, std::function<void()> remove, int vpad,
                       std::optional<int> count) {
  auto [ink, wash] = Colors(tag);
  auto* chip = new ChipFace(tag, selected);
  chip->setObjectName("tagChip");
  chip->setAccessibleName(QString::fromStdString(tag));
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(7, vpad, 7, vpad);
  row->setSpacing(4);
  Tone text = selected ? ink : wash;
  if (selected) row->addWidget(Ui::IconText(QString(QChar(0x0023)), size - 1, ink));
  row->addWidget(Ui::Text(QString::fromStdString(tag), size, text, 600));
  if (count) row->addWidget(Ui::Text(QString::number(*count), size - 1, text, 700));
  if (remove) {
    auto* mark = new RemoveMark(size - 2.5, wash, std::move(remove));
    mark->setObjectName("tagRemove");
    mark->setContentsMargins(2, 1, 0, 0);
    row->addWidget(mark);
  }
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return chip;
}

QWidget* TagChip::Compact(QWidget* chip) {
  // The remove mark is a TextBlock too, so the cap covers it as well.
  for (auto* text : chip->findChildren<TextBlock*>(Qt::FindDirectChildrenOnly)) text->setMaximumWidth(80);
  return chip;
}

namespace {
// The normal row: the chips, or the total count when the parent leaves too little room.
class TagRowBox : public QWidget {
 public:
  TagRowBox(QWidget* chips, QWidget* count) : chips_(chips), count_(count) {}

 protected:
  bool event(QEvent* e) override {
    // The parent is not known at construction, so the box looks for it when it is placed in one or
    // shown.
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) Watch();
    return QWidget::event(e);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parentWidget() && e->type() == QEvent::Resize) Fit();
    return QWidget::eventFilter(o, e);
  }

 private:
  void Watch() {
    QWidget* parent = parentWidget();
    // An unchanged parent is left alone, so repeated Show events do not install the filter again.
    if (!parent || parent == watched_) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = parent;
    parent->installEventFilter(this);
    Fit();
  }
  // Room is the parent's width less the visible siblings, the chips' own hint and 8. With siblings
  // of 150 and chips of 120, a parent of 400 leaves 122 and shows the chips; one of 340 leaves 62
  // and shows the count. The parent's last child is left out of the sum. Size hints are used
  // because they hold for hidden chips too, so the chips can come back.
  void Fit() {
    QWidget* parent = parentWidget();
    if (!parent || parent->width() <= 0) return;
    int used = 0;
    QWidget* last = nullptr;
    auto kids = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (auto* k : kids)
      if (!k->isWindow()) last = k;
    for (auto* k : kids) {
      if (k == this || k == last || k->isWindow() || k->isHidden()) continue;
      used += k->sizeHint().width() + k->contentsMargins().left() + k->contentsMargins().right();
    }
    int room = parent->width() - used - chips_->sizeHint().width() - 8;
    chips_->setVisible(room >= TagChip::RowRoom);
    count_->setVisible(room < TagChip::RowRoom);
  }
  QWidget* chips_;
  QWidget* count_;
  QWidget* watched_ = nullptr;
};

QWidget* FirstChips(const std::vector<std::string>& tags, bool overlay) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (size_t i = 0; i < tags.size() && i < 2; ++i) row->addWidget(TagChip::Compact(TagChip::Make(tags[i], 10, false, {}, 1)));
  if (tags.size() > 2) {
    // Five tags give two chips and "+3".
    QString more = "+" + QString::number(tags.size() - 2);
    if (overlay) {
      auto* badge = new QWidget;
      badge->setObjectName("tagMore");
      badge->setStyleSheet("#tagMore { background: rgba(0,0,0,153); border-radius: 6px; }");
      auto* l = new QHBoxLayout(badge);
      l->setContentsMargins(5, 1, 5, 1);
      l->addWidget(Ui::Text(more, 10, Tone::Fixed(0xFFFFFFFF), 600));
      row->addWidget(badge);
    } else {
      row->addWidget(Ui::Text(more, 10, Ui::FaintTone));
    }
  }
  return box;
}
}  // namespace

QWidget* TagChip::Row(const std::vector<std::string>& tags, bool overlay) {
  // Callers must allow for a null result.
  if (tags.empty()) return nullptr;
  if (overlay) return FirstChips(tags, true);
  QWidget* chips = FirstChips(tags, false);
  auto* count = Ui::Text("#" + QString::number(tags.size()), 10.5, Ui::FaintTone, 600);
  // Hidden from the start, so that chips and count do not both show before the first Fit.
  count->hide();
  auto* box = new TagRowBox(chips, count);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(8, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(chips);
  row->addWidget(count);
  return box;
}

}  // namespace Pylonar::UI
