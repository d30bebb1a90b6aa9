/*
 * Brings every source of a QR code down to one path: file bytes become an image, screens are
 * grabbed as images, and FromBitmap packs the pixels for Decode. No code found, an unreadable
 * image and a failed grab all end as an empty result.
 */
#include "main/ui/tools/otp/otp_scan.h"

#include <cstring>
#include <exception>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "main/base/app.h"
#include "main/codes/otp_import.h"
#include "main/codes/screen_qr.h"

namespace Pylonar::UI {

std::optional<std::string> OtpScan::Decode(const std::vector<uint8_t>& pixels, int width, int height) {
  auto texts = Codes::ScreenQr::Decode(pixels, width, height);
  if (texts.empty()) return std::nullopt;
  // If a web address is read first and a one-time-code link second, the link is returned.
  for (const auto& t : texts)
    if (!Codes::OtpImport::Parse(t).empty()) return t;
  return texts.front();
}

std::optional<std::string> OtpScan::FromBitmap(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  // ARGB32 in memory on a little-endian machine is B, G, R, A.
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  int w = argb.width(), h = argb.height();
  // Widened to size_t before multiplying, so a large image does not overflow int.
  std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
  // Copied row by row because a QImage row may be wider in memory than its pixels. Row y starts at
  // y * w * 4: for a width of 100, row 2 starts at byte 800.
  for (int y = 0; y < h; ++y) std::memcpy(pixels.data() + size_t(y) * w * 4, argb.constScanLine(y), size_t(w) * 4);
  return Decode(pixels, w, h);
}

std::optional<std::string> OtpScan::FromImage(const QByteArray& bytes) {
  QImage image;
  if (!image.loadFromData(bytes)) return std::nullopt;
  return FromBitmap(image);
}

std::vector<QRect> OtpScan::Monitors() {
  std::vector<QRect> out;
  for (QScreen* s : QGuiApplication::screens()) out.push_back(s->geometry());
  return out;
}

std::optional<std::string> OtpScan::FromScreen() {
  try {
    for (QScreen* s : QGuiApplication::screens()) {
      QRect g = s->geometry();
      // Window 0 is the root window: the grab is in desktop coordinates.
      QImage shot = s->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
      if (auto text = FromBitmap(shot)) return text;
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Code window: reading the screen failed: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace Pylonar::UI
