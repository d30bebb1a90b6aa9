// The segmented selector: only a left release on another segment picks it and raises Changed;
// hover never touches the selected segment; out-of-range indexes; marks; equal widths.
#include "main/kit/segment.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {
namespace {

// A uniform strip of three labels with the first selected, shown at its preferred size; each
// Changed index is appended to raised, so a test can check both how often and in what order it
// fired.
struct SegmentTest : ::testing::Test, Tests::WithKitApp {
  SegmentTest() : seg({"Day", "Week", "A longer month"}, 0, true) {
    seg.Changed.connect([this](int i) { raised.push_back(i); });
    seg.resize(seg.sizeHint());
    seg.show();
  }
  void Release(int i, Qt::MouseButton b) {
    QWidget* box = seg.Item(i);
    // The centre of the box, so the release passes the strip's check that it lies inside the
    // segment.
    QPointF at(box->width() / 2.0, box->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, box->mapToGlobal(at), b, b, Qt::NoModifier);
    // Events go straight to the box, where the strip's event filter sees them first, so no real
    // pointer is needed.
    QApplication::sendEvent(box, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, box->mapToGlobal(at), b, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &release);
  }
  void Hover(int i, bool in) {
    QWidget* box = seg.Item(i);
    if (in) {
      QEnterEvent e(QPointF(2, 2), QPointF(2, 2), box->mapToGlobal(QPointF(2, 2)));
      QApplication::sendEvent(box, &e);
    } else {
      QEvent e(QEvent::Leave);
      QApplication::sendEvent(box, &e);
    }
  }
  // The segment's fill in the middle of its item, as painted.
  QRgb Fill(int i) {
    QImage img = Tests::Render(&seg);
    QWidget* box = seg.Item(i);
    // Four pixels from the left edge lies within the 14 px margin, clear of the label, and half
    // the height keeps away from the rounded corners.
    QPoint p = box->mapTo(&seg, QPoint(4, box->height() / 2));
    return img.pixel(p);
  }
  Segment seg;
  std::vector<int> raised;
};

TEST_F(SegmentTest, OnlyALeftReleaseOnAnotherSegmentPicksIt) {
  struct Case {
    int item;
    Qt::MouseButton button;
    int selected;
    std::vector<int> raised;
  } cases[] = {
      {1, Qt::RightButton, 0, {}},
      {2, Qt::MiddleButton, 0, {}},
      {0, Qt::LeftButton, 0, {}},  // already selected
      {2, Qt::LeftButton, 2, {2}},
      {2, Qt::LeftButton, 2, {2}},
      {1, Qt::LeftButton, 1, {2, 1}},
  };
  // The rows run on one strip and build on each other: the fourth selects segment 2, so the fifth,
  // a click on that same segment, must leave raised at {2}.
  for (const auto& c : cases) {
    Release(c.item, c.button);
    EXPECT_EQ(seg.Selected(), c.selected) << "item " << c.item << " button " << c.button;
    EXPECT_EQ(raised, c.raised) << "item " << c.item << " button " << c.button;
  }
  // Selecting from code raises nothing.
  seg.Select(0);
  EXPECT_EQ(raised, (std::vector<int>{2, 1}));
}

TEST_F(SegmentTest, HoverLeavesTheSelectedSegmentAndOutOfRangeSelectsNone) {
  // Segment 0 starts selected, so these two colours are the references for the rest of the test.
  QRgb selected = Fill(0), plain = Fill(1);
  ASSERT_NE(selected, plain);
  Hover(0, true);
  EXPECT_EQ(Fill(0), selected);
  Hover(0, false);
  EXPECT_EQ(Fill(0), selected) << "leaving the selected segment keeps its accent";
  // Segment 1 is not selected, so hover must change its fill and leaving must bring the first
  // colour back.
  Hover(1, true);
  QRgb hovered = Fill(1);
  EXPECT_NE(hovered, plain);
  Hover(1, false);
  EXPECT_EQ(Fill(1), plain);

  // One index just below the row and one just past its end: no segment matches, so all three must
  // show the plain fill.
  for (int bad : {-1, 3}) {
    seg.Select(bad);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Fill(i), plain) << "index " << bad << ": segment " << i;
  }
  // The selected index is still 3 here, which differs from 1, so the click counts as a change and
  // raises once.
  Release(1, Qt::LeftButton);
  EXPECT_EQ(seg.Selected(), 1) << "a click still works";
  EXPECT_EQ(raised, (std::vector<int>{1}));
}

TEST_F(SegmentTest, TextsMarksAndEqualWidths) {
  auto widths = [&] {
    std::vector<int> w;
    for (int i = 0; i < 3; ++i) w.push_back(seg.Item(i)->width());
    return w;
  };
  seg.resize(seg.sizeHint());
  auto w = widths();
  EXPECT_EQ(w[0], w[1]);
  EXPECT_EQ(w[1], w[2]);
  EXPECT_GT(w[0], seg.Item(2)->findChild<TextBlock*>()->sizeHint().width() - 1);

  // Text and marks must ignore the same out-of-range indexes that Select accepts.
  for (int bad : {-1, 3}) {
    seg.SetText(bad, "x");
    seg.SetMark(bad, true);
  }
  EXPECT_EQ(seg.Text(0), "Day");
  EXPECT_FALSE(seg.Marked(0) || seg.Marked(1) || seg.Marked(2));

  QImage plain = Tests::Render(&seg);
  // Marking twice must equal marking once, since the single unmark below has to restore the
  // picture exactly.
  seg.SetMark(1, true);
  seg.SetMark(1, true);
  EXPECT_TRUE(seg.Marked(1));
  QImage marked = Tests::Render(&seg);
  EXPECT_NE(plain, marked);
  seg.SetMark(1, false);
  EXPECT_FALSE(seg.Marked(1));
  EXPECT_EQ(Tests::Render(&seg), plain) << "unmarking restores the plain label";

  seg.SetText(0, "An even longer first label");
  EXPECT_EQ(seg.Text(0), "An even longer first label");
  // A new text only changes the boxes' minimum widths; the strip has no parent layout to resize
  // it, so the test does so before measuring.
  seg.resize(seg.sizeHint());
  w = widths();
  EXPECT_EQ(w[0], w[1]);
  EXPECT_EQ(w[1], w[2]);
}

}  // namespace
}  // namespace Pylonar::UI
