/*
 * Keeps track of which decorations a player owns and which one each home place shows, and turns
 * the placed ones into colours. Ownership is bit k of DecosOwned, set by Buy and GrantFloors;
 * DecoPlaced holds one decoration number per place, written by Buy and Place. The colour functions
 * read a place through PlacedAt, which checks the stored number again, so they fall back to the
 * default look when it does not hold.
 */
#include "main/play/adventure/adv_deco.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"

namespace Pylonar::Play::AdvDeco {

using Base::Lang;

namespace {
bool Valid(int k) { return k >= 0 && k < AdvData::DecoCount; }
size_t At(int k) { return static_cast<size_t>(k); }
}  // namespace

// The mask keeps the shift defined for any k, but 64 would then read bit 0, so callers check the
// range first.
bool HasBit(const AdvState& s, int k) { return (static_cast<uint64_t>(s.DecosOwned) >> (static_cast<unsigned>(k) & 63u) & 1u) != 0; }

// Three entries per decoration: k = 6, j = 0 reads entry 18. An index past the table throws
// std::out_of_range.
uint32_t Color(int k, int j) { return AdvData::DecoColours.at(static_cast<size_t>(k * 3 + j)); }

// Either condition is enough. Buy asks for this; GrantFloors and Place do not.
bool CheckUnlocked(const AdvState& s) { return s.Ascended || s.DexCounts[127] > 0; }

std::vector<int> ForPlace(int place) {
  std::vector<int> out;
  for (int k = 0; k < AdvData::DecoCount; ++k) {
    if (AdvData::DecoPlace[At(k)] == place) out.push_back(k);
  }
  // Floor comes before price because floor rewards have price 0 and would otherwise lead the list.
  // Place 1 gives 6, 7, 8, 9, 28.
  std::stable_sort(out.begin(), out.end(), [](int a, int b) {
    if (AdvData::DecoFloor[At(a)] != AdvData::DecoFloor[At(b)]) return AdvData::DecoFloor[At(a)] < AdvData::DecoFloor[At(b)];
    return AdvData::DecoPrice[At(a)] < AdvData::DecoPrice[At(b)];
  });
  return out;
}

bool Buy(AdvState& s, int k) {
  if (!Valid(k) || HasBit(s, k)) return false;
  const int64_t price = AdvData::DecoPrice[At(k)];
  // A price of 0 means not for sale, so floor rewards cannot be had for nothing here. Every
  // refusal happens before the first change to the state.
  if (price < 1 || !CheckUnlocked(s) || s.Gold < price) return false;
  s.Gold -= price;
  // Lowered together with Gold so that their difference survives: 500000 and 450000 become 200000
  // and 150000 after a purchase of 300000.
  s.GoldSeen -= price;
  s.DecosOwned |= int64_t{1} << k;
  // A purchase is shown at once; the decoration it displaces stays owned.
  s.DecoPlaced[static_cast<size_t>(AdvData::DecoPlace[At(k)])] = k;
  return true;
}

bool Place(AdvState& s, int place, int k) {
  if (place < 0 || place >= AdvState::HomePlaces) return false;
  // A negative k skips these checks and empties the place.
  if (k >= 0 && (!Valid(k) || AdvData::DecoPlace[At(k)] != place || !HasBit(s, k))) return false;
  s.DecoPlaced[static_cast<size_t>(place)] = k;
  return true;
}

// Returns just the newly given ones, so a second call at the same best floor returns an empty
// list. Best floor 100 with none owned gives 24, 25 and 26. Nothing is placed.
std::vector<int> GrantFloors(AdvState& s) {
  std::vector<int> given;
  for (int k = 0; k < AdvData::DecoCount; ++k) {
    const int floor = AdvData::DecoFloor[At(k)];
    if (floor <= 0 || HasBit(s, k) || s.BestFloor < floor) continue;
    s.DecosOwned |= int64_t{1} << k;
    given.push_back(k);
  }
  return given;
}

int PlacedAt(const AdvState& s, int place) {
  if (place < 0 || place >= AdvState::HomePlaces) return -1;
  const int k = s.DecoPlaced[static_cast<size_t>(place)];
  // A stored number counts only if it is in range, owned and made for this place. A 0 stored for
  // place 1 yields -1, since decoration 0 belongs to place 0.
  if (!Valid(k) || !HasBit(s, k) || AdvData::DecoPlace[At(k)] != place) return -1;
  return k;
}

// Drops alpha and prints upper case, matching the spelling in the palettes: 0xFF2A7AFF becomes
// 2A7AFF.
std::string HexRgb(uint32_t argb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", argb & 0xFFFFFFu);
  return text;
}

std::optional<std::string> RestPalette(const AdvState& s) {
  const int k = PlacedAt(s, 1);
  if (k < 0) return std::nullopt;
  const auto& palette = AdvData::Sprites().Singles[3].Palette;
  if (!palette) return std::nullopt;
  // Works on a copy, because the sprite set is shared. With decoration 6 placed the result is
  // 1B1B2A,2A7AFF,6AB8FF,E0F4FF.
  std::string text = *palette;
  for (int j = 0; j < 3; ++j) {
    const std::string from = AdvData::RestFireKeys[static_cast<size_t>(j)], to = HexRgb(Color(k, j));
    // Resumes behind the inserted text, so the loop ends even if a new colour equals the one it
    // replaces.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::optional<std::array<uint32_t, 3>> StarColors(const AdvState& s) {
  const int k = PlacedAt(s, 2);
  if (k < 0) return std::nullopt;
  return std::array<uint32_t, 3>{Color(k, 0), Color(k, 1), Color(k, 2)};
}

uint32_t AuraColor(const AdvState& s) {
  const int k = PlacedAt(s, 4);
  // Uses the first of the decoration's three colours.
  return k < 0 ? DefaultAura : Color(k, 0);
}

// The number is also the ownership bit and the table index, so renumbering a case would rename
// what players already own. Numbers outside 0..28 throw, including the -1 that PlacedAt returns
// for an empty place.
std::string Name(int k) {
  switch (k) {
    case 0: return Lang::Tr("진홍 망토");
    case 1: return Lang::Tr("창공 망토");
    case 2: return Lang::Tr("숲빛 망토");
    case 3: return Lang::Tr("보랏빛 망토");
    case 4: return Lang::Tr("밤하늘 망토");
    case 5: return Lang::Tr("백은 망토");
    case 6: return Lang::Tr("푸른 모닥불");
    case 7: return Lang::Tr("보랏빛 모닥불");
    case 8: return Lang::Tr("초록 모닥불");
    case 9: return Lang::Tr("은빛 모닥불");
    case 10: return Lang::Tr("금빛 별");
    case 11: return Lang::Tr("벚꽃 별");
    case 12: return Lang::Tr("얼음 별");
    case 13: return Lang::Tr("무지개 별");
    case 14: return Lang::Tr("빨간 리본");
    case 15: return Lang::Tr("금빛 방울");
    case 16: return Lang::Tr("하늘 스카프");
    case 17: return Lang::Tr("분홍 리본");
    case 18: return Lang::Tr("잎사귀 스카프");
    case 19: return Lang::Tr("검은 나비넥타이");
    case 20: return Lang::Tr("불꽃 기운");
    case 21: return Lang::Tr("물결 기운");
    case 22: return Lang::Tr("신비 기운");
    case 23: return Lang::Tr("비취 기운");
    case 24: return Lang::Tr("강철 망토");
    case 25: return Lang::Tr("왕관 방울");
    case 26: return Lang::Tr("새벽 기운");
    case 27: return Lang::Tr("은하 별");
    case 28: return Lang::Tr("탑지기 모닥불");
    default: throw std::out_of_range("adventure decoration " + std::to_string(k));
  }
}

// A negative k becomes a huge index in the cast, so at() throws for it as well.
int PlaceOf(int k) { return AdvData::DecoPlace.at(static_cast<size_t>(k)); }

std::string PlaceName(int place) {
  switch (place) {
    case 0: return Lang::Tr("망토");
    case 1: return Lang::Tr("휴식터");
    case 2: return Lang::Tr("밤하늘");
    case 3: return Lang::Tr("동료 장식");
    case 4: return Lang::Tr("승리의 기운");
    default: throw std::out_of_range("adventure decoration place " + std::to_string(place));
  }
}

}  // namespace Pylonar::Play::AdvDeco
