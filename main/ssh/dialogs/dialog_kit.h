// Small helpers the session dialogs share.
#pragma once

#include <string>

#include <QFont>
#include <QString>

#include "main/kit/qt_text.h"

class QLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace Pylonar::Ssh::DialogKit {

using UI::Q;
// The fixed-width font of commands, at a pixel size.
QFont Mono(double size, int weight = 400);
// Gives the control the fixed-width font (the application's style sheet names the UI font for
// every widget, so the control's own sheet has to name this one).
void UseMono(QWidget* control, double size, int weight = 400);
// A frameless vertical scroll area at most `maxHeight` high on the dialog's own background.
QScrollArea* Scroll(int maxHeight, const char* name);
// A column layout of `widget` without margins.
QVBoxLayout* Column(QWidget* widget, int spacing = 0);

}  // namespace Pylonar::Ssh::DialogKit
