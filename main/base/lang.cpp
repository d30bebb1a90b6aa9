/*
 * Picks the interface language and the number culture, looks source texts up in translation tables
 * and fills composite patterns with arguments. The shared State is built on first use by S(),
 * which settles language, culture and separators; Tables() adds the tables on the first lookup, or
 * waits for the thread that ReadAhead started. A lookup tries the language's own table, then the
 * English one, and ends with the source text itself, logged once per text. Formatting runs from
 * Composite through FormatArg to the number routines and needs the separators but no table. A bad
 * pattern throws FormatError, which TrFormat answers by formatting the source pattern.
 */
#include "main/base/lang.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace Pylonar::Base {
namespace fs = std::filesystem;

namespace {

// A translation table as the program keeps it for its whole life: every text in one buffer of
// its exact size and the pairs sorted by their source text, looked up by halving (a map of
// strings holds two to three times the bytes in nodes, string heads and allocations).
class Table {
 public:
  void reserve(size_t entries) { entries_.reserve(entries); }
  void clear() {
    text_.clear();
    entries_.clear();
  }
  // Only appends, under the name a standard map uses so that TableSax can fill either kind.
  // Duplicates stay until Seal, which must run before Find. Offsets are 32-bit, so the texts
  // together must stay below 4 GiB.
  void insert_or_assign(std::string_view key, std::string_view value) {
    const uint32_t k = Put(key);
    const uint32_t v = Put(value);
    entries_.push_back({k, uint32_t(key.size()), v, uint32_t(value.size())});
  }
  // Sorts by source text (of several pairs for one text the last read stays) and copies the
  // texts into a buffer of their exact size.
  void Seal() {
    // The sort must be stable: pairs with equal keys keep their reading order, so the last of a
    // run is the last one read.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [this](const Entry& a, const Entry& b) { return Key(a) < Key(b); });
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    size_t bytes = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      // Skips a pair while the next has the same key: of a=1, a=2, b=3 the pairs a=2 and b=3
      // remain.
      if (i + 1 < entries_.size() && Key(entries_[i]) == Key(entries_[i + 1])) continue;
      kept.push_back(entries_[i]);
      bytes += entries_[i].keyLen + entries_[i].valueLen;
    }
    std::string text;
    text.reserve(bytes);
    for (Entry& e : kept) {
      // Both views are taken before the entry's offsets are overwritten, since they are computed
      // from the old offsets into the old buffer. That buffer is replaced only after the loop.
      const std::string_view key = Key(e), value = Value(e);
      e.key = uint32_t(text.size());
      text.append(key);
      e.value = uint32_t(text.size());
      text.append(value);
    }
    text_ = std::move(text);
    entries_ = std::move(kept);
  }
  // Needs a sealed table. The view returned points into text_ and lives as long as the table is
  // left unchanged; an empty table finds nothing.
  std::optional<std::string_view> Find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [this](const Entry& e, std::string_view k) { return Key(e) < k; });
    if (it == entries_.end() || Key(*it) != key) return std::nullopt;
    return Value(*it);
  }

 private:
  // Positions rather than views, because text_ may move its bytes while it grows.
  struct Entry {
    uint32_t key, keyLen, value, valueLen;
  };
  uint32_t Put(std::string_view s) {
    const auto at = uint32_t(text_.size());
    text_.append(s);
    return at;
  }
  std::string_view Key(const Entry& e) const { return {text_.data() + e.key, e.keyLen}; }
  std::string_view Value(const Entry& e) const { return {text_.data() + e.value, e.valueLen}; }
  std::string text_;
  std::vector<Entry> entries_;
};

// Codes and Cultures are parallel: the same index means the same language, and CultureOf relies on
// it.
constexpr const char* Codes[4] = {"ko", "en", "ja", "zh"};
constexpr const char* Cultures[4] = {"ko-KR", "en-US", "ja-JP", "zh-CN"};

// The missed-text report: prefix, language code, separator, text (line ends escaped), suffix.
constexpr const char* MissPrefix = "Lang: no translation (";
constexpr const char* MissSeparator = "): \"";
constexpr const char* MissSuffix = "\"";

bool IsCode(std::string_view c) {
  return std::any_of(std::begin(Codes), std::end(Codes), [&](const char* k) { return c == k; });
}

const char* CultureOf(std::string_view code) {
  for (int i = 0; i < 4; ++i) {
    if (code == Codes[i]) return Cultures[i];
  }
  // A code outside the four gets the English culture.
  return Cultures[1];
}

// The first set variable among `names`; for LANGUAGE, its first entry.
std::string LocaleFromEnv(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v == nullptr || *v == '\0') continue;
    std::string s(v);
    // "de:en" gives "de". An empty first entry, as in ":en", moves the search on to the next
    // variable.
    if (std::string_view(n) == "LANGUAGE") s = s.substr(0, s.find(':'));
    if (!s.empty()) return s;
  }
  return {};
}

// "de_DE.UTF-8@euro" -> "de"; "C" and "POSIX" -> "" (the invariant culture).
std::string TwoLetter(const std::string& locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return {};
  std::string out;
  for (char c : locale) {
    // The cast matters: isalpha is undefined for a negative char.
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    out += Sys::AsciiLower(c);
  }
  return out;
}

// "de_DE.UTF-8" -> "de-DE".
std::string CultureFromLocale(const std::string& locale) {
  if (TwoLetter(locale).empty()) return {};
  std::string out;
  for (char c : locale) {
    if (c == '.' || c == '@') break;
    out += c == '_' ? '-' : c;
  }
  return out;
}

// The order of the names is their priority. LANGUAGE counts for the interface texts but not for
// number formatting.
std::string UiLocale() { return LocaleFromEnv({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}); }
std::string FormatLocale() { return LocaleFromEnv({"LC_ALL", "LC_NUMERIC", "LANG"}); }

// Chooses the language; `culture` receives the culture the program formats with.
std::string Pick(std::string& culture) {
  std::string setting = Prefs::GetString(Lang::SettingKey, Lang::SettingDefault);
  std::string choice;
  // A setting that is not exactly one of the four codes, such as the default "auto", leaves the
  // choice to the desktop.
  if (IsCode(setting)) {
    choice = setting;
  } else {
    std::string ui = TwoLetter(UiLocale());
    choice = (ui == "ko" || ui == "ja" || ui == "zh") ? ui : "en";
  }
  std::string fmtLocale = FormatLocale();
  std::string fmtLang = TwoLetter(fmtLocale);
  // With English chosen on a ja_JP desktop the culture becomes en-US. On a de_DE desktop it stays
  // de-DE, as German is not among the four, and on en_GB it stays en-GB because the language
  // already matches.
  if (fmtLang != choice && IsCode(fmtLang)) {
    culture = CultureOf(choice);
  } else {
    culture = CultureFromLocale(fmtLocale);
  }
  return choice;
}

// Strings, not single characters: a locale's separator can take several bytes in UTF-8.
struct Separators {
  std::string decimal = ".";
  std::string group = ",";
};

// The culture's number separators from the C library's locale data when that locale is
// installed; the invariant ones otherwise.
Separators SeparatorsOf(const std::string& culture) {
  Separators s;
  if (culture.empty()) return s;
  std::string name = culture;
  std::replace(name.begin(), name.end(), '-', '_');
  for (const std::string& candidate : {name + ".UTF-8", name + ".utf8", name}) {
    // Opens a locale object of its own, so the process's global locale is untouched. A null result
    // means this spelling of the name is not installed, and the next is tried.
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, candidate.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) continue;
    const char* d = ::nl_langinfo_l(RADIXCHAR, loc);
    const char* g = ::nl_langinfo_l(THOUSEP, loc);
    // An empty decimal point is ignored and "." stays, while an empty group separator is accepted
    // and makes grouped numbers print without gaps. Both are copied before the locale that owns
    // them is freed.
    if (d && *d) s.decimal = d;
    if (g) s.group = g;
    ::freelocale(loc);
    break;
  }
  return s;
}

// The first four members are set while S() builds the state and are not written afterwards, so
// they are read without a lock. The set of missed texts changes during lookups and is guarded by
// missedMu.
struct State {
  std::string current;
  std::string culture;
  Separators separators;
  std::vector<std::pair<std::string, std::string>> languages;
  Table table;
  Table fallback;
  // The tables are read once: by the first lookup, or ahead on `reader` (ReadAhead), which the
  // first lookup then waits for.
  std::once_flag tablesOnce;
  std::thread reader;
  // Keeps a second ReadAhead from assigning over a running thread, which would end the program.
  bool readAhead = false;
  std::mutex missedMu;
  std::unordered_set<std::string> missed;
};

// Reads a table's top-level text members straight into `out` as the parser meets them (no
// document is built: the start reads the table before the first window). Members whose value
// is not a text are skipped; a later member of the same key replaces an earlier one.
template <class Map>
class TableSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TableSax(Map& out) : out_(out) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    // Depth 1 is directly inside the root value: {"a":{"b":"x"},"c":"y"} yields only c. Texts in a
    // root array also arrive here, and ReadTable clears them because root() is then false.
    if (depth_ == 1) out_.insert_or_assign(key_, std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Set only when the outermost value is an object.
    if (depth_ == 0) root_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // Arrays count as depth too, so the texts in {"a":["x"]} are not taken for a member's value.
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    // Returning false ends the parse and makes sax_parse return false.
    return false;
  }
  bool root() const { return root_; }
  const std::string& error() const { return error_; }

 private:
  Map& out_;
  std::string key_;
  int depth_ = 0;
  bool root_ = false;
  std::string error_;
};

// The table of `code` into `out`; empty when the file is missing, damaged or not an object.
template <class Map>
void ReadTable(const std::string& code, Map& out) {
  fs::path file = Lang::TableFolder() / ("lang." + code + ".json");
  auto text = Sys::ReadWholeFile(file);
  if (!text) return;
  // A guess of one entry per 64 bytes of file; a wrong guess costs memory or a regrowth, not
  // correctness.
  out.reserve(text->size() / 64);
  TableSax<Map> sax(out);
  bool ok = nlohmann::json::sax_parse(*text, &sax);
  if (!ok || !sax.root()) {
    // Drops the members read before the damage, so a table is taken whole or not at all.
    out.clear();
    // A damaged table leaves its language untranslated rather than stopping the program.
    if (!ok) Platform::Log("Lang: cannot read " + file.string() + ": " + sax.error());
  }
}

Table ToTable(const std::string& code) {
  Table t;
  ReadTable(code, t);
  t.Seal();
  return t;
}

// The choice reads the environment and the settings; the tables only files.
State& S() {
  // The static's initializer runs once even when several threads arrive together. The state is
  // never deleted, so references to it stay valid to the end of the program and its thread member
  // is never destroyed while joinable.
  static State* s = [] {
    auto* st = new State;
    // Pick must come first: it fills the culture that SeparatorsOf reads.
    st->current = Pick(st->culture);
    st->separators = SeparatorsOf(st->culture);
    st->languages = {{"ko", "한국어"}, {"en", "English"}, {"ja", "日本語"}, {"zh", "简体中文"}};
    return st;
  }();
  return *s;
}

void ReadTables(State& s) {
  // Korean reads no table, English just its own, and Japanese and Chinese read theirs plus the
  // English one.
  if (s.current != Lang::SourceLanguage) s.table = ToTable(s.current);
  if (s.current != Lang::SourceLanguage && s.current != Lang::FallbackLanguage) s.fallback = ToTable(Lang::FallbackLanguage);
}

State& Tables() {
  State& s = S();
  // Callers that arrive during the first call block until the tables are complete. Joining the
  // reader also makes its writes visible to this thread.
  std::call_once(s.tablesOnce, [&s] {
    if (s.reader.joinable()) s.reader.join();
    else ReadTables(s);
  });
  return s;
}

// The view points into one of the state's tables. For English the fallback table is empty, so the
// second search finds nothing.
std::optional<std::string_view> Find(State& s, std::string_view text) {
  if (auto hit = s.table.Find(text)) return hit;
  return s.fallback.Find(text);
}

// ---- Composite formatting ----

[[noreturn]] void Fail(const std::string& why) { throw Lang::FormatError(why); }

std::string Group(const std::string& digits, const std::string& sep) {
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A separator goes in where a multiple of three digits remains: "1234567" has seven, so it
    // falls before the digits at index 1 and 4, giving 1,234,567. The test on i keeps "123456"
    // from starting with one.
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

// Rounds the non-negative value to `decimals` places, halves away from zero, as digit
// strings: integer part and fraction (exactly `decimals` digits).
void RoundDigits(double v, int decimals, std::string& intPart, std::string& frac) {
  // Twenty spare digits keep the library's own rounding away from the digit that decides here. 2.5
  // to no places is read as "2.500..." and becomes 3, where direct formatting would round to the
  // even 2.
  std::string exact = fmt::format("{:.{}f}", v, std::min(decimals + 20, 340));
  size_t dot = exact.find('.');
  intPart = exact.substr(0, dot);
  std::string rest = dot == std::string::npos ? std::string() : exact.substr(dot + 1);
  frac = rest.substr(0, static_cast<size_t>(decimals));
  bool up = rest.size() > static_cast<size_t>(decimals) && rest[static_cast<size_t>(decimals)] >= '5';
  if (up) {
    // The carry runs over both parts as one number: 9.96 to one place has the digits "99" and a
    // following 6, turns to "00" and gets a leading 1, so "100" splits into 10 and 0.
    std::string all = intPart + frac;
    int i = static_cast<int>(all.size()) - 1;
    while (i >= 0) {
      if (all[static_cast<size_t>(i)] == '9') {
        all[static_cast<size_t>(i)] = '0';
        --i;
      } else {
        ++all[static_cast<size_t>(i)];
        break;
      }
    }
    if (i < 0) all.insert(all.begin(), '1');
    // Split from the end, because the integer part may have grown by a digit while the fraction
    // kept its length.
    intPart = all.substr(0, all.size() - frac.size());
    frac = all.substr(all.size() - frac.size());
  }
  size_t nz = intPart.find_first_not_of('0');
  // The integer part is never empty; Custom compares it with "0" to tell whether there are whole
  // digits.
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
}

bool AllZero(const std::string& a, const std::string& b) {
  return a.find_first_not_of('0') == std::string::npos && b.find_first_not_of('0') == std::string::npos;
}

std::string Fixed(double v, int decimals, bool group, const Separators& sep) {
  std::string ip, fp;
  RoundDigits(std::fabs(v), decimals, ip, fp);
  // The sign is decided after rounding: -0.004 to two places prints 0.00, without a minus.
  std::string out = (v < 0 && !AllZero(ip, fp)) ? "-" : "";
  out += group ? Group(ip, sep.group) : ip;
  if (decimals > 0) out += sep.decimal + fp;
  return out;
}

std::string WithDecimal(std::string s, const Separators& sep) {
  if (sep.decimal != ".") {
    if (auto p = s.find('.'); p != std::string::npos) s.replace(p, 1, sep.decimal);
  }
  return s;
}

std::string Shortest(double v, const Separators& sep) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "∞" : "-∞";
  // The shortest digits that read back as the same double; the exponent mark is then raised, so
  // 1e+300 becomes 1E+300.
  std::string s = fmt::format("{}", v);
  for (auto& c : s) {
    if (c == 'e') c = 'E';
  }
  return WithDecimal(s, sep);
}

// Custom numeric formats: 0 and # digit places, one '.', ',' grouping, '%', quoted
// literals, '\' escapes and up to three ';' sections.
std::string Custom(double v, std::string_view format, const Separators& sep) {
  // The first pass only cuts at semicolons. Quotes and backslashes are copied along so that the
  // second pass can still read them, and a quoted or escaped semicolon does not cut.
  std::vector<std::string> sections(1);
  {
    char quote = 0;
    for (size_t i = 0; i < format.size(); ++i) {
      char c = format[i];
      if (quote) {
        if (c == quote) quote = 0;
        sections.back() += c;
      } else if (c == '\'' || c == '"') {
        quote = c;
        sections.back() += c;
      } else if (c == '\\' && i + 1 < format.size()) {
        sections.back() += c;
        sections.back() += format[++i];
      } else if (c == ';' && sections.size() < 3) {
        // After two cuts a further semicolon stays in the third section as text.
        sections.emplace_back();
      } else {
        sections.back() += c;
      }
    }
  }
  std::string sec = sections[0];
  bool explicitNeg = false;
  if (v < 0 && sections.size() >= 2 && !sections[1].empty()) {
    sec = sections[1];
    // A negative section brings its own sign: -5 with "0;(0)" gives (5). If that section is empty,
    // the first is used with an automatic minus.
    explicitNeg = true;
  } else if (v == 0 && sections.size() >= 3 && !sections[2].empty()) {
    sec = sections[2];
  }

  // Split the section into literal text and the digit pattern.
  std::string prefix, suffix, pattern;
  bool seenDigit = false, afterDigits = false, percent = false;
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    std::string lit;
    if (c == '\'' || c == '"') {
      size_t end = sec.find(c, i + 1);
      // A quote that is not closed runs to the end of the section.
      if (end == std::string::npos) end = sec.size();
      lit = sec.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '\\' && i + 1 < sec.size()) {
      lit = std::string(1, sec[++i]);
    } else if (c == '0' || c == '#' || c == '.' || c == ',') {
      if (afterDigits) {
        suffix += c;  // digit places after literal text: kept as text
        continue;
      }
      seenDigit = true;
      pattern += c;
      continue;
    } else {
      // The sign is kept as text and also scales the value by 100, once however many there are:
      // 0.25 with "0%" gives 25%.
      if (c == '%') percent = true;
      lit = std::string(1, c);
    }
    if (seenDigit) afterDigits = true;
    (seenDigit ? suffix : prefix) += lit;
  }
  if (percent) v *= 100;
  if (pattern.empty()) return prefix + suffix;

  size_t dot = pattern.find('.');
  std::string intPat = pattern.substr(0, dot);
  std::string fracPat = dot == std::string::npos ? "" : pattern.substr(dot + 1);
  // Commas right before the point (or the end) scale by 1000 each; others ask for grouping.
  while (!intPat.empty() && intPat.back() == ',') {
    intPat.pop_back();
    // "0,," divides twice, so 12345678 becomes 12.345678 and prints 12. The comma in "#,##0" is
    // not at the end and asks for grouping.
    v /= 1000;
  }
  bool group = intPat.find(',') != std::string::npos;
  int minInt = static_cast<int>(std::count(intPat.begin(), intPat.end(), '0'));
  int minFrac = 0, maxFrac = 0;
  for (char c : fracPat) {
    // A 0 makes the places before it mandatory as well: "0.#0" always shows two.
    if (c == '0') minFrac = ++maxFrac;
    else if (c == '#') ++maxFrac;
  }
  std::string ip, fp;
  RoundDigits(std::fabs(v), maxFrac, ip, fp);
  while (static_cast<int>(fp.size()) > minFrac && fp.back() == '0') fp.pop_back();
  // Without a 0 before the point a zero integer part vanishes: 0.5 with "#.##" gives .5.
  if (ip == "0" && minInt == 0) ip.clear();
  while (static_cast<int>(ip.size()) < minInt) ip.insert(ip.begin(), '0');
  std::string out;
  // The automatic minus stands before the literal prefix: -5 with "x0" gives -x5.
  if (v < 0 && !explicitNeg && !AllZero(ip, fp)) out += '-';
  out += prefix;
  out += group ? Group(ip, sep.group) : ip;
  if (!fp.empty()) out += sep.decimal + fp;
  out += suffix;
  return out;
}

std::string FormatNumber(const Lang::Arg::Value& val, std::string_view format, const Separators& sep) {
  bool isInt = !std::holds_alternative<double>(val);
  double d = 0;
  if (auto* i = std::get_if<int64_t>(&val)) d = static_cast<double>(*i);
  else if (auto* u = std::get_if<uint64_t>(&val)) d = static_cast<double>(*u);
  else d = std::get<double>(val);
  // Integers keep their exact digits here; d is a double and cannot hold all of them beyond 2^53.
  // Call it only when isInt holds, otherwise std::get throws.
  auto intText = [&]() -> std::string {
    if (auto* i = std::get_if<int64_t>(&val)) return std::to_string(*i);
    return std::to_string(std::get<uint64_t>(val));
  };

  if (format.empty()) return isInt ? intText() : Shortest(d, sep);
  // NaN and infinities have no digits for the routines below to work on, so they bypass the
  // format.
  if (!isInt && (std::isnan(d) || std::isinf(d))) return Shortest(d, sep);

  char f = format[0];
  std::string_view rest = format.substr(1);
  bool standard = std::isalpha(static_cast<unsigned char>(f)) &&
                  std::all_of(rest.begin(), rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                  rest.size() <= 3;
  // A standard format is one letter and at most three digits, which also keeps stoi in range.
  // Others, "0.00" for instance, are read as digit patterns.
  if (!standard) return Custom(d, format, sep);
  int prec = rest.empty() ? -1 : std::stoi(std::string(rest));
  switch (Sys::AsciiUpper(f)) {
    case 'D': {
      if (!isInt) Fail("format D needs an integer");
      std::string s = intText();
      bool neg = s[0] == '-';
      // The sign is set aside so that zeros go between it and the digits: -5 with D3 gives -005.
      if (neg) s.erase(0, 1);
      while (static_cast<int>(s.size()) < prec) s.insert(s.begin(), '0');
      return neg ? "-" + s : s;
    }
    case 'X': {
      if (!isInt) Fail("format X needs an integer");
      // A negative number shows its 64-bit two's complement form: -1 gives sixteen F digits.
      uint64_t u = std::holds_alternative<int64_t>(val) ? static_cast<uint64_t>(std::get<int64_t>(val)) : std::get<uint64_t>(val);
      std::string s = std::isupper(static_cast<unsigned char>(f)) ? fmt::format("{:X}", u) : fmt::format("{:x}", u);
      while (static_cast<int>(s.size()) < prec) s.insert(s.begin(), '0');
      return s;
    }
    case 'N':
      return Fixed(d, prec < 0 ? 2 : prec, true, sep);
    case 'F':
      return Fixed(d, prec < 0 ? 2 : prec, false, sep);
    case 'P':
      return Fixed(d * 100, prec < 0 ? 2 : prec, true, sep) + "%";
    case 'G':
      if (prec <= 0) return isInt ? intText() : Shortest(d, sep);
      {
        std::string s = fmt::format("{:.{}G}", d, prec);
        return WithDecimal(s, sep);
      }
    case 'R':
      return isInt ? intText() : Shortest(d, sep);
    case 'E': {
      std::string s = fmt::format("{:.{}E}", d, prec < 0 ? 6 : prec);
      // The exponent is rebuilt with at least three digits: 12345.678 comes as 1.234568E+04 and
      // leaves as 1.234568E+004.
      size_t e = s.find('E');
      std::string mant = s.substr(0, e);
      std::string ex = s.substr(e + 1);
      char sign = ex[0];
      std::string digits = ex.substr(1);
      while (digits.size() < 3) digits.insert(digits.begin(), '0');
      std::string out = WithDecimal(mant, sep) + (std::isupper(static_cast<unsigned char>(f)) ? "E" : "e") + sign + digits;
      return out;
    }
    default:
      Fail(std::string("unknown number format ") + std::string(format));
  }
}

std::string FormatArg(const Lang::Arg& arg, std::string_view format, const Separators& sep) {
  const auto& v = arg.value();
  if (std::holds_alternative<std::monostate>(v)) return {};
  // Texts and bools ignore the format, so "{0:0.#}" accepts a text argument and shows it as it is.
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  return FormatNumber(v, format, sep);
}

std::string Composite(std::string_view p, const std::vector<Lang::Arg>& args, const Separators& sep) {
  std::string out;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    // Inside an item the closing brace is consumed further down, so one met here must be doubled.
    if (c == '}') {
      if (i + 1 < p.size() && p[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      Fail("unmatched '}' in the pattern");
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < p.size() && p[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    ++i;
    size_t start = i;
    size_t index = 0;
    while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) {
      index = index * 10 + static_cast<size_t>(p[i] - '0');
      // Checked at each digit, so the number cannot overflow before it is refused.
      if (index > 1'000'000) Fail("argument number too large");
      ++i;
    }
    if (i == start) Fail("a format item without an argument number");
    while (i < p.size() && p[i] == ' ') ++i;
    int width = 0;
    bool left = false;
    if (i < p.size() && p[i] == ',') {
      ++i;
      while (i < p.size() && p[i] == ' ') ++i;
      if (i < p.size() && p[i] == '-') {
        left = true;
        ++i;
      }
      size_t ws = i;
      while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) {
        width = width * 10 + (p[i] - '0');
        if (width > 100'000) Fail("alignment too large");
        ++i;
      }
      if (i == ws) Fail("an alignment without a number");
      while (i < p.size() && p[i] == ' ') ++i;
    }
    std::string format;
    if (i < p.size() && p[i] == ':') {
      ++i;
      while (i < p.size() && p[i] != '}') {
        if (p[i] == '{') Fail("'{' inside a format string");
        format += p[i++];
      }
    }
    if (i >= p.size() || p[i] != '}') Fail("a format item without its closing '}'");
    ++i;
    // Must precede the access to args. Arguments the pattern does not name are accepted.
    if (index >= args.size()) Fail("the pattern names argument " + std::to_string(index) + " of " + std::to_string(args.size()));
    std::string text = FormatArg(args[index], format, sep);
    // Width counts characters (UTF-8 lead bytes).
    int len = static_cast<int>(std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    // Longer texts are not cut. "{0,5}" puts three spaces before a two-character text, and
    // "{0,-5}" puts them after it.
    if (len < width) {
      std::string pad(static_cast<size_t>(width - len), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

}  // namespace

const std::string& Lang::Current() { return S().current; }
const std::vector<std::pair<std::string, std::string>>& Lang::Languages() { return S().languages; }
const std::string& Lang::CultureName() { return S().culture; }

fs::path Lang::TableFolder() { return Sys::ProgramDir() / "assets" / "lang"; }

void Lang::ReadAhead() {
  // S() runs on the caller's thread, so the environment and the settings are read here and the new
  // thread touches only files.
  State& s = S();
  if (s.readAhead) return;
  s.readAhead = true;
  s.reader = std::thread([&s] { ReadTables(s); });
}

// Reads the file anew into a separate map; the state and its tables are not involved.
std::unordered_map<std::string, std::string> Lang::LoadTable(const std::string& code) {
  std::unordered_map<std::string, std::string> out;
  ReadTable(code, out);
  return out;
}

std::string Lang::Tr(std::string_view text) {
  State& s = Tables();
  // Source-language texts return before the lookup, so they are not reported as missing.
  if (s.current == SourceLanguage) return std::string(text);
  if (auto hit = Find(s, text)) return std::string(*hit);
  bool first;
  {
    std::lock_guard lock(s.missedMu);
    // True only for the first miss of this text. The log call below runs after the lock is
    // released.
    first = s.missed.emplace(text).second;
  }
  if (first) {
    std::string escaped;
    for (char c : text) {
      // Line ends are escaped so that one report stays on one line.
      if (c == '\n') escaped += "\\n";
      else escaped += c;
    }
    Platform::Log(MissPrefix + s.current + MissSeparator + escaped + MissSuffix);
  }
  return std::string(text);
}

std::string Lang::TrContext(std::string_view text) {
  State& s = Tables();
  // Cuts at the first '#'; without one the key is the whole text.
  std::string_view key = text.substr(0, text.find('#'));
  if (s.current == SourceLanguage) return std::string(key);
  if (auto hit = Find(s, text)) return std::string(*hit);
  // The marked key is in neither table, so the bare text is tried, and a miss is reported under
  // that.
  return Tr(key);
}

std::string Lang::Format(std::string_view pattern, const std::vector<Arg>& args) {
  // Takes S() rather than Tables(), so it does not wait for the tables.
  return Composite(pattern, args, S().separators);
}

std::string Lang::TrFormat(std::string_view pattern, const std::vector<Arg>& args) {
  std::string translated = Tr(pattern);
  try {
    return Format(translated, args);
  } catch (const FormatError&) {
    // An untranslated pattern fails here a second time, and that error reaches the caller.
    return Format(pattern, args);
  }
}

}  // namespace Pylonar::Base
