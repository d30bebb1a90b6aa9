#include "main/app/program/session_views.h"

namespace Pylonar {

decltype(UI::WindowStart::Parts::makeRdp) ProgramRdpViews() { return nullptr; }

}  // namespace Pylonar
