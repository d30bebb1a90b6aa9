#include "main/macros/macro_options.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace Pylonar::Macros {

namespace {

std::string Trimmed(std::string_view text) { return std::string(Sys::TrimAscii(text)); }

std::optional<int64_t> Whole(std::string_view text, int64_t lo, int64_t hi) {
  std::string t = Trimmed(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<int64_t> SecondsIn(std::string_view text, double lo, double hi) {
  auto v = MacroOptions::ParseNumber(text);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return static_cast<int64_t>(std::llround(*v * 1000.0));
}

}  // namespace

const std::vector<double>& MacroOptions::SpeedPresets() {
  static const std::vector<double> v{0.5, 1.0, 2.0, 0.0};
  return v;
}
const std::vector<int64_t>& MacroOptions::StepDelayPresets() {
  static const std::vector<int64_t> v{0, 50, 100, 200, 500};
  return v;
}
const std::vector<int64_t>& MacroOptions::RepeatPresets() {
  static const std::vector<int64_t> v{1, 2, 5, 10, 50, 0};
  return v;
}
const std::vector<int64_t>& MacroOptions::RoundGapPresets() {
  static const std::vector<int64_t> v{0, 500, 1000, 3000, 10000};
  return v;
}
const std::vector<int64_t>& MacroOptions::IntervalPresets() {
  static const std::vector<int64_t> v{5, 10, 30, 60};
  return v;
}
const std::vector<int64_t>& MacroOptions::ChainDelayPresets() {
  static const std::vector<int64_t> v{500, 1000, 3000, 10000};
  return v;
}
const std::vector<int32_t>& MacroOptions::TimeoutPresets() {
  static const std::vector<int32_t> v{3, 5, 10, 20, 30, 60};
  return v;
}

std::optional<double> MacroOptions::ParseNumber(std::string_view text) {
  std::string t = Trimmed(text);
  std::replace(t.begin(), t.end(), ',', '.');
  if (t.empty()) return std::nullopt;
  const char* begin = t.data();
  if (*begin == '+') ++begin;  // from_chars takes no plus sign
  double v = 0;
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string MacroOptions::Key(double value) {
  std::string s = fmt::format("{}", value);  // shortest round trip, C locale
  if (s == "-0") s = "0";
  return s;
}

std::string MacroOptions::Key(int64_t value) { return std::to_string(value); }

std::optional<double> MacroOptions::CustomSpeed(std::string_view text) {
  auto v = ParseNumber(text);
  if (!v || *v < 0.1 || *v > 8) return std::nullopt;
  return v;
}
std::optional<int64_t> MacroOptions::CustomStepDelay(std::string_view text) { return SecondsIn(text, 0.01, 60); }
std::optional<int64_t> MacroOptions::CustomRepeat(std::string_view text) { return Whole(text, 1, 9999); }
std::optional<int64_t> MacroOptions::CustomRoundGap(std::string_view text) { return SecondsIn(text, 0, 60); }
std::optional<int64_t> MacroOptions::CustomInterval(std::string_view text) { return Whole(text, 1, 10080); }
std::optional<int64_t> MacroOptions::CustomChainDelay(std::string_view text) { return SecondsIn(text, 0.1, 60); }
std::optional<int64_t> MacroOptions::SecondsToMs(std::string_view text) { return SecondsIn(text, 0, 60); }

std::optional<int32_t> MacroOptions::ParseClock(std::string_view text) {
  std::string t = Trimmed(text);
  std::replace(t.begin(), t.end(), '.', ':');
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t c = t.find(':', start);
    parts.push_back(t.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  if (parts.size() > 2) return std::nullopt;
  auto hour = Whole(parts[0], 0, 23);
  auto minute = parts.size() == 2 ? Whole(parts[1], 0, 59) : std::optional<int64_t>(0);
  if (!hour || !minute) return std::nullopt;
  return static_cast<int32_t>(*hour * 60 + *minute);
}

int32_t MacroOptions::TimeoutChoice(const MacroStep& step) {
  int32_t s = static_cast<int32_t>(step.TimeoutMs() / 1000);
  const auto& p = TimeoutPresets();
  return std::find(p.begin(), p.end(), s) != p.end() ? s : 10;
}

int64_t MacroOptions::ChainDelayShown(const Macro& macro) { return macro.ChainDelayMs < 100 ? 1000 : macro.ChainDelayMs; }

}  // namespace Pylonar::Macros
