// The kinds' pixel pictures: the atlases the program carries, where a kind's picture lies, how
// it is fitted into a box, silhouettes, the vector fish without an atlas, and the plain copy
// the lake cuts.
#include "main/play/fish/art/fish_sprites.h"

#include <gtest/gtest.h>

#include <QImage>

#include "main/designs/art/recording_canvas_test.h"

namespace Pylonar::Play::Fish {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// Puts the program's own atlases back after a test that handed in others.
struct Atlases : ::testing::Test {
  ~Atlases() override {
    FishSprites::UseAtlases(FishSprites::LoadAtlas(FishSprites::AtlasFile), FishSprites::LoadAtlas(FishSprites::GoldAtlasFile));
  }
};

TEST_F(Atlases, TheProgramCarriesBothAtlases) {
  for (const char* file : {FishSprites::AtlasFile, FishSprites::GoldAtlasFile}) {
    auto atlas = FishSprites::LoadAtlas(file);
    ASSERT_TRUE(atlas) << file;
    EXPECT_EQ(atlas->size(), QSize(500, 670));
    // Every kind's picture has opaque pixels, and none lie below its height in the cell.
    for (int id = 1; id <= 100; ++id) {
      const QRect r = FishSprites::SourceRect(id, false);
      int opaque = 0, below = 0;
      for (int y = r.top(); y < r.top() + FishSprites::CellHeight; ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          (y <= r.bottom() ? opaque : below) += qAlpha(atlas->pixel(x, y)) == 255;
      EXPECT_GT(opaque, 20) << file << " kind " << id;
      EXPECT_EQ(below, 0) << file << " kind " << id;
    }
  }
  EXPECT_FALSE(FishSprites::LoadAtlas("missing.png"));
}

TEST_F(Atlases, CellsAndKinds) {
  EXPECT_EQ(FishSprites::Index(0), 0);
  EXPECT_EQ(FishSprites::Index(1), 0);
  EXPECT_EQ(FishSprites::Index(250), 99);
  EXPECT_EQ(FishSprites::SourceRect(1, false), QRect(0, 0, 50, 37));
  EXPECT_EQ(FishSprites::SourceRect(26, false), QRect(250, 134, 50, 67));
  EXPECT_EQ(FishSprites::SourceRect(100, true), QRect(450, 603, 50, 19));
  EXPECT_DOUBLE_EQ(FishSprites::Aspect(4), 20.0 / 50);
}

TEST_F(Atlases, PicturesFitTheBoxWithSquarePixels) {
  // Kind 4's picture is 50 × 20.
  const FishKind& kind = *FishKinds::Find(4);
  struct Row {
    QRectF box, drawn;
  };
  for (const Row& r : std::initializer_list<Row>{{QRectF(0, 0, 100, 40), QRectF(0, 0, 100, 40)},
                                                 {QRectF(0, 0, 90, 40), QRectF(0, 2, 90, 36)},
                                                 {QRectF(0, 0, 110, 100), QRectF(5, 30, 100, 40)},
                                                 {QRectF(10, 20, 100, 40), QRectF(10, 20, 100, 40)}}) {
    RecordingCanvas c;
    EXPECT_EQ(FishSprites::Draw(c, kind, r.box, 1, false, false), r.drawn) << r.box.width() << "x" << r.box.height();
    ASSERT_EQ(c.drawn.size(), 1u);
    EXPECT_EQ(c.drawn[0].kind, Drawn::Kind::Image);
    EXPECT_EQ(c.drawn[0].bounds, r.drawn);
    EXPECT_EQ(c.drawn[0].source, QRectF(150, 0, 50, 20));
  }
  // Mirrored, the picture stays in its rectangle; the opacity is applied.
  RecordingCanvas m;
  FishSprites::Draw(m, kind, QRectF(0, 0, 110, 100), 0.5, true, false);
  EXPECT_EQ(m.drawn[0].bounds, QRectF(5, 30, 100, 40));
  EXPECT_DOUBLE_EQ(m.drawn[0].opacity, 0.5);
  EXPECT_EQ(m.depth, 0);
  // A gold catch takes the gold atlas; with a tint the normal picture's silhouette.
  RecordingCanvas gold, tinted;
  FishSprites::Draw(gold, kind, QRectF(0, 0, 100, 40), 1, false, true);
  EXPECT_EQ(gold.drawn[0].image, FishSprites::Atlas(true)->cacheKey());
  FishSprites::Draw(tinted, kind, QRectF(0, 0, 100, 40), 1, false, true, 0xFF336699u);
  EXPECT_EQ(tinted.drawn[0].image, FishSprites::Silhouette(0xFF336699u)->cacheKey());
  EXPECT_EQ(tinted.drawn[0].source, QRectF(FishSprites::SourceRect(4, false)));
}

TEST_F(Atlases, SilhouettesKeepAlphaAndWithoutAnAtlasTheVectorFishIsDrawn) {
  QImage atlas(500, 670, QImage::Format_ARGB32);
  atlas.fill(0);
  atlas.setPixel(0, 0, qRgba(10, 20, 30, 128));
  atlas.setPixel(1, 0, qRgba(10, 20, 30, 255));
  FishSprites::UseAtlases(atlas, std::nullopt);
  const QImage* s = FishSprites::Silhouette(0x80C86432u);  // the colour's own alpha is not used
  ASSERT_TRUE(s);
  EXPECT_EQ(s->format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(reinterpret_cast<const QRgb*>(s->constScanLine(0))[0], qRgba(100, 50, 25, 128));
  EXPECT_EQ(reinterpret_cast<const QRgb*>(s->constScanLine(0))[1], qRgba(200, 100, 50, 255));
  EXPECT_EQ(reinterpret_cast<const QRgb*>(s->constScanLine(0))[2], 0u);
  EXPECT_EQ(FishSprites::Silhouette(0x80C86432u), s) << "made once per colour";
  // The gold atlas is missing: a gold catch is drawn as the vector fish, fitted by its form.
  const FishKind& eel = *FishKinds::Find(5);
  RecordingCanvas c;
  const QRectF drawn = FishSprites::Draw(c, eel, QRectF(0, 0, 78, 40), 1, false, true);
  ASSERT_FALSE(c.drawn.empty());
  for (const Drawn& d : c.drawn) EXPECT_NE(d.kind, Drawn::Kind::Image);
  EXPECT_DOUBLE_EQ(drawn.width(), 78);

  FishSprites::UseAtlases(std::nullopt, std::nullopt);
  EXPECT_FALSE(FishSprites::Silhouette(0xFF000000u));
  EXPECT_FALSE(FishSprites::Cut(1));
}

TEST_F(Atlases, CutsCopyTheKindsCellsAsArgb) {
  QImage atlas(500, 670, QImage::Format_RGBA8888);
  atlas.fill(Qt::transparent);
  atlas.setPixelColor(60, 70, QColor(255, 0, 0, 255));  // kind 12: column 1, row 1
  FishSprites::UseAtlases(atlas, std::nullopt);
  auto cut = FishSprites::Cut(12);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Width, 50);
  EXPECT_EQ(cut->Height, 23);
  EXPECT_EQ(cut->Cells[static_cast<size_t>(3 * 50 + 10)], 0xFFFF0000u);
  // An atlas smaller than the layout gives no cut for the cells it lacks.
  FishSprites::UseAtlases(QImage(100, 100, QImage::Format_ARGB32), std::nullopt);
  EXPECT_TRUE(FishSprites::Cut(1));
  EXPECT_FALSE(FishSprites::Cut(100));
}

}  // namespace
}  // namespace Pylonar::Play::Fish
