/*
 * Checks the notebook pictures in two ways. Most tests draw into a RecordingCanvas and inspect the
 * shapes it kept: their order, bounds, colours and path element counts. The last one paints real
 * images and samples pixels, so it runs on a fixture with the application. Time is passed in as
 * plain seconds, so any moment of an animation can be tested without a clock.
 */
#include "main/designs/art/note_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include <QImage>
#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// Rules run while y stays below the height: 28 apart in a height of 84 gives 28 and 56, with none
// on the bottom edge itself. A spacing of 120 in a height of 100 leaves no rule, yet the margin
// line is still drawn once.
TEST(NoteArt, RulesStartOneSpacingDownAndTheMarginIsAlwaysThere) {
  struct Case {
    double spacing, height;
    std::vector<double> rules;
  } cases[] = {{28, 100, {28, 56, 84}}, {28, 84, {28, 56}}, {120, 100, {}}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    NoteArt::DrawRules(c, {300, k.height}, true, k.spacing, 1);
    std::vector<double> rules;
    int margins = 0;
    for (const auto& d : c.drawn) {
      // A rule is known by its height of 1. Anything else counts as a margin line only if it
      // stands at x = 30, is 1.5 wide and is as tall as the page.
      if (d.bounds.height() == 1) rules.push_back(d.bounds.y());
      else margins += d.bounds.x() == 30 && d.bounds.width() == 1.5 && d.bounds.height() == k.height;
    }
    EXPECT_EQ(rules, k.rules) << k.spacing << " " << k.height;
    EXPECT_EQ(margins, 1);
  }
  // One recorder takes all four calls, so a single shape from any of them fails the check.
  RecordingCanvas faint;
  NoteArt::DrawRules(faint, {300, 100}, false, 28, 0.01);
  NoteArt::DrawCheck(faint, {12, 12}, 24, 0xFF000000u, 1, 0.01);
  NoteArt::DrawPencil(faint, {28, 5}, 29, 18, 0.01);
  NoteArt::DrawGlider(faint, {50, 50}, 40, 0, 0xFF000000u, 0.01);
  EXPECT_TRUE(faint.drawn.empty()) << "nothing at an opacity of 0.01 or less";
}

TEST(NoteArt, ChecksDrawThemselvesInOverTime) {
  auto stroked = [](double progress) {
    RecordingCanvas c;
    NoteArt::DrawCheck(c, {12, 12}, 24, 0xFF000000u, progress, 1);
    EXPECT_EQ(c.drawn.size(), 1u);
    // An empty recording gives a blank shape, so a failed count above does not lead to reading
    // past the end.
    return c.drawn.empty() ? Drawn{} : c.drawn[0];
  };
  // The element count stands in for how much of the tick is drawn: 15 is the whole stroke, and
  // progress 3 gives no more than progress 1.
  auto points = [&](double progress) { return stroked(progress).path.elementCount(); };
  EXPECT_EQ(stroked(0).bounds, QRectF(3.5, 12.8, 0, 0)) << "a stub at its first point";
  EXPECT_EQ(points(1), 15);
  EXPECT_EQ(points(3), 15);
  EXPECT_GT(points(0.5), 2);
  EXPECT_LT(points(0.5), 15);
  // The current step's check: in over 0.9 s, whole until 1.2 s, then again.
  struct Case {
    double t, progress;
  } cases[] = {{0, 0}, {0.45, 0.5}, {0.9, 1}, {1.1, 1.1 / 0.9}, {1.2, 0}, {1.65, 0.5}};
  // 1.65 s is 0.45 s into the second round of 1.2 s, and 0.45 / 0.9 = 0.5. At 1.1 s the value is
  // about 1.22: it is not capped here, since DrawCheck draws progress past 1 as a whole tick.
  for (const auto& k : cases) EXPECT_NEAR(NoteArt::CheckProgress(k.t), k.progress, 1e-9) << k.t;
  // The bow pushes the middle of a segment sideways, not its ends.
  EXPECT_EQ(NoteArt::BowPoint({0, 0}, {20, 0}, 0, 1), QPointF(0, 0));
  // A length of 20 with bend 1 gives 20 × 1 / 20 = 1 unit at the middle, towards positive y.
  EXPECT_NEAR(NoteArt::BowPoint({0, 0}, {20, 0}, 0.5, 1).y(), 1, 1e-12);
}

TEST(NoteArt, StepMarksAreBoxesWithChecks) {
  // The current step is fixed at 1, so step 0 is done and step 2 is pending.
  auto mark = [](int step, double t) {
    RecordingCanvas c;
    NoteArt::DrawStepMark(c, {30, 30}, step, 1, 0xFF556677u, t);
    return c;
  };
  // The current check is half drawn at 0.45 s and whole at 1.0 s. The done mark is taken at t = 0,
  // where a current check would be a stub, and must still have its full tick.
  RecordingCanvas pending = mark(2, 0), done = mark(0, 0), current = mark(1, 0.45), whole = mark(1, 1.0);
  ASSERT_EQ(pending.drawn.size(), 1u) << "a box alone";
  EXPECT_EQ(pending.drawn[0].stroke, 0xFF556677u);
  ASSERT_EQ(done.drawn.size(), 2u);
  EXPECT_EQ(done.drawn[0].stroke, NoteArt::StepBox);
  EXPECT_EQ(done.drawn[1].stroke, NoteArt::InkDark);
  EXPECT_EQ(done.drawn[1].path.elementCount(), 15);
  ASSERT_EQ(current.drawn.size(), 2u);
  EXPECT_EQ(current.drawn[1].stroke, NoteArt::CurrentInk);
  EXPECT_LT(current.drawn[1].path.elementCount(), 15);
  EXPECT_EQ(whole.drawn[1].path.elementCount(), 15);
}

TEST(NoteArt, TheGliderFliesTwoAndAHalfSecondsOfEachThreeAndFadesAtTheEnd) {
  // Glider and trail are optional because the scene leaves both out during its pause.
  struct Seen {
    std::optional<Drawn> glider, trail;
    size_t count;
  };
  auto scene = [](double t) {
    RecordingCanvas c;
    NoteArt::DrawConnectScene(c, t, false);
    EXPECT_EQ(c.depth, 0);
    Seen s{std::nullopt, std::nullopt, c.drawn.size()};
    for (const auto& d : c.drawn) {
      // The glider is found by its white fill with the alpha byte masked off, so it is still
      // recognised while it fades. The trail is found by its dashes.
      if (d.kind == Drawn::Kind::Path && d.fill && (*d.fill & 0xFFFFFFu) == 0xFFFFFFu) s.glider = d;
      if (!d.dashes.empty()) s.trail = d;
    }
    return s;
  };
  Seen start = scene(0);
  ASSERT_TRUE(start.glider && start.trail);
  EXPECT_EQ(start.trail->path.elementCount(), 2) << "a tiny stub";
  QPointF nose = start.glider->path.elementAt(0);
  EXPECT_NEAR(nose.x(), -12, 0.5);
  EXPECT_NEAR(nose.y(), 150, 0.5);
  EXPECT_EQ(*start.glider->fill, 0xFFFFFFFFu);
  // Heading up and right along the first part of the path: the tail lies below and to the left.
  QPointF tail = start.glider->path.elementAt(1);
  EXPECT_LT(tail.x(), nose.x());
  EXPECT_GT(tail.y(), nose.y() - 5);

  Seen late = scene(2.35);  // p = 0.94
  ASSERT_TRUE(late.glider);
  // Half opacity: 0.5 × 255 = 127.5, cut to 127 in the top byte.
  EXPECT_EQ(*late.glider->fill >> 24, uint32_t(255 * 0.5));
  // Both times fall in the rest between the end of the flight at 2.5 s and the next start at 3 s.
  for (double t : {2.55, 2.99}) {
    Seen gone = scene(t);
    EXPECT_FALSE(gone.glider) << t;
    EXPECT_FALSE(gone.trail) << t;
  }
  Seen again = scene(3);
  ASSERT_TRUE(again.glider);
  EXPECT_EQ(again.glider->bounds, start.glider->bounds);
  EXPECT_EQ(again.count, start.count);
}

TEST(NoteArt, TheDeviceDoodleIsATerminalOrAMonitor) {
  RecordingCanvas terminal, monitor;
  NoteArt::DrawDevice(terminal, {100, 100}, 64, NoteArt::InkDark, true);
  NoteArt::DrawDevice(monitor, {100, 100}, 64, NoteArt::InkDark, false);
  auto count = [](const RecordingCanvas& c, Drawn::Kind k) {
    int n = 0;
    for (const auto& d : c.drawn) n += d.kind == k;
    return n;
  };
  EXPECT_EQ(count(terminal, Drawn::Kind::Ellipse), 3) << "the window's dots";
  EXPECT_EQ(count(monitor, Drawn::Kind::Ellipse), 0);
  // The screen's lower edge is at 100 + 21.12 = 121.12, and the stand must reach 8.45 further,
  // past 129.57. The terminal has no stand, so it gets only 1 unit of slack below that edge.
  EXPECT_GT(monitor.Extent().bottom(), 100 + 0.33 * 64 + 0.2 * 0.66 * 64) << "the stand below the screen";
  EXPECT_LT(terminal.Extent().bottom(), 100 + 0.33 * 64 + 1);
}

struct NoteRender : ::testing::Test, Tests::WithKitApp {};

TEST_F(NoteRender, TheScenesAndTheBackdropRender) {
  QImage flying = Tests::RenderScene([](Canvas& c) { NoteArt::DrawConnectScene(c, 1.0, false); }, 0xFF22262Eu,
                                     "note_connecting");
  Tests::RenderScene([](Canvas& c) { NoteArt::DrawConnectScene(c, 2.0, true); }, 0xFF22262Eu,
                     "note_connecting_terminal");
  int white = 0;
  // The background's lightness is far below 240, so it adds nothing to the count.
  for (int y = 0; y < flying.height(); ++y)
    for (int x = 0; x < flying.width(); ++x) white += flying.pixelColor(x, y).lightness() > 240;
  EXPECT_GT(white, 300) << "the paper glider";
  QImage back = Tests::RenderPicture([](Canvas& c) { NoteArt::DrawBackdrop(c, {500, 400}, true); },
                                     {500, 400}, 0xFFFBFAF5u, "note_backdrop_light");
  // The paper itself is 6 redder than blue (0xFB against 0xF5), so asking for more than 30 shows
  // that the line was hit and not bare paper. y = 10 keeps clear of the rule at 28.
  QColor margin = back.pixelColor(30, 10);
  EXPECT_GT(margin.red(), margin.blue() + 30) << "the red margin line";
  EXPECT_GT(back.pixelColor(200, 28).blue(), back.pixelColor(200, 28).red()) << "a blue rule";
}

}  // namespace
}  // namespace Pylonar::Designs
