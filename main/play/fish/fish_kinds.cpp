/*
 * Keeps the catalogue as two tables joined by the id: a switch that gives each id its name and an
 * array that gives it its numbers. The array is built on the first call of All(), and Find turns
 * an id into a row by position alone, so ids and row order must stay in step. The rows hold no
 * names; Name and SourceName fetch them by Id when asked. A further kind needs a row, a case in
 * the switch and a larger Count together.
 */
#include "main/play/fish/fish_kinds.h"

#include <stdexcept>

#include "main/base/lang.h"

namespace Pylonar::Play::Fish {

using Base::Lang;

namespace {

using Translate = Lang::TextWay;

// The parameter Tr decides what becomes of each text, so one switch serves both the translated and
// the source name, and the two can't disagree about which id is which fish. The ids are also the
// keys of the catches in the save file: giving a number to another fish would turn a player's old
// catches into that fish.
std::string NameOf(int id, Translate Tr) {
  switch (id) {
    // The ids run in bands of rarity, and in the bands 0 to 3 the fresh-water kinds come before
    // the sea kinds. Rarity 0 is 1 to 30, with fresh water up to 12. A name moved to another case
    // would take on the size, colours and water of the row with that id.
    case 1: return Tr("붕어");
    case 2: return Tr("잉어");
    case 3: return Tr("피라미");
    case 4: return Tr("송사리");
    case 5: return Tr("미꾸라지");
    case 6: return Tr("납자루");
    case 7: return Tr("누치");
    case 8: return Tr("각시붕어");
    case 9: return Tr("모래무지");
    case 10: return Tr("빙어");
    case 11: return Tr("끄리");
    case 12: return Tr("돌고기");
    // The sea kinds of rarity 0 begin here and run to 30.
    case 13: return Tr("고등어");
    case 14: return Tr("전갱이");
    case 15: return Tr("정어리");
    case 16: return Tr("멸치");
    case 17: return Tr("전어");
    case 18: return Tr("볼락");
    case 19: return Tr("망둥어");
    case 20: return Tr("노래미");
    case 21: return Tr("학꽁치");
    case 22: return Tr("꽁치");
    case 23: return Tr("청어");
    case 24: return Tr("숭어");
    case 25: return Tr("도다리");
    case 26: return Tr("쥐치");
    case 27: return Tr("삼치");
    case 28: return Tr("보리멸");
    case 29: return Tr("쏨뱅이");
    case 30: return Tr("병어");
    // Rarity 1 begins: fresh water from 31 to 40, sea from 41 to 60.
    case 31: return Tr("메기");
    case 32: return Tr("갈겨니");
    case 33: return Tr("산천어");
    case 34: return Tr("무지개송어");
    case 35: return Tr("열목어");
    case 36: return Tr("쏘가리");
    case 37: return Tr("동자개");
    case 38: return Tr("가물치");
    case 39: return Tr("은어");
    case 40: return Tr("뱀장어");
    case 41: return Tr("우럭");
    case 42: return Tr("참돔");
    case 43: return Tr("농어");
    case 44: return Tr("광어");
    case 45: return Tr("방어");
    case 46: return Tr("꼬치고기");
    case 47: return Tr("갈치");
    case 48: return Tr("금눈돔");
    case 49: return Tr("감성돔");
    case 50: return Tr("돌돔");
    case 51: return Tr("성대");
    case 52: return Tr("아귀");
    case 53: return Tr("복어");
    case 54: return Tr("가다랑어");
    case 55: return Tr("연어");
    case 56: return Tr("대구");
    case 57: return Tr("명태");
    case 58: return Tr("임연수어");
    case 59: return Tr("붕장어");
    case 60: return Tr("동갈치");
    // Rarity 2 begins: fresh water from 61 to 64, sea from 65 to 82.
    case 61: return Tr("꺽지");
    case 62: return Tr("큰가시고기");
    case 63: return Tr("버들붕어");
    case 64: return Tr("황복");
    case 65: return Tr("다금바리");
    case 66: return Tr("민어");
    case 67: return Tr("붉바리");
    case 68: return Tr("부시리");
    case 69: return Tr("만새기");
    case 70: return Tr("황다랑어");
    case 71: return Tr("잿방어");
    case 72: return Tr("돗돔");
    case 73: return Tr("홍어");
    case 74: return Tr("노랑가오리");
    case 75: return Tr("삼세기");
    case 76: return Tr("눈볼대");
    case 77: return Tr("곰치");
    case 78: return Tr("옥돔");
    case 79: return Tr("뚝지");
    case 80: return Tr("흰동가리");
    case 81: return Tr("노랑거북복");
    case 82: return Tr("먹장어");
    // Rarity 3 begins: fresh water from 83 to 88, sea from 89 to 95.
    case 83: return Tr("철갑상어");
    case 84: return Tr("비단잉어");
    case 85: return Tr("금붕어");
    case 86: return Tr("황금 가물치");
    case 87: return Tr("피라냐");
    case 88: return Tr("웰스메기");
    case 89: return Tr("참다랑어");
    case 90: return Tr("돛새치");
    case 91: return Tr("청새치");
    case 92: return Tr("황새치");
    case 93: return Tr("개복치");
    case 94: return Tr("쥐가오리");
    case 95: return Tr("귀상어");
    // Rarity 4 begins. Here the sea kinds come first, 96 to 99, and 100 is the band's one
    // fresh-water kind.
    case 96: return Tr("백상아리");
    case 97: return Tr("고래상어");
    case 98: return Tr("실러캔스");
    case 99: return Tr("산갈치");
    case 100: return Tr("피라루쿠");
    // A default-made FishKind has Id 0 and ends up here, so its name is empty. No exception is
    // thrown, unlike for an unknown junk number. A catalogue row whose case was forgotten would
    // show an empty name too, which the test of the column totals catches.
    default: return {};
  }
}

}  // namespace

// The names stand in the order of the enumeration, since the value is the index: Eel is 3 and
// gives the fourth name. A new shape must be added at the same place in both lists, and the bound
// 11 below raised with it.
const char* ShapeName(FishShape shape) {
  static constexpr const char* names[] = {"Std", "Tiny", "Long", "Eel",  "Flat", "Round",
                                          "Cat", "Shark", "Ray", "Sail", "Sun"};
  // The enumeration has int as its fixed underlying type, so it may hold numbers without a member,
  // and the cast back gives just that number for the check below.
  const int i = static_cast<int>(shape);
  // Both ends are tested before the array is touched; 10 gives "Sun", while 11 and -1 give "?".
  return i >= 0 && i < 11 ? names[i] : "?";
}

// Looked up on each call and not kept in the kind, so the same row can answer in another language
// later. A caller that stores the text keeps the old language.
std::string FishKind::Name() const { return NameOf(Id, Lang::Translated); }
// Gives the same text whatever language is current, so it suits comparisons such as the test that
// each kind has its own name.
std::string FishKind::SourceName() const { return NameOf(Id, Lang::SourceText); }

// Row k must hold id k + 1, which Find relies on. Each row fills the fields of FishKind in their
// declared order, so reordering those fields would silently shift numbers such as the time of day
// and the season, which are both int. Row 31 reads as rarity 1, 30 to 120 cm, the Cat shape, two
// opaque colours, fresh water, night, summer. With too few rows the array would still compile and
// end in kinds with Id 0; one row too many does not compile.
const std::array<FishKind, FishKinds::Count>& FishKinds::All() {
  using S = FishShape;
  // Id, rarity, min and max length, shape, body, belly, sea, time of day, season.
  static const std::array<FishKind, Count> all = {{
      {1, 0, 8.0, 38.0, S::Std, 0xFF8A7A4Au, 0xFFD9C98Eu, false, 0, 0},
      {2, 0, 25.0, 100.0, S::Std, 0xFFB8862Eu, 0xFFF0D090u, false, 0, 0},
      {3, 0, 6.0, 15.0, S::Tiny, 0xFF8FA6B8u, 0xFFE8EEF2u, false, 0, 2},
      {4, 0, 2.0, 4.0, S::Tiny, 0xFFC9B88Au, 0xFFF2EAD2u, false, 0, 0},
      {5, 0, 8.0, 20.0, S::Eel, 0xFF7A6A48u, 0xFFC9BA92u, false, 0, 0},
      {6, 0, 8.0, 25.0, S::Std, 0xFF5E7A6Au, 0xFFE8B060u, false, 0, 2},
      {7, 0, 20.0, 65.0, S::Std, 0xFF5A6E3Eu, 0xFFE2E6CCu, false, 2, 0},
      {8, 0, 4.0, 9.0, S::Tiny, 0xFF9AA8C0u, 0xFFF0D6E0u, false, 0, 1},
      {9, 0, 10.0, 25.0, S::Std, 0xFFB8A888u, 0xFFF0E8D8u, false, 0, 0},
      {10, 0, 6.0, 15.0, S::Tiny, 0xFFB8C8D8u, 0xFFF4F8FCu, false, 0, 4},
      {11, 0, 15.0, 45.0, S::Std, 0xFF6A6A5Au, 0xFFE8704Au, false, 0, 1},
      {12, 0, 6.0, 15.0, S::Tiny, 0xFF8A7A5Au, 0xFFE0D6BEu, false, 0, 0},
      {13, 0, 20.0, 50.0, S::Std, 0xFF2E6A8Au, 0xFFE8EEF2u, true, 0, 3},
      {14, 0, 15.0, 40.0, S::Std, 0xFF6E8A9Au, 0xFFE6ECEFu, true, 0, 2},
      {15, 0, 10.0, 25.0, S::Tiny, 0xFF3E6A8Au, 0xFFEEF2F4u, true, 0, 0},
      {16, 0, 5.0, 15.0, S::Tiny, 0xFF7A96A8u, 0xFFF2F6F8u, true, 0, 0},
      {17, 0, 8.0, 25.0, S::Std, 0xFF9A8A6Au, 0xFFE8DEC8u, true, 0, 3},
      {18, 0, 12.0, 35.0, S::Std, 0xFF6A4A3Au, 0xFFC8A88Au, true, 1, 1},
      {19, 0, 20.0, 60.0, S::Std, 0xFF3A3A3Eu, 0xFF8A8A90u, true, 0, 0},
      {20, 0, 15.0, 50.0, S::Std, 0xFF6A5A3Au, 0xFFC8B890u, true, 0, 4},
      {21, 0, 15.0, 40.0, S::Long, 0xFF7A9AB0u, 0xFFF2F6F8u, true, 0, 3},
      {22, 0, 20.0, 35.0, S::Long, 0xFF3E5E7Au, 0xFFE8EEF2u, true, 0, 3},
      {23, 0, 15.0, 30.0, S::Std, 0xFF5E7A8Au, 0xFFEEF0F0u, true, 0, 3},
      {24, 0, 25.0, 80.0, S::Std, 0xFF6E7A84u, 0xFFE6E8EAu, true, 0, 0},
      {25, 0, 15.0, 45.0, S::Flat, 0xFF8A7458u, 0xFFF2ECE0u, true, 0, 1},
      {26, 0, 12.0, 35.0, S::Round, 0xFF9A8A6Au, 0xFFD8CCB0u, true, 0, 2},
      {27, 0, 20.0, 40.0, S::Std, 0xFF3E6E8Eu, 0xFFEEF2F4u, true, 0, 4},
      {28, 0, 12.0, 30.0, S::Std, 0xFFD8C8A8u, 0xFFF6F0E4u, true, 0, 2},
      {29, 0, 10.0, 25.0, S::Std, 0xFFC86A4Au, 0xFFF0C890u, true, 0, 2},
      {30, 0, 15.0, 25.0, S::Std, 0xFFA89A7Au, 0xFFF0E8D8u, true, 0, 4},
      {31, 1, 30.0, 120.0, S::Cat, 0xFF4E4A44u, 0xFF9A948Au, false, 1, 2},
      {32, 1, 10.0, 30.0, S::Std, 0xFF8A9A7Au, 0xFFF0E8C0u, false, 0, 2},
      {33, 1, 25.0, 70.0, S::Std, 0xFF6A7A8Au, 0xFFF2C8C0u, false, 0, 1},
      {34, 1, 25.0, 70.0, S::Std, 0xFF6A8A6Au, 0xFFF0A8B8u, false, 0, 4},
      {35, 1, 15.0, 35.0, S::Std, 0xFF7A8A9Au, 0xFFF0E0D8u, false, 2, 0},
      {36, 1, 20.0, 55.0, S::Std, 0xFFA88A3Au, 0xFFE8D49Au, false, 2, 2},
      {37, 1, 10.0, 30.0, S::Cat, 0xFFB8963Au, 0xFFF0DC9Au, false, 1, 0},
      {38, 1, 40.0, 100.0, S::Long, 0xFF3E4A3Au, 0xFFA8AE98u, false, 0, 2},
      {39, 1, 15.0, 40.0, S::Std, 0xFF7A8AA8u, 0xFFEEF0F4u, false, 0, 2},
      {40, 1, 40.0, 120.0, S::Eel, 0xFF3A3E2Eu, 0xFFC8C4A0u, false, 1, 2},
      {41, 1, 25.0, 60.0, S::Std, 0xFF4A4E56u, 0xFFC8CCD2u, true, 2, 3},
      {42, 1, 30.0, 100.0, S::Std, 0xFFE06A6Au, 0xFFF8D8D0u, true, 0, 1},
      {43, 1, 30.0, 100.0, S::Std, 0xFF6A7A8Au, 0xFFEEF0F2u, true, 2, 2},
      {44, 1, 30.0, 100.0, S::Flat, 0xFF6E5E46u, 0xFFF4F0E8u, true, 0, 4},
      {45, 1, 40.0, 110.0, S::Std, 0xFF3E5E8Au, 0xFFE8EEF2u, true, 0, 4},
      {46, 1, 40.0, 100.0, S::Long, 0xFF4E7A9Au, 0xFFEEF2F4u, true, 0, 3},
      {47, 1, 60.0, 150.0, S::Long, 0xFFC8D0DAu, 0xFFF4F6FAu, true, 1, 3},
      {48, 1, 12.0, 35.0, S::Std, 0xFFB8503Au, 0xFFF0B08Au, true, 0, 4},
      {49, 1, 25.0, 60.0, S::Std, 0xFF2E3A3Eu, 0xFF6A7A7Eu, true, 0, 4},
      {50, 1, 25.0, 70.0, S::Std, 0xFF3A3A3Eu, 0xFFE8E4D8u, true, 0, 2},
      {51, 1, 20.0, 40.0, S::Std, 0xFFD06A4Au, 0xFFF4D8C0u, true, 0, 4},
      {52, 1, 30.0, 100.0, S::Round, 0xFF6A5A4Au, 0xFFA89A88u, true, 1, 4},
      {53, 1, 15.0, 45.0, S::Round, 0xFF8A7A5Au, 0xFFF4F0E0u, true, 0, 4},
      {54, 1, 20.0, 40.0, S::Std, 0xFF3E6EAEu, 0xFFE8F0F8u, true, 0, 2},
      {55, 1, 50.0, 90.0, S::Std, 0xFF7A8A9Au, 0xFFE8C0B8u, true, 0, 3},
      {56, 1, 40.0, 100.0, S::Std, 0xFF9A8A6Au, 0xFFF0ECE0u, true, 0, 4},
      {57, 1, 30.0, 70.0, S::Std, 0xFF8A8478u, 0xFFEEEAE2u, true, 0, 4},
      {58, 1, 25.0, 45.0, S::Std, 0xFF8A7A5Au, 0xFFF0E8D0u, true, 0, 4},
      {59, 1, 40.0, 120.0, S::Eel, 0xFF7A6A4Eu, 0xFFE8E0C8u, true, 1, 2},
      {60, 1, 25.0, 60.0, S::Long, 0xFF7A8A9Au, 0xFFEEF0F2u, true, 0, 3},
      {61, 2, 30.0, 70.0, S::Std, 0xFF7A6A5Au, 0xFFE8B090u, false, 2, 2},
      {62, 2, 4.0, 8.0, S::Tiny, 0xFF6A7A5Au, 0xFFE06A4Au, false, 0, 1},
      {63, 2, 4.0, 9.0, S::Tiny, 0xFF4A6AAEu, 0xFFE06A4Au, false, 0, 2},
      {64, 2, 20.0, 45.0, S::Round, 0xFF5A5A4Au, 0xFFF0D870u, false, 0, 1},
      {65, 2, 40.0, 130.0, S::Std, 0xFF6A5040u, 0xFFB89A80u, true, 1, 0},
      {66, 2, 30.0, 90.0, S::Std, 0xFF5A5A50u, 0xFFC8C4B0u, true, 0, 2},
      {67, 2, 25.0, 50.0, S::Std, 0xFFC8704Au, 0xFFF4C890u, true, 0, 2},
      {68, 2, 40.0, 100.0, S::Std, 0xFF2E3E6Au, 0xFFE8ECF2u, true, 0, 2},
      {69, 2, 50.0, 150.0, S::Std, 0xFF3EAE7Au, 0xFFF0D84Au, true, 0, 2},
      {70, 2, 60.0, 150.0, S::Std, 0xFF3E6E9Au, 0xFFF0E8A0u, true, 0, 2},
      {71, 2, 50.0, 150.0, S::Std, 0xFF6A6E7Au, 0xFFE8E0C0u, true, 0, 3},
      {72, 2, 50.0, 120.0, S::Std, 0xFF8A7A6Au, 0xFFE8E0D0u, true, 0, 2},
      {73, 2, 40.0, 120.0, S::Ray, 0xFF8A6A5Au, 0xFFF0E4DCu, true, 0, 4},
      {74, 2, 50.0, 150.0, S::Ray, 0xFF9A7A4Au, 0xFFF0D890u, true, 0, 2},
      {75, 2, 15.0, 30.0, S::Round, 0xFF7A5A4Au, 0xFFC8A090u, true, 0, 2},
      {76, 2, 15.0, 35.0, S::Std, 0xFFC8503Au, 0xFFF8E8E0u, true, 1, 2},
      {77, 2, 50.0, 150.0, S::Eel, 0xFF7A6A3Au, 0xFFD8C890u, true, 1, 0},
      {78, 2, 40.0, 100.0, S::Std, 0xFFB87A6Au, 0xFFF0D8C8u, true, 0, 4},
      {79, 2, 25.0, 50.0, S::Round, 0xFF9A9480u, 0xFFE8E4D8u, true, 0, 4},
      {80, 2, 6.0, 11.0, S::Tiny, 0xFFF08A24u, 0xFFFFFFFFu, true, 0, 2},
      {81, 2, 10.0, 20.0, S::Round, 0xFFF0D04Au, 0xFFFFFFFFu, true, 0, 2},
      {82, 2, 20.0, 50.0, S::Eel, 0xFFC8A8A0u, 0xFFF4E8E4u, true, 1, 4},
      {83, 3, 80.0, 250.0, S::Shark, 0xFF6A6A60u, 0xFFD8D4C8u, false, 0, 0},
      {84, 3, 40.0, 100.0, S::Std, 0xFFF4F0E8u, 0xFFE0503Au, false, 0, 0},
      {85, 3, 5.0, 25.0, S::Round, 0xFFF08A24u, 0xFFFFD08Au, false, 0, 0},
      {86, 3, 50.0, 120.0, S::Long, 0xFFC8A84Au, 0xFFF4E8B0u, false, 0, 0},
      {87, 3, 15.0, 35.0, S::Round, 0xFF8A8A90u, 0xFFE0503Au, false, 0, 2},
      {88, 3, 100.0, 280.0, S::Cat, 0xFF3E3E34u, 0xFF8A8A70u, false, 1, 0},
      {89, 3, 100.0, 300.0, S::Std, 0xFF1E2E5Au, 0xFFDDE4EEu, true, 0, 4},
      {90, 3, 150.0, 350.0, S::Sail, 0xFF2E4E8Au, 0xFFE8EEF4u, true, 0, 2},
      {91, 3, 150.0, 300.0, S::Sail, 0xFF2E5EAEu, 0xFFEEF2F8u, true, 0, 2},
      {92, 3, 150.0, 450.0, S::Sail, 0xFF5A5A6Eu, 0xFFE8E8EEu, true, 1, 0},
      {93, 3, 100.0, 300.0, S::Sun, 0xFF9AA0AAu, 0xFFE8EAEEu, true, 0, 2},
      {94, 3, 200.0, 600.0, S::Ray, 0xFF2E3440u, 0xFFF2F2F2u, true, 0, 2},
      {95, 3, 150.0, 400.0, S::Shark, 0xFF7A8490u, 0xFFE8ECF0u, true, 0, 2},
      {96, 4, 300.0, 650.0, S::Shark, 0xFF6A7480u, 0xFFF2F4F6u, true, 0, 0},
      {97, 4, 400.0, 1200.0, S::Shark, 0xFF3E5A7Au, 0xFFE8EEF4u, true, 0, 2},
      {98, 4, 100.0, 200.0, S::Std, 0xFF2E3E5Au, 0xFF8A9AB0u, true, 1, 0},
      {99, 4, 200.0, 800.0, S::Long, 0xFFD8DEE6u, 0xFFE04A4Au, true, 1, 4},
      {100, 4, 150.0, 300.0, S::Long, 0xFF4A5A4Au, 0xFFC84A3Au, false, 0, 0},
  }};
  // Hands out the array itself, not a copy. It is a constant that lives until the program ends, so
  // pointers to its rows stay valid and can be compared by address. If several threads make the
  // first call at once, one builds the array and the others wait.
  return all;
}

// The range is tested before the subtraction is used: id 0 would otherwise become a huge index
// once cast to size_t. Id 1 gives index 0 and id 100 gives index 99. The pointer leads into the
// shared array, so the caller must not delete it, and must test for null when the id comes from
// outside, as from a save file.
const FishKind* FishKinds::Find(int id) { return id >= 1 && id <= Count ? &All()[static_cast<size_t>(id - 1)] : nullptr; }

// Junk is numbered from 0, unlike the fish. These numbers are the keys of the junk counts in the
// save file, so they must keep their meaning. A sixth kind needs a case here and a larger
// JunkCount, since callers loop up to that constant.
std::string FishKinds::JunkName(int junk) {
  switch (junk) {
    case 0: return Lang::Tr("낡은 장화");
    case 1: return Lang::Tr("빈 병");
    case 2: return Lang::Tr("해초 뭉치");
    case 3: return Lang::Tr("비닐봉지");
    case 4: return Lang::Tr("녹슨 열쇠");
    // An unknown number is treated as a caller's mistake and named in the message, so a number
    // read from outside must be checked against 0..4 first.
    default: throw std::out_of_range("no junk kind " + std::to_string(junk));
  }
}

}  // namespace Pylonar::Play::Fish
