#include "main/designs/splash/design_wash.h"

#include <gtest/gtest.h>

#include <QImage>

#include "main/kit/kit_test_app.h"

namespace Pylonar::UI {
namespace {

using Layer = DesignWash::Layer;

QImage Painted(const DesignWash::Wash& wash, QSize size, QRectF r, uint32_t fallback = 0xFF3366CC) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  DesignWash::Paint(p, r, wash, fallback);
  return img;
}

TEST(DesignWash, TableByDesignAndVariant) {
  struct Case {
    const char* design;
    bool light;
    std::vector<int> kinds;
  } cases[] = {
      {"crt", false, {Layer::Gradient}},
      {"camp", false, {Layer::Gradient, Layer::Glow}},
      {"camp", true, {Layer::Gradient}},
      {"cat", true, {Layer::Stripe, Layer::Stripe}},
      {"blossom", false, {Layer::TopBand, Layer::Glow, Layer::Glow}},
      {"orbit", true, {Layer::Glow, Layer::Glow, Layer::Glow}},
      {"sky", false, {}},
      {"default", true, {}},
      {"Camp", false, {}},
      {"nope", false, {}},
  };
  for (const auto& c : cases) {
    auto wash = DesignWash::LayersOf(c.design, c.light);
    std::vector<int> kinds;
    for (const auto& l : wash) kinds.push_back(l.kind);
    EXPECT_EQ(kinds, c.kinds) << c.design << " " << c.light;
  }
  // The band of the ribbons design takes the painter's fallback colour.
  auto ribbons = DesignWash::LayersOf("ribbons", false);
  ASSERT_EQ(ribbons.size(), 1u);
  EXPECT_FALSE(ribbons[0].colour);
  EXPECT_EQ(DesignWash::WithOpacity(0xFF000000, 0.16) >> 24, 41u);
  EXPECT_EQ(DesignWash::WithOpacity(0xFF000000, 2) >> 24, 255u);
}

TEST(DesignWash, PaintedLayersLieWhereTheyShould) {
  Tests::KitApp();
  // The band fades from opacity 0.16 at the top edge to nothing at 35 % of the height.
  QImage band = Painted(DesignWash::LayersOf("ribbons", false), {100, 100}, {0, 0, 100, 100});
  EXPECT_NEAR(qAlpha(band.pixel(50, 0)), 41, 2);
  for (int y : {35, 60, 99}) EXPECT_EQ(qAlpha(band.pixel(50, y)), 0) << y;
  EXPECT_EQ(qBlue(band.pixel(50, 0)) > qRed(band.pixel(50, 0)), true);

  // A glow is strongest at its centre.
  DesignWash::Wash glow{{Layer::Glow, "#FFFF0000", {0.5, 0.5, 0.4, 0.2}, {}, 0.8}};
  QImage g = Painted(glow, {100, 100}, {0, 0, 100, 100});
  EXPECT_GT(qAlpha(g.pixel(50, 50)), qAlpha(g.pixel(60, 50)));
  EXPECT_GT(qAlpha(g.pixel(60, 50)), qAlpha(g.pixel(50, 60)));
  EXPECT_EQ(qAlpha(g.pixel(50, 75)), 0);

  // A stripe is turned about the centre and reaches past the rectangle (no clip).
  DesignWash::Wash stripe{{Layer::Stripe, "#FF00FF00", {0.45, 0.1, 30}, {}, 1}};
  QImage s = Painted(stripe, {200, 200}, {50, 50, 100, 100});
  auto greenAt = [&](int y) {
    for (int x = 0; x < 200; ++x)
      if (qGreen(s.pixel(x, y)) > 200) return x;
    return -1;
  };
  EXPECT_NE(greenAt(40), -1);  // above the rectangle
  EXPECT_GT(greenAt(60), greenAt(140));  // slanted

  // Gradient stops: as many as the shorter list.
  DesignWash::Wash uneven{{Layer::Gradient, std::nullopt, {0, 1}, {"#FFFF0000", "#FF0000FF", "#FF00FF00"}, 1}};
  QImage u = Painted(uneven, {10, 100}, {0, 0, 10, 100});
  EXPECT_GT(qBlue(u.pixel(5, 99)), 200);
  EXPECT_LT(qGreen(u.pixel(5, 99)), 40);
}

}  // namespace
}  // namespace Pylonar::UI
