// The adventure's small icons: named sprites of its sprite set that the windows show inline
// with text (chests, gear, bosses, pets, the tower ...). Read-only, safe from any thread.
#pragma once

#include "main/play/adventure/adv_data.h"

namespace Pylonar::Play::AdvIcons {

const Spr& Chest();
const Spr& Gear();
const Spr& Boss();
const Spr& Gate();
const Spr& Points();
const Spr& Pet();
const Spr& Fight();
const Spr& Hunt();
const Spr& Level();
const Spr& Dex();
const Spr& Veteran();
const Spr& Sets();
const Spr& Legend();
const Spr& Tower();
const Spr& Misc();
const Spr& Gold();
const Spr& Gems();

}  // namespace Pylonar::Play::AdvIcons
