#include "main/security/uia_trust.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "platform/utf.h"

namespace Pylonar::Security {
namespace {

bool Holds(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::vector<std::string> Without(const std::vector<std::string>& list, std::string_view id) {
  std::vector<std::string> out;
  for (const std::string& e : list) {
    if (e != id) out.push_back(e);
  }
  return out;
}

}  // namespace

bool UiaTrust::IsValid(std::string_view id) {
  if (id.empty()) return false;
  for (size_t i = 0; i < id.size();) {
    char32_t cp = Sys::DecodeUtf8(id, i);
    if (cp == U',' || u_isUWhiteSpace(static_cast<UChar32>(cp))) return false;
  }
  return true;
}

int32_t UiaTrust::Decide(std::string_view id, const std::vector<std::string>& allowed,
                         const std::vector<std::string>& refused) {
  if (!IsValid(id) || Holds(refused, id)) return Refused;
  if (Holds(allowed, id)) return Allowed;
  return Unknown;
}

std::pair<std::vector<std::string>, std::vector<std::string>> UiaTrust::Move(std::string_view id,
                                                                           const std::vector<std::string>& into,
                                                                           const std::vector<std::string>& from) {
  std::vector<std::string> newInto = Without(into, id);
  newInto.emplace_back(id);
  return {std::move(newInto), Without(from, id)};
}

std::optional<std::vector<std::string>> UiaTrust::Prune(const std::vector<std::string>& list,
                                                        const std::vector<Cloud::CloudDevice>& devices) {
  bool complete = std::any_of(devices.begin(), devices.end(), [](const Cloud::CloudDevice& d) { return d.IsCurrent; });
  if (!complete) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& id : list) {
    bool known = std::any_of(devices.begin(), devices.end(), [&](const Cloud::CloudDevice& d) { return d.Id == id; });
    if (known) out.push_back(id);
  }
  return out;
}

}  // namespace Pylonar::Security
