// A UTF-8 text of ours as the widgets' text.
#pragma once

#include <string>

#include <QString>

namespace Pylonar::Rdp {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace Pylonar::Rdp
