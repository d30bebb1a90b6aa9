/*
 * Samples, reads and searches a captured desktop frame through static functions that keep no state
 * between calls. For change detection, SampleGrid takes a sparse grid whose result the caller
 * passes back next time, and GridChanged or DescribeChange compares two grids. For text, OcrWords
 * clamps a region, packs it, runs the engine and shifts the words back to frame coordinates, after
 * which Lines or FindText works on the list. Pack does not check its region, so callers must pass
 * one that lies inside the frame.
 */
#include "main/rdp/screen_reading.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/codes/screen_qr.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

// The corner is limited first because the size depends on it: in a frame 1920 wide, x 1900 with w
// 100 leaves w 20. A negative x becomes 0 while w keeps its value.
void ScreenReading::Clamp(int32_t bw, int32_t bh, int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
  x = std::clamp(x, 0, std::max(bw - 1, 0));
  y = std::clamp(y, 0, std::max(bh - 1, 0));
  w = w > 0 ? std::min(w, bw - x) : bw - x;
  h = h > 0 ? std::min(h, bh - y) : bh - y;
}

std::vector<int32_t> ScreenReading::SampleGrid(const FrameView& f, int32_t x, int32_t y, int32_t w, int32_t h,
                                               std::vector<int32_t> previous, GridGeometry& g) {
  if (!f.Pixels || f.Width < 1 || f.Height < 1) return previous;
  Clamp(f.Width, f.Height, x, y, w, h);
  // The sampling step grows with the region but has a floor: 1920 x 1080 is sampled every 2 pixels
  // across and 4 down, which gives 960 x 270 cells.
  int32_t u = std::max(2, w / 1500), t = std::max(4, h / 480);
  // Rounded up, so a partial last cell is sampled too; its sample is the cell's top left pixel and
  // therefore still inside the region.
  int32_t n = (w + u - 1) / u, m = (h + t - 1) / t;
  // Only the total length decides on reuse. Old values cannot remain, as the loops below overwrite
  // every cell.
  std::vector<int32_t> grid = previous.size() == static_cast<size_t>(n) * m ? std::move(previous)
                                                                            : std::vector<int32_t>(size_t(n) * m);
  g = {u, t, x, y, n};
  for (int32_t i = 0; i < m; ++i) {
    const uint8_t* row = f.Pixels + static_cast<size_t>(y + t * i) * f.Stride + size_t(x) * 4;
    for (int32_t j = 0; j < n; ++j) std::memcpy(&grid[size_t(n) * i + j], row + size_t(u) * j * 4, 4);
  }
  return grid;
}

// Fewer than ChangedCells differing cells count as unchanged, so 7 give false and 8 give true;
// counting stops there. Grids of different length always count as changed.
bool ScreenReading::GridChanged(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  if (a.size() != b.size()) return true;
  int32_t diff = 0;
  for (size_t k = 0; k < a.size() && diff < ChangedCells; ++k) diff += a[k] != b[k];
  return diff >= ChangedCells;
}

std::string ScreenReading::DescribeChange(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                                          const std::optional<GridGeometry>& g) {
  if (a.size() != b.size() || !g || g->Columns <= 0) return "screen grid: not comparable";
  int64_t count = 0;
  // Starting values that any real cell replaces, so the first changed cell sets all four bounds.
  int64_t r0 = std::numeric_limits<int64_t>::max(), r1 = -1, c0 = r0, c1 = -1;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] == b[k]) continue;
    // Cells are stored row by row: with 960 columns, index 1930 is row 2, column 10.
    int64_t r = k / g->Columns, c = k % g->Columns;
    ++count;
    r0 = std::min(r0, r), r1 = std::max(r1, r), c0 = std::min(c0, c), c1 = std::max(c1, c);
  }
  if (!count) return "screen grid: no change";
  // Cell bounds become pixels: columns 10 to 12 with cells 2 wide and origin 0 give x 20 and width
  // 6. Since whole cells are counted, the box can reach slightly past the region.
  return "screen grid: " + std::to_string(count) + " cells changed at " +
         std::to_string(g->OriginX + c0 * g->CellWidth) + "," + std::to_string(g->OriginY + r0 * g->CellHeight) +
         " " + std::to_string((c1 - c0 + 1) * g->CellWidth) + "x" + std::to_string((r1 - r0 + 1) * g->CellHeight);
}

std::vector<OcrWord> ScreenReading::ParseWords(const std::string& text) {
  std::vector<OcrWord> out;
  // Parsing is told not to throw; broken text yields a discarded value, which is no array and so
  // gives an empty list.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return out;
  // A missing field or one that is not an integer reads as 0, so the word is kept.
  auto num = [](const nlohmann::json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_number_integer() ? it->get<int32_t>() : 0;
  };
  for (const auto& o : j) {
    if (!o.is_object()) continue;
    OcrWord w;
    w.Text = Base::JsonFields::Text(o, "t", w.Text);
    w.Line = num(o, "l"), w.X = num(o, "x"), w.Y = num(o, "y"), w.Width = num(o, "w"), w.Height = num(o, "h");
    out.push_back(std::move(w));
  }
  return out;
}

// Nullopt means recognition failed, while an empty list means that it ran and no words could be
// read from the reply. The row length is worked out from the buffer size, so the rows must all be
// equally long.
std::optional<std::vector<OcrWord>> ScreenReading::OcrPixels(Ocr::IOcrEngine& ocr, const std::vector<uint8_t>& px,
                                                             int32_t width, int32_t height) {
  if (width < 1 || height < 1 || px.empty()) return std::nullopt;
  try {
    std::string out(OcrReplyBytes, '\0');
    int32_t n = ocr.Recognise(px.data(), width, height, static_cast<int32_t>(px.size() / height), out.data(),
                              OcrReplyBytes);
    if (n < 0) {
      Base::App::Log("rdp ocr failed " + std::to_string(n));
      return std::nullopt;
    }
    // A count larger than the buffer is limited to it; an array cut short this way no longer
    // parses and gives no words.
    out.resize(std::min(n, OcrReplyBytes));
    return ParseWords(out);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("rdp ocr reply unreadable") + Base::App::LogSeparator + e.what());
    return std::nullopt;
  }
}

// Copies row by row, leaving out any padding between the frame's rows.
std::vector<uint8_t> ScreenReading::Pack(const FrameView& f, int32_t x, int32_t y, int32_t w, int32_t h) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (int32_t r = 0; r < h; ++r)
    std::memcpy(out.data() + size_t(w) * 4 * r, f.Pixels + size_t(y + r) * f.Stride + size_t(x) * 4, size_t(w) * 4);
  return out;
}

std::optional<std::vector<OcrWord>> ScreenReading::OcrWords(Ocr::IOcrEngine& ocr, const FrameView& f, int32_t x,
                                                            int32_t y, int32_t w, int32_t h) {
  if (!f.Pixels || f.Width < 1 || f.Height < 1) return std::nullopt;
  Clamp(f.Width, f.Height, x, y, w, h);
  auto words = OcrPixels(ocr, Pack(f, x, y, w, h), w, h);
  // The engine saw only the region, so its positions start at the region's corner: with x limited
  // to 100, a word at 5 belongs at 105.
  if (words)
    for (auto& word : *words) word.X += x, word.Y += y;
  return words;
}

// Groups appear in the order their line number is first seen, and words of one line need not stand
// next to each other. Lines that are blank after trimming are dropped.
std::vector<std::string> ScreenReading::Lines(const std::vector<OcrWord>& words) {
  std::vector<std::pair<int32_t, std::string>> groups;
  for (const auto& w : words) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == w.Line; });
    if (it == groups.end()) {
      groups.emplace_back(w.Line, w.Text);
    } else {
      it->second += WordSeparator + w.Text;
    }
  }
  std::vector<std::string> out;
  for (auto& [line, text] : groups) {
    if (const auto t = Sys::TrimAscii(text); !t.empty()) out.emplace_back(t);
  }
  return out;
}

// Dropping white space altogether lets a search ignore how the engine split the words: "Save As"
// and "SaveAs" both become "saveas".
std::string ScreenReading::NormalizeText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (Sys::IsAsciiSpace(static_cast<char>(c))) continue;
    out.push_back(Sys::AsciiLower(static_cast<char>(c)));
  }
  return out;
}

// From each start word the run grows until the joined text holds the needle, then stops, as more
// words would only widen it. Runs that start too early match as well, but their larger area loses
// to the tighter one; on equal areas the earlier run stays.
std::optional<std::pair<int32_t, int32_t>> ScreenReading::FindText(const std::vector<OcrWord>& words,
                                                                   const std::string& text) {
  std::string needle = NormalizeText(text);
  if (needle.empty()) return std::nullopt;
  int64_t best = std::numeric_limits<int64_t>::max();
  std::optional<std::pair<int32_t, int32_t>> centre;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string s;
    // The run ends at the first word of another line, so the words of a line must be adjacent in
    // the list.
    for (size_t d = i; d < words.size() && words[d].Line == words[i].Line && d - i < MaxWordsPerMatch; ++d) {
      s += NormalizeText(words[d].Text);
      if (s.find(needle) == std::string::npos) continue;
      int64_t left = words[i].X, top = std::min(words[i].Y, words[d].Y);
      int64_t right = int64_t{words[d].X} + words[d].Width;
      int64_t bottom = std::max(int64_t{words[i].Y} + words[i].Height, int64_t{words[d].Y} + words[d].Height);
      // Each side counts as at least 1, so a word without a width still has its height compared.
      int64_t area = std::max<int64_t>(right - left, 1) * std::max<int64_t>(bottom - top, 1);
      if (area < best) {
        best = area;
        centre = std::pair<int32_t, int32_t>(static_cast<int32_t>((left + right) / 2),
                                             static_cast<int32_t>((top + bottom) / 2));
      }
      break;
    }
  }
  return centre;
}

std::vector<std::string> ScreenReading::ReadQr(const FrameView& f) {
  if (!f.Pixels || f.Width < 1 || f.Height < 1) return {};
  return Codes::ScreenQr::Decode(Pack(f, 0, 0, f.Width, f.Height), f.Width, f.Height);
}

}  // namespace Pylonar::Rdp
