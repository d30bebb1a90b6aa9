/*
 * Decides whether a design may be used on a given date and when its season ends. Questions about a
 * season go through SeasonOf, which takes the catalogue's window and lets a valid entry of the
 * override setting replace it; a design with no window there has no season and is available on any
 * date. Both settings are read again on each call, so a changed value takes effect at the next
 * question. Dates are compared as month × 100 + day codes.
 */
#include "main/kit/theme_design.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "main/base/lang.h"
#include "main/base/local_time.h"
#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;

// The catalogue's seasonal designs and their windows.
std::optional<ThemeDesign::Window> OwnWindow(const std::string& id) {
  static const std::vector<std::pair<std::string, ThemeDesign::Window>> table = {
      {"hearts", {201, 214}},  {"candy", {301, 314}},    {"newyear", {101, 131}},  {"blossom", {301, 531}},
      {"autumn", {901, 1130}}, {"summer", {601, 831}},   {"winter", {1201, 229}},  {"holiday", {1201, 1231}},
  };
  for (const auto& [name, w] : table)
    if (name == id) return w;
  return std::nullopt;
}

// One override entry "id:M-D~M-D" (1 or 2 digits each, spaces around the parts allowed): the
// id and the four numbers, or none when the entry has another form.
struct Entry {
  std::string id;
  // First month, first day, last month, last day; ParseEntry checks only their form, and
  // SeasonOverride their ranges.
  int n[4];
};
std::optional<Entry> ParseEntry(std::string_view part) {
  part = Sys::TrimAscii(part);
  size_t colon = part.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Entry e;
  e.id = std::string(Sys::TrimAscii(part.substr(0, colon)));
  if (e.id.empty()) return std::nullopt;
  for (char c : e.id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = part.substr(colon + 1);
  const char seps[] = {'-', '~', '-', 0};
  for (int i = 0; i < 4; ++i) {
    rest = Sys::TrimAscii(rest);
    // Counting goes up to three digits so that a number such as "123" is seen as too long and
    // refused, not read as 12 with a 3 left over. At most two digits reach stoi, so it cannot
    // overflow.
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits == 0 || digits > 2) return std::nullopt;
    e.n[i] = std::stoi(std::string(rest.substr(0, digits)));
    rest = Sys::TrimAscii(rest.substr(digits));
    // The 0 after the fourth number means no separator follows; what is left must then be empty.
    if (seps[i]) {
      if (rest.empty() || rest[0] != seps[i]) return std::nullopt;
      rest = rest.substr(1);
    }
  }
  if (!rest.empty()) return std::nullopt;
  return e;
}

date::year_month_day Today() { return Base::LocalDate(Sys::UnixMs()); }

int Code(const date::year_month_day& d) { return int(unsigned(d.month())) * 100 + int(unsigned(d.day())); }

}  // namespace

ThemeDesign::ThemeDesign(Catalogue catalogue) : catalogue_(std::move(catalogue)) {
  // Calling an empty std::function throws, so both members are filled here and the other methods
  // call them unchecked.
  if (!catalogue_.builtIn) catalogue_.builtIn = OwnWindow;
  if (!catalogue_.alias) catalogue_.alias = [](const std::string&) { return std::optional<std::string>(); };
}

std::optional<ThemeDesign::Window> ThemeDesign::SeasonOverride(const std::string& text, const std::string& id) const {
  if (text.empty()) return std::nullopt;
  const std::optional<std::string> alias = catalogue_.alias(id);
  const std::string& exact = alias ? *alias : id;
  size_t start = 0;
  // The last part sets start to size + 1, which ends the loop; a part left empty by a trailing
  // separator fails to parse and is skipped.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",\n;", start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    auto e = ParseEntry(part);
    if (!e) continue;
    // The id matches in any ASCII letter case, the alias only as written.
    if (!Sys::AsciiIEquals(e->id, id) && e->id != exact) continue;
    int m1 = e->n[0], d1 = e->n[1], m2 = e->n[2], d2 = e->n[3];
    // An entry out of range is passed over, so a later one for the same design can still apply:
    // with "winter:13-01~02-01;WINTER:11-15~01-15" the second gives 1115 to 115.
    if (m1 < 1 || m1 > 12 || m2 < 1 || m2 > 12 || d1 < 1 || d1 > 31 || d2 < 1 || d2 > 31) continue;
    return Window{m1 * 100 + d1, m2 * 100 + d2};
  }
  return std::nullopt;
}

std::optional<ThemeDesign::Window> ThemeDesign::SeasonOf(const std::string& id) const {
  // The built-in window is asked for first, so an override cannot give a season to a design that
  // has none.
  const std::optional<Window> own = catalogue_.builtIn(id);
  if (!own) return std::nullopt;
  if (auto moved = SeasonOverride(Prefs::GetString(OverrideKey, ""), id)) return moved;
  return own;
}

bool ThemeDesign::InSeasonOn(const std::string& id, int, int month, int day) const {
  auto w = SeasonOf(id);
  // This comes before the switched-off list, so listing a design without a season there has no
  // effect.
  if (!w) return true;
  std::string off = Prefs::GetString(SwitchedOffKey, "");
  size_t start = 0;
  while (start <= off.size()) {
    size_t end = off.find(',', start);
    std::string entry(Sys::TrimAscii(off.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (!entry.empty() && entry == id) return false;
    start = end == std::string::npos ? off.size() + 1 : end + 1;
  }
  int d = month * 100 + day;
  // Both ends are included. For 1201 to 229, 1215 passes as on or after the start and 110 as on or
  // before the end, while 301 passes neither.
  return w->from <= w->to ? (w->from <= d && d <= w->to) : (d >= w->from || d <= w->to);
}

bool ThemeDesign::InSeason(const std::string& id, int64_t unixMs) const {
  auto d = Base::LocalDate(unixMs);
  return InSeasonOn(id, int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())));
}

std::string ThemeDesign::ForNow(const std::string& id) const {
  return InSeason(id, Sys::UnixMs()) ? id : std::string(Look::DefaultDesign);
}

std::optional<ThemeDesign::MonthDay> ThemeDesign::SeasonEnd(const std::string& id) const {
  auto w = SeasonOf(id);
  if (!w) return std::nullopt;
  MonthDay end{w->to / 100, w->to % 100};
  if (end.month == 2 && end.day == 29) {
    auto today = Today();
    // Picks the year in which the coming 29 February falls: on 20 December 2026 the code 1220 is
    // past 229, so 2027 counts and the day becomes 28; on 10 February 2028 it is 2028 and stays
    // 29.
    int year = int(today.year()) + (Code(today) <= 229 ? 0 : 1);
    end.day = IsLeapYear(year) ? 29 : 28;
  }
  return end;
}

std::optional<std::string> ThemeDesign::SeasonEndText(const std::string& id) const {
  auto end = SeasonEnd(id);
  if (!end) return std::nullopt;
  const std::string& lang = Base::Lang::Current();
  std::string date;
  if (lang == "ko" || lang == "ja" || lang == "zh") {
    // Month and day numbers with their unit texts (the tables give the Japanese and Chinese units).
    date = Base::Lang::TrFormat("{0}월 {1}일", end->month, end->day);
  } else {
    // The month's English name and the day, limited to the month's length in a leap year.
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = std::clamp(end->month, 1, 12);
    // An override may end on a day its month lacks, since days up to 31 are accepted: 4-31 is
    // written as "April 30".
    date = std::string(months[m - 1]) + " " + std::to_string(std::min(end->day, lengths[m - 1]));
  }
  return Base::Lang::TrFormat("{0}까지 사용할 수 있습니다", date);
}

}  // namespace Pylonar::UI
