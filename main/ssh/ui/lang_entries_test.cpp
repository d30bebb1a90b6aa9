// Every text of this folder that a person sees is in every translation table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace Pylonar::Ssh {
namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SshUiTexts, EveryTranslatedTextIsInEveryTable) {
  std::vector<std::string> texts;
  for (const auto& e : fs::directory_iterator(fs::path(PYLONAR_SOURCE_DIR) / "main/ssh/ui")) {
    if (e.path().extension() != ".cpp" || e.path().string().find("_test.cpp") != std::string::npos) continue;
    const std::string src = Read(e.path());
    // The literal after each Lang::Tr( or Lang::TrFormat(.
    for (size_t at = src.find("Lang::Tr"); at != std::string::npos; at = src.find("Lang::Tr", at + 1)) {
      size_t open = src.find('(', at);
      // The name up to the parenthesis must match exactly, so a longer name that merely begins
      // with Lang::Tr is not counted.
      if (open == std::string::npos || (src.compare(at, open - at, "Lang::Tr") != 0 && src.compare(at, open - at, "Lang::TrFormat") != 0)) continue;
      // A call such as Lang::Tr(name) has no literal to look up and is passed over.
      if (src[open + 1] != '"') continue;
      texts.push_back(src.substr(open + 2, src.find('"', open + 2) - open - 2));
    }
  }
  // Without a minimum, a scan that found nothing would pass, as the loops below would have no text
  // to check.
  ASSERT_GE(texts.size(), 7u);
  for (const char* lang : {"en", "ja", "zh"}) {
    auto table = nlohmann::json::parse(Read(fs::path(PYLONAR_SHIPPED_TABLES) / (std::string("lang.") + lang + ".json")));
    for (const std::string& t : texts) {
      // Must stop the test here: on a missing key, table[t] would insert a null, and reading that
      // as a string throws.
      ASSERT_TRUE(table.contains(t)) << lang << ": " << t;
      EXPECT_FALSE(table[t].get<std::string>().empty()) << lang << ": " << t;
    }
  }
}

}  // namespace
}  // namespace Pylonar::Ssh
