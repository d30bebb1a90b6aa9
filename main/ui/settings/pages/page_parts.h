// Small pieces the pages share.
#pragma once

#include <QLayout>
#include <QWidget>

namespace Pylonar::UI {

// Empties a rebuilt part of a page. A handler of one of its rows may still be running, so
// the rows leave sight now and are deleted later.
inline void ClearRows(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace Pylonar::UI
