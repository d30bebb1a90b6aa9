// Reading the QR code of a one-time code from the screen, from an image and from pixels.
// FromScreen grabs each screen in the desktop's order; the decoding itself is the core's
// (dark-on-light and light-on-dark codes, any rotation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QRect>

namespace Pylonar::UI {

class OtpScan {
 public:
  // The text of the first screen that shows a code: on each screen, the first code in reading
  // order whose text is a one-time-code link, else the first code's text. UI thread (the
  // grabs); a failure is logged and gives none.
  static std::optional<std::string> FromScreen();
  // Any image format Qt reads.
  static std::optional<std::string> FromImage(const QByteArray& bytes);
  static std::optional<std::string> FromBitmap(const QImage& image);
  // 32-bit BGRA pixels, rows packed tightly.
  static std::optional<std::string> Decode(const std::vector<uint8_t>& pixels, int width, int height);
  // The screens' rectangles in the desktop's order.
  static std::vector<QRect> Monitors();
};

}  // namespace Pylonar::UI
