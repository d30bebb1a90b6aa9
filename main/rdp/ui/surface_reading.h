// What a surface's desktop picture says: the QR codes in it, its copy, the sampled grids that
// tell a change, and its text through the program's recognition. The surface owns one over its
// picture (`FreeRdpSurface::Reading()`); UI thread only, except where a member says otherwise.
#pragma once

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/rdp/screen_reading.h"

namespace Pylonar::Rdp {

class SurfaceReading {
 public:
  // Reads `frame`, the surface's picture, which outlives it.
  explicit SurfaceReading(const QImage& frame) : frame_(frame) {}

  // The texts of the QR codes in the current frame.
  std::vector<std::string> ReadQr() const;
  // The texts of the QR codes in a picture (a copy of a frame; any thread); none for an empty
  // picture.
  static std::optional<std::vector<std::string>> ReadQr(const QImage& picture);
  // A copy of the whole current picture; none before the first frame.
  std::optional<QImage> CopyFrame() const;
  // The sampled grid of a region of the current picture (x, y inside it; a width or height of
  // 0 or less runs to the edge); `previous` is reused when its length fits. The geometry of
  // the last grid is kept for DescribeChange.
  std::vector<int32_t> SampleGrid(int32_t x, int32_t y, int32_t w, int32_t h, std::vector<int32_t> previous = {});
  static bool GridChanged(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    return ScreenReading::GridChanged(a, b);
  }
  // Which cells changed between two grids of the last sampled geometry, and their bounds.
  std::string DescribeChange(const std::vector<int32_t>& a, const std::vector<int32_t>& b) const {
    return ScreenReading::DescribeChange(a, b, grid_);
  }
  // The words of a region of a picture (a copy of a frame; any thread) in desktop coordinates,
  // recognised by the engine; none without an engine or picture, or when recognition failed.
  static std::optional<std::vector<OcrWord>> OcrWords(Ocr::IOcrEngine* ocr, const QImage& picture, int32_t x, int32_t y,
                                                      int32_t w, int32_t h);
  // The recognised lines of a region, joined by line feeds; none when recognition failed.
  std::optional<std::string> ReadText(int32_t x, int32_t y, int32_t w, int32_t h) const;
  // The centre of a text in the region (desktop pixels); none when it is not there.
  std::optional<QPoint> FindText(const std::string& text, int32_t x = 0, int32_t y = 0, int32_t w = 0,
                                 int32_t h = 0) const;
  // The text recognition the program offers (none: recognition is not available); set before
  // the session starts, read from any thread after.
  void SetOcr(Ocr::IOcrEngine* engine) { ocr_ = engine; }
  Ocr::IOcrEngine* OcrEngine() const { return ocr_; }

 private:
  const QImage& frame_;
  Ocr::IOcrEngine* ocr_ = nullptr;
  std::optional<GridGeometry> grid_;
};

}  // namespace Pylonar::Rdp
