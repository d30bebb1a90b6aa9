// For tests of wrapped texts: the lines a text block shows at its width.
#pragma once

#include <QTextLayout>
#include <QTextOption>
#include <vector>

#include "main/kit/ui.h"

namespace Pylonar::Tests {

// The lines a wrapping text block shows at its width, as the label lays them out, each without
// the joiners that keep words whole.
inline std::vector<QString> WrappedLines(const UI::TextBlock* t) {
  std::vector<QString> lines;
  const QString shown = t->text();
  QTextLayout layout(shown, t->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(t->contentsRect().width());
    lines.push_back(shown.mid(line.textStart(), line.textLength()).remove(QChar(0x2060)));
  }
  layout.endLayout();
  return lines;
}

}  // namespace Pylonar::Tests
