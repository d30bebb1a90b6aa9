// The keys a friend playing on this PC from a browser may press.
//
// Keys are named by the physical-key codes that the browser sends ("KeyA", "Digit1",
// "Numpad4", "ArrowUp" ...). FriendKeySet holds that vocabulary, the preset groups of the
// key picker, and the parsing and canonical writing of a set of names. FriendKeySets holds
// the person's named sets (at most 30) and their JSON form.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pylonar::Text {

class FriendKeySet {
 public:
  // Separator of the canonical form (ParseSet also splits at blanks and semicolons).
  static constexpr const char* Separator = ",";

  // The 75 names in canonical order; the 19 guarded ones come last.
  static const std::vector<std::string>& All();
  static const std::vector<std::string>& Guarded();
  static const std::vector<std::string>& Ordinary();
  static const std::vector<std::string>& Default();
  static const std::vector<std::string>& PresetA();
  static const std::vector<std::string>& PresetB();
  static const std::vector<std::string>& PresetC();
  static const std::set<std::string>& AllSet();

  static bool IsKnown(const std::optional<std::string_view>& name);
  static bool IsGuarded(const std::optional<std::string_view>& name);
  static std::set<std::string> ParseSet(const std::optional<std::string_view>& text);
  static std::string Canonical(const std::set<std::string>& names);
  static std::string Canonical(const std::vector<std::string>& names);
  static std::string Label(std::string_view name);
};

class FriendKeySets {
 public:
  static constexpr size_t MaxSets = 30;
  static constexpr size_t MaxNameUnits = 30;

  // The JSON text used in place of an empty one.
  static const std::string& DefaultJson();

  static FriendKeySets Parse(std::string_view text);
  std::string ToJson() const;
  static std::optional<std::string> CleanName(const std::optional<std::string_view>& text);

  int IndexOf(std::string_view name) const;
  std::optional<std::set<std::string>> Get(std::string_view name) const;
  bool Set(std::string_view name, const std::set<std::string>& names);
  bool Rename(std::string_view oldName, std::string_view newName);
  bool Remove(std::string_view name);

  // (name, canonical keys text) in order.
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace Pylonar::Text
