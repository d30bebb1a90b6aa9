/*
 * Checks the design pictures by recording canvas calls and filtering them into sprites and pin
 * heads, and by rendering the preview tile to pixels. The recorded order matters, because several
 * checks pick a drawing by its index. Expected positions are worked out by hand from the case's
 * proportions.
 */
#include "main/play/bugs/art/bug_design_art.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play::Bugs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

struct BugDesign : ::testing::Test, Tests::WithKitApp {
  // The sprites drawn at full opacity (the specimens, not their shadows).
  static std::vector<Drawn> Sprites(const RecordingCanvas& c) {
    std::vector<Drawn> out;
    // Shadows are drawn at 0.10 and 0.12 of the opacity, so this threshold leaves one image per
    // specimen.
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image && d.opacity > 0.99) out.push_back(d);
    return out;
  }
  // The pin heads: discs in a bead colour.
  static std::vector<uint32_t> Beads(const RecordingCanvas& c) {
    std::vector<uint32_t> out;
    // The whole ARGB value is compared, so a bead's dark shadow, its white highlight and any
    // half-faded pin drop out.
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Ellipse && d.fill &&
          (*d.fill == BugColors::BeadCommon || *d.fill == BugColors::BeadRare))
        out.push_back(*d.fill);
    return out;
  }
};

TEST_F(BugDesign, ACaseSharesItsInsideAmongItsSpecimens) {
  // Without a sheet DrawBug draws nothing and every sprite count below would be zero.
  ASSERT_NE(BugSprites::Sheet(), nullptr);
  const QRectF box(0, 0, 300, 100);  // u = 9: inside (9, 9, 282, 82)
  // Two kinds get cells of 141, hence centres 70.5 and 211.5 from the inside edge. For six kinds
  // just the first two centres are listed, and the loop below runs over the listed centres.
  struct Case {
    std::vector<int> kinds;
    std::vector<double> centres;
    double side;
  } cases[] = {{{}, {}, 0},
               {{7}, {150}, 0.78 * 82},
               {{7, 34}, {9 + 70.5, 9 + 211.5}, 0.78 * 82},
               {{7, 34, 37, 26, 5, 9}, {9 + 23.5, 9 + 70.5}, 0.78 * 47}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    BugDesignArt::DrawJar(c, box, k.kinds, 1);
    auto sprites = Sprites(c);
    ASSERT_EQ(sprites.size(), k.kinds.size());
    for (size_t i = 0; i < k.centres.size(); ++i) {
      // The tolerance of 1 covers DrawBug rounding its target to whole units.
      EXPECT_NEAR(sprites[i].bounds.center().x(), k.centres[i], 1) << k.kinds.size() << " " << i;
      EXPECT_LE(sprites[i].bounds.width(), k.side + 1);
    }
    std::vector<uint32_t> beads = Beads(c), expected;
    for (int kind : k.kinds) expected.push_back(kind == 34 ? BugColors::BeadRare : BugColors::BeadCommon);
    EXPECT_EQ(beads, expected) << "the rare kind has the tier-3 pin";
    EXPECT_EQ(c.drawn.back().kind, Drawn::Kind::Path) << "the glass highlight comes last";
    EXPECT_EQ(c.depth, 0);
  }
}

TEST_F(BugDesign, StepMarkersArePinnedChasedOrFaint) {
  auto mark = [](int step, double t) {
    RecordingCanvas c;
    BugDesignArt::DrawStepMark(c, {40, 40}, step, 1, t);
    return c;
  };
  // At t = π/16 the sine of 8t is 1, so the wings are fully open.
  RecordingCanvas done = mark(0, 0), squeezed = mark(1, 0), open = mark(1, M_PI / 16), pending = mark(2, 0);
  EXPECT_EQ(Beads(done), std::vector<uint32_t>{BugColors::BeadCommon});
  ASSERT_EQ(squeezed.drawn.size(), 1u);
  ASSERT_EQ(open.drawn.size(), 1u);
  EXPECT_NEAR(squeezed.drawn[0].bounds.width(), 0.45 * open.drawn[0].bounds.width(), 1e-6) << "wings closed at t = 0";
  EXPECT_NEAR(squeezed.drawn[0].bounds.center().x(), 40, 0.5) << "squeezed about its centre";
  // The silhouette comes first, then the bead's shadow, disc and highlight, so index 2 is the
  // disc.
  ASSERT_EQ(pending.drawn.size(), 4u) << "a silhouette and a bead";
  EXPECT_NEAR(pending.drawn[0].opacity, 0.3, 1e-9);
  EXPECT_EQ(pending.drawn[2].fill, (BugDesignArt::PendingPin & 0xFFFFFFu) | (uint32_t(255 * 0.5) << 24));
}

TEST_F(BugDesign, ThePreviewCaseStandsCentredAboveTheBottom) {
  QImage img = Tests::RenderPicture([](Designs::Canvas& c) { BugDesignArt::DrawMini(c, {200, 120}); }, {200, 120},
                                    0xFFFFFFFFu, "bug_design_mini");
  // c = 43.2: the case spans 58.96 .. 141.04 across and 72.8 .. 116 down.
  EXPECT_EQ(img.pixelColor(100, 60), QColor(Qt::white));
  // The frame is 0.09 · 43.2 ≈ 3.9 wide, so x = 62 falls between its edges at 58.96 and 62.85.
  EXPECT_NE(img.pixelColor(62, 100), QColor(Qt::white)) << "the case's frame";
  EXPECT_EQ(img.pixelColor(50, 100), QColor(Qt::white));
  auto marks = BugDesignArt::TitleMarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]->sizeHint(), QSize(32, 33));
  // The mark has no parent here, so the test has to delete it.
  delete marks[0];
}

}  // namespace
}  // namespace Pylonar::Play::Bugs
