#include "main/ssh/dialogs/dialog_kit.h"

#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace Pylonar::Ssh::DialogKit {

QFont Mono(double size, int weight) {
  QFont f("DejaVu Sans Mono");
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(static_cast<int>(size + 0.5));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void UseMono(QWidget* control, double size, int weight) {
  control->setFont(Mono(size, weight));
  control->setStyleSheet(QString("font-family: \"DejaVu Sans Mono\"; font-size: %1px; font-weight: %2;")
                             .arg(static_cast<int>(size + 0.5))
                             .arg(weight));
}

QScrollArea* Scroll(int maxHeight, const char* name) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(name);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(maxHeight);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  return scroll;
}

QVBoxLayout* Column(QWidget* widget, int spacing) {
  auto* v = new QVBoxLayout(widget);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  return v;
}

}  // namespace Pylonar::Ssh::DialogKit
