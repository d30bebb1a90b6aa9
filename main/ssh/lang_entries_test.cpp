// Every text of this folder that a person sees is in every translation table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "main/ssh/text_pattern.h"
#include "testsupport/test_env.h"

namespace fs = std::filesystem;

namespace Pylonar::Ssh {
namespace {

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

TEST(SshTexts, EveryTranslatedTextIsInEveryTable) {
  TextPattern call(R"re(Lang::Tr(?:Format)?\(\s*"((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> texts;
  for (const auto& entry : fs::directory_iterator(PYLONAR_SSH_SOURCES)) {
    auto name = entry.path().filename().string();
    if (entry.path().extension() != ".cpp" || name.find("_test.cpp") != std::string::npos) continue;
    for (const auto& m : call.All(Pylonar::Tests::ReadFile(entry.path()))) texts.push_back(Unescape(m.Group(1)));
  }
  EXPECT_GE(texts.size(), 7u);
  for (std::string code : {"en", "ja", "zh"}) {
    auto table = nlohmann::json::parse(Pylonar::Tests::ReadFile(fs::path(PYLONAR_SHIPPED_TABLES) / ("lang." + code + ".json")));
    for (const auto& t : texts) EXPECT_TRUE(table.contains(t) && table[t].is_string()) << code << ": " << t;
  }
}

}  // namespace
}  // namespace Pylonar::Ssh
