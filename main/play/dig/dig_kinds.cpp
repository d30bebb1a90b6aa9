/*
 * Holds the fixed catalogue of 60 fossil kinds and the label texts that go with it. The table
 * carries the numbers and a switch over the same ids carries the names, so a kind must be added or
 * changed in both. Lookups return references or pointers into the one constant table, valid for
 * the whole run and comparable by address. Out-of-range eras, groups, classes and seasons are
 * clamped to a valid label, while an unknown kind id gives null.
 */
#include "main/play/dig/dig_kinds.h"

#include <algorithm>

#include "main/base/lang.h"

namespace Pylonar::Play::Fossils {

using Base::Lang;

namespace {

using Translate = Lang::TextWay;

// The name of kind `id` through `Tr`: the translation, or the Korean text itself.
std::string NameOf(int id, Translate Tr) {
  // The same switch serves the translated and the source name, so the two cannot drift apart; Tr
  // decides which text comes back. An id outside 1 to 60 gives an empty string.
  switch (id) {
    case 1: return Tr("삼엽충");
    case 2: return Tr("꼬마삼엽충");
    case 3: return Tr("앵무조개");
    case 4: return Tr("직각석");
    case 5: return Tr("고사리 화석");
    case 6: return Tr("암모나이트");
    case 7: return Tr("갑주어");
    case 8: return Tr("고니아타이트");
    case 9: return Tr("투구게");
    case 10: return Tr("가시상어");
    case 11: return Tr("바다전갈");
    case 12: return Tr("바다나리");
    case 13: return Tr("실러캔스");
    case 14: return Tr("왕삼엽충");
    case 15: return Tr("둔클레오스테우스");
    case 16: return Tr("공룡 발자국");
    case 17: return Tr("어룡 이빨");
    case 18: return Tr("공룡 알");
    case 19: return Tr("랩터 발톱");
    case 20: return Tr("코엘로피시스");
    case 21: return Tr("플라테오사우루스");
    case 22: return Tr("스테고사우루스");
    case 23: return Tr("딜로포사우루스");
    case 24: return Tr("플레시오사우루스");
    case 25: return Tr("케라토사우루스");
    case 26: return Tr("캄프토사우루스");
    case 27: return Tr("알로사우루스");
    case 28: return Tr("브라키오사우루스");
    case 29: return Tr("리오플레우로돈");
    case 30: return Tr("아파토사우루스");
    case 31: return Tr("상어 이빨");
    case 32: return Tr("공룡 피부 자국");
    case 33: return Tr("바다거북");
    case 34: return Tr("오비랍토르 알");
    case 35: return Tr("벨렘나이트");
    case 36: return Tr("프시타코사우루스");
    case 37: return Tr("파키케팔로사우루스");
    case 38: return Tr("프테라노돈");
    case 39: return Tr("크시팍티누스");
    case 40: return Tr("엘라스모사우루스");
    case 41: return Tr("케찰코아틀루스");
    case 42: return Tr("이구아노돈");
    case 43: return Tr("트리케라톱스");
    case 44: return Tr("안킬로사우루스");
    case 45: return Tr("티라노사우루스");
    case 46: return Tr("호박 속 곤충");
    case 47: return Tr("나뭇잎 화석");
    case 48: return Tr("고래 귀뼈");
    case 49: return Tr("공포새");
    case 50: return Tr("에오히푸스");
    case 51: return Tr("동굴사자 이빨");
    case 52: return Tr("다이어울프 두개골");
    case 53: return Tr("고대 바다소");
    case 54: return Tr("파라케라테리움");
    case 55: return Tr("검치호 송곳니");
    case 56: return Tr("칼리코테리움");
    case 57: return Tr("동굴곰");
    case 58: return Tr("바실로사우루스");
    case 59: return Tr("스밀로돈");
    case 60: return Tr("매머드");
    default: return {};
  }
}

// Lets the table write nocturnal as 0 or 1 and turns it into a bool. The arguments are positional:
// id, era, rarity, pieces, group, size, nocturnal, season.
constexpr DigKind K(int id, int era, int rarity, int pieces, int group, double size, int nocturnal, int season) {
  return DigKind{id, era, rarity, pieces, group, size, nocturnal != 0, season};
}

// Rows must stay in id order without gaps, because Find uses the id as an index. Each era holds 15
// consecutive ids and ends with its single kind of rarity 4: 15, 30, 45 and 60. Pieces follow
// rarity, with 1, 2, 3, 4 and 6 for rarities 0 to 4. Saves refer to kinds by id and to pieces by
// mask bit, so renumbering or removing pieces changes what existing saves mean.
constexpr std::array<DigKind, DigKinds::Count> Table = {{
    K(1, 1, 0, 1, 0, 5.0, 0, 0),     K(2, 1, 0, 1, 0, 0.8, 0, 0),     K(3, 1, 0, 1, 1, 3.0, 0, 0),
    K(4, 1, 0, 1, 1, 30.0, 0, 0),    K(5, 1, 0, 1, 4, 40.0, 0, 0),    K(6, 1, 0, 1, 1, 5.0, 0, 0),
    K(7, 1, 1, 2, 3, 6.0, 0, 0),     K(8, 1, 1, 2, 1, 20.0, 1, 0),    K(9, 1, 1, 2, 7, 15.0, 0, 0),
    K(10, 1, 1, 2, 3, 6.0, 0, 0),    K(11, 1, 2, 3, 2, 100.0, 1, 0),  K(12, 1, 2, 3, 5, 25.0, 0, 0),
    K(13, 1, 2, 3, 3, 30.0, 0, 0),   K(14, 1, 3, 4, 0, 60.0, 0, 0),   K(15, 1, 4, 6, 3, 600.0, 0, 0),
    K(16, 2, 0, 1, 8, 8.0, 0, 0),    K(17, 2, 0, 1, 7, 40.0, 0, 0),   K(18, 2, 0, 1, 8, 15.0, 0, 1),
    K(19, 2, 0, 1, 8, 7.0, 0, 0),    K(20, 2, 1, 2, 8, 50.0, 0, 0),   K(21, 2, 1, 2, 8, 450.0, 0, 0),
    K(22, 2, 1, 2, 8, 950.0, 0, 0),  K(23, 2, 2, 3, 8, 200.0, 0, 0),  K(24, 2, 2, 3, 7, 900.0, 0, 0),
    K(25, 2, 2, 3, 8, 700.0, 0, 0),  K(26, 2, 3, 4, 8, 900.0, 0, 0),  K(27, 2, 3, 4, 8, 1000.0, 0, 0),
    K(28, 2, 3, 4, 8, 1500.0, 0, 0), K(29, 2, 3, 4, 7, 2500.0, 0, 0), K(30, 2, 4, 6, 8, 1200.0, 0, 0),
    K(31, 3, 0, 1, 7, 10.0, 0, 0),   K(32, 3, 0, 1, 8, 5.0, 0, 2),    K(33, 3, 0, 1, 7, 40.0, 0, 0),
    K(34, 3, 0, 1, 8, 4.0, 0, 2),    K(35, 3, 0, 1, 7, 30.0, 1, 0),   K(36, 3, 1, 2, 8, 20.0, 0, 0),
    K(37, 3, 1, 2, 8, 400.0, 0, 0),  K(38, 3, 1, 2, 7, 120.0, 0, 0),  K(39, 3, 2, 3, 7, 50.0, 0, 0),
    K(40, 3, 2, 3, 7, 300.0, 0, 0),  K(41, 3, 2, 3, 7, 350.0, 0, 0),  K(42, 3, 2, 3, 8, 700.0, 0, 0),
    K(43, 3, 3, 4, 8, 1300.0, 0, 0), K(44, 3, 3, 4, 8, 1000.0, 0, 0), K(45, 3, 4, 6, 8, 1500.0, 0, 0),
    K(46, 4, 0, 1, 7, 8.0, 0, 3),    K(47, 4, 0, 1, 4, 30.0, 0, 1),   K(48, 4, 0, 1, 9, 3.0, 0, 0),
    K(49, 4, 0, 1, 6, 60.0, 0, 3),   K(50, 4, 1, 2, 10, 15.0, 0, 0),  K(51, 4, 1, 2, 11, 30.0, 0, 4),
    K(52, 4, 1, 2, 11, 45.0, 0, 0),  K(53, 4, 2, 3, 9, 60.0, 0, 0),   K(54, 4, 2, 3, 10, 600.0, 0, 0),
    K(55, 4, 2, 3, 11, 80.0, 0, 4),  K(56, 4, 2, 3, 10, 300.0, 0, 0), K(57, 4, 3, 4, 11, 210.0, 0, 0),
    K(58, 4, 3, 4, 9, 1800.0, 0, 0), K(59, 4, 3, 4, 11, 200.0, 1, 0), K(60, 4, 4, 6, 11, 400.0, 0, 0),
}};

}  // namespace

std::string DigKind::Name() const { return NameOf(Id, Lang::Translated); }
// Gives the Korean text whatever language is set, so the names in the program's log stay the same
// across languages.
std::string DigKind::SourceName() const { return NameOf(Id, Lang::SourceText); }

namespace DigKinds {

const std::array<DigKind, Count>& All() { return Table; }

// Id 15 is at index 14; 0 and 61 give null, so callers must check the result before using it.
const DigKind* Find(int id) { return id >= 1 && id <= Count ? &Table[static_cast<size_t>(id - 1)] : nullptr; }

// The clamp makes era 0 answer with kind 15 and era 9 with kind 60.
const DigKind& StarOf(int era) {
  const int e = std::clamp(era, 1, Eras);
  for (const DigKind& k : Table)
    if (k.Era == e && k.Rarity == 4) return k;
  // Not reached while each era has a kind of rarity 4; it gives the reference something to bind to
  // if a table change removes one.
  return Table.back();
}

std::string EraName(int era) {
  // Era 0, the automatic choice in the game's settings, is clamped to the first era, so a caller
  // that wants a label for it has to supply its own.
  switch (std::clamp(era, 1, Eras)) {
    case 1: return Lang::Tr("고생대");
    case 2: return Lang::Tr("쥐라기");
    case 3: return Lang::Tr("백악기");
    default: return Lang::Tr("신생대");
  }
}

std::string GroupName(int group) {
  // Group 11 is reached through the default, so a new group needs both a case and a higher upper
  // limit here, and a look at ClassOf.
  switch (std::clamp(group, 0, 11)) {
    case 0: return Lang::Tr("삼엽충류");
    case 1: return Lang::Tr("두족류");
    case 2: return Lang::Tr("절지동물");
    case 3: return Lang::Tr("고대 어류");
    case 4: return Lang::Tr("식물");
    case 5: return Lang::Tr("극피동물");
    case 6: return Lang::Tr("새");
    case 7: return Lang::Tr("바다와 하늘의 동물");
    case 8: return Lang::Tr("공룡");
    case 9: return Lang::Tr("바다 포유류");
    case 10: return Lang::Tr("초식 포유류");
    default: return Lang::Tr("빙하기 동물");
  }
}

// The last class shares its label with the last era.
std::string ClassName(int cls) {
  // Takes a class from ClassOf, not a group: group 9 belongs to class 2 and so gets the label of
  // era 4.
  switch (std::clamp(cls, 0, 2)) {
    case 0: return Lang::Tr("고대 생물");
    case 1: return Lang::Tr("파충류와 새");
    default: return EraName(Eras);
  }
}

std::string SeasonName(int season) {
  // Most rows of the table have season 0, which the clamp would label as spring, so callers should
  // test for 0 before asking for a name.
  switch (std::clamp(season, 1, 4)) {
    case 1: return Lang::Tr("봄");
    case 2: return Lang::Tr("여름");
    case 3: return Lang::Tr("가을");
    default: return Lang::Tr("겨울");
  }
}

// Groups 0 to 5 give class 0, 6 to 8 class 1, and the rest class 2. The order of the group numbers
// carries this split, so a new group cannot be placed freely.
int ClassOf(int group) { return group < 6 ? 0 : group <= 8 ? 1 : 2; }

}  // namespace DigKinds

}  // namespace Pylonar::Play::Fossils
