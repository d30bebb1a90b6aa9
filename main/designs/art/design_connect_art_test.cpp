/*
 * Runs the design painters through the connecting card's own interface and checks the result as
 * pixels. The fixture installs the painter as the current art, scenes are built under a fake clock
 * so that their age is exact, and each is rendered to an image and sampled at points given in
 * scene units. The glass design, which has no painter of its own, serves as the baseline for what
 * the defaults look like.
 */
#include "main/designs/art/design_connect_art.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QImage>
#include <QPainter>

#include "main/designs/art/animal_art.h"
#include "main/designs/art/camp_art.h"
#include "main/designs/connecting/connect_art_animals.h"
#include "main/designs/connecting/connect_steps_look.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Designs {
namespace {

// The installed art is shared by the whole process, so the destructor takes it out again;
// otherwise later tests would draw with it.
struct ConnectingCard : ::testing::Test, Tests::WithKitApp {
  ConnectingCard() { UI::ConnectArt::Install(std::make_shared<DesignConnectArt>()); }
  ~ConnectingCard() override { UI::ConnectArt::Install(nullptr); }
};

QImage Render(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  // Passing only DrawChildren leaves out the widget's window background, so untouched pixels stay
  // transparent.
  w.render(&img, {}, {}, QWidget::DrawChildren);
  return img;
}

TEST_F(ConnectingCard, TheCampDesignPaintsItsSceneAndOthersKeepTheDefaults) {
  auto& art = UI::ConnectArt::Current();
  EXPECT_TRUE(art.HasStyleArt("camp"));
  EXPECT_FALSE(art.HasStyleArt("glass"));
  EXPECT_TRUE(art.HasStyleArt("neon"));
  EXPECT_TRUE(art.HasStyleArt("dan"));
  EXPECT_TRUE(UI::ConnectArtAnimals::Has(std::string("camp")));

  // The fake clock has to be in place before the scene is built, so that the scene's start and the
  // later advance are measured on the same clock.
  Tests::ScopedFakeClock clock;
  UI::ConnectArtAnimals scene("camp", nullptr, false);
  clock->Advance(2500);
  QImage img = Render(scene);
  std::filesystem::create_directories("shots");
  img.save("shots/connecting_camp.png");
  // Scenes are laid out in a space 220 units wide; k turns those units into pixels whatever the
  // widget's size.
  double k = scene.width() / 220.0;
  EXPECT_EQ(img.pixelColor(int(5 * k), int(190 * k)), QColor::fromRgba(CampArt::Ground));
  QColor sky = img.pixelColor(int(60 * k), int(8 * k));
  EXPECT_LT(sky.red(), 40);
  EXPECT_GT(sky.blue(), 40);

  UI::ConnectArtAnimals other("glass", nullptr, false);
  QImage plain = Render(other);
  EXPECT_NE(plain.pixelColor(int(5 * k), int(190 * k)), QColor::fromRgba(CampArt::Ground));
}

TEST_F(ConnectingCard, TheInkBlueprintNoteAndSkyDesignsPaintTheirScenesAndMarkers) {
  Tests::ScopedFakeClock clock;
  UI::ConnectArtAnimals glass("glass", nullptr, false);
  // The default scene, kept to show that each painted design really differs from it.
  const QImage plain = Render(glass);
  // A pixel each design's scene paints (in scene units) and what it shows there.
  struct Case {
    // Each point is chosen where the design paints something the others do not, and the test asks
    // for a colour tendency, not an exact value, so that smoothing and blending do not matter. For
    // the blueprint the point works out at 92.4 across and 54.64 down.
    const char* design;
    QPointF at;
    std::function<bool(QColor)> shows;
  } cases[] = {
      {"ink", {158.36 - 7, 136.64 + 7}, [](QColor c) { return c.red() > 150 && c.green() < 120; }},  // the seal
      {"blueprint", {22 + 0.4 * 176, 30 + 14 * 1.76}, [](QColor c) { return c.blue() > 200; }},   // the plotted body
      {"note", {22.5, 120}, [](QColor c) { return c.red() > c.blue(); }},                         // the margin
      {"sky", {110, 152}, [](QColor c) { return c.red() > 150 && c.red() > c.blue() + 50; }},       // the lit window
  };
  for (const auto& k : cases) {
    EXPECT_TRUE(UI::ConnectArt::Current().HasStyleArt(k.design)) << k.design;
    UI::ConnectArtAnimals scene(k.design, nullptr, false);
    // Advancing after each scene is built gives every design the same age when it is rendered,
    // although the clock itself runs on from case to case.
    clock->Advance(1600);
    QImage img = Render(scene);
    std::filesystem::create_directories("shots");
    img.save(QString("shots/connecting_%1.png").arg(k.design));
    const double s = scene.width() / 220.0;
    QColor seen = img.pixelColor(int(k.at.x() * s), int(k.at.y() * s));
    EXPECT_TRUE(k.shows(seen)) << k.design << " " << seen.name().toStdString();
    EXPECT_NE(img, plain) << k.design;

    // Index 0 with current 1 makes this a step already done.
    UI::StepMarkArgs a{k.design, {20, 20}, 0, 1, Qt::white, Qt::gray, 0.5};
    QImage mark(40, 40, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    EXPECT_TRUE(UI::ConnectArt::Current().DrawStepMark(p, a));
    // Painting has to end before the pixels are read.
    p.end();
    int painted = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) painted += mark.pixelColor(x, y).alpha() > 100;
    // Only pixels with an alpha above 100 count, so a faint halo alone would not pass for a
    // marker.
    EXPECT_GT(painted, 20) << k.design << ": a done marker";
  }
}

TEST_F(ConnectingCard, CampStepMarkersAreFires) {
  UI::StepMarkArgs a{"camp", {20, 20}, 0, 1, Qt::white, Qt::gray, 0.5};
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  EXPECT_TRUE(UI::ConnectArt::Current().DrawStepMark(p, a));
  p.end();
  QColor flame = img.pixelColor(20, 25 - 4);
  EXPECT_GT(flame.red(), 200) << "a done step burns";
  img.fill(Qt::transparent);
  // A second painter is needed, since the first was ended so that the image could be read and
  // cleared.
  QPainter q(&img);
  a.design = "glass";  // no painter: the Earth of the space markers
  a.index = 0;
  EXPECT_TRUE(UI::ConnectArt::Current().DrawStepMark(q, a));
  q.end();
  QColor earth = img.pixelColor(20, 20);
  EXPECT_GT(earth.blue(), earth.red() + 60);
}

// The animal scenes' figures are the animal designs' own: a cat face with green eyes, a
// fur-coloured dog face and a ball of yarn with its dark strands; the plain figures have none.
TEST_F(ConnectingCard, TheAnimalScenesDrawTheAnimalDesignsFigures) {
  // Each figure is identified by one colour that the plain art does not use at all, which is what
  // the count of 0 below proves.
  struct Case {
    const char* what;
    std::function<void(UI::ConnectArt&, QPainter&)> draw;
    uint32_t colour;
  } cases[] = {
      {"cat face", [](UI::ConnectArt& a, QPainter& p) { a.DrawFace(p, {60, 60}, 100, 0, 0); }, 0xFF9BE07Au},
      {"dog face", [](UI::ConnectArt& a, QPainter& p) { a.DrawPeeking(p, {60, 60}, 100, 0, 0); }, AnimalArt::DogFur},
      {"yarn", [](UI::ConnectArt& a, QPainter& p) { a.DrawYarnBall(p, {60, 60}, 40, 0); }, AnimalArt::YarnStrand},
  };
  // The base class on its own, without the design painters.
  UI::ConnectArt plain;
  for (const Case& c : cases) {
    auto count = [&](UI::ConnectArt& art) {
      QImage img(120, 120, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::black);
      {
        // The inner block destroys the painter, and so finishes the drawing, before the pixels are
        // counted.
        QPainter p(&img);
        c.draw(art, p);
      }
      int n = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFFu) == (c.colour & 0xFFFFFFu);
      return n;
    };
    EXPECT_GT(count(UI::ConnectArt::Current()), 40) << c.what;
    EXPECT_EQ(count(plain), 0) << c.what;
  }
  EXPECT_EQ(UI::ConnectArt::Current().YarnColor(), QColor::fromRgba(AnimalArt::YarnBall));
}

}  // namespace
}  // namespace Pylonar::Designs
