/*
 * Runs the QR, grid and text readers of ScreenReading over a QImage. A picture is checked for null
 * first, then wrapped in a FrameView that points into its pixels; QR and text reading bring it to
 * a 32-bit format before that. The static readers work on the picture they are given, while the
 * members run them over frame_. SampleGrid also stores the geometry that DescribeChange needs
 * later.
 */
#include "main/rdp/ui/surface_reading.h"

#include <utility>

namespace Pylonar::Rdp {

namespace {
// The picture with its pixels as blue, green, red and alpha bytes, as the readers take them.
QImage Bgra(const QImage& picture) {
  const auto f = picture.format();
  if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied)
    return picture;
  return picture.convertToFormat(QImage::Format_ARGB32);
}
// The view owns nothing: the image must stay alive and unchanged while the view is in use.
FrameView ViewOf(const QImage& frame) {
  return {frame.constBits(), frame.width(), frame.height(), static_cast<int32_t>(frame.bytesPerLine())};
}
}  // namespace

std::vector<std::string> SurfaceReading::ReadQr() const { return ReadQr(frame_).value_or(std::vector<std::string>()); }

std::optional<std::vector<std::string>> SurfaceReading::ReadQr(const QImage& picture) {
  if (picture.isNull()) return std::nullopt;
  // Held in a local so that the converted pixels outlive the view built on them.
  const QImage bgra = Bgra(picture);
  return ScreenReading::ReadQr(ViewOf(bgra));
}

std::optional<QImage> SurfaceReading::CopyFrame() const {
  if (frame_.isNull()) return std::nullopt;
  // A deep copy, so later drawing into the surface's picture does not reach it.
  return frame_.copy();
}

std::vector<int32_t> SurfaceReading::SampleGrid(int32_t x, int32_t y, int32_t w, int32_t h,
                                                std::vector<int32_t> previous) {
  if (frame_.isNull()) return previous;
  GridGeometry g;
  auto grid = ScreenReading::SampleGrid(ViewOf(frame_), x, y, w, h, std::move(previous), g);
  grid_ = g;
  return grid;
}

std::optional<std::vector<OcrWord>> SurfaceReading::OcrWords(Ocr::IOcrEngine* ocr, const QImage& picture, int32_t x,
                                                             int32_t y, int32_t w, int32_t h) {
  if (!ocr || picture.isNull()) return std::nullopt;
  const QImage bgra = Bgra(picture);
  return ScreenReading::OcrWords(*ocr, ViewOf(bgra), x, y, w, h);
}

std::optional<std::string> SurfaceReading::ReadText(int32_t x, int32_t y, int32_t w, int32_t h) const {
  auto words = OcrWords(ocr_, frame_, x, y, w, h);
  if (!words) return std::nullopt;
  // Stays empty when recognition worked but found no lines, unlike a failed recognition, which
  // gives none.
  std::string out;
  for (const auto& line : ScreenReading::Lines(*words)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::optional<QPoint> SurfaceReading::FindText(const std::string& text, int32_t x, int32_t y, int32_t w,
                                               int32_t h) const {
  auto words = OcrWords(ocr_, frame_, x, y, w, h);
  if (!words) return std::nullopt;
  auto at = ScreenReading::FindText(*words, text);
  if (!at) return std::nullopt;
  return QPoint(at->first, at->second);
}

}  // namespace Pylonar::Rdp
