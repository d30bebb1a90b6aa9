// The designs in the program: the look learns the design table (which designs exist and when
// the seasonal ones may be used), the connecting card gets the design painters, the looks page
// the registry, and the design packs their folder and address.
#pragma once

#include <memory>

namespace Pylonar::Designs {
class DesignRegistry;
class ThemePacks;
}  // namespace Pylonar::Designs

namespace Pylonar {

// Once, before the first look is built.
void InstallDesigns();
std::shared_ptr<Designs::DesignRegistry> DesignsRegistry();
// The program's design packs (made on first use).
Designs::ThemePacks& DesignPacks();

}  // namespace Pylonar
