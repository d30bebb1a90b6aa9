// The fish lake's frame: where the horizon, the pier and the float fall on wide and narrow
// canvases, the strike, the fish shadows and the leap, repeatable frames; the scene for a box
// paints once per picture, and one real picture is kept and looked at.
#include "main/play/fish/art/fish_pixel_scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QImage>
#include <QPainter>

#include "main/base/whole_numbers.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/fish/art/fish_pixel.h"
#include "main/play/fish/art/fish_sprites.h"

namespace Pylonar::Play::Fish {
namespace {

using Designs::Px;
using namespace FishPixel;

Px Sprite() {
  auto cut = FishSprites::Cut(1);
  EXPECT_TRUE(cut);
  return cut ? *cut : Px(1, 1);
}

uint32_t At(const Px& c, int x, int y) { return c.Cells[static_cast<size_t>(y * c.Width + x)]; }

TEST(FishLakePaint, GeometryOfWideAndNarrowCanvases) {
  struct Row {
    int w, h;
    bool wide;
    int horizon, pier, bobber;
  };
  for (const Row& r : std::initializer_list<Row>{{50, 30, true, 15, 15, 30}, {25, 30, false, 14, 9, 17},
                                                 {42, 30, false, 14, 15, 28}, {200, 100, true, 50, 60, 120}}) {
    Px c(r.w, r.h);
    EXPECT_EQ(IsWide(c), r.wide) << r.w << "x" << r.h;
    EXPECT_EQ(HorizonRow(c), r.horizon) << r.w << "x" << r.h;
    EXPECT_EQ(PierLength(c), r.pier) << r.w << "x" << r.h;
    EXPECT_EQ(BobberColumn(c), r.bobber) << r.w << "x" << r.h;
    // The float sits in its column a tenth of the height below the horizon (t = 0: no bob).
    const Bobber at = PaintPier(c, Palette(1), r.horizon, 0, std::nullopt);
    EXPECT_EQ(at.X, r.bobber);
    EXPECT_EQ(at.Y, r.horizon + Base::SaturatingInt32(0.1 * r.h));
  }
}

TEST(FishLakePaint, TheStrikePullsTheFloatUnder) {
  Px calm(100, 60), strike(100, 60);
  const Bobber a = PaintPier(calm, Palette(1), 30, 1.3f, std::nullopt);
  const Bobber b = PaintPier(strike, Palette(1), 30, 1.3f, -1.f);
  EXPECT_EQ(b.X, a.X);
  EXPECT_EQ(b.Y, a.Y + 2);
  // The float's top is red at its place in both.
  const uint32_t red = At(calm, a.X, a.Y - 1);
  EXPECT_EQ(At(strike, b.X, b.Y - 1), red);
  EXPECT_GT((red >> 16) & 0xFF, 0xC0u);
  // During a leap there is no float.
  Px leap(100, 60);
  const Bobber c = PaintPier(leap, Palette(1), 30, 1.3f, 0.5f);
  EXPECT_NE(At(leap, c.X, c.Y - 1), red);
}

TEST(FishLakePaint, ShadowsAndLeapComeFromTheSprites) {
  const Px fish = Sprite();
  auto paint = [](double t, std::optional<float> anim, const Px* main, std::vector<const Px*> companions) {
    Px c(100, 60);
    PaintScene(c, 1, t, anim, main, companions);
    return c.Cells;
  };
  const auto plain = paint(5, std::nullopt, nullptr, {});
  EXPECT_EQ(paint(5.04, std::nullopt, nullptr, {}), plain) << "equal tenths of a second paint equal frames";
  EXPECT_NE(paint(5.1, std::nullopt, nullptr, {}), plain);
  EXPECT_NE(paint(5, std::nullopt, nullptr, {&fish, &fish}), plain) << "shadows under the water";
  // Without a main sprite the leap shows only the scene (no float, splash drops and rings).
  const auto leapWithout = paint(5, 0.5f, nullptr, {});
  const auto leapWith = paint(5, 0.5f, &fish, {});
  EXPECT_NE(leapWith, leapWithout);
  int changed = 0;
  for (size_t i = 0; i < plain.size(); ++i) changed += leapWith[i] != leapWithout[i];
  EXPECT_GT(changed, 20) << "the leaping fish";
  // Every cell is painted, at every phase.
  for (int phase = 0; phase < 4; ++phase) {
    Px c(50, 30);
    PaintScene(c, phase, 3, std::nullopt, nullptr, {});
    for (uint32_t cell : c.Cells) ASSERT_EQ(cell >> 24, 0xFFu) << "phase " << phase;
  }
}

TEST(FishPixelScene, PaintsOncePerPictureAtAQuarterOfTheBox) {
  FishPixelScene scene;
  const FishKind& kind = *FishKinds::Find(1);
  Tests::RecordingCanvas c;
  scene.Render(c, 200, 120, 10.0, kind, -1000, 12);
  ASSERT_EQ(c.drawn.size(), 1u);
  EXPECT_EQ(c.drawn[0].bounds, QRectF(0, 0, 200, 120));
  EXPECT_EQ(scene.Picture().size(), QSize(50, 30));
  scene.Render(c, 200, 120, 10.05, kind, -1000, 12);
  EXPECT_EQ(scene.Paints(), 1) << "the same tenth of a second";
  scene.Render(c, 200, 120, 10.1, kind, -1000, 12);
  EXPECT_EQ(scene.Paints(), 2);
  scene.Render(c, 200, 120, 10.1, kind, -1000, 22);
  EXPECT_EQ(scene.Paints(), 3) << "another phase of the day";
  // Right after a catch the picture changes thirty times a second.
  scene.Render(c, 200, 120, 10.2, kind, 10.1, 22);
  scene.Render(c, 200, 120, 10.22, kind, 10.1, 22);
  EXPECT_EQ(scene.Paints(), 4);
  scene.Render(c, 200, 120, 10.24, kind, 10.1, 22);
  EXPECT_EQ(scene.Paints(), 5);
  Tests::RecordingCanvas wider;
  scene.Render(wider, 201, 120, 10.24, kind, 10.1, 22);
  EXPECT_EQ(wider.drawn[0].bounds, QRectF(0, 0, 204, 120));
  EXPECT_EQ(scene.Picture().size(), QSize(51, 30));
}

TEST(FishPixelScene, APictureOfTheLakeByDayAndByNight) {
  std::filesystem::create_directories("shots");
  for (auto [hour, name] : {std::pair{11, "day"}, {23, "night"}}) {
    FishPixelScene scene;
    QImage img(400, 240, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    {
      QPainter p(&img);
      Designs::PainterCanvas c(p);
      // 1.7 s after a catch: the fish is half way through its leap.
      scene.Render(c, 400, 240, 21.7, *FishKinds::Find(1), 20.0, hour);
    }
    img.save(QString("shots/fish-lake-%1.png").arg(name));
    // The sky above the hills, on average.
    double light = 0, blue = 0;
    int n = 0;
    for (int y = 0; y < 80; y += 2)
      for (int x = 0; x < 400; x += 2, ++n) {
        light += img.pixelColor(x, y).lightness();
        blue += img.pixelColor(x, y).blue() - img.pixelColor(x, y).red();
      }
    const QColor water = img.pixelColor(380, 200);
    EXPECT_EQ(water.alpha(), 255);
    EXPECT_GT(water.blue(), water.red()) << name;
    if (hour == 11) {
      EXPECT_GT(light / n, 150) << "a bright sky";
      EXPECT_GT(blue / n, 60) << "and blue";
    } else {
      EXPECT_LT(light / n, 60) << "a dark sky";
    }
    // The picture is not one colour.
    std::set<QRgb> colours;
    for (int y = 0; y < 240; y += 4)
      for (int x = 0; x < 400; x += 4) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 30u) << name;
  }
}

}  // namespace
}  // namespace Pylonar::Play::Fish
