// A text of the program's own (UTF-8 in a std::string) as Qt takes it. Every Qt folder uses this
// one; a folder outside the kit's namespace says `using UI::Q;`.
#pragma once

#include <string>

#include <QString>

namespace Pylonar::UI {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace Pylonar::UI
