/*
 * Checks the layout tree through its public functions, with no window involved. Small trees are
 * built by short helpers and compared as text, so a table row shows the whole expected shape,
 * order and ratios. Larger properties, such as panes not overlapping, are checked on the computed
 * rectangles, and drag handling is checked by feeding points to the hit test and drops to the
 * preview.
 */
#include <gtest/gtest.h>

#include <set>

#include "main/kit/split_tree.h"

namespace Pylonar::UI {
namespace {

using N = SplitNode;

SplitPtr L(const char* id) { return N::MakeLeaf(id); }
SplitPtr B(SplitPtr a, SplitPtr b, double r, bool v = false) { return N::MakeBranch(a, b, r, v); }

// The tree written out: leaves by id, branches as (first|second r) or (first/second r).
std::string Show(const SplitPtr& t) {
  if (!t) return "-";
  if (auto* l = t->AsLeaf()) return l->Id;
  auto* b = t->AsBranch();
  char r[16];
  // Two decimals are enough to tell the ratios apart, and they make a third print as 0.33.
  std::snprintf(r, sizeof r, " %.2f", b->Ratio);
  return "(" + Show(b->First) + (b->Vertical ? "/" : "|") + Show(b->Second) + r + ")";
}

// All edits start from the same two trees, which works because no edit changes its input. The rows
// also cover edits that must give the tree back unchanged, such as a path that ends on a leaf.
TEST(SplitTreeTest, CaseTable) {
  SplitPtr ab = B(L("a"), L("b"), 0.5);
  SplitPtr abc = B(L("a"), B(L("b"), L("c"), 0.5, true), 0.5);
  struct Case {
    const char* what;
    SplitPtr got;
    const char* want;
  } cases[] = {
      {"ratio clamps high", SplitTree::SetRatio(ab, "", 0.95), "(a|b 0.88)"},
      {"ratio clamps low", SplitTree::SetRatio(ab, "", 0.01), "(a|b 0.12)"},
      {"ratio on a nested branch", SplitTree::SetRatio(abc, "s", 0.3), "(a|(b/c 0.30) 0.50)"},
      {"path ending on a leaf", SplitTree::SetRatio(abc, "f", 0.3), "(a|(b/c 0.50) 0.50)"},
      {"path past the tree", SplitTree::SetRatio(abc, "sss", 0.3), "(a|(b/c 0.50) 0.50)"},
      {"swap ids", SplitTree::SwapIds(abc, "a", "c"), "(c|(b/a 0.50) 0.50)"},
      {"swap drop", SplitTree::Apply(abc, "a", Drop::Swap("b")), "(b|(a/c 0.50) 0.50)"},
      {"dock right of one pane", SplitTree::Apply(ab, "a", Drop::Dock(Side::Right)), "(b|a 0.50)"},
      {"dock left of several", SplitTree::Apply(abc, "c", Drop::Dock(Side::Left)), "(c|(a|b 0.50) 0.40)"},
      {"dock bottom of several", SplitTree::Apply(abc, "a", Drop::Dock(Side::Bottom)), "((b/c 0.50)/a 0.60)"},
      {"dock top", SplitTree::Apply(abc, "b", Drop::Dock(Side::Top)), "(b/(a|c 0.50) 0.40)"},
      {"beside a pane", SplitTree::Apply(abc, "a", Drop::Beside("c", Side::Left)), "(b/(a|c 0.50) 0.50)"},
      {"beside itself", SplitTree::Apply(abc, "a", Drop::Beside("a", Side::Left)), "(a|(b/c 0.50) 0.50)"},
      {"dock of the only pane", SplitTree::Apply(L("a"), "a", Drop::Dock(Side::Left)), "a"},
      {"row of three", SplitTree::Row({"a", "b", "c"}, false), "(a|(b|c 0.50) 0.33)"},
      {"row of none", SplitTree::Row({}, false), "-"},
      {"main and rest", SplitTree::MainAndRest({"a", "b", "c"}, false), "(a|(b/c 0.50) 0.50)"},
      {"main and rest stacked", SplitTree::MainAndRest({"a", "b", "c"}, true), "(a/(b|c 0.50) 0.50)"},
      {"auto on a wide area", SplitTree::Auto({"a", "b", "c"}, 1600, 900), "((a/c 0.50)|b 0.50)"},
  };
  // The wide area case works out as follows: a and b each get 800 by 900, the tie goes to a, and
  // as that pane is taller than wide, c goes below it.
  for (const auto& c : cases) EXPECT_EQ(Show(c.got), c.want) << c.what;
}

// Seven panes force splits in both directions; the rectangles must stay within the width, not
// overlap, and lose only the gaps.
TEST(SplitTreeTest, LayoutTilesTheAreaMinusGaps) {
  SplitPtr t = SplitTree::Auto({"1", "2", "3", "4", "5", "6", "7"}, 1200, 800);
  auto rects = SplitTree::Layout(t, {0, 0, 1200, 800}, 4);
  ASSERT_EQ(rects.size(), 7u);
  double area = 0;
  for (const auto& [id, r] : rects) {
    area += r.width * r.height;
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.width, 1200 + 1e-9);
    for (const auto& [id2, r2] : rects) {
      if (id2 == id) continue;
      // Two rectangles are apart when one ends before the other begins on either axis; the
      // tolerance absorbs rounding.
      bool apart = r.x + r.width <= r2.x + 1e-9 || r2.x + r2.width <= r.x + 1e-9 || r.y + r.height <= r2.y + 1e-9 ||
                   r2.y + r2.height <= r.y + 1e-9;
      EXPECT_TRUE(apart) << id << " overlaps " << id2;
    }
  }
  EXPECT_LT(area, 1200.0 * 800);
  // The six gaps of 4 px cover a little over 1% of the area here, so the 97% floor leaves room for
  // them but not for a lost pane.
  EXPECT_GT(area, 1200.0 * 800 * 0.97);
  // Prune keeps exactly the panes asked for, adding the new one.
  auto kept = SplitNode::Leaves(SplitTree::Prune(t, {"2", "5", "new"}, 1200, 800));
  // Compared as sets, because the test is about which panes remain and not about their order.
  EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()), (std::set<std::string>{"2", "5", "new"}));
}

// Two panes of 500 by 600 side by side, with a being dragged and edge bands of 30 px.
TEST(SplitTreeTest, HitTestAndDropRects) {
  PaneRect area{0, 0, 1000, 600};
  auto panes = SplitTree::Layout(B(L("a"), L("b"), 0.5), area, 0);
  auto hit = [&](double x, double y) { return SplitTree::HitTest(area, panes, "a", x, y, 30); };
  EXPECT_FALSE(hit(-1, 10).has_value());
  EXPECT_EQ(hit(10, 10), Drop::Dock(Side::Left));  // left band before the top band
  EXPECT_EQ(hit(990, 300), Drop::Dock(Side::Right));
  EXPECT_EQ(hit(500, 10), Drop::Dock(Side::Top));
  EXPECT_EQ(hit(500, 590), Drop::Dock(Side::Bottom));
  // The centre of b, at 0.5 on both axes, lies in the swap zone.
  EXPECT_EQ(hit(750, 300), Drop::Swap("b"));
  // This is 0.12 of the way into b, so the left side is nearest, while x 560 is already clear of
  // the area's edge bands.
  EXPECT_EQ(hit(560, 300), Drop::Beside("b", Side::Left));
  // At y 100 the point is 1/6 down the pane, nearer to the top than to any other side.
  EXPECT_EQ(hit(750, 100), Drop::Beside("b", Side::Top));
  EXPECT_FALSE(hit(250, 300).has_value());  // over the dragged pane itself

  // The preview starts at 55% of the width and covers the remaining 45%.
  EXPECT_EQ(SplitTree::DropRect(Drop::Dock(Side::Right), area, panes), std::make_pair(PaneRect{550, 0, 450, 600}, true));
  EXPECT_EQ(SplitTree::DropRect(Drop::Dock(Side::Top), area, panes), std::make_pair(PaneRect{0, 0, 1000, 270}, true));
  EXPECT_EQ(SplitTree::DropRect(Drop::Beside("b", Side::Bottom), area, panes),
            std::make_pair(PaneRect{500, 300, 500, 300}, true));
  // A target missing from the layout must clear the flag instead of giving a rectangle to draw.
  EXPECT_FALSE(SplitTree::DropRect(Drop::Swap("gone"), area, panes).second);
}

}  // namespace
}  // namespace Pylonar::UI
