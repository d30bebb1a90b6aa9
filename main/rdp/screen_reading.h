// Reading the remote desktop picture: a coarse grid of sampled pixels to notice changes, text
// recognition of a region with finding a text on screen, and the QR codes of a frame. The
// functions work on a copy of the frame (BGRA, rows of `stride` bytes) that the caller took on
// the UI thread; recognition and decoding may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/ocr/ocr_engine.h"

namespace Pylonar::Rdp {

struct FrameView {
  const uint8_t* Pixels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
};

struct OcrWord {
  std::string Text;
  int32_t Line = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const OcrWord&) const = default;
};

struct GridGeometry {
  int32_t CellWidth = 0, CellHeight = 0, OriginX = 0, OriginY = 0, Columns = 0;
};

class ScreenReading {
 public:
  static constexpr int32_t OcrReplyBytes = 1 << 20;
  static constexpr int32_t ChangedCells = 8;
  static constexpr int32_t MaxWordsPerMatch = 8;
  static constexpr const char* WordSeparator = " ";

  // A region limited to the frame: x, y inside it; a width or height of 0 or less runs to
  // the edge.
  static void Clamp(int32_t frameW, int32_t frameH, int32_t& x, int32_t& y, int32_t& w, int32_t& h);
  // The grid of a region; `previous` is reused when its length fits. Without a frame, the
  // previous grid (or an empty one).
  static std::vector<int32_t> SampleGrid(const FrameView& frame, int32_t x, int32_t y, int32_t w, int32_t h,
                                         std::vector<int32_t> previous, GridGeometry& geometry);
  static bool GridChanged(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
  static std::string DescribeChange(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                                    const std::optional<GridGeometry>& geometry);

  // The words of a packed BGRA buffer; none when OCR failed.
  static std::optional<std::vector<OcrWord>> OcrPixels(Ocr::IOcrEngine& ocr, const std::vector<uint8_t>& pixels,
                                                       int32_t width, int32_t height);
  static std::vector<OcrWord> ParseWords(const std::string& json);
  // The words of a region of the frame in desktop coordinates; none when OCR failed.
  static std::optional<std::vector<OcrWord>> OcrWords(Ocr::IOcrEngine& ocr, const FrameView& frame, int32_t x,
                                                      int32_t y, int32_t w, int32_t h);
  static std::vector<std::string> Lines(const std::vector<OcrWord>& words);
  static std::string NormalizeText(const std::string& text);
  // The centre of the smallest run of at most eight words of one line containing the text.
  static std::optional<std::pair<int32_t, int32_t>> FindText(const std::vector<OcrWord>& words,
                                                             const std::string& text);
  // The texts of the QR codes in a frame.
  static std::vector<std::string> ReadQr(const FrameView& frame);
  // The frame as a packed buffer (width x 4 bytes a row).
  static std::vector<uint8_t> Pack(const FrameView& frame, int32_t x, int32_t y, int32_t w, int32_t h);
};

}  // namespace Pylonar::Rdp
