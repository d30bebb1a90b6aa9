#include "testsupport/picture_check.h"

#include <cstdlib>
#include <map>

#include <QString>

namespace Pylonar::Tests {

namespace {

QString Hex(QRgb c) { return QColor(c).name(); }

}  // namespace

::testing::AssertionResult NotBlank(const QImage& img) {
  if (img.isNull()) return ::testing::AssertionFailure() << "no picture";
  const QRgb first = img.pixel(0, 0) & 0xFFFFFF;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != first) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the whole " << img.width() << "x" << img.height() << " picture is "
                                       << Hex(first).toStdString();
}

QRgb DominantColour(const QImage& img, const QRect& area) {
  const QRect r = area.intersected(img.rect());
  std::map<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) ++counts[img.pixel(x, y) & 0xFFFFFF];
  QRgb best = 0;
  int most = -1;
  for (const auto& [colour, n] : counts) {
    if (n > most) best = colour, most = n;
  }
  return best;
}

::testing::AssertionResult RegionIs(const QImage& img, const QRect& area, QColor colour, int tolerance) {
  if (img.isNull()) return ::testing::AssertionFailure() << "no picture";
  if (!img.rect().intersects(area)) return ::testing::AssertionFailure() << "the region lies outside the picture";
  const QColor got(DominantColour(img, area));
  if (std::abs(got.red() - colour.red()) <= tolerance && std::abs(got.green() - colour.green()) <= tolerance &&
      std::abs(got.blue() - colour.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the region (" << area.x() << "," << area.y() << " " << area.width() << "x"
                                       << area.height() << ") is mostly " << got.name().toStdString() << ", not "
                                       << colour.name().toStdString();
}

::testing::AssertionResult Grabbed(const QImage& img, QSize widgetSize) {
  if (img.isNull()) return ::testing::AssertionFailure() << "no picture";
  const QSize logical = img.deviceIndependentSize().toSize();
  if (logical != widgetSize) {
    return ::testing::AssertionFailure() << "the grab is " << logical.width() << "x" << logical.height()
                                         << ", the widget " << widgetSize.width() << "x" << widgetSize.height();
  }
  return NotBlank(img);
}

::testing::AssertionResult PictureFile(const std::filesystem::path& path, QSize size, QImage* out) {
  QImage img(QString::fromStdString(path.string()));
  if (img.isNull()) return ::testing::AssertionFailure() << path << " is no readable picture";
  if (size.isValid() && img.size() != size) {
    return ::testing::AssertionFailure() << path << " is " << img.width() << "x" << img.height() << ", not "
                                         << size.width() << "x" << size.height();
  }
  auto blank = NotBlank(img);
  if (!blank) return ::testing::AssertionFailure() << path << ": " << blank.message();
  if (out) *out = img;
  return ::testing::AssertionSuccess();
}

}  // namespace Pylonar::Tests
