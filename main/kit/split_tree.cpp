/*
 * Edits and measures a binary tree of panes without changing any existing node. Structural edits
 * mostly run through MapLeaves, which rebuilds the tree leaf by leaf and collapses a branch that
 * loses a child. A drag flows from HitTest, which turns a pointer position into a Drop, to
 * DropRect for the area to highlight and Apply for the resulting tree. Auto and Prune add panes
 * through Insert, which lays the tree out to find the largest pane and then reuses Apply.
 */
#include "main/kit/split_tree.h"

#include <algorithm>
#include <set>

namespace Pylonar::UI {

SplitPtr SplitNode::MakeLeaf(std::string id) { return std::make_shared<SplitNode>(SplitNode{Leaf{std::move(id)}}); }

SplitPtr SplitNode::MakeBranch(SplitPtr first, SplitPtr second, double ratio, bool vertical) {
  return std::make_shared<SplitNode>(SplitNode{Branch{std::move(first), std::move(second), ratio, vertical}});
}

// Ids come out depth first, First before Second, which is left to right or top to bottom on
// screen. An empty tree gives an empty list.
std::vector<std::string> SplitNode::Leaves(const SplitPtr& tree) {
  std::vector<std::string> out;
  std::function<void(const SplitPtr&)> walk = [&](const SplitPtr& n) {
    if (!n) return;
    if (auto* l = n->AsLeaf()) out.push_back(l->Id);
    else if (auto* b = n->AsBranch()) walk(b->First), walk(b->Second);
  };
  walk(tree);
  return out;
}

// Visits each node before its children, branches included. The path gains "f" or "s" per step, so
// "sf" is the first child of the root's second child, the form SetRatio takes.
void SplitTree::LayoutInto(const SplitPtr& tree, const PaneRect& r, double gap, const std::string& path,
                           const Visitor& visit) {
  if (!tree) return;
  visit(tree, r, path);
  auto* b = tree->AsBranch();
  if (!b) return;
  if (b->Vertical) {
    double h1 = std::max(0.0, (r.height - gap) * b->Ratio);
    LayoutInto(b->First, {r.x, r.y, r.width, h1}, gap, path + "f", visit);
    LayoutInto(b->Second, {r.x, r.y + h1 + gap, r.width, std::max(0.0, r.height - h1 - gap)}, gap, path + "s", visit);
  } else {
    // The gap is taken off before the ratio applies: 1000 wide with a gap of 4 and ratio 0.5 gives
    // panes of 498 at x 0 and 502. The clamp to 0 stops an area narrower than the gap from giving
    // negative sizes.
    double w1 = std::max(0.0, (r.width - gap) * b->Ratio);
    LayoutInto(b->First, {r.x, r.y, w1, r.height}, gap, path + "f", visit);
    LayoutInto(b->Second, {r.x + w1 + gap, r.y, std::max(0.0, r.width - w1 - gap), r.height}, gap, path + "s", visit);
  }
}

std::map<std::string, PaneRect> SplitTree::Layout(const SplitPtr& tree, const PaneRect& rect, double gap) {
  std::map<std::string, PaneRect> out;
  LayoutInto(tree, rect, gap, "", [&](const SplitPtr& n, const PaneRect& r, const std::string&) {
    if (auto* l = n->AsLeaf()) out[l->Id] = r;
  });
  return out;
}

// Rebuilds only the branches along the path and shares all other subtrees with the old tree. A
// path that reaches a leaf or runs past one gives null all the way up, and the caller gets the
// original tree back.
SplitPtr SplitTree::SetRatio(const SplitPtr& tree, const std::string& path, double ratio) {
  std::function<SplitPtr(const SplitPtr&, size_t)> go = [&](const SplitPtr& n, size_t i) -> SplitPtr {
    if (!n) return nullptr;
    auto* b = n->AsBranch();
    if (!b) return nullptr;  // the path ends on a leaf
    if (i == path.size()) return SplitNode::MakeBranch(b->First, b->Second, std::clamp(ratio, MinRatio, MaxRatio), b->Vertical);
    bool first = path[i] == 'f';
    SplitPtr child = go(first ? b->First : b->Second, i + 1);
    if (!child) return nullptr;
    return first ? SplitNode::MakeBranch(child, b->Second, b->Ratio, b->Vertical)
                 : SplitNode::MakeBranch(b->First, child, b->Ratio, b->Vertical);
  };
  SplitPtr r = go(tree, 0);
  return r ? r : tree;
}

namespace {
// Replaces each leaf by what f returns: another leaf, a whole subtree, or null to drop it. A
// branch left with one child is replaced by that child, so no branch ever has an empty side; null
// comes back when no leaf remains.
SplitPtr MapLeaves(const SplitPtr& n, const std::function<SplitPtr(const SplitNode::Leaf&)>& f) {
  if (!n) return nullptr;
  if (auto* l = n->AsLeaf()) return f(*l);
  auto* b = n->AsBranch();
  SplitPtr a = MapLeaves(b->First, f), c = MapLeaves(b->Second, f);
  if (!a) return c;
  if (!c) return a;
  return SplitNode::MakeBranch(a, c, b->Ratio, b->Vertical);
}
}  // namespace

SplitPtr SplitTree::SwapIds(const SplitPtr& tree, const std::string& a, const std::string& b) {
  return MapLeaves(tree, [&](const SplitNode::Leaf& l) {
    // Both renames happen in one pass, so a leaf already changed from a to b is not changed back.
    return SplitNode::MakeLeaf(l.Id == a ? b : l.Id == b ? a : l.Id);
  });
}

SplitPtr SplitTree::Remove(const SplitPtr& tree, const std::string& id) {
  return MapLeaves(tree, [&](const SplitNode::Leaf& l) -> SplitPtr { return l.Id == id ? nullptr : SplitNode::MakeLeaf(l.Id); });
}

// Takes the dragged pane out of the tree and puts it back where the drop says. An id that is not
// in the tree yet is simply added, which Insert relies on. The tree comes back unchanged when the
// pane is dropped on itself, is the only one, or is put beside a target that does not exist.
SplitPtr SplitTree::Apply(const SplitPtr& tree, const std::string& id, const Drop& drop) {
  if (drop.kind == Drop::Kind::Swap) {
    if (drop.TargetId == id) return tree;
    return SwapIds(tree, id, drop.TargetId);
  }
  if (drop.kind == Drop::Kind::Beside && drop.TargetId == id) return tree;
  SplitPtr rest = Remove(tree, id);
  if (!rest) return tree;
  SplitPtr me = SplitNode::MakeLeaf(id);
  bool vertical = drop.side == Side::Top || drop.side == Side::Bottom;
  bool meFirst = drop.side == Side::Left || drop.side == Side::Top;
  if (drop.kind == Drop::Kind::Dock) {
    // A docked pane gets half beside a single pane and 0.4 beside several. The ratio is the share
    // of First, so docking at the right or bottom of several passes 0.6.
    double share = rest->AsLeaf() ? 0.5 : 0.4;
    return meFirst ? SplitNode::MakeBranch(me, rest, share, vertical) : SplitNode::MakeBranch(rest, me, 1 - share, vertical);
  }
  bool found = false;
  SplitPtr out = MapLeaves(rest, [&](const SplitNode::Leaf& l) {
    SplitPtr leaf = SplitNode::MakeLeaf(l.Id);
    if (l.Id != drop.TargetId) return leaf;
    found = true;
    return meFirst ? SplitNode::MakeBranch(me, leaf, 0.5, vertical) : SplitNode::MakeBranch(leaf, me, 0.5, vertical);
  });
  return found ? out : tree;
}

// The area's edge bands are tested before the panes, in the order left, right, top, bottom, so a
// corner docks left or right. Inside a pane the middle from 0.3 to 0.7 on both axes means swap,
// and elsewhere the nearest side wins. The dragged pane itself gives no drop.
std::optional<Drop> SplitTree::HitTest(const PaneRect& area, const std::map<std::string, PaneRect>& panes,
                                       const std::string& dragged, double x, double y, double band) {
  if (x < area.x || y < area.y || x > area.x + area.width || y > area.y + area.height) return std::nullopt;
  if (x < area.x + band) return Drop::Dock(Side::Left);
  if (x > area.x + area.width - band) return Drop::Dock(Side::Right);
  if (y < area.y + band) return Drop::Dock(Side::Top);
  if (y > area.y + area.height - band) return Drop::Dock(Side::Bottom);
  for (const auto& [id, r] : panes) {
    if (id == dragged || !r.Contains(x, y)) continue;
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    double rx = (x - r.x) / r.width, ry = (y - r.y) / r.height;
    if (rx >= 0.3 && rx <= 0.7 && ry >= 0.3 && ry <= 0.7) return Drop::Swap(id);
    // Distances are fractions of the pane, not pixels: x 560 in a pane from 500 to 1000 gives 0.12
    // from the left, which beats 0.5 from the top at mid height.
    double dl = rx, dr = 1 - rx, dt = ry, db = 1 - ry;
    double m = std::min({dl, dr, dt, db});
    Side s = m == dl ? Side::Left : m == dr ? Side::Right : m == dt ? Side::Top : Side::Bottom;
    return Drop::Beside(id, s);
  }
  return std::nullopt;
}

// The flag is false when the target pane is not in the map. Dock previews cover a fixed 45% of the
// area, while Beside previews cover the half that Apply will give.
std::pair<PaneRect, bool> SplitTree::DropRect(const Drop& d, const PaneRect& a, const std::map<std::string, PaneRect>& panes) {
  if (d.kind == Drop::Kind::Dock) {
    switch (d.side) {
      case Side::Left: return {{a.x, a.y, a.width * 0.45, a.height}, true};
      case Side::Right: return {{a.x + a.width * 0.55, a.y, a.width * 0.45, a.height}, true};
      case Side::Top: return {{a.x, a.y, a.width, a.height * 0.45}, true};
      case Side::Bottom: return {{a.x, a.y + a.height * 0.55, a.width, a.height * 0.45}, true};
    }
  }
  auto it = panes.find(d.TargetId);
  if (it == panes.end()) return {{}, false};
  PaneRect r = it->second;
  if (d.kind == Drop::Kind::Swap) return {r, true};
  switch (d.side) {
    case Side::Left: return {{r.x, r.y, r.width / 2, r.height}, true};
    case Side::Right: return {{r.x + r.width / 2, r.y, r.width / 2, r.height}, true};
    case Side::Top: return {{r.x, r.y, r.width, r.height / 2}, true};
    case Side::Bottom: return {{r.x, r.y + r.height / 2, r.width, r.height / 2}, true};
  }
  return {{}, false};
}

namespace {
// Splits the largest pane of the tree (laid out in width x height) with the new id.
SplitPtr Insert(const SplitPtr& tree, const std::string& id, double width, double height) {
  if (!tree) return SplitNode::MakeLeaf(id);
  auto rects = SplitTree::Layout(tree, {0, 0, width, height}, 0);
  std::string biggest;
  double best = -1;
  // Walking the leaves in tree order lets the earliest of equal panes win; the small margin keeps
  // rounding noise in the areas from deciding.
  for (const auto& leaf : SplitNode::Leaves(tree)) {
    const auto& r = rects[leaf];
    if (r.width * r.height > best + 1e-9) best = r.width * r.height, biggest = leaf;
  }
  const PaneRect& r = rects[biggest];
  return SplitTree::Apply(tree, id,
                          Drop::Beside(biggest, r.width >= r.height ? Side::Right : Side::Bottom));
}
}  // namespace

SplitPtr SplitTree::Auto(const std::vector<std::string>& ids, double width, double height) {
  SplitPtr t;
  for (const auto& id : ids) {
    if (!t) t = SplitNode::MakeLeaf(id);
    else t = Insert(t, id, width, height);
  }
  return t;
}

// Panes that stay keep their arrangement and the ratios between them; missing ids are then
// inserted one by one in the order given. Recording each added id makes a repeated one count once.
SplitPtr SplitTree::Prune(const SplitPtr& tree, const std::vector<std::string>& ids, double width, double height) {
  std::set<std::string> want(ids.begin(), ids.end());
  SplitPtr t = MapLeaves(tree, [&](const SplitNode::Leaf& l) -> SplitPtr {
    return want.count(l.Id) ? SplitNode::MakeLeaf(l.Id) : nullptr;
  });
  auto have = SplitNode::Leaves(t);
  std::set<std::string> present(have.begin(), have.end());
  for (const auto& id : ids) {
    if (present.count(id)) continue;
    t = t ? Insert(t, id, width, height) : SplitNode::MakeLeaf(id);
    present.insert(id);
  }
  return t;
}

// Each step gives the first pane one part of what is left, which makes all shares equal: three ids
// use 1/3, then 1/2 of the remaining 2/3.
SplitPtr SplitTree::Row(const std::vector<std::string>& ids, bool stacked) {
  if (ids.empty()) return nullptr;
  if (ids.size() == 1) return SplitNode::MakeLeaf(ids[0]);
  std::vector<std::string> rest(ids.begin() + 1, ids.end());
  return SplitNode::MakeBranch(SplitNode::MakeLeaf(ids[0]), Row(rest, stacked), 1.0 / double(ids.size()), stacked);
}

// The first id takes half, and the others share the other half in a row that runs the opposite
// way.
SplitPtr SplitTree::MainAndRest(const std::vector<std::string>& ids, bool stacked) {
  if (ids.size() <= 1) return Row(ids, stacked);
  std::vector<std::string> rest(ids.begin() + 1, ids.end());
  return SplitNode::MakeBranch(SplitNode::MakeLeaf(ids[0]), Row(rest, !stacked), 0.5, stacked);
}

}  // namespace Pylonar::UI
