// Test code: pictures whose halves tell where a cover was cut, encoded by Qt's codecs.
#pragma once

#include <string>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace Pylonar::Tests {

inline const QColor HalvesLeft(220, 30, 30), HalvesRight(30, 60, 220);

// A picture of w x h, red on its left half and blue on its right, as `format` (PNG, JPEG, GIF).
inline std::string Halves(int w, int h, const char* format = "PNG") {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(0, 0, w / 2, h, HalvesLeft);
  p.fillRect(w / 2, 0, w - w / 2, h, HalvesRight);
  p.end();
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  img.save(&b, format, 95);
  return out.toStdString();
}

}  // namespace Pylonar::Tests
