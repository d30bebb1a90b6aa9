// The split view's layout tree: leaves are tab ids, branches split their area between two
// children by a ratio. Trees are values; every edit returns a new tree. No Qt.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Pylonar::UI {

struct SplitNode;
using SplitPtr = std::shared_ptr<const SplitNode>;

// One immutable node of the tree, either a leaf or a branch. Since SplitPtr points to const, an
// edited tree can share untouched subtrees with the old one.
struct SplitNode {
  struct Leaf {
    std::string Id;
  };
  struct Branch {
    SplitPtr First, Second;
    double Ratio = 0.5;     // the share of First
    bool Vertical = false;  // true: First above Second
  };
  // Holds exactly one of the two kinds; AsLeaf and AsBranch return null for the other, and the
  // tree code branches on that.
  std::variant<Leaf, Branch> v;

  static SplitPtr MakeLeaf(std::string id);
  static SplitPtr MakeBranch(SplitPtr first, SplitPtr second, double ratio, bool vertical);
  const Leaf* AsLeaf() const { return std::get_if<Leaf>(&v); }
  const Branch* AsBranch() const { return std::get_if<Branch>(&v); }
  static std::vector<std::string> Leaves(const SplitPtr& tree);
};

enum class Side { Left = 0, Right = 1, Top = 2, Bottom = 3 };

struct PaneRect {
  double x = 0, y = 0, width = 0, height = 0;
  // The left and top edges belong to the pane, the right and bottom ones do not, so a point on the
  // border of two touching panes lies in just one. A pane of zero width or height contains
  // nothing.
  bool Contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  bool operator==(const PaneRect&) const = default;
};

// Where a dragged pane would land. Dock uses only the side, at the edge of the whole area; Beside
// uses a side and a target pane; Swap uses only the target.
struct Drop {
  enum class Kind { Dock, Beside, Swap } kind = Kind::Dock;
  Side side = Side::Left;
  std::string TargetId;
  static Drop Dock(Side s) { return {Kind::Dock, s, {}}; }
  static Drop Beside(std::string id, Side s) { return {Kind::Beside, s, std::move(id)}; }
  // The side has no meaning for a swap, but it is always Left so that the defaulted comparison
  // treats two swaps with the same target as equal.
  static Drop Swap(std::string id) { return {Kind::Swap, Side::Left, std::move(id)}; }
  bool operator==(const Drop&) const = default;
};

class SplitTree {
 public:
  // Limits that SetRatio puts on a ratio, so neither side of a dragged divider shrinks below 12%
  // of the space shared by the two.
  static constexpr double MinRatio = 0.12, MaxRatio = 0.88;
  using Visitor = std::function<void(const SplitPtr&, const PaneRect&, const std::string& path)>;
  static void LayoutInto(const SplitPtr& tree, const PaneRect& rect, double gap, const std::string& path,
                         const Visitor& visit);
  static std::map<std::string, PaneRect> Layout(const SplitPtr& tree, const PaneRect& rect, double gap);
  // The path spells the way from the root, "f" for First and "s" for Second; the empty path is the
  // root itself.
  static SplitPtr SetRatio(const SplitPtr& tree, const std::string& path, double ratio);
  static SplitPtr SwapIds(const SplitPtr& tree, const std::string& a, const std::string& b);
  static SplitPtr Remove(const SplitPtr& tree, const std::string& id);
  static SplitPtr Apply(const SplitPtr& tree, const std::string& id, const Drop& drop);
  static std::optional<Drop> HitTest(const PaneRect& area, const std::map<std::string, PaneRect>& panes,
                                     const std::string& dragged, double x, double y, double edgeBand);
  static std::pair<PaneRect, bool> DropRect(const Drop& drop, const PaneRect& area,
                                            const std::map<std::string, PaneRect>& panes);
  // The width and height decide which pane is split next and in which direction, so the same ids
  // can give different trees in different areas.
  static SplitPtr Auto(const std::vector<std::string>& ids, double width, double height);
  static SplitPtr Prune(const SplitPtr& tree, const std::vector<std::string>& ids, double width, double height);
  static SplitPtr Row(const std::vector<std::string>& ids, bool stacked);
  static SplitPtr MainAndRest(const std::vector<std::string>& ids, bool stacked);
};

}  // namespace Pylonar::UI
