// What the helped PC shares: the whole screen, one monitor or one window. The options list
// the monitors (only when there are several) and the shown top-level windows, at most 24 in
// all; a key names one option on the consent answer and back as a short label.
#pragma once

#include <QSize>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class QWidget;

namespace Pylonar::Companion::SupportScope {

inline constexpr size_t MaxOptions = 24;
inline constexpr size_t MaxMonitors = 8;
inline constexpr int TitleMax = 50;

struct Option {
  std::string Label, Key;
  bool operator==(const Option&) const = default;
};

// Where the options come from (tests give their own).
struct Sources {
  // The monitors in device pixels, in the desktop's order.
  std::function<std::vector<QSize>()> monitors;
  // The window list of the stream's window queries (objects with "window" and "title").
  std::function<nlohmann::json()> windows;
};
Sources DesktopSources();

std::vector<Option> Options(const Sources& sources = DesktopSources());
std::string LabelOf(const std::string& key);
// The consent's warning for a choice: what the helper will see of it (everything on the screen,
// everything on one monitor, or one window alone), after "let in only someone you know".
std::string WarningOf(const std::string& key);
// What watching and control give the helper of a choice: the screen, the chosen monitor or the
// chosen window alone.
std::string ModesOf(const std::string& key);
// A caption and a box of the options; `selected` gives the chosen key (the whole screen when
// nothing valid is chosen), `changed` (when given) is told the key at once and at each choice.
QWidget* Build(std::function<std::string()>& selected, const Sources& sources = DesktopSources(),
               std::function<void(const std::string&)> changed = {});

}  // namespace Pylonar::Companion::SupportScope
