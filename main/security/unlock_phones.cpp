#include "main/security/unlock_phones.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/security/pin_lock.h"
#include "main/base/platform_hooks.h"
#include "platform/clock.h"

namespace Pylonar::Security {
namespace {

using Json = nlohmann::ordered_json;

struct State {
  std::mutex mu;
  bool armed = false;
  std::string armedId;
  int64_t deadline = 0;
};

State& S() {
  static State s;
  return s;
}

Json Read(const char* key) {
  Json j = Base::JsonFields::Read<Json>(Base::Prefs::GetString(key, UnlockPhones::EmptyObject));
  if (!j.is_object()) return Json::object();
  return j;
}

void Store(const char* key, const Json& j) {
  Base::Prefs::SetString(key, j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A phone's name (an empty one too); none when the phone is not listed.
std::optional<std::string> TextOf(const Json& obj, const std::string& id) { return Base::JsonFields::FoundText(obj, id.c_str()); }

bool IsMarked(std::string_view text) { return text.substr(0, std::string_view(UnlockPhones::RefusedMarker).size()) == UnlockPhones::RefusedMarker; }

// The shared approval step: the request's name moves into the allowed phones.
bool ApproveStep(Json& allowed, Json& requests, const std::string& id) {
  if (AppLock::Locked()) return false;
  auto text = TextOf(requests, id);
  if (!text) return false;
  allowed[id] = UnlockPhones::StripMarker(*text);
  requests.erase(id);
  return true;
}

}  // namespace

std::string UnlockPhones::StripMarker(std::string_view text) {
  if (IsMarked(text)) text.remove_prefix(std::string_view(RefusedMarker).size());
  return std::string(text);
}

std::map<std::string, std::string> UnlockPhones::List() {
  std::lock_guard lock(S().mu);
  std::map<std::string, std::string> out;
  const Json allowed = Read(AllowedKey);
  for (const auto& [id, v] : allowed.items()) {
    if (v.is_string()) out[id] = v.get<std::string>();
  }
  return out;
}

std::map<std::string, std::string> UnlockPhones::Requests() {
  std::lock_guard lock(S().mu);
  std::map<std::string, std::string> out;
  const Json requests = Read(RequestsKey);
  for (const auto& [id, v] : requests.items()) {
    if (v.is_string()) out[id] = StripMarker(v.get<std::string>());
  }
  return out;
}

std::vector<std::string> UnlockPhones::Pending() {
  std::lock_guard lock(S().mu);
  std::vector<std::string> out;
  const Json requests = Read(RequestsKey);
  for (const auto& [id, v] : requests.items()) {
    if (v.is_string() && !IsMarked(v.get<std::string>())) out.push_back(id);
  }
  return out;
}

std::optional<std::string> UnlockPhones::NameOf(std::string_view id) {
  std::lock_guard lock(S().mu);
  auto text = TextOf(Read(RequestsKey), std::string(id));
  if (!text || IsMarked(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> UnlockPhones::RefusedName(std::string_view id) {
  std::lock_guard lock(S().mu);
  auto text = TextOf(Read(RequestsKey), std::string(id));
  if (!text || !IsMarked(*text)) return std::nullopt;
  return StripMarker(*text);
}

void UnlockPhones::Request(const std::string& id, const std::string& name) {
  bool added = false, approved = false;
  {
    std::lock_guard lock(S().mu);
    Json allowed = Read(AllowedKey);
    Json requests = Read(RequestsKey);
    auto allowedName = TextOf(allowed, id);
    auto requestText = TextOf(requests, id);
    if (allowedName && *allowedName == name) return;
    if (requestText && StripMarker(*requestText) == name) return;
    requests[id] = name;
    added = true;
    State& s = S();
    if (s.armed && s.armedId == id && Sys::TickMs() < s.deadline && ApproveStep(allowed, requests, id)) {
      s.armed = false;
      s.armedId.clear();
      s.deadline = 0;
      Store(AllowedKey, allowed);
      approved = true;
    }
    Store(RequestsKey, requests);
  }
  if (!added) return;
  if (approved) {
    Base::Platform::Log("Phone unlock: pre-approved phone " + id + " allowed");
    Changed();
  } else {
    Base::Platform::Log("Phone unlock: phone " + id + " asks to unlock");
    Changed();
    Requested(id);
  }
}

bool UnlockPhones::Approve(const std::string& id) {
  {
    std::lock_guard lock(S().mu);
    Json allowed = Read(AllowedKey);
    Json requests = Read(RequestsKey);
    if (!ApproveStep(allowed, requests, id)) return false;
    Store(AllowedKey, allowed);
    Store(RequestsKey, requests);
  }
  Base::Platform::Log("Phone unlock: phone " + id + " approved");
  Changed();
  return true;
}

void UnlockPhones::Revoke(const std::string& id) {
  {
    std::lock_guard lock(S().mu);
    Json allowed = Read(AllowedKey);
    auto name = TextOf(allowed, id);
    if (!name) return;
    Json requests = Read(RequestsKey);
    allowed.erase(id);
    if (!requests.contains(id)) requests[id] = std::string(RefusedMarker) + *name;
    Store(AllowedKey, allowed);
    Store(RequestsKey, requests);
  }
  Base::Platform::Log("Phone unlock: phone " + id + " revoked");
  Changed();
}

void UnlockPhones::Remove(const std::string& id) {
  {
    std::lock_guard lock(S().mu);
    Json allowed = Read(AllowedKey);
    Json requests = Read(RequestsKey);
    const bool wasAllowed = allowed.erase(id) > 0;
    const bool hadRequest = requests.erase(id) > 0;
    if (!wasAllowed && !hadRequest) return;
    if (wasAllowed) Store(AllowedKey, allowed);
    if (hadRequest) Store(RequestsKey, requests);
  }
  Base::Platform::Log("Phone unlock: phone " + id + " removed");
  Changed();
}

void UnlockPhones::KeepOnly(const std::vector<std::string>& ids) {
  {
    std::lock_guard lock(S().mu);
    Json requests = Read(RequestsKey);
    Json kept = Json::object();
    bool removed = false;
    for (const auto& [id, v] : requests.items()) {
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
        kept[id] = v;
      } else {
        removed = true;
      }
    }
    if (!removed) return;
    Store(RequestsKey, kept);
  }
  Changed();
}

void UnlockPhones::Arm(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(S().mu);
  S().armed = true;
  S().armedId = id;
  S().deadline = Sys::TickMs() + PreApprovalMs;
}

void UnlockPhones::Disarm() {
  std::lock_guard lock(S().mu);
  S().armed = false;
  S().armedId.clear();
  S().deadline = 0;
}

}  // namespace Pylonar::Security
