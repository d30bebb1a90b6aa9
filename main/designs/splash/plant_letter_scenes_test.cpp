/*
 * Draws single moments of the plant and letter scenes onto a recording canvas and checks what was
 * drawn: counts, colours, texts and bounds. Both scenes are functions of the time t, so a test
 * picks a t on either side of a change and compares the two frames. Some checks rest on drawing
 * order and shape counts, so adding a shape to a scene can break them. Each test ends by painting
 * one real frame for Tests::Shot.
 */
#include <algorithm>

#include <QPainter>

#include <gtest/gtest.h>

#include "main/designs/splash/splash_scenes.h"
#include "main/designs/splash/splash_test_frames.h"
#include "main/designs/splash/state_scenes.h"

namespace Pylonar::UI::Splash {
namespace {

constexpr double Cx = 210, Cy = 108;
const QRectF Card = SplashCard::CardRect;

// Records one frame at time t. A depth back at 0 shows that the scene undid each state it pushed
// on the canvas.
Tests::RecordingCanvas Plant(double t, int stage, int month = 4) {
  Tests::KitApp();
  Tests::RecordingCanvas c;
  DrawPlantScene(c, Card, t, Cx, Cy, false, stage, month);
  EXPECT_EQ(c.depth, 0);
  return c;
}

// Counts fills of one colour with the alpha byte masked off, so a half-faded petal still counts.
// Shapes without a fill are skipped.
int Filled(const Tests::RecordingCanvas& c, uint32_t rgb) {
  return static_cast<int>(std::count_if(c.drawn.begin(), c.drawn.end(), [rgb](const Tests::Drawn& d) {
    return d.fill && (*d.fill & 0xFFFFFFu) == (rgb & 0xFFFFFFu);
  }));
}

TEST(PlantScene, GrowsToTheStoredStage) {
  const uint32_t petal = FlowerColours(4).first;
  // The flower opens only at the last stage; a stage of 0 still sprouts its first leaves.
  for (int stage = 0; stage <= 4; ++stage) EXPECT_EQ(Filled(Plant(1.0, stage), petal) > 0, stage == 4) << stage;
  EXPECT_EQ(Filled(Plant(1.0, 4), petal), 6);
  EXPECT_EQ(Plant(1.0, 0).drawn.size(), Plant(1.0, 1).drawn.size());
  EXPECT_GT(Plant(1.0, 2).drawn.size(), Plant(1.0, 1).drawn.size());

  // Before 0.3 only the backdrop, the pot and the falling drop: no stem, leaf or flower.
  const auto early = Plant(0.2, 4);
  EXPECT_EQ(std::count_if(early.drawn.begin(), early.drawn.end(),
                          [](const Tests::Drawn& d) { return d.kind == Tests::Drawn::Kind::Path; }),
            1);  // the pot
  EXPECT_EQ(early.drawn.size(), 6u);  // backdrop, pot, rim, soil, drop and its streak
  EXPECT_TRUE(Plant(1.6, 4).drawn.empty());
}

TEST(PlantScene, FlowerColoursFollowTheSeason) {
  const int months[] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // i / 3 * 3 is the index of the first month of the group: i = 4 (April) gives 3, so April is
  // compared with March. Starting the list at December keeps the winter months together.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(FlowerColours(months[i]), FlowerColours(months[i / 3 * 3])) << months[i];
  EXPECT_NE(FlowerColours(1).first, FlowerColours(4).first);
  EXPECT_NE(FlowerColours(4).first, FlowerColours(7).first);
  EXPECT_NE(FlowerColours(7).first, FlowerColours(10).first);
  EXPECT_NE(FlowerColours(7).second, FlowerColours(10).second);
  EXPECT_EQ(FlowerColours(1).second, FlowerColours(10).second);

  QImage img(420, 340, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  {
    // The inner block ends the painter before the image is passed on.
    QPainter p(&img);
    Designs::PainterCanvas c(p);
    DrawPlantScene(c, Card, 1.1, Cx, Cy, true, 4, 4);
  }
  Tests::Shot(img, "plant-1.1");
}

TEST(LetterScene, ThePostmarkShowsTheDate) {
  Tests::KitApp();
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5));
  EXPECT_EQ(PostmarkDate(when), "26.03.07");
  const auto record = [&](double t) {
    Tests::RecordingCanvas c;
    DrawLetterScene(c, Card, t, Cx, Cy, false, when);
    EXPECT_EQ(c.depth, 0);
    return c;
  };
  const auto texts = [](const Tests::RecordingCanvas& c) {
    std::vector<QString> out;
    for (const auto& d : c.drawn)
      if (d.kind == Tests::Drawn::Kind::Text) out.push_back(d.text);
    return out;
  };
  EXPECT_TRUE(texts(record(0.9)).empty());
  const auto shown = texts(record(1.2));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "26.03.07"), shown.end());
  EXPECT_TRUE(record(1.7).drawn.empty());

  // It rises from below the card and rests right of the logo.
  const auto envelopeTop = [&](double t) {
    const auto c = record(t);
    // at() throws if the envelope was not drawn, where plain indexing would read past the end.
    return c.drawn.at(1).bounds;  // the envelope's body, after the backdrop
  };
  // y grows downwards, so a top greater than the card's bottom lies below the card, and a bottom
  // less than its top lies above it.
  EXPECT_GT(envelopeTop(0).top(), Card.bottom());
  EXPECT_NEAR(envelopeTop(0.6).center().x(), Cx + 120, 1);
  EXPECT_LT(envelopeTop(1.5).bottom(), Card.top());

  QImage img(420, 340, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    Designs::PainterCanvas c(p);
    DrawLetterScene(c, Card, 1.2, Cx, Cy, true, when);
  }
  Tests::Shot(img, "letter-1.2");
}

}  // namespace
}  // namespace Pylonar::UI::Splash
