// OCR through Tesseract with Debian's English data, on words rendered with FreeType.
#include "stream/ocr.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Pylonar::Stream {
namespace {

const char* Font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A white BGRA picture with `text` in black, its pen starting at (x, baseline).
std::vector<uint8_t> Render(const std::string& text, int w, int h, int x, int baseline, int px) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 4, 255);
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) != 0) return {};
  if (FT_New_Face(lib, Font, 0, &face) != 0) {
    FT_Done_FreeType(lib);
    return {};
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
  int pen = x;
  for (char ch : text) {
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned c = 0; c < g->bitmap.width; ++c) {
        int yy = baseline - g->bitmap_top + static_cast<int>(r), xx = pen + g->bitmap_left + static_cast<int>(c);
        if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
        uint8_t v = static_cast<uint8_t>(255 - g->bitmap.buffer[r * static_cast<unsigned>(g->bitmap.pitch) + c]);
        uint8_t* p = &pic[(static_cast<size_t>(yy) * w + xx) * 4];
        p[0] = p[1] = p[2] = std::min(p[0], v);
        p[3] = 0;  // alpha is ignored
      }
    pen += static_cast<int>(g->advance.x >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return pic;
}

TEST(OcrTest, ReadsARenderedWordWithItsBox) {
  if (!std::filesystem::exists(Font)) GTEST_SKIP() << "needs fonts-dejavu-core";
  auto pic = Render("Pylonar", 400, 120, 40, 80, 48);
  char out[1024];
  int n = RunOcr(pic.data(), 400, 120, 400 * 4, out, sizeof out);
  if (n == -2) GTEST_SKIP() << "no Tesseract language data (tesseract-ocr-eng)";
  ASSERT_GT(n, 0);
  std::string json(out, static_cast<size_t>(n));
  EXPECT_EQ(json.find("[{\"t\":\"Pylonar\",\"l\":0,\"x\":"), 0u) << json;
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(out, "[{\"t\":\"Pylonar\",\"l\":0,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d}]", &x, &y, &w, &h), 4)
      << json;
  EXPECT_NEAR(x, 42, 6);
  EXPECT_NEAR(y, 44, 8);  // the cap height of 48 px letters above the baseline at 80
  EXPECT_NEAR(w, 170, 25);
  EXPECT_NEAR(h, 47, 10);
  EXPECT_EQ(RunOcr(pic.data(), 400, 120, 400 * 4, out, n), -3) << "no room for the zero";
  EXPECT_EQ(RunOcr(pic.data(), 400, 120, 400 * 4, out, n + 1), n);
}

TEST(OcrTest, TwoLinesAndAPictureWithoutText) {
  if (!std::filesystem::exists(Font)) GTEST_SKIP() << "needs fonts-dejavu-core";
  std::vector<uint8_t> blank(200 * 100 * 4, 255);
  char out[2048];
  int n = RunOcr(blank.data(), 200, 100, 800, out, sizeof out);
  if (n == -2) GTEST_SKIP() << "no Tesseract language data (tesseract-ocr-eng)";
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(out, "[]");
  auto top = Render("Morning", 400, 200, 30, 70, 40);
  auto bottom = Render("Evening", 400, 200, 30, 160, 40);
  for (size_t i = 0; i < top.size(); ++i) top[i] = std::min(top[i], bottom[i]);
  n = RunOcr(top.data(), 400, 200, 1600, out, sizeof out);
  ASSERT_GT(n, 0);
  std::string json(out);
  EXPECT_NE(json.find("{\"t\":\"Morning\",\"l\":0,"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"t\":\"Evening\",\"l\":1,"), std::string::npos) << json;
}

TEST(OcrTest, JsonEscapesAndLanguages) {
  std::vector<OcrWord> words = {{"a\"b\\c", 0, 1, 2, 3, 4}, {"t\tx", 1, 5, 6, 7, 8}};
  EXPECT_EQ(OcrJson(words),
            "[{\"t\":\"a\\\"b\\\\c\",\"l\":0,\"x\":1,\"y\":2,\"w\":3,\"h\":4},"
            "{\"t\":\"t\\u0009x\",\"l\":1,\"x\":5,\"y\":6,\"w\":7,\"h\":8}]");
  EXPECT_EQ(OcrJson({}), "[]");
  EXPECT_EQ(OcrLanguagesFor("ko_KR.UTF-8:en_US:ja"), (std::vector<std::string>{"kor", "eng", "jpn"}));
  EXPECT_EQ(OcrLanguagesFor("C"), (std::vector<std::string>{"eng"}));
  EXPECT_EQ(OcrLanguagesFor("zh_CN"), (std::vector<std::string>{"chi_sim"}));
}

}  // namespace
}  // namespace Pylonar::Stream
