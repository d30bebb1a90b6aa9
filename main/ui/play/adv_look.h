// The adventure's own colours in its windows (the gold accent and the ink of its headings, one
// for the light look and one for the dark), and the emptying of a panel that its windows rebuild.
#pragma once

#include <cstdint>

#include <QLayout>
#include <QWidget>

namespace Pylonar::UI::AdvLook {

inline constexpr uint32_t Accent = 0xFFFFD86Bu;
inline constexpr uint32_t InkLight = 0xFF6A4310u, InkDark = 0xFFFFE2A0u;
inline constexpr uint32_t Ink(bool light) { return light ? InkLight : InkDark; }

// Takes every control out of the layout: hidden at once, deleted by the event loop (a rebuild
// may run from one of their own handlers).
inline void Clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace Pylonar::UI::AdvLook
