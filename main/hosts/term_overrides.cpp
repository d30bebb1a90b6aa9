#include "main/hosts/term_overrides.h"

#include <cmath>
#include <stdexcept>

#include "main/hosts/ssh_term_map.h"
#include "main/text/host_text.h"

namespace Pylonar::Hosts {
namespace {

using Json = Host::Json;

// Rounds to the nearest integer with halves to even (the default rounding mode).
double RoundEven(double v) { return std::nearbyint(v); }

double RoundScale(double v) {
  if (std::fabs(v) >= 1e16) return v;
  return RoundEven(v * 100.0) / 100.0;
}

size_t Index(int n) {
  if (n < 1 || n > 7) throw std::out_of_range("terminal flags and choices are numbered 1 to 7");
  return static_cast<size_t>(n - 1);
}

}  // namespace

const std::array<const char*, 7>& TermOverrides::FlagKeys() {
  static const std::array<const char*, 7> keys = {"bold", "blink", "bell", "copyOnSelect", "altScreen", "wrap", "ligatures"};
  return keys;
}

const std::array<const char*, 7>& TermOverrides::ChoiceKeys() {
  static const std::array<const char*, 7> keys = {"cursor", "colours", "bellStyle", "backspace", "charset", "rightClick", "termType"};
  return keys;
}

std::optional<int32_t> TermOverrides::Int(std::string_view key) const {
  std::optional<double> v = host_.GetOptionNumber(key);
  if (!v) return std::nullopt;
  return JsonNumbers::SaturateToInt32(RoundEven(*v));
}

bool TermOverrides::On() const { return host_.GetOptionBool(OnKey).value_or(true); }

std::optional<double> TermOverrides::Scale() const {
  std::optional<double> v = host_.GetOptionNumber(ScaleKey);
  if (!v) return std::nullopt;
  return RoundScale(*v);
}

std::optional<bool> TermOverrides::Flag(int n) const { return host_.GetOptionBool(FlagKeys()[Index(n)]); }

std::optional<std::string> TermOverrides::Choice(int n) const {
  std::optional<std::string> stored = host_.GetOptionText(ChoiceKeys()[Index(n)]);
  if (!stored) return std::nullopt;
  return SshTermMap::Match(*stored, SshTermMap::ListOf(n), true);
}

std::optional<int32_t> TermOverrides::ConnectTimeout() const { return Int(ConnectTimeoutKey); }
std::optional<int32_t> TermOverrides::KeepAliveInterval() const { return Int(KeepAliveKey); }
std::optional<int32_t> TermOverrides::ThirdInt() const { return Int(ThirdIntKey); }
std::optional<double> TermOverrides::SecondNumber() const { return host_.GetOptionNumber(SecondNumberKey); }
std::string TermOverrides::StartText() const { return host_.GetOptionText(StartTextKey).value_or(std::string()); }

int32_t TermOverrides::EffectiveConnectTimeout(int32_t globalSeconds) const {
  int32_t v = ConnectTimeout().value_or(globalSeconds);
  return v < 5 ? 5 : v;
}

int32_t TermOverrides::EffectiveKeepAlive(int32_t globalSeconds) const {
  int32_t v = KeepAliveInterval().value_or(globalSeconds);
  return v <= 0 ? 0 : v;
}

void TermOverridesEdit::SetOn(bool value) { edited_.SetOption(OnKey, value ? std::nullopt : std::optional<Json>(false)); }

void TermOverridesEdit::SetScale(std::optional<double> value) {
  edited_.SetOption(ScaleKey, value ? std::optional<Json>(RoundScale(*value)) : std::nullopt);
}

void TermOverridesEdit::SetFlag(int n, std::optional<bool> value) {
  edited_.SetOption(FlagKeys()[Index(n)], value ? std::optional<Json>(*value) : std::nullopt);
}

void TermOverridesEdit::SetChoice(int n, std::optional<std::string_view> terminalValue) {
  std::optional<std::string> stored = SshTermMap::Match(terminalValue, SshTermMap::ListOf(n), false);
  edited_.SetOption(ChoiceKeys()[Index(n)], stored ? std::optional<Json>(*stored) : std::nullopt);
}

void TermOverridesEdit::SetConnectTimeout(std::optional<int32_t> seconds) {
  edited_.SetOption(ConnectTimeoutKey, seconds ? std::optional<Json>(*seconds) : std::nullopt);
}

void TermOverridesEdit::SetKeepAliveInterval(std::optional<int32_t> seconds) {
  edited_.SetOption(KeepAliveKey, seconds ? std::optional<Json>(*seconds) : std::nullopt);
}

void TermOverridesEdit::SetThirdInt(std::optional<int32_t> value) {
  edited_.SetOption(ThirdIntKey, value ? std::optional<Json>(*value) : std::nullopt);
}

void TermOverridesEdit::SetSecondNumber(std::optional<double> value) {
  edited_.SetOption(SecondNumberKey, value ? std::optional<Json>(*value) : std::nullopt);
}

void TermOverridesEdit::SetStartText(std::string_view text) {
  std::string trimmed = Text::HostText::Trim(text);
  edited_.SetOption(StartTextKey, trimmed.empty() ? std::nullopt : std::optional<Json>(trimmed));
}

}  // namespace Pylonar::Hosts
