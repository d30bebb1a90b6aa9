// Typed accessors over a saved host's option bag. An absent value is always the absence of
// the member: setters remove members rather than store null or defaults.
#include "main/hosts/host.h"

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

// ---- The terminal object ----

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

}  // namespace Pylonar::Hosts
