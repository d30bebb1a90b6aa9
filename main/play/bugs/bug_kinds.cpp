/*
 * Holds the fixed catalogue of the bug hunt and turns ids, group indexes, junk indexes and tiers
 * into display names. A kind stores only its id and numbers; its name is looked up by id on each
 * request, so it follows the current language. The name switch and the table are tied together by
 * id alone, and lookups use the id as a position, so both must cover the same ids and the rows
 * must stay in id order. Out-of-range input is treated differently by each lookup: no kind, an
 * exception or the nearest tier.
 */
#include "main/play/bugs/bug_kinds.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "main/base/lang.h"

namespace Pylonar::Play::Bugs {

using Base::Lang;

namespace {

using Translate = Lang::TextWay;

// The name of kind `id` through `Tr`: the translation, or the Korean text itself.
std::string NameOf(int id, Translate Tr) {
  // Both name methods share this one list, so the displayed name and the Korean name of a kind
  // cannot drift apart. The Korean text is what Tr receives to translate, so a changed spelling
  // here also needs its translations changed.
  switch (id) {
    // The ids run group by group in twelves: 1 to 12 belong to group 1, 13 to 24 to group 2, and
    // so on up to 61 to 72 for group 6.
    case 1: return Tr("배추흰나비");
    case 2: return Tr("노랑나비");
    case 3: return Tr("부전나비");
    case 4: return Tr("네발나비");
    case 5: return Tr("호랑나비");
    case 6: return Tr("꼬리명주나비");
    case 7: return Tr("제비나비");
    case 8: return Tr("산호랑나비");
    case 9: return Tr("긴꼬리제비나비");
    case 10: return Tr("큰멋쟁이나비");
    case 11: return Tr("왕나비");
    case 12: return Tr("붉은점모시나비");
    case 13: return Tr("반딧불이");
    case 14: return Tr("박각시");
    case 15: return Tr("불나방");
    case 16: return Tr("애반딧불이");
    case 17: return Tr("왕잠자리");
    case 18: return Tr("고추잠자리");
    case 19: return Tr("여치");
    case 20: return Tr("방울벌레");
    case 21: return Tr("사슴벌레");
    case 22: return Tr("긴꼬리산누에나방");
    case 23: return Tr("왕사슴벌레");
    // The one kind in the table marked as phase only: it is tied to the night and, unlike the
    // other kinds, cannot turn up at another time of day.
    case 24: return Tr("황금 박각시");
    case 25: return Tr("물벼룩");
    case 26: return Tr("톡토기");
    case 27: return Tr("소금쟁이");
    case 28: return Tr("물맴이");
    case 29: return Tr("물자라");
    case 30: return Tr("물땡땡이");
    case 31: return Tr("실잠자리");
    case 32: return Tr("장구애비");
    case 33: return Tr("물방개");
    case 34: return Tr("장수잠자리");
    case 35: return Tr("청실잠자리");
    // The last of the twelve kinds of group 3 and its only legend. Groups 1, 2 and 4 end on a
    // legend as well (12, 24 and 48), while groups 5 and 6 have none and stop at tier 3.
    case 36: return Tr("물장군");
    case 37: return Tr("귀뚜라미");
    case 38: return Tr("방아깨비");
    case 39: return Tr("풀무치");
    case 40: return Tr("벼메뚜기");
    case 41: return Tr("공벌레");
    case 42: return Tr("사마귀");
    case 43: return Tr("대벌레");
    case 44: return Tr("노린재");
    case 45: return Tr("왕사마귀");
    case 46: return Tr("하늘소");
    case 47: return Tr("말매미");
    case 48: return Tr("비단벌레");
    case 49: return Tr("풍뎅이");
    case 50: return Tr("꽃등에");
    case 51: return Tr("꿀벌");
    case 52: return Tr("호박벌");
    case 53: return Tr("장수풍뎅이");
    case 54: return Tr("반날개");
    case 55: return Tr("애매미");
    case 56: return Tr("쌍살벌");
    case 57: return Tr("장수말벌");
    case 58: return Tr("꽃하늘소");
    case 59: return Tr("참나무산누에나방");
    case 60: return Tr("홍단딱정벌레");
    case 61: return Tr("하루살이");
    case 62: return Tr("풀잠자리");
    case 63: return Tr("칠성무당벌레");
    case 64: return Tr("개미");
    case 65: return Tr("매미충");
    case 66: return Tr("깡충거미");
    case 67: return Tr("잎벌레");
    case 68: return Tr("바구미");
    case 69: return Tr("방아벌레");
    case 70: return Tr("남생이잎벌레");
    case 71: return Tr("무당거미");
    case 72: return Tr("길앞잡이");
    // An id outside the catalogue, such as the 0 of a default-made BugKind, gets an empty name and
    // no exception.
    default: return {};
  }
}

}  // namespace

// Looked up again on each call, so callers that keep the text keep the language it was made in.
std::string BugKind::Name() const { return NameOf(Id, Lang::Translated); }
// Does not depend on the chosen language, which makes it fit for text that must read the same
// after a language change.
std::string BugKind::SourceName() const { return NameOf(Id, Lang::SourceText); }

namespace BugKinds {

// The table is built once, on the first call, and C++ makes that first call safe from several
// threads at once. It lives until the program ends, so references and pointers into it may be
// kept. Rows must stay sorted by id without gaps, because Find takes row id - 1.
const std::array<BugKind, Count>& All() {
  // Id, group, tier, smallest and largest size, phase, season, winter, phase only, legend.
  static const std::array<BugKind, Count> all{{
      {1, 1, 0, 40.0, 50.0, 1, 1, false, false, false},
      {2, 1, 0, 40.0, 50.0, 1, 0, false, false, false},
      {3, 1, 0, 20.0, 28.0, 1, 3, false, false, false},
      {4, 1, 0, 45.0, 55.0, 1, 0, true, false, false},
      {5, 1, 0, 50.0, 65.0, 1, 2, false, false, false},
      {6, 1, 2, 26.0, 34.0, 1, 1, false, false, false},
      {7, 1, 1, 65.0, 95.0, 1, 1, false, false, false},
      {8, 1, 1, 65.0, 100.0, 1, 2, false, false, false},
      {9, 1, 2, 80.0, 120.0, 1, 2, false, false, false},
      {10, 1, 1, 55.0, 65.0, 1, 3, false, false, false},
      {11, 1, 3, 75.0, 100.0, 1, 2, false, false, false},
      {12, 1, 4, 55.0, 70.0, 1, 1, false, false, true},
      {13, 2, 0, 25.0, 35.0, 3, 2, false, false, false},
      {14, 2, 0, 40.0, 70.0, 3, 2, false, false, false},
      {15, 2, 0, 25.0, 35.0, 3, 2, false, false, false},
      {16, 2, 2, 25.0, 40.0, 3, 2, false, false, false},
      {17, 2, 1, 80.0, 105.0, 2, 3, false, false, false},
      {18, 2, 1, 50.0, 65.0, 2, 2, false, false, false},
      {19, 2, 1, 75.0, 110.0, 3, 3, false, false, false},
      {20, 2, 2, 50.0, 75.0, 3, 2, false, false, false},
      {21, 2, 2, 110.0, 150.0, 3, 3, false, false, false},
      {22, 2, 3, 80.0, 110.0, 3, 1, false, false, false},
      {23, 2, 3, 90.0, 120.0, 3, 2, false, false, false},
      {24, 2, 4, 110.0, 140.0, 3, 2, false, true, true},
      {25, 3, 0, 5.0, 8.5, 1, 0, true, false, false},
      {26, 3, 0, 5.0, 8.0, 1, 0, true, false, false},
      {27, 3, 0, 17.0, 23.0, 1, 2, false, false, false},
      {28, 3, 2, 18.0, 25.0, 1, 2, false, false, false},
      {29, 3, 1, 25.0, 35.0, 1, 2, false, false, false},
      {30, 3, 2, 18.0, 22.0, 1, 1, false, false, false},
      {31, 3, 2, 30.0, 85.0, 3, 2, false, false, false},
      {32, 3, 2, 20.0, 50.0, 3, 2, false, false, false},
      {33, 3, 2, 34.0, 42.0, 0, 0, true, false, false},
      {34, 3, 3, 35.0, 85.0, 3, 2, false, false, false},
      {35, 3, 3, 25.0, 40.0, 1, 2, false, false, false},
      {36, 3, 4, 85.0, 110.0, 3, 2, false, false, true},
      {37, 4, 0, 40.0, 50.0, 2, 3, false, false, false},
      {38, 4, 0, 48.0, 57.0, 1, 2, false, false, false},
      {39, 4, 0, 45.0, 52.0, 2, 2, false, false, false},
      {40, 4, 0, 24.0, 32.0, 1, 1, false, false, false},
      {41, 4, 0, 11.0, 16.0, 0, 0, true, false, false},
      {42, 4, 1, 65.0, 80.0, 1, 2, false, false, false},
      {43, 4, 1, 55.0, 65.0, 1, 2, false, false, false},
      {44, 4, 1, 17.0, 20.0, 0, 0, true, false, false},
      {45, 4, 3, 90.0, 110.0, 2, 2, false, false, false},
      {46, 4, 2, 40.0, 45.0, 0, 0, true, false, false},
      {47, 4, 2, 65.0, 80.0, 2, 2, false, false, false},
      {48, 4, 4, 15.0, 20.0, 1, 2, false, false, true},
      {49, 5, 0, 20.0, 40.0, 1, 3, false, false, false},
      {50, 5, 0, 20.0, 42.0, 1, 3, false, false, false},
      {51, 5, 0, 27.0, 33.0, 1, 2, false, false, false},
      {52, 5, 2, 20.0, 25.0, 1, 2, false, false, false},
      {53, 5, 1, 40.0, 80.0, 1, 3, false, false, false},
      {54, 5, 1, 26.0, 36.0, 3, 3, false, false, false},
      {55, 5, 1, 30.0, 40.0, 1, 2, false, false, false},
      {56, 5, 1, 33.0, 38.0, 1, 2, false, false, false},
      {57, 5, 1, 45.0, 65.0, 1, 3, false, false, false},
      {58, 5, 2, 40.0, 48.0, 1, 2, false, false, false},
      {59, 5, 2, 70.0, 95.0, 1, 3, false, false, false},
      {60, 5, 3, 30.0, 36.0, 3, 3, false, false, false},
      {61, 6, 1, 7.0, 10.0, 3, 2, false, false, false},
      {62, 6, 1, 12.0, 29.0, 3, 2, false, false, false},
      {63, 6, 0, 12.0, 14.0, 1, 1, false, false, false},
      {64, 6, 0, 7.0, 12.0, 1, 0, false, false, false},
      {65, 6, 0, 9.0, 13.0, 1, 1, false, false, false},
      {66, 6, 0, 13.0, 18.0, 0, 0, true, false, false},
      {67, 6, 0, 14.0, 22.0, 1, 3, false, false, false},
      {68, 6, 1, 14.0, 26.0, 1, 2, false, false, false},
      {69, 6, 1, 15.0, 23.0, 1, 1, false, false, false},
      {70, 6, 1, 9.0, 12.0, 1, 2, false, false, false},
      {71, 6, 2, 70.0, 100.0, 1, 2, false, false, false},
      {72, 6, 3, 27.0, 44.0, 1, 3, false, false, false},
  }};
  return all;
}

// The range is tested before the cast, so 0 or a negative id never becomes a huge index. Id 12
// gives row 11. The pointer leads into the shared table, so callers must not delete it.
const BugKind* Find(int id) { return id >= 1 && id <= Count ? &All()[static_cast<size_t>(id - 1)] : nullptr; }

// Counts from 0, while BugKind::Group counts from 1: the name for a kind of group 3 is
// GroupName(2).
std::string GroupName(int groupIndex) {
  switch (groupIndex) {
    case 0: return Lang::Tr("꽃 들판");
    case 1: return Lang::Tr("밤의 숲");
    case 2: return Lang::Tr("연못가");
    case 3: return Lang::Tr("풀숲");
    case 4: return Lang::Tr("나무 그늘");
    case 5: return Lang::Tr("작은 세상");
    default: throw std::out_of_range("bug group " + std::to_string(groupIndex));
  }
}

// Throws on a bad index, so a caller with an unchecked number has to test it against JunkCount
// first, as BugHuntLink::LabelAt does. A find of a real kind carries -1 as its junk index and
// would throw here.
std::string JunkName(int junkIndex) {
  switch (junkIndex) {
    case 0: return Lang::Tr("마른 잎");
    case 1: return Lang::Tr("나뭇가지");
    case 2: return Lang::Tr("솔방울");
    case 3: return Lang::Tr("거미줄");
    case 4: return Lang::Tr("매미 허물");
    case 5: return Lang::Tr("작은 돌");
    default: throw std::out_of_range("bug junk " + std::to_string(junkIndex));
  }
}

std::string TierName(int tier) {
  // Clamping comes first, so -3 reads as the commonest tier and 9 as the legendary one, and
  // default can only mean 4.
  switch (std::clamp(tier, 0, 4)) {
    case 0: return Lang::Tr("흔함");
    case 1: return Lang::Tr("조금 드묾");
    case 2: return Lang::Tr("드묾");
    case 3: return Lang::Tr("아주 드묾");
    default: return Lang::TrContext("전설#bug tier");
  }
}

}  // namespace BugKinds
}  // namespace Pylonar::Play::Bugs
