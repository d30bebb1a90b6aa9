// A UTF-8 text of ours as the widgets' text.
#pragma once

#include <string>

#include <QString>

#include "main/kit/qt_text.h"

namespace Pylonar::Rdp {

using UI::Q;

}  // namespace Pylonar::Rdp
