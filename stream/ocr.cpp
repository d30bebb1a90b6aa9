#include "stream/ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace Pylonar::Stream {

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c < 32) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string OcrJson(const std::vector<OcrWord>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    const OcrWord& w = words[i];
    if (i) out += ',';
    out += "{\"t\":";
    AppendJsonString(out, w.text);
    char b[128];
    std::snprintf(b, sizeof b, ",\"l\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d}", w.line, w.x, w.y, w.w, w.h);
    out += b;
  }
  out += ']';
  return out;
}

std::vector<std::string> OcrLanguagesFor(const std::string& locales) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= locales.size()) {
    size_t end = locales.find(':', start);
    if (end == std::string::npos) end = locales.size();
    std::string l = locales.substr(start, end - start);
    start = end + 1;
    std::string code;
    if (l.rfind("ko", 0) == 0) code = "kor";
    else if (l.rfind("ja", 0) == 0) code = "jpn";
    else if (l.rfind("zh", 0) == 0) code = "chi_sim";
    else if (l.rfind("en", 0) == 0) code = "eng";
    if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  }
  if (out.empty()) out.push_back("eng");
  return out;
}

namespace {

// The user's languages for which data is installed, found once ("" when there is none).
std::string EngineLanguages() {
  static std::once_flag once;
  static std::string joined;
  std::call_once(once, [] {
    std::string locales;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(name);
      if (v && *v) {
        locales = v;
        break;
      }
    }
    for (const std::string& lang : OcrLanguagesFor(locales)) {
      tesseract::TessBaseAPI probe;
      if (probe.Init(nullptr, lang.c_str(), tesseract::OEM_DEFAULT) == 0) {
        if (!joined.empty()) joined += '+';
        joined += lang;
      }
      probe.End();
    }
  });
  return joined;
}

}  // namespace

int RunOcr(const uint8_t* bgra, int32_t width, int32_t height, int32_t stride, char* out, int32_t outLength) {
  if (!bgra || width < 1 || height < 1 || stride < width * 4) return -1;
  std::string langs = EngineLanguages();
  if (langs.empty()) return -2;
  const int d = OcrMaxImageDimension;
  double s = (width > d || height > d) ? static_cast<double>(d) / std::max(width, height) : 1.0;
  int w = std::max(1, static_cast<int>(width * s)), h = std::max(1, static_cast<int>(height * s));
  // The engine reads grey levels; nearest-neighbour sampling when scaled down.
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    int sy = s == 1.0 ? y : std::min(height - 1, static_cast<int>(y / s));
    const uint8_t* row = bgra + static_cast<size_t>(sy) * stride;
    for (int x = 0; x < w; ++x) {
      int sx = s == 1.0 ? x : std::min(width - 1, static_cast<int>(x / s));
      const uint8_t* p = row + static_cast<size_t>(sx) * 4;
      grey[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
    }
  }
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, langs.c_str(), tesseract::OEM_DEFAULT) != 0) return -2;
  api.SetVariable("debug_file", "/dev/null");
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(grey.data(), w, h, 1, w);
  api.SetSourceResolution(96);
  if (api.Recognize(nullptr) != 0) {
    api.End();
    return -1;
  }
  std::vector<OcrWord> words;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  int line = -1;
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      int l = 0, t = 0, r = 0, b = 0;
      if (!text || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
      std::string word(text.get());
      if (word.empty() || word.find_first_not_of(" \t\n") == std::string::npos) continue;
      OcrWord ow;
      ow.text = word;
      ow.line = std::max(0, line);
      ow.x = static_cast<int>(l / s);
      ow.y = static_cast<int>(t / s);
      ow.w = static_cast<int>((r - l) / s);
      ow.h = static_cast<int>((b - t) / s);
      words.push_back(ow);
    } while (it->Next(tesseract::RIL_WORD));
  }
  api.End();
  std::string json = OcrJson(words);
  if (!out || outLength < 0 || static_cast<size_t>(outLength) < json.size() + 1) return -3;
  std::memcpy(out, json.c_str(), json.size() + 1);
  return static_cast<int>(json.size());
}

}  // namespace Pylonar::Stream
