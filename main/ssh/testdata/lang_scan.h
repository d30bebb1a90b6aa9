// Checks that every text a folder passes to Lang::Tr or Lang::TrFormat is in every shipped
// translation table (shared by the tests of the SSH and SFTP folders).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "main/ssh/text_pattern.h"
#include "testsupport/test_env.h"

namespace Pylonar::Ssh::Tests {

inline std::string UnescapeLiteral(const std::string& s) {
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

// The translated texts of the folder's non-test sources, each checked against every table.
inline std::vector<std::string> ExpectTextsInTables(const std::filesystem::path& sources,
                                                    const std::filesystem::path& tables) {
  TextPattern call(R"re(Lang::Tr(?:Format)?\(\s*"((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(sources)) {
    auto name = entry.path().filename().string();
    if (entry.path().extension() != ".cpp" || name.find("_test.cpp") != std::string::npos) continue;
    for (const auto& m : call.All(Pylonar::Tests::ReadFile(entry.path()))) texts.push_back(UnescapeLiteral(m.Group(1)));
  }
  for (std::string code : {"en", "ja", "zh"}) {
    auto table = nlohmann::json::parse(Pylonar::Tests::ReadFile(tables / ("lang." + code + ".json")));
    for (const auto& t : texts) EXPECT_TRUE(table.contains(t) && table[t].is_string()) << code << ": " << t;
  }
  return texts;
}

}  // namespace Pylonar::Ssh::Tests
