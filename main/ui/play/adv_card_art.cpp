/*
 * Turns one adventure event into one picture fitted into the caller's box: the event's kind picks
 * the sprite table, and its index, clamped to the range that table uses, picks the sprite. Kinds
 * without a sprite of their own fall through to the hero.
 */
#include "main/ui/play/adv_card_art.h"

#include <algorithm>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_scene.h"
#include "main/play/adventure/art/adv_sprites.h"

namespace Pylonar::UI::AdvCardArt {

using namespace Play;

void DrawToast(Designs::Canvas& c, const AdvState& s, const AdventureToast& toast, const QRectF& box) {
  const auto& art = AdvData::Sprites();
  switch (toast.kind) {
    case AdventureToast::Kind::BossReady:
    case AdventureToast::Kind::BossWon:
      // The eight bosses sit at sheets 8 to 15, so index 2 draws sheet 10.
      AdvSprites::DrawFit(c, art.SpecialSheets.at(static_cast<size_t>(8 + std::clamp(toast.index, 0, 7))), box);
      return;
    case AdventureToast::Kind::Legend: {
      // Even legends are weapons of the hero's class, odd ones armour of the same zone.
      const int legend = std::clamp(toast.index, 0, 15), region = legend / 2;
      // Index 4 gives region 2 and the class weapon (kind 0 to 2); index 5 gives region 2 and
      // armour (kind 3).
      const int kind = legend % 2 == 0 ? std::clamp(s.HeroClass, 0, 2) : 3;
      AdvSprites::DrawFit(c, art.ItemSprite(kind, region), box);
      return;
    }
    case AdventureToast::Kind::TowerLegend: {
      const int legend = std::clamp(toast.index, 0, 7);
      const int slot = AdvData::TowerLegendSlots[static_cast<size_t>(legend)];
      // Slot 0 has one sprite per class at kinds 0 to 2, so later slots shift by 2: slot 1 is kind
      // 3.
      AdvSprites::DrawFit(c, art.ItemSprite(slot == 0 ? std::clamp(s.HeroClass, 0, 2) : slot + 2, legend), box);
      return;
    }
    case AdventureToast::Kind::Hatch:
      AdvSprites::DrawFit(c, art.PetSprites.at(static_cast<size_t>(std::clamp(toast.index, 0, 11))), box);
      return;
    default:
      AdvHero::DrawFit(c, AdvHero::LookOf(&s, std::max(0, s.HeroClass)), box);
      return;
  }
}

}  // namespace Pylonar::UI::AdvCardArt
