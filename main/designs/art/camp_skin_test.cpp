/*
 * Checks the camp drawings in two ways. The plain tests record the shapes that CampSkin draws and
 * compare their kinds, colours, bounds and order, so they need no window. The CampWidgets tests
 * build real controls, render them into an image and look at sizes, entries and single pixels.
 * Because shapes are found by colour or by position in the recorded list, a change of stacking
 * order or of a colour in the drawing code can fail a test here.
 */
#include "main/designs/art/camp_skin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>

#include "main/designs/art/camp_art.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// Counts only paths in the outer flame colour, so another kind of shape sharing that colour does
// not count as a flame.
int Flames(const RecordingCanvas& c) {
  int n = 0;
  for (const auto& d : c.FilledWith(CampArt::FlameOuter)) n += d.kind == Drawn::Kind::Path;
  return n;
}

TEST(CampSkin, ClothSeamAndPinsFollowTheirFlagsAndSize) {
  struct Case {
    QSizeF size;
    double radius;
    CampSkin::Cloth cloth;
    bool camp;
    size_t seams, pins;
    double seamRadius;
  };
  CampSkin::Cloth pinned;
  pinned.pins = true;
  CampSkin::Cloth plain;
  CampSkin::Cloth unstitched = pinned;
  unstitched.stitched = false;
  // The widths 14 and 15 stand on either side of the seam's limit: less two insets of 4 they leave
  // 6 and 7, and only more than 6 gets a seam. Pins appear in both, while an unstitched cloth
  // loses its pins as well.
  for (const Case& k : {Case{{100, 60}, 10, plain, true, 1, 0, 6}, Case{{100, 60}, 3, plain, true, 1, 0, 0},
                        Case{{14, 60}, 10, pinned, true, 0, 2, 0}, Case{{15, 60}, 10, pinned, true, 1, 2, 6},
                        Case{{100, 60}, 10, unstitched, true, 0, 0, 0}, Case{{100, 60}, 10, pinned, false, 0, 0, 0}}) {
    RecordingCanvas c;
    CampSkin::PaintCloth(c, k.size, k.radius, k.cloth, k.camp, false);
    size_t seams = 0, pins = 0;
    for (const auto& d : c.drawn) {
      if (d.kind == Drawn::Kind::Rect) {
        ++seams;
        EXPECT_EQ(d.radius, k.seamRadius);
        EXPECT_EQ(d.bounds, QRectF(4, 4, k.size.width() - 8, k.size.height() - 8));
      }
      if (d.kind == Drawn::Kind::Path) {
        ++pins;
        EXPECT_EQ(d.bounds.top(), -3) << "pins reach above the panel";
      }
    }
    EXPECT_EQ(seams, k.seams) << k.size.width();
    EXPECT_EQ(pins, k.pins) << k.size.width();
  }
  Pen stitch = CampSkin::StitchPen(0xFF000000u, 1.4);
  // Dashes are stored in pen widths, so multiplying by the thickness gives back canvas units.
  EXPECT_NEAR(stitch.dashes[0] * 1.4, 5, 1e-9);
  EXPECT_NEAR(stitch.dashes[1] * 1.4, 3.5, 1e-9);
}

TEST(CampSkin, PlankSeamsEvery46AboveTheLastTenUnits) {
  // Keeps the lines that start at 0 or lower down the board, which drops the two ropes, as they
  // begin at -20.
  auto seams = [](double h) {
    RecordingCanvas c;
    CampSkin::PaintPlank(c, {200, h}, 8, true, true);
    std::vector<double> ys;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Line && d.bounds.top() >= 0) ys.push_back(d.bounds.top());
    return ys;
  };
  EXPECT_TRUE(seams(56).empty());
  // The third seam would fall at 138, which is not below 148 - 10, so two remain.
  EXPECT_EQ(seams(148), (std::vector<double>{46, 92}));
  RecordingCanvas c;
  CampSkin::PaintPlank(c, {200, 100}, 8, true, true);
  EXPECT_EQ(c.Extent().top(), -20) << "the ropes show 20 above the board";
  RecordingCanvas elsewhere;
  CampSkin::PaintPlank(elsewhere, {200, 100}, 8, false, true);
  EXPECT_TRUE(elsewhere.drawn.empty());
}

TEST(CampSkin, ArrowTipIsShortOnLowSigns) {
  // 0.45 × 10 is 4.5, under the limit; 0.45 × 40 is 18 and is cut to 10.
  EXPECT_EQ(CampSkin::ArrowTip(10), 4.5);
  EXPECT_EQ(CampSkin::ArrowTip(40), 10);
  RecordingCanvas c;
  CampSkin::PaintArrow(c, {80, 22}, false);
  ASSERT_GE(c.drawn.size(), 2u);
  // The first shape is the shadow, the second the face, which leaves 2 free above and below: 22
  // becomes 18.
  EXPECT_EQ(c.drawn[1].bounds, QRectF(0, 2, 80, 18));
}

TEST(CampSkin, HostSceneFireTellsReachability) {
  struct Case {
    bool ssh;
    std::optional<bool> reachable;
    int flames;
    bool tentLit, tent, ash;
  };
  // Ash belongs to a host known to be unreachable. An unknown one shows neither flame nor ash,
  // which keeps the two states apart.
  for (const Case& k : {Case{false, false, 0, false, true, true}, Case{false, std::nullopt, 0, false, true, false},
                        Case{false, true, 1, true, true, false}, Case{true, true, 1, false, false, false}}) {
    RecordingCanvas c;
    CampSkin::PaintScene(c, {200, 100}, k.ssh, k.reachable, false);
    EXPECT_EQ(Flames(c), k.flames);
    EXPECT_EQ(!c.FilledWith(CampArt::DoorLit).empty(), k.tentLit);
    EXPECT_EQ(!c.FilledWith(CampArt::TentNightLeft).empty(), k.tent);
    EXPECT_EQ(!c.FilledWith(CampArt::AshColour).empty(), k.ash) << "a dead fire";
    double fireX = 0;
    for (const auto& d : c.FilledWith(CampArt::BurningEmber)) fireX = d.bounds.center().x();
    if (k.reachable == true) {
      // At 200 × 100 the fire's size is 0.62 × 50 = 31, and the ember lies 0.13 of that left of
      // the fire's foot: 152 - 4.03 for a tent, 76 - 4.03 for a sign.
      EXPECT_NEAR(fireX, (k.ssh ? 0.38 : 0.76) * 200 - 0.13 * 0.62 * 50, 0.01) << "the fire moves left for SSH hosts";
    }
  }
  // The limit itself is allowed: 9.9 wide draws nothing, 10 × 10 draws.
  RecordingCanvas tiny, edge;
  CampSkin::PaintScene(tiny, {9.9, 50}, false, true, true);
  CampSkin::PaintScene(edge, {10, 10}, false, true, true);
  EXPECT_TRUE(tiny.drawn.empty());
  EXPECT_FALSE(edge.drawn.empty());
}

TEST(CampSkin, ReachBadgeIsARoundRingSizedByTheWidth) {
  RecordingCanvas c;
  CampSkin::DrawReach(c, {0, 0, 40, 20}, true, true);
  // The ash disc comes first. Its radius is 0.72 of half the width, 14.4, so the circle stands out
  // above and below a rectangle only 20 high.
  QRectF ash = c.drawn[0].bounds;
  EXPECT_EQ(ash, QRectF(20 - 14.4, 10 - 14.4, 28.8, 28.8));
  int stones = 0;
  // Among the ellipses only the stones carry an outline; their highlights and the ash have none.
  for (const auto& d : c.drawn) stones += d.stroke.has_value() && d.kind == Drawn::Kind::Ellipse;
  EXPECT_EQ(stones, 8);
  EXPECT_EQ(Flames(c), 1);
}

TEST(CampSkin, BulbsHangAlongTheFacesInTheirOrder) {
  RecordingCanvas none;
  CampSkin::PaintBulbs(none, {}, true);
  EXPECT_TRUE(none.drawn.empty());
  RecordingCanvas c;
  // The faces come right to left on purpose, to show that the wire follows the list. The highest
  // top, 5, less 11 is negative, so the wire lies at 1.
  CampSkin::PaintBulbs(c, {{200, 30, 80, true}, {60, 5, 60, false}}, true);
  const Drawn& wire = c.drawn[0];
  EXPECT_EQ(wire.kind, Drawn::Kind::Path);
  // Qt stores each quadratic curve as a cubic of three elements. With the starting point that
  // makes 7 for two spans, whose ends are at 3 and 6.
  ASSERT_GE(wire.path.elementCount(), 7);
  EXPECT_EQ(QPointF(wire.path.elementAt(0)), QPointF(200 - 40 - 30, 1))
      << "the wire starts 30 left of the first face, at 1 as the highest face is near the top";
  EXPECT_EQ(QPointF(wire.path.elementAt(3)), QPointF(130, 1)) << "between the first two faces";
  EXPECT_EQ(QPointF(wire.path.elementAt(6)), QPointF(60 + 30 + 30, 1)) << "30 right of the last face, in the given order";
  // The two spans are of similar length, so a quarter of the path is near the middle of the first;
  // the tolerance covers the difference.
  EXPECT_NEAR(wire.path.pointAtPercent(0.25).y(), 1 + 4.5, 0.6) << "each span sags 4.5 in its middle";
  int lit = 0, unlit = 0;
  for (const auto& d : c.drawn) {
    lit += d.fill == 0xFFFFD76Au;
    // An unlit bulb is known by its glass, 8 × 10, in some colour other than the lit one.
    unlit += d.fill && *d.fill != 0xFFFFD76Au && d.kind == Drawn::Kind::Ellipse && d.bounds.size() == QSizeF(8, 10);
  }
  EXPECT_EQ(lit, 1);
  EXPECT_EQ(unlit, 1);
}

struct CampWidgets : ::testing::Test, Tests::WithKitApp {
  // The look is shared by the whole process, so the destructor sets it to default and dark, and
  // later tests do not run under the camp design.
  CampWidgets() { UI::Look::Set("camp", "light"); }
  ~CampWidgets() override { UI::Look::Set("default", "dark"); }
};

TEST_F(CampWidgets, DrawnKeepsItsSizeAndBulbsSkipHiddenAndNarrowFaces) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  QRectF got;
  auto* drawn = new Designs::Drawn({96, 96}, [&](Canvas&, QRectF r) { got = r; });
  row->addWidget(drawn, 1);
  std::vector<QWidget*> faces;
  for (int w : {80, 3, 60}) {
    auto* f = new QWidget;
    f->setFixedSize(w, 30);
    // Only the 80 wide face fills its own background, which is what makes its bulb lit.
    f->setAutoFillBackground(w == 80);
    row->addWidget(f);
    faces.push_back(f);
  }
  auto* bulbs = new CampBulbs([&] { return faces; }, &window);
  window.resize(500, 200);
  window.show();
  // The bulbs are in no layout, so they are stretched over the window by hand.
  bulbs->setGeometry(window.rect());
  QImage img(window.size(), QImage::Format_ARGB32_Premultiplied);
  window.render(&img);
  EXPECT_EQ(drawn->size(), QSize(96, 96));
  EXPECT_EQ(got, QRectF(0, 0, 96, 96));
  auto entries = bulbs->Entries();
  ASSERT_EQ(entries.size(), 2u) << "the 3-wide face gets no bulb";
  EXPECT_TRUE(entries[0].lit);
  EXPECT_FALSE(entries[1].lit);
  faces[2]->setProperty(CampBulbs::ColouredFace, true);
  // Entries asks for the faces and their properties anew on each call, so the change shows without
  // a repaint. Index 1 is the third face, as the narrow one was skipped.
  EXPECT_TRUE(bulbs->Entries()[1].lit) << "a face that paints its own colour says so";
  faces[0]->hide();
  EXPECT_EQ(bulbs->Entries().size(), 1u);
}

TEST_F(CampWidgets, BlocksRenderOnTheirPanels) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  Hosts::Host ssh;
  ssh.Protocol = Hosts::Protocol::SSH;
  row->addWidget(CampBlocks::ProtocolTag(ssh));
  row->addWidget(CampBlocks::SignHeading("Saved", 0));
  auto* plank = new CampPanel(CampPanel::Kind::Plank);
  plank->SetRadius(8);
  plank->setFixedSize(160, 120);
  EXPECT_EQ(plank->Reach(), 20);
  row->addWidget(plank);
  auto* scene = CampBlocks::SceneFor(ssh, [] { return std::optional<bool>(true); });
  scene->setFixedSize(160, 90);
  row->addWidget(scene);
  row->addWidget(CampBlocks::ReachBadge(40, [] { return std::optional<bool>(false); }));
  window.show();
  QImage img(window.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  window.render(&img);
  std::filesystem::create_directories("shots");
  img.save("shots/camp_blocks.png");
  // With 20 for the ropes this point is 40 down the board, above the first seam at 46, so the
  // pixel is plain wood.
  QPoint board = plank->mapTo(&window, QPoint(80, 60));
  QColor wood = img.pixelColor(board);
  EXPECT_GT(wood.red(), wood.blue() + 40) << "the board is wood";
  EXPECT_TRUE(scene->ssh);
  // A point near the corner, clear of the cloud, the sun and the ridges.
  QColor sky = img.pixelColor(scene->mapTo(&window, QPoint(10, 5)));
  EXPECT_GT(sky.blue(), 180) << "day sky in the light mode";
}

}  // namespace
}  // namespace Pylonar::Designs
