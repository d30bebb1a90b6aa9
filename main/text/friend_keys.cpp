// Friend key names and the person's named key sets.
#include "main/text/friend_keys.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "main/text/import_text.h"
#include "main/text/host_text.h"

namespace Pylonar::Text {
namespace {

// All() builds names by adding one character to these prefixes, and Label() takes them off again,
// so both follow a change here.
constexpr const char* LetterPrefix = "Key";
constexpr const char* DigitPrefix = "Digit";
constexpr const char* PadPrefix = "Numpad";
// Used for labels only: "Numpad7" is shown as "Num7".
constexpr const char* PadMarker = "Num";

const std::vector<std::string> Named = {"Space",     "Enter",   "Escape",    "Tab",       "Backspace",
                                         "ArrowUp",   "ArrowDown", "ArrowLeft", "ArrowRight"};
constexpr const char* Further = "ShiftLeft";
// Ordinary() is All() without these names. Shift is not among them, so it counts as an ordinary
// key.
const std::vector<std::string> GuardedKeys = {"ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft",
                                           "MetaRight",   "F1",           "F2",      "F3",       "F4",
                                           "F5",          "F6",           "F7",      "F8",       "F9",
                                           "F10",         "F11",          "F12",     "Delete"};

// Labels are for display and can't be turned back into names: both Control keys read "Ctrl". The
// transparent comparison lets Label() search with a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& Labels() {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"Space", "Space"},  {"Enter", "Enter"},    {"Escape", "Esc"},     {"Tab", "Tab"},
      {"Backspace", "⌫"},  {"ArrowUp", "↑"},      {"ArrowDown", "↓"},    {"ArrowLeft", "←"},
      {"ArrowRight", "→"}, {"ControlLeft", "Ctrl"}, {"ControlRight", "Ctrl"}, {"AltLeft", "Alt"},
      {"Delete", "Del"},   {Further, "Shift"}};
  return labels;
}

bool IsBlankChar(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// The order here is the order Canonical() writes, so moving a name changes the stored text of key
// sets. A name absent from this list is unknown everywhere: ParseSet() and Canonical() both drop
// it.
const std::vector<std::string>& FriendKeySet::All() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (char c = 'A'; c <= 'Z'; ++c) v.push_back(std::string(LetterPrefix) + c);
    for (char c = '0'; c <= '9'; ++c) v.push_back(std::string(DigitPrefix) + c);
    v.insert(v.end(), Named.begin(), Named.end());
    for (char c = '0'; c <= '9'; ++c) v.push_back(std::string(PadPrefix) + c);
    v.push_back(Further);
    v.insert(v.end(), GuardedKeys.begin(), GuardedKeys.end());
    return v;
  }();
  return all;
}

const std::vector<std::string>& FriendKeySet::Guarded() { return GuardedKeys; }

const std::vector<std::string>& FriendKeySet::Ordinary() {
  static const std::vector<std::string> ordinary = [] {
    std::vector<std::string> v;
    for (const std::string& n : All())
      if (!IsGuarded(n)) v.push_back(n);
    return v;
  }();
  return ordinary;
}

// The letters and eight more keys, 34 in all. Digits, the number pad, Escape and Backspace are
// ordinary keys too but are left out.
const std::vector<std::string>& FriendKeySet::Default() {
  static const std::vector<std::string> def = [] {
    std::vector<std::string> v;
    for (char c = 'A'; c <= 'Z'; ++c) v.push_back(std::string(LetterPrefix) + c);
    for (const char* n : {"Space", "Enter", "Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", Further})
      v.push_back(n);
    return v;
  }();
  return def;
}

const std::vector<std::string>& FriendKeySet::PresetA() {
  static const std::vector<std::string> v = {"KeyW", "KeyA", "KeyS", "KeyD", "Space", Further};
  return v;
}

const std::vector<std::string>& FriendKeySet::PresetB() {
  static const std::vector<std::string> v = {"ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Space", "Enter"};
  return v;
}

const std::vector<std::string>& FriendKeySet::PresetC() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> d;
    for (char c = '0'; c <= '9'; ++c) d.push_back(std::string(DigitPrefix) + c);
    return d;
  }();
  return v;
}

const std::set<std::string>& FriendKeySet::AllSet() {
  static const std::set<std::string> set(All().begin(), All().end());
  return set;
}

// The match is exact, case included: "keyw" is not known. No name at all gives false.
bool FriendKeySet::IsKnown(const std::optional<std::string_view>& name) {
  return name && AllSet().count(std::string(*name)) > 0;
}

bool FriendKeySet::IsGuarded(const std::optional<std::string_view>& name) {
  return name && std::find(GuardedKeys.begin(), GuardedKeys.end(), *name) != GuardedKeys.end();
}

// Unknown pieces are dropped silently and repeats collapse, so "KeyW, foo;KeyW" gives just KeyW.
// Guarded names are kept; a caller that must not have them has to filter them itself.
std::set<std::string> FriendKeySet::ParseSet(const std::optional<std::string_view>& text) {
  std::set<std::string> out;
  if (!text) return out;
  std::string_view t = *text;
  size_t start = 0;
  // `start` may equal the size after a trailing separator; that pass sees an empty piece and then
  // ends the loop.
  while (start <= t.size()) {
    size_t end = t.find_first_of(" \t\r\n,;", start);
    if (end == std::string_view::npos) end = t.size();
    std::string_view piece = t.substr(start, end - start);
    if (!piece.empty() && IsKnown(piece)) out.insert(std::string(piece));
    start = end + 1;
  }
  return out;
}

std::string FriendKeySet::Canonical(const std::set<std::string>& names) {
  std::string out;
  // Walking All() rather than the set gives one fixed text for equal sets: Space and KeyW come out
  // as KeyW, then Space, in whatever order they were given. Separator has to be a character
  // ParseSet() splits at, or stored sets would not read back.
  for (const std::string& n : All()) {
    if (!names.count(n)) continue;
    if (!out.empty()) out += Separator;
    out += n;
  }
  return out;
}

std::string FriendKeySet::Canonical(const std::vector<std::string>& names) {
  return Canonical(std::set<std::string>(names.begin(), names.end()));
}

std::string FriendKeySet::Label(std::string_view name) {
  std::string_view letter = LetterPrefix, digit = DigitPrefix, pad = PadPrefix;
  // Without this check an unknown name of the right shape, such as "Key1", would be shortened to
  // "1"; instead it comes back whole. The size checks allow exactly one character after the
  // prefix.
  if (IsKnown(name)) {
    if (name.size() == letter.size() + 1 && name.starts_with(letter)) return std::string(name.substr(letter.size()));
    if (name.size() == digit.size() + 1 && name.starts_with(digit)) return std::string(name.substr(digit.size()));
    if (name.size() == pad.size() + 1 && name.starts_with(pad))
      return std::string(PadMarker) + std::string(name.substr(pad.size()));
  }
  auto it = Labels().find(name);
  if (it != Labels().end()) return it->second;
  return std::string(name);
}

const std::string& FriendKeySets::DefaultJson() {
  static const std::string json = [] {
    // The ordered type keeps the sets in the order they are added here; the plain json type would
    // sort them by name.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["WASD"] = FriendKeySet::Canonical(FriendKeySet::PresetA());
    j["방향키"] = FriendKeySet::Canonical(FriendKeySet::PresetB());
    return j.dump();
  }();
  return json;
}

std::optional<std::string> FriendKeySets::CleanName(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  std::u32string in = ImportText::ToU32(*text), out;
  for (char32_t c : in) {
    bool blank = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || IsBlankChar(c);
    if (blank) {
      // Leading blanks are skipped and a run becomes one space, so "  my\t\tset " leaves the loop
      // as "my set " and the trim below takes off the last space.
      if (out.empty() || out.back() == U' ') continue;
      out += U' ';
    } else {
      out += c;
    }
  }
  std::string result = HostText::Trim(ImportText::ToUtf8(out));
  // Measured in UTF-16 units, so a character above U+FFFF counts as two. The cut can leave a space
  // at the end, hence the second trim.
  if (HostText::Utf16Length(result) > MaxNameUnits) {
    // A code point that does not fit whole (a pair split after its first half) is dropped.
    result = HostText::Trim(HostText::CutUtf16(result, MaxNameUnits));
  }
  if (result.empty()) return std::nullopt;
  return result;
}

FriendKeySets FriendKeySets::Parse(std::string_view text) {
  FriendKeySets sets;
  // Blank text brings the default sets, while "{}" is not blank and gives an empty list, so a
  // person who removed every set does not get the defaults back.
  std::string source = HostText::IsBlank(text) ? DefaultJson() : std::string(text);
  nlohmann::ordered_json root = nlohmann::ordered_json::parse(source, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return sets;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (sets.items_.size() >= MaxSets) break;
    std::optional<std::string> name = CleanName(it.key());
    if (!name) continue;
    // Different keys can become equal once cleaned, such as "Game" and " game "; the first one is
    // kept.
    if (sets.IndexOf(*name) >= 0) continue;
    if (!it.value().is_string()) continue;
    // Rewritten in canonical form, so unknown names vanish on reading. A set left with no keys
    // still keeps its place and name.
    sets.items_.emplace_back(*name, FriendKeySet::Canonical(FriendKeySet::ParseSet(it.value().get<std::string>())));
  }
  return sets;
}

std::string FriendKeySets::ToJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, keys] : items_) j[name] = keys;
  // Compact output. The replace handler writes U+FFFD for invalid UTF-8, where the default handler
  // would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Get, Set, Rename and Remove all look names up here, so they agree that spacing and case make no
// difference. A name that cleans to nothing is never found.
int FriendKeySets::IndexOf(std::string_view name) const {
  std::optional<std::string> clean = CleanName(name);
  if (!clean) return -1;
  for (size_t i = 0; i < items_.size(); ++i)
    if (HostText::EqualsIgnoreCase(items_[i].first, *clean)) return static_cast<int>(i);
  return -1;
}

// nullopt means there is no such set; an empty result means the set exists but holds no keys.
std::optional<std::set<std::string>> FriendKeySets::Get(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) return std::nullopt;
  return FriendKeySet::ParseSet(items_[static_cast<size_t>(i)].second);
}

bool FriendKeySets::Set(std::string_view name, const std::set<std::string>& names) {
  std::optional<std::string> clean = CleanName(name);
  if (!clean) return false;
  std::string keys = FriendKeySet::Canonical(names);
  int i = IndexOf(*clean);
  if (i >= 0) {
    // Replaces in place: the set keeps its position and takes the new spelling of the name. This
    // comes before the limit check, so a full list can still be edited.
    items_[static_cast<size_t>(i)] = {*clean, keys};
    return true;
  }
  if (items_.size() >= MaxSets) return false;
  items_.emplace_back(*clean, keys);
  return true;
}

bool FriendKeySets::Rename(std::string_view oldName, std::string_view newName) {
  int i = IndexOf(oldName);
  if (i < 0) return false;
  std::optional<std::string> clean = CleanName(newName);
  if (!clean) return false;
  int other = IndexOf(*clean);
  // Finding the set itself is allowed, so "wasd" can be renamed to "WASD"; only a clash with
  // another set is refused.
  if (other >= 0 && other != i) return false;
  items_[static_cast<size_t>(i)].first = *clean;
  return true;
}

bool FriendKeySets::Remove(std::string_view name) {
  int i = IndexOf(name);
  if (i < 0) return false;
  // Later sets move down by one, so an index from IndexOf() must not be kept across a removal.
  items_.erase(items_.begin() + i);
  return true;
}

}  // namespace Pylonar::Text
