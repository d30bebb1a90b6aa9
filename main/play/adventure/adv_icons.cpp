/*
 * Picks the icons out of the shared sprite set by fixed positions, so reordering that set changes
 * what is shown here without any error. The hunting icon is the exception: it is put together from
 * a sheet and a palette.
 */
#include "main/play/adventure/adv_icons.h"

namespace Pylonar::Play::AdvIcons {

namespace {
const AdvData::Art& A() { return AdvData::Sprites(); }
// The first creature's body in its own colours.
const Spr& FirstCreature() {
  // The palette is replaced in a copy, which leaves the shared sheet as it was. The static is
  // built once, on first use, and lives on, so the returned reference stays valid.
  static const Spr s = [] {
    Spr c = A().CreatureSheets[static_cast<size_t>(AdvData::CreatureSheetOf[0])];
    c.Palette = A().CreaturePalettes[0];
    return c;
  }();
  return s;
}
}  // namespace

const Spr& Chest() { return A().ChestSprite(); }
const Spr& Gear() { return A().ItemSprite(0, 0); }
const Spr& Boss() { return A().SpecialSheets[8]; }
const Spr& Gate() { return A().ItemSprite(4, 7); }
const Spr& Points() { return A().Singles[22]; }
const Spr& Pet() { return A().PetSprites[0]; }
const Spr& Fight() { return A().SwingFrames[0]; }
const Spr& Hunt() { return FirstCreature(); }
const Spr& Level() { return A().Singles[21]; }
const Spr& Dex() { return A().Singles[13]; }
const Spr& Veteran() { return A().Singles[9]; }
const Spr& Sets() { return A().ItemSprite(3, 2); }
const Spr& Legend() { return A().ItemSprite(7, 0); }
const Spr& Tower() { return A().SpecialSheets[15]; }
const Spr& Misc() { return A().Singles[16]; }
const Spr& Gold() { return A().CoinSprite(); }
const Spr& Gems() { return A().Singles[12]; }

}  // namespace Pylonar::Play::AdvIcons
