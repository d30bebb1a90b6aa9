// The main window's bug card draws the catch from the bug hunt's own sheet.
#include "main/app/program/play_art_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QImage>
#include <QPainter>

#include "main/ui/kit/kit_test_app.h"

namespace Pylonar {
namespace {

int Coloured(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y).saturation() > 90 && img.pixelColor(x, y).alpha() > 200;
  return n;
}

QImage Card(const Play::BugFind& find) {
  QImage img(56, 56, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  QPainter p(&img);
  ProgramPlayArt()->DrawBug(p, find, QRectF(6, 5, 42, 44));
  return img;
}

TEST(ProgramPlayArt, TheBugCardShowsTheCaughtKindOrItsJunk) {
  Tests::KitApp();
  Play::BugFind bug;
  bug.kind = Play::BugKind{"", 4, false, 12};
  bug.kindIndex = 12;
  const QImage caught = Card(bug);
  std::filesystem::create_directories("shots");
  caught.scaled(224, 224).save("shots/bug-card-sprite.png");
  EXPECT_GT(Coloured(caught), 150) << "the sprite's own colours";

  Play::BugFind junk;
  junk.kindIndex = 4;  // the flower
  const QImage flower = Card(junk);
  EXPECT_GT(Coloured(flower), 100);
  EXPECT_NE(caught, flower);
}

}  // namespace
}  // namespace Pylonar
