// The program's RDP views as a device's requests see them (the desk's view contract).
#pragma once

#include <memory>

#include "main/companion/desk_parts.h"

namespace Pylonar {
namespace Rdp {
class RdpView;
}

// The desk's view of an RDP view. Made and used on the UI thread, except for what the contract
// allows from any thread; once the view is gone every call does nothing.
std::shared_ptr<Companion::DeskView> DeskViewOf(Rdp::RdpView* view);

}  // namespace Pylonar
