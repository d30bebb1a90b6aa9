// The egg: its size from the box's smaller side and what a render shows at its shell, spots
// and outside.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "main/ui/play/adv_pets.h"

namespace Pylonar::UI {
namespace {

TEST(AdvPetArt, TheEggFollowsTheSmallerSideAndDrawsShellAndSpots) {
  const auto egg = AdvPetArt::EggIn(QRectF(0, 0, 40, 30));
  // The smaller side is 30, so the body is 0.56 * 30 = 16.8 wide and 0.72 * 30 = 21.6 high.
  EXPECT_NEAR(egg.Body.width(), 16.8, 1e-9);
  EXPECT_NEAR(egg.Body.height(), 21.6, 1e-9);
  EXPECT_NEAR(egg.Body.center().x(), 20, 1e-9);
  EXPECT_NEAR(egg.Body.center().y(), 15, 1e-9);
  EXPECT_NEAR(egg.RadiusA, 0.12 * 16.8, 1e-9);

  QImage img(200, 150, QImage::Format_ARGB32_Premultiplied);
  img.fill(0xFF000000u);
  {
    // The inner block ends the painter before the image is saved and its pixels are read.
    QPainter p(&img);
    AdvPetArt::DrawEgg(p, QRectF(0, 0, 200, 150), 1.0);
  }
  std::filesystem::create_directories(PYLONAR_SHOTS);
  img.save(QString(PYLONAR_SHOTS) + "/adv-egg.png");
  const auto big = AdvPetArt::EggIn(QRectF(0, 0, 200, 150));
  EXPECT_EQ(img.pixel(big.SpotA.toPoint()), AdvPetArt::Spots);
  EXPECT_EQ(img.pixel(big.SpotB.toPoint()), AdvPetArt::Spots);
  // In 200 x 150 the egg spans y 21 to 129, and the lower spot ends near 95.5, so y 110 is plain
  // shell.
  EXPECT_EQ(img.pixel(QPoint(100, 110)), AdvPetArt::Shell) << "shell below the spots";
  // The body's top edge is at y 21 and the pen is 7.5 wide, so a stroke centred on that edge
  // covers y 19.
  EXPECT_EQ(img.pixel(QPoint(100, 19)), AdvPetArt::Outline) << "outline at the top";
  EXPECT_EQ(img.pixel(QPoint(10, 10)), 0xFF000000u) << "nothing outside";

  QImage none(img.size(), img.format());
  none.fill(0xFF000000u);
  {
    QPainter p(&none);
    AdvPetArt::DrawEgg(p, QRectF(0, 0, 200, 150), 0);
  }
  EXPECT_EQ(none.pixel(QPoint(100, 75)), 0xFF000000u) << "opacity 0 draws nothing";
}

}  // namespace
}  // namespace Pylonar::UI
