// Text in pictures through Tesseract, in the languages of the user's locale: every word with
// its line number and box as one JSON array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pylonar::Stream {

// The largest side the engine reads; larger pictures are scaled down (nearest neighbour).
constexpr int OcrMaxImageDimension = 10000;

struct OcrWord {
  std::string text;
  int line = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

// The JSON array of the words: {"t":..,"l":..,"x":..,"y":..,"w":..,"h":..} each.
std::string OcrJson(const std::vector<OcrWord>& words);
// Appends `text` as a JSON string (bytes 0..31 as \u%04x, quote and backslash escaped).
void AppendJsonString(std::string& out, const std::string& text);
// Tesseract language codes for a locale list such as "ko_KR.UTF-8:en" (English when none).
std::vector<std::string> OcrLanguagesFor(const std::string& locales);

// As qv_ocr: the length of the JSON text, -1 on failure, -2 without an engine for the
// user's languages, -3 when `out` cannot take the text and its zero.
int RunOcr(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, char* out, int32_t outLength);

}  // namespace Pylonar::Stream
