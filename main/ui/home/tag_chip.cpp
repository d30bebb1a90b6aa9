#include "main/ui/home/tag_chip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "main/ui/kit/look.h"
#include "main/ui/kit/ui.h"

namespace Pylonar::UI {

namespace {
constexpr double ChipRadius = 6;

bool DarkLook() { return Look::CurrentScheme() != Look::Light; }

// Hue from the tag's UTF-16 units: h = h * 31 + c, wrapping, sign bit cleared, modulo 360.
int TagHue(const std::string& tag) {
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
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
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
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    e->accept();
    if (auto a = action_) a();
  }

 private:
  std::function<void()> action_;
};
}  // namespace

std::pair<Tone, Tone> TagChip::Colors(const std::string& tag) {
  int hue = TagHue(tag);
  bool dark = DarkLook();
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

}  // namespace Pylonar::UI
