#include "main/app/program/session_views.h"

namespace Pylonar {

decltype(UI::WindowStart::Parts::makeSsh) ProgramSshViews() { return nullptr; }

}  // namespace Pylonar
