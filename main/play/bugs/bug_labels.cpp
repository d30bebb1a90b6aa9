/*
 * Builds the texts of the bug collection's pages from the catalogue and a log: which kinds a group
 * holds, how many are caught, and a title and caption for each case. A caught kind shows its date
 * and best size, and an uncaught one a hint made from its tier and habits. Group indexes count
 * from 0 here and are shifted by one to match the catalogue. Nothing is cached, so each call
 * reflects the log it is given and the current language.
 */
#include "main/play/bugs/bug_labels.h"

#include <cmath>
#include <regex>

#include "main/base/lang.h"
#include "main/base/local_time.h"

namespace Pylonar::Play::Bugs {

using Base::Lang;

namespace BugLabels {
namespace {

constexpr const char* Separator = " · ";
// The year and the separators beside it, taken out of a short date pattern.
constexpr const char* YearPart = "[^A-Za-z]*y+[^A-Za-z]*";
constexpr const char* FallbackPattern = "M/d";

std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string SeasonName(int season) {
  switch (season) {
    case 1: return Lang::TrContext("봄#bug habits");
    case 2: return Lang::TrContext("여름#bug habits");
    case 3: return Lang::TrContext("가을#bug habits");
    default: return {};
  }
}

std::string PhaseName(int phase) {
  switch (phase) {
    case 1: return Lang::TrContext("낮#bug habits");
    case 2: return Lang::TrContext("해 질 녘#bug habits");
    case 3: return Lang::TrContext("밤#bug habits");
    default: return {};
  }
}

}  // namespace

std::vector<int> GroupIds(int groupIndex) {
  std::vector<int> ids;
  for (const BugKind& k : BugKinds::All()) {
    if (k.Group == groupIndex + 1) ids.push_back(k.Id);
  }
  return ids;
}

int CaughtInGroup(int groupIndex, const BugLog& log) {
  int n = 0;
  for (int id : GroupIds(groupIndex)) n += log.EntryOf(id) ? 1 : 0;
  return n;
}

// A complete collection also answers 0, so the result alone does not say that group 0 is open.
int FirstOpenGroup(const BugLog& log) {
  for (int g = 0; g < BugKinds::Groups; ++g) {
    if (CaughtInGroup(g, log) < static_cast<int>(GroupIds(g).size())) return g;
  }
  return 0;
}

std::string GroupTitle(int groupIndex) {
  return Lang::TrFormat("{0}구역 · {1}", groupIndex + 1, BugKinds::GroupName(groupIndex));
}

std::vector<CaseLabel> CaseLabels(int groupIndex, const BugLog& log) {
  std::vector<CaseLabel> out;
  for (int id : GroupIds(groupIndex)) {
    const BugKind& kind = *BugKinds::Find(id);
    // The presence of an entry decides, not its count, the same rule CaughtInGroup uses.
    if (const BugEntry* e = log.EntryOf(id)) {
      const std::string when = kind.Legend ? Lang::Tr("전설의 곤충") : FormatDate(e->FirstAt);
      out.push_back({kind.Name(), when + Separator + SizeText(e->BestSize)});
    } else {
      out.push_back({UnknownName, Hint(kind)});
    }
  }
  return out;
}

std::string Habits(const BugKind& kind) {
  std::string text;
  // A kind without a season or phase skips that part, so no stray separator appears. Kind 12 gives
  // spring, the separator and day.
  for (const std::string& part : {SeasonName(kind.Season), PhaseName(kind.Phase)}) {
    if (part.empty()) continue;
    if (!text.empty()) text += Separator;
    text += part;
  }
  return text;
}

std::string Hint(const BugKind& kind) {
  // Common kinds return before their habits are read. Kinds 33 and 46 are rarer but have neither
  // season nor phase, so they need the wording without habits.
  if (kind.Tier < 2) return Lang::Tr("흔한 곤충이에요. 곧 만날 수 있어요.");
  const std::string habits = Habits(kind);
  if (kind.Tier >= 4) {
    return habits.empty() ? Lang::Tr("전설의 곤충이에요. 언제 나타날지 아무도 몰라요.")
                          : Lang::TrFormat("전설의 곤충이에요. {0}에 나타난다는 소문이 있어요.", habits);
  }
  return habits.empty() ? Lang::Tr("보기 드문 곤충이에요.") : Lang::TrFormat("보기 드문 곤충이에요. {0}에 자주 보여요.", habits);
}

std::string SizeText(double size) {
  // NaN fails every comparison and would otherwise reach the integer cast below.
  if (std::isnan(size)) size = 0;
  const std::string unit = Lang::Tr("mm");
  if (size < 10) return Lang::Format("{0:0.0}", {size}) + unit;
  const double whole = std::trunc(size);
  // Casting a double beyond the int64 range is undefined, so huge sizes and infinity stop at
  // INT64_MAX.
  const int64_t n = whole >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(whole);
  return std::to_string(n) + unit;
}

std::string ShortDatePattern(const std::string& culture) {
  const std::string lang = culture.substr(0, culture.find('-'));
  if (lang == "ko") return "yyyy. M. d.";
  if (lang == "ja") return "yyyy/MM/dd";
  if (lang == "zh") return "yyyy/M/d";
  // Tested before the general English case, which would put the day first.
  if (culture == "en-US" || culture == "en") return "M/d/yyyy";
  if (lang == "en" || lang == "fr" || lang == "es" || lang == "it") return "dd/MM/yyyy";
  if (lang == "de" || lang == "ru") return "dd.MM.yyyy";
  return "yyyy-MM-dd";
}

std::string FormatDate(int64_t unixMs) { return FormatDate(unixMs, ShortDatePattern(Lang::CultureName())); }

std::string FormatDate(int64_t unixMs, const std::string& shortPattern) {
  // Zero or less means no known time, so no date from 1970 is shown.
  if (unixMs <= 0) return {};
  try {
    // Korean "yyyy. M. d." becomes "M. d." and American "M/d/yyyy" becomes "M/d", since the
    // separators beside the year go with it.
    std::string pattern = Trim(std::regex_replace(shortPattern, std::regex(YearPart), ""));
    if (pattern.empty() || pattern.find('M') == std::string::npos || pattern.find('d') == std::string::npos) {
      pattern = FallbackPattern;
    }
    const date::year_month_day day = Base::LocalDate(unixMs);
    const unsigned month = static_cast<unsigned>(day.month()), dayOfMonth = static_cast<unsigned>(day.day());
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
      const char c = pattern[i];
      // Equal letters are taken as one run: in April "MM" gives 04 and "M" gives 4. Other
      // characters are copied unchanged.
      size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == c) ++run;
      if (c == 'M' || c == 'd') {
        const unsigned v = c == 'M' ? month : dayOfMonth;
        std::string digits = std::to_string(v);
        if (run >= 2 && digits.size() < 2) digits = "0" + digits;
        out += digits;
      } else {
        out.append(run, c);
      }
      i += run;
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace BugLabels
}  // namespace Pylonar::Play::Bugs
