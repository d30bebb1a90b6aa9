/*
 * Returns texts and patterns as given: format arguments are ignored, the language list and the
 * tables are empty, and the current, culture and picked languages are all the source language.
 */
#include "main/app/lang.h"

namespace Pylonar::Core {

const std::string& Lang::Current() {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string c = SourceLanguage;
  return c;
}
const std::vector<std::pair<std::string, std::string>>& Lang::Languages() {
  static const std::vector<std::pair<std::string, std::string>> l;
  return l;
}
const std::string& Lang::CultureName() { return Current(); }
std::string Lang::Tr(std::string_view text) { return std::string(text); }
std::string Lang::TrContext(std::string_view text) { return std::string(text); }
std::string Lang::TrFormat(std::string_view pattern, const std::vector<Arg>&) { return std::string(pattern); }
std::string Lang::Format(std::string_view pattern, const std::vector<Arg>&) { return std::string(pattern); }
std::string Lang::PickLanguage() { return SourceLanguage; }
std::unordered_map<std::string, std::string> Lang::LoadTable(const std::string&) { return {}; }
std::filesystem::path Lang::TableFolder() { return {}; }

}  // namespace Pylonar::Core
