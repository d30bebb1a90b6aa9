// What the split view's files share: the tab type, the menus' glyphs and a tone as style text.
#pragma once

#include <QChar>
#include <QColor>
#include <QString>

#include "main/kit/look.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::UI::SplitShared {

using Tab = MainWindow::Tab;
inline QString Glyph(int cp) { return QString(QChar(cp)); }
inline QString Rgba(Tone t, int alpha) {
  QColor c = t.Color();
  return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
inline constexpr int CloseGlyph = 0x2715, BroadcastGlyph = 0x25C9, GripGlyph = 0x2807, GridGlyph = 0x25A6;

}  // namespace Pylonar::UI::SplitShared
