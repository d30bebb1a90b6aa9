// The report of texts a person cannot read whole. With PYLONAR_REPORT_CUT_TEXTS in the
// environment (the cut-text walk of every window sets it), a text painted cut is named in the
// log once, as "Text cut: ...": a text block's (ui.h), a push button's label, a line edit's
// watermark, and a text a widget paints itself through `Painted`. Off, it costs one flag read.
#pragma once

#include <QRectF>
#include <QString>
#include <string>

class QPainter;
class QWidget;

namespace Pylonar::UI::CutReport {

// Whether cut texts are reported in this run.
bool On();

// Logs the cut text once for this widget: what it needed and what it had (pixels), and what
// cut it where that is known.
void Tell(const QWidget* owner, const QString& text, int needed, int has, const char* how,
          const std::string& cutBy = {});

// Draws a text a widget paints itself into a box, as QPainter::drawText does; reports it when
// the text needs more room than the box gives or runs past the widget.
void Painted(QPainter& p, const QWidget* owner, const QRectF& box, int flags, const QString& text);

}  // namespace Pylonar::UI::CutReport
