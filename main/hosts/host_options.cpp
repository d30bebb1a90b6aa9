// Typed accessors over a saved host's option bag. An absent value is always the absence of
// the member: setters remove members rather than store null or defaults.
#include <cmath>

#include "main/hosts/host.h"
#include "main/text/host_text.h"
#include "main/hosts/ssh_term_map.h"

namespace Pylonar::Hosts {
namespace {

using Json = Host::Json;

const Json* Top(const Json& options, std::string_view key) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(key);
  return it == options.end() ? nullptr : &*it;
}

void EnsureObject(Json& options) {
  if (!options.is_object()) options = Json::object();
}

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

bool Host::AskBeforeConnect() const {
  const Json* v = Top(Options, AskBeforeConnectKey);
  return v && v->is_boolean() && v->get<bool>();
}

void Host::SetAskBeforeConnect(bool value) {
  EnsureObject(Options);
  if (value) Options[AskBeforeConnectKey] = true;
  else Options.erase(AskBeforeConnectKey);
}

std::optional<bool> Host::GetBagBool(std::string_view key) const {
  const Json* v = Top(Options, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::optional<bool> Host::RdpTextOptIn() const {
  const Json* v = Top(Options, RdpTextOptOutKey);
  if (!v || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
  return v->get<std::string>() != RdpTextOptOutValue;
}

std::string Host::ViaPc() const {
  const Json* v = Top(Options, ViaPcKey);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

void Host::SetViaPc(std::string_view value) {
  EnsureObject(Options);
  if (!value.empty()) {
    Options[ViaPcKey] = std::string(value);
  } else {
    Options.erase(ViaPcKey);
    Options.erase(ViaPcPinnedKey);
  }
}

bool Host::ViaPcPinned() const {
  if (ViaPc().empty()) return false;
  const Json* v = Top(Options, ViaPcPinnedKey);
  return v && v->is_boolean() && v->get<bool>();
}

void Host::SetViaPcPinned(bool value) {
  EnsureObject(Options);
  if (value && !ViaPc().empty()) Options[ViaPcPinnedKey] = true;
  else Options.erase(ViaPcPinnedKey);
}

int64_t Host::ScheduledPowerAt() const {
  const Json* v = Top(Options, ScheduledPowerAtKey);
  if (!v) return 0;
  return JsonNumbers::ToInt64(*v).value_or(0);
}

void Host::SetScheduledPowerAt(int64_t unixMs) {
  EnsureObject(Options);
  if (unixMs <= 0) Options.erase(ScheduledPowerAtKey);
  else Options[ScheduledPowerAtKey] = unixMs;
}

// ---- Terminal overrides ----

namespace {
const Json* Entry(const Json& options, std::string_view key) {
  const Json* obj = Top(options, Host::TerminalKey);
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> Host::GetOptionText(std::string_view key) const {
  const Json* v = Entry(Options, key);
  if (v && v->is_string() && !v->get<std::string>().empty()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<bool> Host::GetOptionBool(std::string_view key) const {
  const Json* v = Entry(Options, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::optional<double> Host::GetOptionNumber(std::string_view key) const {
  const Json* v = Entry(Options, key);
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

void Host::KeepRdpChoicesOnTop() {
  if (!Options.is_object()) return;
  for (const char* key : {RdpOverrideAKey, RdpOverrideBKey}) {
    // The bag keeps its members in order, so no reference into it outlives a change.
    auto terminal = Options.find(TerminalKey);
    if (terminal == Options.end() || !terminal->is_object() || !terminal->contains(key)) continue;
    Json misplaced = (*terminal)[key];
    terminal->erase(key);
    if (misplaced.is_boolean() && !Options.contains(key)) Options[key] = std::move(misplaced);
  }
}

void Host::SetOption(std::string_view key, std::optional<Json> value) {
  EnsureObject(Options);
  auto it = Options.find(TerminalKey);
  bool haveObject = it != Options.end() && it->is_object();
  if (value) {
    if (!haveObject) Options[TerminalKey] = Json::object();
    Options[TerminalKey][std::string(key)] = std::move(*value);
    return;
  }
  if (!haveObject) return;
  it->erase(std::string(key));
  if (it->empty()) Options.erase(TerminalKey);
}

std::optional<int32_t> Host::GetOptionInt(std::string_view key) const {
  std::optional<double> v = GetOptionNumber(key);
  if (!v) return std::nullopt;
  return JsonNumbers::SaturateToInt32(RoundEven(*v));
}

bool Host::TerminalOn() const { return GetOptionBool(TermOnKey).value_or(true); }

void Host::SetTerminalOn(bool value) {
  SetOption(TermOnKey, value ? std::nullopt : std::optional<Json>(false));
}

std::optional<double> Host::TerminalScale() const {
  std::optional<double> v = GetOptionNumber(TermScaleKey);
  if (!v) return std::nullopt;
  return RoundScale(*v);
}

void Host::SetTerminalScale(std::optional<double> value) {
  SetOption(TermScaleKey, value ? std::optional<Json>(RoundScale(*value)) : std::nullopt);
}

std::optional<bool> Host::TerminalFlag(int n) const { return GetOptionBool(TermFlagKeys()[Index(n)]); }

void Host::SetTerminalFlag(int n, std::optional<bool> value) {
  SetOption(TermFlagKeys()[Index(n)], value ? std::optional<Json>(*value) : std::nullopt);
}

std::optional<int32_t> Host::ConnectTimeout() const { return GetOptionInt(TermConnectTimeoutKey); }
void Host::SetConnectTimeout(std::optional<int32_t> seconds) {
  SetOption(TermConnectTimeoutKey, seconds ? std::optional<Json>(*seconds) : std::nullopt);
}
std::optional<int32_t> Host::KeepAliveInterval() const { return GetOptionInt(TermKeepAliveKey); }
void Host::SetKeepAliveInterval(std::optional<int32_t> seconds) {
  SetOption(TermKeepAliveKey, seconds ? std::optional<Json>(*seconds) : std::nullopt);
}
std::optional<int32_t> Host::TerminalThirdInt() const { return GetOptionInt(TermThirdIntKey); }
void Host::SetTerminalThirdInt(std::optional<int32_t> value) {
  SetOption(TermThirdIntKey, value ? std::optional<Json>(*value) : std::nullopt);
}

std::optional<double> Host::TerminalSecondNumber() const { return GetOptionNumber(TermSecondNumberKey); }
void Host::SetTerminalSecondNumber(std::optional<double> value) {
  SetOption(TermSecondNumberKey, value ? std::optional<Json>(*value) : std::nullopt);
}

std::optional<std::string> Host::TerminalChoice(int n) const {
  std::optional<std::string> stored = GetOptionText(TermChoiceKeys()[Index(n)]);
  if (!stored) return std::nullopt;
  return SshTermMap::Match(*stored, SshTermMap::ListOf(n), true);
}

void Host::SetTerminalChoice(int n, std::optional<std::string_view> terminalValue) {
  std::optional<std::string> stored = SshTermMap::Match(terminalValue, SshTermMap::ListOf(n), false);
  SetOption(TermChoiceKeys()[Index(n)], stored ? std::optional<Json>(*stored) : std::nullopt);
}

std::string Host::StartText() const { return GetOptionText(TermStartTextKey).value_or(std::string()); }

void Host::SetStartText(std::string_view text) {
  std::string trimmed = Text::HostText::Trim(text);
  SetOption(TermStartTextKey, trimmed.empty() ? std::nullopt : std::optional<Json>(trimmed));
}

int32_t Host::EffectiveConnectTimeout(int32_t globalSeconds) const {
  int32_t v = ConnectTimeout().value_or(globalSeconds);
  return v < 5 ? 5 : v;
}

int32_t Host::EffectiveKeepAlive(int32_t globalSeconds) const {
  int32_t v = KeepAliveInterval().value_or(globalSeconds);
  return v <= 0 ? 0 : v;
}

}  // namespace Pylonar::Hosts
