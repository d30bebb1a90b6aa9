#include "main/kit/layout_clear.h"

#include <QLayout>
#include <QWidget>

namespace Pylonar::UI {

void ClearLayout(QLayout* layout) {
  if (layout == nullptr) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      ClearLayout(inner);
    }
    delete item;
  }
}

}  // namespace Pylonar::UI
