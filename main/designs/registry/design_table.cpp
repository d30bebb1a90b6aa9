/*
 * Holds the fixed list of designs and answers questions about one design by its identifier. The
 * lookups go through Find, which returns a pointer into the static rows, or null for an unknown
 * identifier. NameOf turns that pointer into a row number for NameAt, so the rows and the cases
 * there must stay in the same order. TagFor combines a design's tag with the current colour mode,
 * and TableRegistry::All turns the rows into the entries that the picker shows.
 */
#include "main/designs/registry/design_table.h"

#include <algorithm>

#include "main/base/lang.h"
#include "main/base/prefs.h"

namespace Pylonar::Designs {

using Base::Prefs;

namespace {
constexpr ModeTag N = ModeTag::None, L = ModeTag::Light, D = ModeTag::Dark;

// The case number is the row's index in Rows(), not its picker position: "garland" is row 16 with
// position 6. A row inserted in the middle shifts the cases after it. Names are translated on each
// call and not stored in the static rows.
std::string NameAt(size_t index) {
  using Base::Lang;
  switch (index) {
    case 0: return Lang::Tr("기본");
    case 1: return Lang::Tr("빛줄기");
    case 2: return Lang::Tr("리퀴드");
    case 3: return Lang::Tr("리본");
    case 4: return Lang::Tr("유리");
    case 5: return Lang::Tr("밤하늘");
    case 6: return Lang::Tr("나뭇잎");
    case 7: return Lang::Tr("해돋이");
    case 8: return Lang::Tr("트레이스");
    case 9: return Lang::Tr("터미널");
    case 10: return Lang::Tr("꽃잎");
    case 11: return Lang::Tr("바다");
    case 12: return Lang::Tr("강아지");
    case 13: return Lang::Tr("고양이");
    case 14: return Lang::Tr("나비");
    case 15: return Lang::Tr("궤도");
    case 16: return Lang::Tr("12월 장식");
    case 17: return Lang::Tr("겨울");
    case 18: return Lang::Tr("픽셀");
    case 19: return Lang::Tr("새해");
    case 20: return Lang::Tr("초콜릿");
    case 21: return Lang::Tr("사탕");
    case 22: return Lang::Tr("봄");
    case 23: return Lang::Tr("여름");
    case 24: return Lang::Tr("가을");
    case 25: return Lang::Tr("네온");
    case 26: return Lang::Tr("공책");
    case 27: return Lang::Tr("수묵");
    case 28: return Lang::Tr("설계도");
    case 29: return Lang::Tr("낚시");
    case 30: return Lang::Tr("하늘");
    case 31: return Lang::Tr("화분");
    case 32: return Lang::Tr("지하철");
    case 33: return Lang::Tr("세계 여행");
    case 34: return Lang::Tr("우편");
    case 35: return Lang::Tr("브라운관");
    case 36: return Lang::Tr("단청");
    case 37: return Lang::Tr("모험");
    case 38: return Lang::Tr("곤충 채집");
    case 39: return Lang::Tr("화석 발굴");
    case 40: return Lang::Tr("캠프");
    // A row added without a case here would get an empty name, not its identifier.
    default: return {};
  }
}
}  // namespace

// Built once on first use and never changed, so pointers into it stay valid. The positions 0 to 40
// each occur once and are independent of row order. Seasons may overlap, and a start greater than
// the end runs across New Year: 1201 to 229 is 1 December to 29 February.
const std::vector<DesignRow>& DesignTable::Rows() {
  static const std::vector<DesignRow> rows = {
      {Default, false, 0, 0, N, 0, 8},     {"glowline", false, 0, 0, N, 0, 9},
      {Stripe, false, 0, 0, N, 0, 10},     {RailA, false, 0, 0, L, 0, 12},
      {Glass, false, 0, 0, D, 0, 13},      {Stars, false, 0, 0, D, 1, 36},
      {Glyphs, false, 0, 0, L, 1, 33},     {"sunrise", false, 0, 0, L, 1, 35},
      {"trace", false, 0, 0, N, 0, 11},    {Terminal, false, 0, 0, D, 0, 14},
      {Petals, false, 0, 0, L, 1, 25},     {RailB, false, 0, 0, L, 1, 26},
      {"pet", false, 0, 0, N, 2, 38},      {"cat", false, 0, 0, N, 2, 39},
      {"butterfly", false, 0, 0, N, 2, 40}, {"orbit", false, 0, 0, D, 1, 37},
      {Christmas, false, 1201, 1231, N, 3, 6}, {Winter, false, 1201, 229, N, 3, 7},
      {"arcade", false, 0, 0, N, 0, 15},   {NewYear, false, 101, 131, N, 3, 0},
      {February, false, 201, 214, N, 3, 1}, {EarlyMarch, false, 301, 314, N, 3, 2},
      {Spring, false, 301, 531, N, 3, 3}, {Summer, false, 601, 831, N, 3, 4},
      {Autumn, false, 901, 1130, N, 3, 5}, {"neon", true, 0, 0, D, 0, 16},
      {"note", true, 0, 0, L, 0, 17},      {"ink", true, 0, 0, L, 0, 18},
      {"blueprint", true, 0, 0, N, 0, 20}, {"fishing", true, 0, 0, L, 4, 28},
      {Sky, true, 0, 0, N, 1, 27},         {"plant", true, 0, 0, N, 4, 31},
      {"metro", true, 0, 0, N, 0, 21},     {"worldtrip", true, 0, 0, N, 4, 24},
      {Post, true, 0, 0, N, 0, 22},      {"crt", true, 0, 0, N, 0, 23},
      {"dan", true, 0, 0, N, 0, 19},       {Adventure, true, 0, 0, N, 4, 32},
      {"bughunt", true, 0, 0, N, 4, 29},   {"fossildig", true, 0, 0, N, 4, 30},
      {Camp, true, 0, 0, N, 1, 34},
  };
  return rows;
}

const DesignRow* DesignTable::Find(const std::string& id) {
  const auto& rows = Rows();
  // The left side is a std::string, so this compares the text and not the addresses of the
  // literals.
  auto it = std::find_if(rows.begin(), rows.end(), [&](const DesignRow& r) { return id == r.id; });
  return it == rows.end() ? nullptr : &*it;
}

std::string DesignTable::NameOf(const std::string& id) {
  const DesignRow* r = Find(id);
  // The subtraction is valid because Find returns a pointer into this same vector.
  return r ? NameAt(size_t(r - Rows().data())) : id;
}

std::optional<std::pair<int, int>> DesignTable::SeasonOf(const std::string& id) {
  const DesignRow* r = Find(id);
  // A start of 0 marks a design without a season. Callers get the window as stored, so they must
  // handle a start later than the end.
  if (!r || r->seasonFrom == 0) return std::nullopt;
  return std::make_pair(r->seasonFrom, r->seasonTo);
}

std::optional<std::string> DesignTable::TagOf(const std::string& id) {
  const DesignRow* r = Find(id);
  if (!r || r->tag == ModeTag::None) return std::nullopt;
  return std::string(r->tag == ModeTag::Light ? Prefs::LightMode : Prefs::DarkMode);
}

// An unknown or untagged design yields no tag, and therefore no switch.
std::optional<std::string> DesignTable::TagFor(const std::string& id, const std::string& mode) {
  return SwitchFor(TagOf(id), mode);
}

std::optional<std::string> DesignTable::SwitchFor(const std::optional<std::string>& tag, const std::string& mode) {
  // Following the time of day keeps the mode; following the desktop gives way to the design.
  if (!tag || mode == Prefs::TimeOfDayMode) return std::nullopt;
  if (mode == Prefs::SystemMode) return tag;
  bool darkTag = *tag == Prefs::DarkMode;
  // High contrast counts as dark: a dark design leaves it alone, while a light one such as "sea"
  // switches it to light. Modes not named in this function count as light.
  bool darkSetting = mode == Prefs::DarkMode || mode == Prefs::ContrastMode;
  if (darkTag == darkSetting) return std::nullopt;
  return tag;
}

bool DesignTable::IsThemed(const std::string& id) {
  static const char* const plain[] = {Default, "glowline", RailA, Stars, Glyphs, "sunrise", "trace", RailB, Glass};
  // Without this check an unknown identifier would match nothing in the list and pass as themed.
  if (!Find(id)) return false;
  // The list names the exceptions, so a new row counts as themed until it is added there.
  return std::none_of(std::begin(plain), std::end(plain), [&](const char* p) { return id == p; });
}

// Entries come in row order with their position attached, not sorted by it. Names are in the
// language current at the call, so a list kept across a language change goes stale.
std::vector<DesignInfo> TableRegistry::All() {
  std::vector<DesignInfo> out;
  for (const DesignRow& r : DesignTable::Rows())
    out.push_back({r.id, DesignTable::NameOf(r.id), r.group, r.position, DesignTable::TagOf(r.id)});
  return out;
}

}  // namespace Pylonar::Designs
