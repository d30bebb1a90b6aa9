/*
 * Turns the fixed colour and milestone tables into colours, names and unlocks, and lengths and
 * weights into text. Nothing is kept between calls: progress is read afresh from the number of
 * caught kinds in the log passed in. An index outside its table is clamped, given a default or
 * refused, depending on the function.
 */
#include "main/play/fish/fish_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"

namespace Pylonar::Play::Fish {

using Base::Lang;

namespace {

// Forces full opacity onto the six digits: "#3A8FC8" gives 0xFF3A8FC8.
uint32_t ParseHex(const char* text) {
  if (*text == '#') ++text;
  return 0xFF000000u | static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

// Fixed-point with `decimals` digits, with a point whatever the process's locale.
std::string Printed(double v, int decimals) {
  // The largest double has 309 digits before the point, so 400 characters also hold the sign, the
  // point and the one decimal used here.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

uint32_t FishRules::Colour(int i) { return ParseHex(ColourTexts[static_cast<size_t>(std::clamp(i, 0, Colours - 1))]); }

std::string FishRules::ColourName(int i) {
  switch (std::clamp(i, 0, Colours - 1)) {
    case 0: return Lang::Tr("호수 파랑");
    case 1: return Lang::Tr("청록");
    case 2: return Lang::Tr("보랏빛");
    case 3: return Lang::Tr("노을빛");
    default: return Lang::Tr("황금빛");
  }
}

int FishRules::MilestonesReached(const FishLog& log) {
  const int caught = log.Caught();
  return static_cast<int>(std::count_if(Milestones.begin(), Milestones.end(), [&](int m) { return caught >= m; }));
}

bool FishRules::ColourUnlocked(const FishLog& log, int i) {
  // The range test must stay first, as it guards the table access. Unlike Colour, an index outside
  // 0..4 is refused and not clamped.
  return i >= 0 && i < Colours && log.Caught() >= ColourThresholds[static_cast<size_t>(i)];
}

std::string FishRules::RarityName(int rarity) {
  switch (std::clamp(rarity, 0, 4)) {
    case 0: return Lang::Tr("흔함");
    case 1: return Lang::Tr("조금 드묾");
    case 2: return Lang::Tr("드묾");
    case 3: return Lang::Tr("아주 드묾");
    default: return Lang::Tr("전설");
  }
}

uint32_t FishRules::RarityColor(int rarity) {
  // Not clamped, unlike the name: rarity -1 gets the default colour here but the name of rarity 0.
  switch (rarity) {
    case 0: return 0xFF8A94A0u;
    case 1: return 0xFF4FA36Au;
    case 2: return 0xFF3A8FD8u;
    case 3: return ParseHex(ColourTexts[3]);
    default: return 0xFFD84A8Au;
  }
}

std::string FishRules::FormatNumber(double length) {
  // Tested before rounding: 30.04 has a fraction and gives "30.0 cm", while 30 gives "30 cm".
  const bool whole = std::isfinite(length) && std::floor(length) == length;
  return Printed(length, whole ? 0 : 1) + " cm";
}

std::string FishRules::FormatWeight(double kg) {
  if (kg >= 1) return Printed(kg, 1) + " kg";
  return std::to_string(Base::SaturatingInt32(kg * 1000)) + " g";
}

}  // namespace Pylonar::Play::Fish
