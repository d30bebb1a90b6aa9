/*
 * Checks the pixel design at three levels: recorded shapes for exact geometry, rendered images for
 * the colours that reach the screen, and the routes through StyleArt and the connecting card that
 * lead to the same drawing code. Times are chosen where the formulas give round results, such as a
 * full bar at 2.5 s or the peak of the pulse at π/8 s. Only the card test needs a fake clock,
 * since the drawing functions take their time as an argument.
 */
#include "main/designs/art/pixel_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include <QLayout>
#include <QPainter>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/connecting/connect_art_animals.h"
#include "main/designs/connecting/designs.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Designs {
namespace {

using Tests::RecordingCanvas;

// The bounds of everything drawn.
QRectF Extent(const RecordingCanvas& c) {
  // Starts from a null rectangle, which united() ignores, so the origin is not pulled into the
  // result.
  QRectF r;
  for (const auto& d : c.drawn) r = r.united(d.bounds);
  return r;
}

struct PixelArtTest : ::testing::Test, Tests::WithKitApp {};

TEST_F(PixelArtTest, TheConnectingSceneFillsTheBarAndCountsItsDots) {
  const uint32_t background = 0xFF101018u;
  auto scene = [&](double t, const std::string& name) {
    return Tests::RenderPicture([t](Canvas& c) { PixelArt::DrawConnectScene(c, 0, 34, t); }, {220, 80}, background,
                                name);
  };
  // Pixel (20, 24) lies in the first bar cell.
  EXPECT_EQ(scene(2.5, "pixel_scene_full").pixel(20, 24), PixelArt::CoinColor) << "all ten lit at 2.5 s";
  // 4 × 3.0 = 12, and 12 mod 12 = 0, so not even the first cell is lit.
  EXPECT_EQ(scene(3.0, "pixel_scene_empty").pixel(20, 24), PixelArt::UnlitColor) << "the bar starts again at 3 s";
  const QImage shot = Tests::RenderScene([](Canvas& c) { PixelArt::DrawConnectScene(c, 0, 34, 1.6); }, background,
                                         "pixel_connect");
  // The scene is sampled at two pixels per unit. Cell 5 is the sixth and last lit one at 1.6 s; x
  // = 14 + 75 + 6 = 95 is near its middle.
  EXPECT_EQ(shot.pixel(2 * (14 + 15 * 5 + 6), 2 * 24), PixelArt::CoinColor) << "six cells lit at 1.6 s";
  EXPECT_EQ(shot.pixel(2 * (14 + 15 * 6 + 6), 2 * 24), PixelArt::UnlitColor);

  // Dots and cells run at different rates. At 2.75 s, 3t = 8.25 gives 8 mod 4 = 0 dots, while 4t =
  // 11 is the last step of the bar's round.
  struct Case {
    double t;
    int dots, lit;
  } cases[] = {{0, 0, 0}, {0.34, 1, 1}, {1.0, 3, 4}, {1.34, 0, 5}, {2.75, 0, 11}};
  const QString caption = PixelArt::LabelAt(0);
  for (const auto& k : cases) {
    EXPECT_EQ(PixelArt::LabelAt(k.t), caption + QString(k.dots, '.')) << k.t;
    EXPECT_EQ(PixelArt::LitAt(k.t), k.lit) << k.t;
  }

  // The terminal card lifts everything by its offset; the label keeps its top left corner.
  RecordingCanvas c;
  PixelArt::DrawConnectScene(c, 16.5, 34, 0.4);
  EXPECT_EQ(c.depth, 0);
  const Tests::Drawn* label = nullptr;
  int cells = 0;
  for (const auto& d : c.drawn) {
    if (d.kind == Tests::Drawn::Kind::Text) label = &d;
    // The size tells the ten cells from the bar's back, which is 154 × 18.
    if (d.kind == Tests::Drawn::Kind::Rect && d.bounds.size() == QSizeF(13, 12)) {
      ++cells;
      // The base line is 34 + 16.5 = 50.5, and a cell's top is 16 above it, at 34.5.
      EXPECT_DOUBLE_EQ(d.bounds.top(), 34 + 16.5 - 16);
    }
  }
  ASSERT_NE(label, nullptr);
  EXPECT_NEAR(label->bounds.left(), 14, 1.5);
  EXPECT_EQ(cells, 10);
}

TEST_F(PixelArtTest, NightStarsStandInTheSamePlacesAtEverySize) {
  auto stars = [](QSizeF size) {
    RecordingCanvas c;
    PixelArt::DrawBackdrop(c, size, false);
    std::vector<QRectF> out;
    int lines = 0;
    for (const auto& d : c.drawn) {
      // Scan lines are 1 high and stars 2 or 3, so the height alone separates them.
      if (d.bounds.height() == 1) ++lines;
      else out.push_back(d.bounds);
    }
    EXPECT_EQ(lines, int(std::ceil(size.height() / 3))) << "a scan line every third row";
    return out;
  };
  // With no area there are no scan lines, but all 46 stars are still issued, each at the origin.
  const auto none = stars({0, 0});
  ASSERT_EQ(none.size(), 46u);
  for (const auto& r : none) EXPECT_EQ(r.topLeft(), QPointF(0, 0));
  const auto small = stars({300, 200}), large = stars({900, 600});
  ASSERT_EQ(small.size(), 46u);
  ASSERT_EQ(large.size(), 46u);
  for (size_t i = 0; i < small.size(); ++i) {
    // Positions are rounded to whole units. An error of up to 0.5 in the small field is tripled to
    // 1.5, and the large field adds 0.5 of its own, so they may differ by 2.
    EXPECT_NEAR(large[i].x(), 3 * small[i].x(), 2.1) << i;
    EXPECT_NEAR(large[i].y(), 3 * small[i].y(), 2.1) << i;
    EXPECT_EQ(large[i].size(), small[i].size()) << "a star keeps its size";
  }
  EXPECT_EQ(Tests::Shapes([&] {
              RecordingCanvas c;
              PixelArt::DrawBackdrop(c, {300, 200}, false);
              return c;
            }()),
            Tests::Shapes([&] {
              RecordingCanvas c;
              PixelArt::DrawBackdrop(c, {300, 200}, false);
              return c;
            }()))
      << "the same on every paint";
}

TEST_F(PixelArtTest, PaperFigureKeepsClearOfTheLeftEdge) {
  for (auto [w, x] : {std::pair{250.0, 80.0}, {1000.0, 800.0}}) {
    RecordingCanvas c;
    PixelArt::DrawBackdrop(c, {w, 400}, true);
    double left = 1e9;
    // Cells of the second figure are 4 + 0.4 wide; the first figure's are 6.4, so this picks out
    // only the one whose place is limited.
    for (const auto& d : c.drawn)
      if (std::abs(d.bounds.width() - 4.4) < 1e-9) left = std::min(left, d.bounds.left());
    // The figure's leftmost cells are in its second column.
    EXPECT_DOUBLE_EQ(left - 4, x) << w;
  }
}

TEST_F(PixelArtTest, HeartsCoinAndStepMarkers) {
  RecordingCanvas done, pending, current, calm;
  PixelArt::DrawStepMark(done, {50, 50}, 1, 3, DesignConnectArt::Pending, 0);
  PixelArt::DrawStepMark(pending, {50, 50}, 4, 3, DesignConnectArt::Pending, 0);
  // At π/8 s, sin(4t) = 1 and the heart is at its largest, 1.15. At π/4 s the sine is back at 0.
  PixelArt::DrawStepMark(current, {50, 50}, 3, 3, DesignConnectArt::Pending, std::numbers::pi / 8);
  PixelArt::DrawStepMark(calm, {50, 50}, 3, 3, DesignConnectArt::Pending, std::numbers::pi / 4);
  for (const auto* c : {&done, &pending, &current, &calm}) EXPECT_EQ(c->depth, 0);
  for (const auto& d : pending.drawn) EXPECT_EQ(d.fill, DesignConnectArt::Pending) << "an outline in the tint";
  // The first shape is a sprite cell; the white shine comes last.
  EXPECT_EQ(done.drawn.front().fill, PixelArt::HeartColor);
  EXPECT_EQ(Tests::Shapes(calm), Tests::Shapes(done)) << "the pulse is back at scale 1 after pi/4 s";
  EXPECT_NEAR(Extent(current).width(), 1.15 * Extent(done).width(), 1e-9);
  // The drawn area is not centred on the step, because each cell is 0.4 larger than its pitch: the
  // middle lies 0.2 to the right and below. Scaling about the step turns that into 0.23, which the
  // checks below allow for.
  const QPointF shift = Extent(done).center() - QPointF(50, 50);
  EXPECT_NEAR(Extent(current).center().x(), 50 + 1.15 * shift.x(), 1e-9) << "scaled about the step's centre";
  EXPECT_NEAR(Extent(current).center().y(), 50 + 1.15 * shift.y(), 1e-9);

  RecordingCanvas full, edge;
  PixelArt::DrawCoin(full, {20, 20}, 4, 1, 1);
  PixelArt::DrawCoin(edge, {20, 20}, 4, 0, 1);
  EXPECT_NEAR(Extent(edge).width(), 0.15 * Extent(full).width(), 1e-9) << "edge-on keeps a sliver";
  EXPECT_EQ(edge.depth, 0);
}

TEST_F(PixelArtTest, TheDesignReachesThePainterThroughItsDirectRow) {
  const std::string id = UI::Designs::Sprite;
  ASSERT_NE(DesignTable::Find(id), nullptr) << "the connecting card names the table's design";
  EXPECT_FALSE(StyleArt::Has(id));
  EXPECT_TRUE(StyleArt::HasMini(id));
  EXPECT_TRUE(StyleArt::HasScene(id));
  RecordingCanvas direct, routed;
  PixelArt::DrawConnectScene(direct, 16.5, 34, 1.2);
  // Same time, offset and baseline as the direct call, so equal shapes show that the route passes
  // them on unchanged.
  ASSERT_TRUE(StyleArt::DrawConnectScene(routed, {id, 1.2, true, 16.5, 34, -1}));
  EXPECT_EQ(Tests::Shapes(routed), Tests::Shapes(direct));

  const auto marks = StyleArt::MarksFor(id);
  ASSERT_EQ(marks.size(), 2u);
  // The marks are wrappers that hold the margins, so the painted widgets are looked up inside them
  // by the object names TitleMarks sets.
  auto* coin = marks[0]->findChild<Drawn*>("pixelCoin");
  auto* hearts = marks[1]->findChild<Drawn*>("pixelHearts");
  ASSERT_TRUE(coin && hearts);
  EXPECT_EQ(coin->sizeHint(), QSize(20, 20));
  EXPECT_EQ(hearts->sizeHint(), QSize(72, 18));
  EXPECT_EQ(marks[1]->layout()->contentsMargins(), QMargins(12, 0, 0, 8));
  EXPECT_EQ(marks[0]->layout()->itemAt(0)->alignment(), Qt::AlignBottom);
  // Nothing else owns the marks, so the test deletes them.
  for (QWidget* m : marks) delete m;
}

TEST_F(PixelArtTest, TheConnectingCardShowsTheBarAndHeartsOfThePixelDesign) {
  // Installs the art for the whole process, so it is taken out again at the end. The inner block
  // destroys the card before that happens.
  UI::ConnectArt::Install(std::make_shared<DesignConnectArt>());
  Tests::ScopedFakeClock clock;
  {
    UI::ConnectArtAnimals card(UI::Designs::Sprite, nullptr, false);
    clock->Advance(2500);
    QImage img(card.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF101018u);
    // DrawChildren alone leaves out the window background, so the dark fill shows wherever the
    // card paints nothing.
    card.render(&img, {}, {}, QWidget::DrawChildren);
    std::filesystem::create_directories("shots");
    img.save("shots/connecting_pixel.png");
    // Pixels per unit of the 220-unit space, so the sample points hold at whatever width the card
    // has. x = 158 falls in the last cell, which runs from 149 to 162.
    const double k = card.width() / 220.0;
    EXPECT_EQ(img.pixel(int(20 * k), int(24 * k)), PixelArt::CoinColor) << "the bar is full at 2.5 s";
    EXPECT_EQ(img.pixel(int(158 * k), int(24 * k)), PixelArt::CoinColor);

    UI::StepMarkArgs a{UI::Designs::Sprite, {20, 20}, 0, 1, Qt::white, Qt::gray, 0};
    QImage mark(40, 40, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    EXPECT_TRUE(UI::ConnectArt::Current().DrawStepMark(p, a));
    p.end();
    // With cell 2 the heart's corner is at (13, 14), so pixel (20, 20) falls in the fourth column
    // of the fourth row: a filled cell, away from the shine.
    EXPECT_EQ(mark.pixel(20, 20), PixelArt::HeartColor) << "a done step is a full heart";
  }
  UI::ConnectArt::Install(nullptr);
}

}  // namespace
}  // namespace Pylonar::Designs
