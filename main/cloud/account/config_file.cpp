/*
 * Picks the account's two service settings out of "key=value" text, unless test endpoints bring
 * their own.
 */
#include "main/cloud/account/config_file.h"
#include "main/cloud/account/endpoints.h"

#include "main/cloud/account/assets.h"
#include "platform/text.h"

namespace Pylonar::Cloud {

std::string ConfigFile::Value(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Sys::TrimAscii(text.substr(pos, end - pos));
    // The length test comes first, so the index of "=" is inside the line.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    // After the last line this passes size() and ends the loop.
    pos = end + 1;
  }
  return {};
}

std::pair<std::string, std::string> ConfigFile::Parse(std::string_view text) {
  return {Value(text, ApiKeyKey), Value(text, ProjectIdKey)};
}

std::pair<std::string, std::string> ConfigFile::Load() {
  // The function's address is tested first, so it is called only where one is linked in.
  if (TestEndpoints && TestEndpoints() && !TestEndpoints()->apiKey.empty()) {
    return {TestEndpoints()->apiKey, TestEndpoints()->projectId};
  }
  return Parse(Assets::Text(ResourceName).value_or(""));
}

}  // namespace Pylonar::Cloud
