// Icons draw their sprite at the largest whole scale that fits, centred, at their opacity.
#include <gtest/gtest.h>

#include <QImage>
#include <memory>

#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_icon.h"

namespace Pylonar::UI {
namespace {

struct AdvIconTest : ::testing::Test, Tests::WithKitApp {
  // A solid 16 x 16 sprite of its first key.
  Play::Spr sprite{16, 16, std::string(256, Play::AdvData::KeyAlphabet[0]), std::string("2080E0")};

  QImage Render(double size, double alpha) {
    std::unique_ptr<AdvIcon> icon(AdvIcon::Make(sprite, size, alpha));
    // Room around the icon shows a sprite that overflows it.
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    icon->render(&img, QPoint(16, 16), QRegion(), QWidget::RenderFlags());
    return img;
  }
  static QRect Inked(const QImage& img) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    return box;
  }
};

TEST_F(AdvIconTest, DrawsAtTheLargestWholeScaleCentred) {
  struct Case {
    double size;
    QRect inked;  // in the picture, the icon at (16, 16)
  } cases[] = {
      {40, QRect(20, 20, 32, 32)},  // scale 2, a 4-unit border
      {18, QRect(17, 17, 16, 16)},  // scale 1, one unit in
      {16, QRect(16, 16, 16, 16)},
  };
  for (const auto& c : cases) EXPECT_EQ(Inked(Render(c.size, 1)), c.inked) << c.size;
  // A 14-unit icon: the sprite's own size would overflow; what the icon's bounds show is the
  // sprite's middle at scale 1.
  const QRect small = Inked(Render(14, 1));
  EXPECT_EQ(small.size(), QSize(14, 14));
  EXPECT_EQ(qRed(Render(40, 1).pixel(36, 36)), 0x20);
}

TEST_F(AdvIconTest, ADimmedIconDrawsAtItsOpacity) {
  const QImage half = Render(16, 0.5);
  EXPECT_NEAR(qAlpha(half.pixel(24, 24)), 128, 2);
  EXPECT_EQ(qAlpha(Render(16, 1).pixel(24, 24)), 255);
}

}  // namespace
}  // namespace Pylonar::UI
