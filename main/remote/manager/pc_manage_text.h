// The figures of the PC manager's pages as text, and the small rules of their looks: usage
// levels of a bar, the box of a monitor picture, the colour slot of a program name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Pylonar::Companion::PcManageText {

inline constexpr const char* Placeholder = "\u2014";
inline constexpr const char* Separator = " \u00B7 ";

std::string PercentText(std::optional<double> value);
// Binary gigabytes.
std::string GbText(double bytes);
// Bits per second in decimal kilo, mega or giga units.
std::string RateText(double bitsPerSecond);
// Days and hours, hours and minutes, or minutes (at least 1).
std::string DurationText(int64_t ms);
// A processor's name without trademarks, the word CPU and what follows "@" or "with".
std::string ShortCpuName(const std::string& name);

enum class Level { Normal, Warning, Danger };
// Danger at 95 % or more, warning at 80 % or more.
Level UsageLevel(double percent);

// The screen box of a monitor picture: 88 wide, at most 56 high, the monitor's aspect (16:9
// when a side is below 1).
std::pair<double, double> MonitorBox(double width, double height);

// The slot (0..5) of a program name's colour: h = h * 31 + each UTF-16 unit, modulo 6.
int NameColourSlot(const std::u16string& name);

// A delay in seconds until a clock time: at least 60.
int64_t SecondsUntil(int64_t nowUnixMs, int64_t atUnixMs);

}  // namespace Pylonar::Companion::PcManageText
