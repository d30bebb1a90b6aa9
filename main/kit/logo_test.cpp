// The program's one mark: the icon files the package installs are the icon the program draws
// for its windows, at every size they are shipped in, and the scalable one too.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "main/kit/controls.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;

const fs::path Icons = fs::path(PYLONAR_SOURCE_DIR) / "packaging" / "icons";
constexpr const char* IconName = "app.pylonar.Pylonar";

QImage Drawn(int side) {
  return Logo::AppIcon().pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The mean and the largest difference of two pictures of one size, over every channel.
struct Difference {
  double mean = 0;
  int largest = 0;
};
Difference Compare(const QImage& a, const QImage& b) {
  Difference d;
  long total = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int v : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)}) {
        total += std::abs(v);
        d.largest = std::max(d.largest, std::abs(v));
      }
    }
  d.mean = double(total) / (4.0 * a.width() * a.height());
  return d;
}

// The scalable icon as the program draws it: the rounded square and the mark's two figures.
QString Svg() {
  const double side = 256, inset = side * 0.12, k = (side - 2 * inset) / 24;
  auto data = [&](const QPainterPath& path) {
    QString d;
    auto at = [&](double v) { return QString::number(inset + v * k, 'f', 2); };
    for (int i = 0; i < path.elementCount(); ++i) {
      const QPainterPath::Element e = path.elementAt(i);
      if (e.isMoveTo()) d += " M" + at(e.x) + " " + at(e.y);
      else if (e.isLineTo()) d += " L" + at(e.x) + " " + at(e.y);
      else if (e.isCurveTo()) {
        const auto c2 = path.elementAt(i + 1), to = path.elementAt(i + 2);
        d += " C" + at(e.x) + " " + at(e.y) + " " + at(c2.x) + " " + at(c2.y) + " " + at(to.x) + " " + at(to.y);
        i += 2;
      }
    }
    return d.trimmed();
  };
  return QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
                 "  <!-- The program's icon: its pylon mark on a dark rounded square, as the program draws it. -->\n"
                 "  <rect width=\"256\" height=\"256\" rx=\"56.32\" ry=\"56.32\" fill=\"%1\"/>\n"
                 "  <path fill=\"%2\" fill-rule=\"evenodd\" d=\"%3\"/>\n"
                 "  <path fill=\"%4\" fill-rule=\"evenodd\" d=\"%5\"/>\n"
                 "</svg>\n")
      .arg(Logo::IconGround.name(), Logo::IconLine.name(), data(Logo::Tower()), Logo::IconAccent.name(),
           data(Logo::Signal()));
}

TEST(Logo, ThePackagedIconsAreTheProgramsOwnIcon) {
  Tests::KitApp();
  // What the files should hold, kept beside the build for the one who changes the mark.
  const QString shots = QString(PYLONAR_SHOTS) + "/icons";
  QDir().mkpath(shots);
  {
    QFile out(shots + "/" + IconName + ".svg");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(Svg().toUtf8());
  }
  int sizes = 0;
  for (const auto& entry : fs::directory_iterator(Icons)) {
    if (!entry.is_directory() || entry.path().filename() == "scalable") continue;
    const int side = std::stoi(entry.path().filename().string());
    SCOPED_TRACE(entry.path().string());
    ++sizes;
    const QImage drawn = Drawn(side);
    QDir().mkpath(shots + "/" + QString::number(side) + "x" + QString::number(side));
    drawn.save(shots + QString("/%1x%1/").arg(side) + IconName + ".png");
    const QImage shipped = QImage(QString::fromStdString((entry.path() / (std::string(IconName) + ".png")).string()))
                               .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shipped.size(), QSize(side, side)) << "copy the icons from " << shots.toStdString();
    const Difference d = Compare(shipped, drawn);
    EXPECT_LT(d.mean, 1.0) << "copy the icons from " << shots.toStdString();
    EXPECT_LT(d.largest, 24);
  }
  EXPECT_GE(sizes, 8);

  // The scalable icon, drawn as the desktop draws it, is the program's icon at that size.
  QFile svg(QString::fromStdString((Icons / (std::string(IconName) + ".svg")).string()));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  QSvgRenderer renderer(svg.readAll());
  ASSERT_TRUE(renderer.isValid());
  for (int side : {32, 256}) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p);
    p.end();
    const Difference d = Compare(image, Drawn(side));
    EXPECT_LT(d.mean, 1.5) << side << ": copy " << IconName << ".svg from " << shots.toStdString();
  }
}

}  // namespace
}  // namespace Pylonar::UI
