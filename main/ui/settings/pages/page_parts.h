// Small pieces the pages share.
#pragma once

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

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
