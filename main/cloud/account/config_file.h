// The account's service configuration: the resource cloud.properties, one "key=value" a line,
// of which two keys are read: the identity project's web API key and its project id.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace Pylonar::Cloud {

class ConfigFile {
 public:
  static constexpr const char* ResourceName = "cloud.properties";
  static constexpr const char* ApiKeyKey = "apiKey";
  static constexpr const char* ProjectIdKey = "projectId";

  // (web API key, project id) from the embedded resource; a missing resource or line gives an
  // empty value. Never fails.
  static std::pair<std::string, std::string> Load();
  // The same over a given text: lines split at LF and trimmed of white space; for each key the
  // first line that starts with the key and "=" gives everything after that "=".
  static std::pair<std::string, std::string> Parse(std::string_view text);
  // The value of the first trimmed line starting with key + "=", empty without one.
  static std::string Value(std::string_view text, std::string_view key);
};

}  // namespace Pylonar::Cloud
