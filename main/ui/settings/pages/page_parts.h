// Small pieces the pages share.
#pragma once

#include <QLayout>
#include <QVBoxLayout>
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

// A named vertical panel of rows, `top` pixels below what comes before it.
inline QWidget* RowsPanel(const char* name, int top, int spacing) {
  auto* panel = new QWidget;
  panel->setObjectName(name);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, top, 0, 0);
  v->setSpacing(spacing);
  return panel;
}

}  // namespace Pylonar::UI
