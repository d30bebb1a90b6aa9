// Texts and colours of the editor's Qt code: the person's language through Lang, and colours
// written for style sheets.
#pragma once

#include <string>

#include <QColor>
#include <QString>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"

namespace Pylonar::Editor {

using UI::Q;
inline QString Tr(const char* s) { return Q(Base::Lang::Tr(s)); }
inline QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace Pylonar::Editor
