// The shipped translation tables hold every text the program's sources pass to Lang::Tr,
// Lang::TrContext and Lang::TrFormat. The texts are collected from the source tree when the
// test runs: string literals given as the first argument (adjacent literals joined, escapes
// decoded, raw strings read as written), and names of constants defined with a literal
// (`constexpr const char* Title = "...";`) given in their place, both branches of `a ? b : c`
// included. A call whose text cannot be read this way fails too, so that no text slips past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "platform/files.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using Pylonar::Base::Lang;
using Pylonar::Base::LangCount;

struct Token {
  enum Kind { Ident, String, Punct } kind;
  std::string text;  // the identifier, the decoded literal or the punctuation character
  int line = 0;
};

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A small C++ lexer: comments and character literals are dropped, string literals decoded.
std::vector<Token> Lex(const std::string& s) {
  std::vector<Token> out;
  int line = 1;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      line += static_cast<int>(std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(end), '\n'));
      i = end;
    } else if (IsIdentChar(c)) {
      size_t start = i;
      const bool number = std::isdigit(static_cast<unsigned char>(c)) != 0;
      // Digit separators (1'000'000) belong to the number.
      while (i < n && (IsIdentChar(s[i]) || (number && s[i] == '\'' && i + 1 < n && IsIdentChar(s[i + 1])))) ++i;
      std::string word = s.substr(start, i - start);
      // An encoding prefix or a raw string: the literal follows at once.
      bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
      bool raw = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
      if (i < n && s[i] == '"' && raw) {
        size_t open = s.find('(', i + 1);
        std::string delim = s.substr(i + 1, open - i - 1);
        std::string close = ")" + delim + "\"";
        size_t end = s.find(close, open + 1);
        std::string body = s.substr(open + 1, end - open - 1);
        out.push_back({Token::String, body, line});
        line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
        i = end + close.size();
      } else if (i < n && s[i] == '"' && prefix) {
        continue;  // the literal is read next round
      } else if (i < n && s[i] == '\'' && prefix) {
        continue;
      } else {
        out.push_back({Token::Ident, word, line});
      }
    } else if (c == '"') {
      std::string value;
      ++i;
      while (i < n && s[i] != '"') {
        char d = s[i++];
        if (d != '\\' || i >= n) {
          value += d;
          continue;
        }
        char e = s[i++];
        switch (e) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case 'r': value += '\r'; break;
          case 'a': value += '\a'; break;
          case 'b': value += '\b'; break;
          case 'f': value += '\f'; break;
          case 'v': value += '\v'; break;
          case 'x': {
            int v = 0;
            while (i < n && HexValue(s[i]) >= 0) v = v * 16 + HexValue(s[i++]);
            value += static_cast<char>(v);
            break;
          }
          case 'u':
          case 'U': {
            uint32_t cp = 0;
            for (int k = 0; k < (e == 'u' ? 4 : 8) && i < n && HexValue(s[i]) >= 0; ++k) cp = cp * 16 + static_cast<uint32_t>(HexValue(s[i++]));
            Pylonar::Sys::AppendUtf8(value, static_cast<char32_t>(cp));
            break;
          }
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + (s[i++] - '0');
              value += static_cast<char>(v);
            } else {
              value += e;  // \" \\ \' \?
            }
        }
      }
      ++i;
      out.push_back({Token::String, value, line});
    } else if (c == '\'') {
      ++i;
      while (i < n && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
      ++i;
    } else {
      out.push_back({Token::Punct, std::string(1, c), line});
      ++i;
    }
  }
  return out;
}

// The literal that starts at tokens[i] with the adjacent ones joined; i moves past them.
std::optional<std::string> JoinedLiteral(const std::vector<Token>& t, size_t& i) {
  if (i >= t.size() || t[i].kind != Token::String) return std::nullopt;
  std::string v;
  while (i < t.size() && t[i].kind == Token::String) v += t[i++].text;
  return v;
}

struct Use {
  std::string file;
  int line;
};

struct Collected {
  std::map<std::string, std::vector<Use>> texts;  // text -> where it is passed
  std::set<std::string> withContext;               // the texts given to TrContext
  std::set<std::string> counted;                   // the patterns given to TrCount
  std::vector<std::string> unreadable;             // calls whose text is no literal
};

// Constants defined with a literal: `NAME = "..."` and `NAME[] = "..."`.
void CollectConstants(const std::vector<Token>& t, std::map<std::string, std::set<std::string>>& constants) {
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i].kind != Token::Ident) continue;
    size_t j = i + 1;
    if (j + 1 < t.size() && t[j].text == "[" && t[j + 1].text == "]") j += 2;
    if (j >= t.size() || t[j].kind != Token::Punct || t[j].text != "=") continue;
    if (j > 0 && (t[j - 1].text == "=" || t[j - 1].text == "!")) continue;
    size_t k = j + 1;
    if (k < t.size() && t[k].text == "=") continue;  // ==
    if (auto v = JoinedLiteral(t, k); v && k < t.size() && (t[k].text == ";" || t[k].text == ",")) {
      constants[t[i].text].insert(*v);
    }
  }
}

// Whether the text given to the call at `call` (its first argument ends before `end`) is one
// identifier that the enclosing function takes as a `const char*` parameter.
bool ForwardsParameter(const std::vector<Token>& t, size_t call, size_t end) {
  if (end != call + 6 || t[call + 5].kind != Token::Ident) return false;
  const std::string& name = t[call + 5].text;
  for (size_t k = call; k-- > 0 && k + 40 > call;) {
    if (t[k].text == "{" && k >= 1 && t[k - 1].text == ")") {
      for (size_t m = k - 1; m-- > 0 && m + 12 > k;) {
        if (t[m].text == name && m >= 2 && t[m - 1].text == "*" && t[m - 2].text == "char") return true;
        if (t[m].text == "(") break;
      }
      return false;
    }
  }
  return false;
}

// The literals given to this program's own forwarding functions: `Tr("...")` in the windows'
// code and `Missing("...")` in the start-up.
void CollectWrapperCalls(const std::string& file, const std::vector<Token>& t, Collected& out) {
  for (size_t i = 1; i + 2 < t.size(); ++i) {
    if (t[i].text != "Tr" && t[i].text != "Missing") continue;
    // Another class's Tr (`X::Tr`, `x.Tr`, `x->Tr`) is none of ours; the colon of `a ? b : Tr(...)` is.
    const bool scoped = t[i - 1].text == ":" && i >= 2 && t[i - 2].text == ":";
    if (scoped || t[i - 1].text == "." || t[i - 1].text == ">") continue;
    if (t[i + 1].text != "(" || t[i + 2].kind != Token::String) continue;
    size_t k = i + 2;
    if (auto v = JoinedLiteral(t, k)) out.texts[*v].push_back({file, t[i + 2].line});
  }
}

void CollectCalls(const std::string& file, const std::vector<Token>& t,
                  const std::map<std::string, std::set<std::string>>& local,
                  const std::map<std::string, std::set<std::string>>& global, Collected& out) {
  for (size_t i = 0; i + 4 < t.size(); ++i) {
    if ((t[i].text != "Lang" && t[i].text != "LangCount") || t[i + 1].text != ":" || t[i + 2].text != ":") continue;
    // LangCount::Tr takes a count's pattern, which has a key per plural form.
    const bool counting = t[i].text == "LangCount";
    const std::string fn = counting ? "TrCount" : t[i + 3].text;
    if (counting && t[i + 3].text != "Tr") continue;
    if ((fn != "Tr" && fn != "TrContext" && fn != "TrFormat" && fn != "TrCount") || t[i + 4].text != "(") continue;
    // The first argument: up to the first comma or closing bracket at depth 0.
    size_t j = i + 5;
    int depth = 0;
    size_t found = 0;
    while (j < t.size()) {
      const Token& tok = t[j];
      if (tok.kind == Token::Punct && (tok.text == "(" || tok.text == "[" || tok.text == "{")) ++depth;
      if (tok.kind == Token::Punct && (tok.text == ")" || tok.text == "]" || tok.text == "}")) {
        if (depth == 0) break;
        --depth;
      }
      if (depth == 0 && tok.kind == Token::Punct && tok.text == ",") break;
      if (tok.kind == Token::String) {
        size_t k = j;
        std::string v = *JoinedLiteral(t, k);
        out.texts[v].push_back({file, tok.line});
        if (fn == "TrContext") out.withContext.insert(v);
        if (fn == "TrCount") out.counted.insert(v);
        ++found;
        j = k;
        continue;
      }
      if (tok.kind == Token::Ident) {
        // A name of this file first; a name of another file only when it reads as a named
        // constant (PascalCase), so a local variable never takes another file's literal.
        const bool constantName = std::isupper(static_cast<unsigned char>(tok.text[0])) != 0;
        const auto* defs = local.count(tok.text)                    ? &local.at(tok.text)
                           : constantName && global.count(tok.text) ? &global.at(tok.text)
                                                                    : nullptr;
        if (defs) {
          for (const std::string& v : *defs) {
            out.texts[v].push_back({file, tok.line});
            if (fn == "TrContext") out.withContext.insert(v);
            if (fn == "TrCount") out.counted.insert(v);
          }
          ++found;
        }
      }
      ++j;
    }
    // A forwarding function (`Tr(const char* text) { return Lang::Tr(text); }`) passes its
    // caller's text on: its callers' literals are collected below.
    if (found == 0 && ForwardsParameter(t, i, j)) continue;
    // A text that is neither a literal nor a named one cannot be checked.
    if (found == 0) {
      out.unreadable.push_back(file + ":" + std::to_string(t[i].line) + ": Lang::" + fn);
    }
  }
}

bool Skipped(const fs::path& rel) {
  for (const fs::path& part : rel) {
    std::string p = part.string();
    if (p.empty()) continue;
    if (p[0] == '.' || p == "build" || p == "node_modules" || p == "testdata" || p == "testsupport" || p == "bench") {
      return true;
    }
  }
  std::string name = rel.filename().string();
  if (name.find("_test") != std::string::npos) return true;
  // The translation itself: its functions pass their argument on.
  if (rel.parent_path() == fs::path("main/base") && rel.stem().string().rfind("lang", 0) == 0) return true;
  std::string ext = rel.extension().string();
  return ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp";
}

Collected CollectFromTree(const fs::path& root) {
  struct File {
    std::string rel;
    std::vector<Token> tokens;
    std::map<std::string, std::set<std::string>> constants;
  };
  std::vector<File> files;
  std::map<std::string, std::set<std::string>> global;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = fs::relative(it->path(), root);
    if (it->is_directory()) {
      if (Skipped(rel / "x.cpp")) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || Skipped(rel)) continue;
    auto text = Pylonar::Sys::ReadWholeFile(it->path());
    if (!text) continue;
    File f{rel.string(), Lex(*text), {}};
    CollectConstants(f.tokens, f.constants);
    for (const auto& [k, v] : f.constants) global[k].insert(v.begin(), v.end());
    files.push_back(std::move(f));
  }
  Collected out;
  for (const File& f : files) {
    CollectCalls(f.rel, f.tokens, f.constants, global, out);
    CollectWrapperCalls(f.rel, f.tokens, out);
  }
  return out;
}

// The placeholders of a composite pattern: "{0}", "{1:0.#}" -> {"0", "1"}.
std::set<std::string> Placeholders(const std::string& s) {
  std::set<std::string> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{' && i + 1 < s.size() && s[i + 1] == '{') {
      ++i;
      continue;
    }
    if (s[i] != '{') continue;
    size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i + 1) out.insert(s.substr(i + 1, j - i - 1));
  }
  return out;
}

TEST(LangTables, CollectorReadsLiteralsConstantsAndEscapes) {
  const std::string source = R"src(
    constexpr const char* Title = "제목";
    static constexpr const char* Other[] = "다른" " 글";
    void F(bool b) {
      int64_t big = 1'000'000'000;
      Lang::Tr("가\"나\\다\u00b7");  // Lang::Tr("주석")
      /* Lang::Tr("블록 주석") */
      Lang::TrFormat(
          "여러 줄 {0}"
          " 호출",
          1);
      Lang::Tr(b ? Title : Other);
      Lang::TrContext(R"(원시 "글"#맥락)");
      Lang::Tr(name);
      auto shown = b ? Tr("이쪽") : Tr("저쪽");
      Other::Tr("남의 것");
      LangCount::Tr("컴퓨터 {0}대", n);
    }
  )src";
  auto tokens = Lex(source);
  std::map<std::string, std::set<std::string>> constants;
  CollectConstants(tokens, constants);
  Collected c;
  CollectCalls("x.cpp", tokens, constants, {}, c);
  CollectWrapperCalls("x.cpp", tokens, c);
  std::set<std::string> texts;
  for (const auto& [k, v] : c.texts) texts.insert(k);
  EXPECT_EQ(texts, (std::set<std::string>{"가\"나\\다\u00b7", "여러 줄 {0} 호출", "제목", "다른 글", "원시 \"글\"#맥락",
                                          "이쪽", "저쪽", "컴퓨터 {0}대"}));
  EXPECT_EQ(c.counted, std::set<std::string>{"컴퓨터 {0}대"});
  ASSERT_EQ(c.unreadable.size(), 1u);
  EXPECT_EQ(c.unreadable[0], "x.cpp:14: Lang::Tr");
  EXPECT_EQ(c.texts["여러 줄 {0} 호출"][0].line, 9);
}

TEST(LangTables, EveryTextOfTheSourcesIsInEveryTable) {
  const fs::path root = PYLONAR_SOURCE_DIR;
  Collected c = CollectFromTree(root);
  ASSERT_GT(c.texts.size(), 20u) << "the collector found almost nothing under " << root;
  // The folders whose windows and messages show many texts are each read: a move or a skip
  // rule that hid one of them would otherwise pass unnoticed. Texts of the folder's own files.
  const std::vector<std::pair<std::string, size_t>> floors = {
      {"main/ssh", 7}, {"main/ssh/ui", 7}, {"main/ssh/sftp", 5}, {"main/designs/connecting", 15}};
  for (const auto& [name, least] : floors) {
    const fs::path folder = name;
    size_t found = 0;
    for (const auto& [source, uses] : c.texts) {
      found += std::any_of(uses.begin(), uses.end(),
                           [&folder](const Use& u) { return fs::path(u.file).parent_path() == folder; });
    }
    EXPECT_GE(found, least) << "the collector found too few texts in " << name;
  }
  for (const std::string& call : c.unreadable) {
    ADD_FAILURE() << call << " passes a text that is no literal and no constant defined with one; "
                  << "pass the literal or a named constant so that the tables can be checked";
  }
  for (const auto& language : Lang::Languages()) {
    const auto& code = language.first;
    if (code == Lang::SourceLanguage) continue;
    const fs::path file = root / "main" / "assets" / "lang" / ("lang." + code + ".json");
    auto text = Pylonar::Sys::ReadWholeFile(file);
    ASSERT_TRUE(text) << file << " is missing";
    // A key given twice keeps only its last translation: each text stands once in a table.
    std::set<std::string> keys;
    nlohmann::json table = nlohmann::json::parse(*text, [&](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json& parsed) {
      if (depth == 1 && event == nlohmann::json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) {
        ADD_FAILURE() << "table " << code << " gives \"" << parsed.get<std::string>() << "\" twice";
      }
      return true;
    });
    ASSERT_TRUE(table.is_object()) << file;
    for (const auto& [source, uses] : c.texts) {
      auto it = table.find(source);
      // A text with a context mark may share the translation of the text without it.
      if (it == table.end() && c.withContext.count(source)) it = table.find(source.substr(0, source.find('#')));
      if (it == table.end() || !it->is_string() || it->get<std::string>().empty()) {
        ADD_FAILURE() << "table " << code << " lacks \"" << source << "\" (passed in " << uses[0].file << ":"
                      << uses[0].line << ")";
        continue;
      }
      EXPECT_EQ(Placeholders(it->get<std::string>()), Placeholders(source))
          << "table " << code << ": the translation of \"" << source << "\" has other placeholders";
      // A count's pattern has each plural form of the language as "pattern#form".
      if (!c.counted.count(source)) continue;
      for (const std::string& form : LangCount::Forms(code)) {
        auto plural = table.find(source + "#" + form);
        if (plural == table.end() || !plural->is_string() || plural->get<std::string>().empty()) {
          ADD_FAILURE() << "table " << code << " lacks the form \"" << source << "#" << form << "\" (passed in "
                        << uses[0].file << ":" << uses[0].line << ")";
          continue;
        }
        EXPECT_EQ(Placeholders(plural->get<std::string>()), Placeholders(source))
            << "table " << code << ": the translation of \"" << source << "#" << form << "\" has other placeholders";
      }
    }
  }
}

}  // namespace
