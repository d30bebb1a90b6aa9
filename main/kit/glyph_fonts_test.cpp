// Every symbol the program's sources draw (in a string, or as a QChar code) has a glyph in the
// fonts the UI draws with: DejaVu Sans (the glyph font) or Noto Sans CJK. A symbol that neither
// holds comes out as the empty missing-glyph box on a desktop without an emoji font. The texts
// of the serving side and the web remote go to other devices, which draw them with their own
// fonts, and are not read.
#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "platform/files.h"

namespace Pylonar::UI {
namespace {
namespace fs = std::filesystem;

// Symbols start at the arrows; below them lie letters, punctuation and the like.
bool IsSymbol(char32_t c) { return c >= 0x2190 && (c & 0xFFFE) != 0xFFFE; }

void AddUtf8(const std::string& bytes, std::vector<char32_t>& out) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const int n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 1;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < bytes.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
}

// The code points of one string literal's body (escapes decoded).
std::vector<char32_t> LiteralPoints(const std::string& body) {
  std::vector<char32_t> out;
  std::string bytes;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      bytes += body[i];
      continue;
    }
    const char e = body[++i];
    auto hex = [&](size_t max) {
      size_t n = 0;
      while (n < max && i + 1 + n < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1 + n]))) ++n;
      const unsigned long v = n ? std::stoul(body.substr(i + 1, n), nullptr, 16) : 0;
      i += n;
      return v;
    };
    if (e == 'x') bytes += static_cast<char>(hex(2));
    else if (e == 'u' || e == 'U') {
      AddUtf8(bytes, out);
      bytes.clear();
      out.push_back(static_cast<char32_t>(hex(e == 'u' ? 4 : 8)));
    }
  }
  AddUtf8(bytes, out);
  return out;
}

struct Use {
  char32_t point;
  std::string where;
};

// The symbols of one source file, comments left out.
void ScanFile(const fs::path& file, const std::string& name, std::vector<Use>& uses) {
  const std::string text = Sys::ReadWholeFile(file).value_or("");
  // A code given to QChar (both arms of a choice too) or to char32_t.
  static const std::regex codes(R"((QChar|char32_t)\s*[({]([^(){}]*)[)}])");
  static const std::regex hexCode(R"(0x([0-9A-Fa-f]{4,5})\b)");
  int line = 1;
  std::string code;  // the current line outside comments and literals
  auto endLine = [&] {
    for (std::sregex_iterator given(code.begin(), code.end(), codes), none; given != none; ++given) {
      const std::string args = (*given)[2].str();
      for (std::sregex_iterator it(args.begin(), args.end(), hexCode), end; it != end; ++it) {
        const auto v = static_cast<char32_t>(std::stoul((*it)[1].str(), nullptr, 16));
        if (IsSymbol(v) && v < 0x20000) uses.push_back({v, name + ":" + std::to_string(line)});
      }
    }
    code.clear();
    ++line;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      endLine();
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      for (i += 2; i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'); ++i)
        if (text[i] == '\n') endLine();
      ++i;
    } else if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))) {
      code += c;  // a digit separator
    } else if (c == '"' || c == '\'') {
      const bool raw = c == '"' && i > 0 && text[i - 1] == 'R';
      std::string body;
      if (raw) {
        const size_t open = text.find('(', i);
        const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
        const size_t stop = text.find(close, open);
        body = text.substr(open + 1, stop - open - 1);
        for (char b : body)
          if (b == '\n') ++line;
        i = stop + close.size() - 1;
        for (char32_t p : LiteralPoints(body))
          if (IsSymbol(p)) uses.push_back({p, name + ":" + std::to_string(line)});
        continue;
      }
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
        body += text[i];
        if (text[i] == '\\' && i + 1 < text.size()) body += text[++i];
      }
      for (char32_t p : LiteralPoints(body))
        if (IsSymbol(p)) uses.push_back({p, name + ":" + std::to_string(line)});
      if (i < text.size() && text[i] == '\n') endLine();
    } else {
      code += c;
    }
  }
}

class GlyphFonts : public ::testing::Test, public Tests::WithKitApp {};

TEST_F(GlyphFonts, EverySymbolOfTheSourcesHasAGlyphInTheUiFonts) {
  const QStringList families = {Ui::IconFont(), "Noto Sans CJK KR"};
  std::vector<QRawFont> fonts;
  for (const QString& family : families) {
    QFont f(family);
    f.setPixelSize(16);
    QRawFont raw = QRawFont::fromFont(f);
    ASSERT_TRUE(raw.isValid()) << family.toStdString();
    ASSERT_EQ(raw.familyName(), family) << "the font is not installed: " << family.toStdString();
    fonts.push_back(raw);
  }
  const fs::path main = fs::path(PYLONAR_SOURCE_DIR) / "main";
  std::vector<Use> uses;
  for (const auto& entry : fs::recursive_directory_iterator(main)) {
    const fs::path& p = entry.path();
    const std::string name = fs::relative(p, main).generic_string();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    if (name.find("_test") != std::string::npos || name.find("testdata/") != std::string::npos) continue;
    if (name.rfind("serve/", 0) == 0 || name.rfind("webremote/", 0) == 0) continue;
    ScanFile(p, name, uses);
  }
  ASSERT_GT(uses.size(), 100u) << "the scan found almost no symbols: it reads the wrong folder";
  std::map<char32_t, std::set<std::string>> missing;
  std::set<char32_t> seen;
  for (const Use& u : uses) {
    seen.insert(u.point);
    bool drawn = false;
    for (const QRawFont& f : fonts) drawn = drawn || f.supportsCharacter(u.point);
    if (!drawn) missing[u.point].insert(u.where);
  }
  // The scan sees the forms the sources use: a raw symbol, a \u escape and a QChar code.
  for (char32_t known : {char32_t(0x2328), char32_t(0x26A0), char32_t(0x25A3)}) EXPECT_TRUE(seen.count(known)) << std::hex << uint32_t(known);
  for (const auto& [point, places] : missing) {
    std::string where;
    for (const auto& p : places) where += " " + p;
    ADD_FAILURE() << "U+" << std::hex << std::uppercase << uint32_t(point) << " has no glyph in the UI fonts:" << where;
  }
}

// The check itself: an emoji lacks a glyph, the kit's glyphs have one.
TEST_F(GlyphFonts, TheFontsTellAnEmojiFromTheKitsGlyphs) {
  QFont f(Ui::IconFont());
  QRawFont raw = QRawFont::fromFont(f);
  for (char32_t emoji : {char32_t(0x1F5A5), char32_t(0x1F4C1), char32_t(0x1F558), char32_t(0x2728)})
    EXPECT_FALSE(raw.supportsCharacter(emoji)) << std::hex << uint32_t(emoji);
  for (const QString& glyph : {Ui::DesktopGlyph, Ui::ShellGlyph}) EXPECT_TRUE(raw.supportsCharacter(glyph.at(0))) << glyph.toStdString();
  std::vector<Use> uses;
  ScanFile(fs::path(PYLONAR_SOURCE_DIR) / "main/kit/ui.cpp", "ui.cpp", uses);
  EXPECT_FALSE(uses.empty());
}

}  // namespace
}  // namespace Pylonar::UI
