/*
 * Tests a state against one condition per hint and appends those that hold, then words a single
 * hint on request. It only reads the state, and the order of the tests is the order of the result.
 */
#include "main/play/adventure/adv_now.h"

#include <algorithm>

#include "main/base/lang.h"
#include "main/play/adventure/adv_forge.h"
#include "main/play/adventure/adv_rules.h"
#include "platform/clock.h"

namespace Pylonar::Play::AdvNow {

using Base::Lang;

std::vector<Hint> Items(const AdvState& s, int64_t nowMs) {
  std::vector<Hint> out;
  if (s.HeroClass < 0) return out;
  if (!s.Chests.empty() && s.PastTutorial())
    out.push_back({Chests, static_cast<int32_t>(std::min<size_t>(s.Chests.size(), INT32_MAX))});
  for (int slot = 0; slot < AdvState::GearSlots; ++slot) {
    if (AdvForge::CanForge(s, slot)) {
      out.push_back({Upgrade, 0});
      // One slot that can be forged is enough, and stopping here keeps the hint single.
      break;
    }
  }
  // The retry time itself already counts as ready.
  if (s.BossReady && nowMs >= s.BossRetryAt) out.push_back({Boss, 0});
  if (!s.TowerOffers.empty()) out.push_back({Perk, 0});
  if (!s.AutoTalentsOn && AdvTalent::Points(s) > 0) out.push_back({Points, AdvTalent::Points(s)});
  // Pets holds one bit per hatched pet, so any value but 0 means there is one to choose.
  if (s.Pets != 0 && s.ActivePet < 0) out.push_back({Pet, 0});
  return out;
}

std::vector<Hint> Items(const AdvState& s) { return Items(s, Sys::UnixMs()); }

std::string Text(const Hint& hint) {
  switch (hint.Kind) {
    case Chests: return Lang::TrFormat("상자 {0}개 열기", static_cast<int64_t>(hint.Value));
    case Upgrade: return Lang::Tr("장비 강화하기");
    case Boss: return Lang::Tr("보스와 싸우기");
    case Perk: return Lang::Tr("탑 특성 고르기");
    case Points: return Lang::TrFormat("특성 점수 {0}점 쓰기", static_cast<int64_t>(hint.Value));
    case Pet: return Lang::Tr("동료 고르기");
    // An unknown kind gives an empty text.
    default: return {};
  }
}

}  // namespace Pylonar::Play::AdvNow
