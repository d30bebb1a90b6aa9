#include "main/kit/layout_clear.h"

#include <QLayout>
#include <QWidget>

namespace Pylonar::UI {

void ClearLayout(QLayout* layout, ClearedControls cleared) {
  if (layout == nullptr) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      if (cleared == ClearedControls::LeaveParent) w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      ClearLayout(inner, cleared);
    }
    delete item;
  }
}

}  // namespace Pylonar::UI
