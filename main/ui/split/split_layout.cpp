// The split view's layout: the panes placed from the split tree, and the handles on the gaps
// between them that resize a branch.
#include "main/ui/split/split_view.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/ssh/session/ssh_view.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/sessions/session_kinds.h"
#include "main/ui/split/split_view_parts.h"

namespace Pylonar::UI {

using namespace SplitShared;

namespace {

// A resize handle on the gap of a branch.
class SplitHandle : public QWidget {
 public:
  SplitHandle(SplitView* split, bool vertical, std::string where, QWidget* parent)
      : QWidget(parent), path(std::move(where)), split_(split), vertical_(vertical) {
    setObjectName("SplitHandle");
    setCursor(vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
  }
  // Names the handle's branch in the split tree. PlacePanes rewrites it at every placement, so a
  // drag refers to the tree as it was last laid out.
  std::string path;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = (hot_ || dragging_ ? Ui::AccentTone : Ui::LineTone).Color();
    // The line is 1 px thick in the middle of the widget; the rest of the handle stays unpainted
    // and just takes the mouse.
    if (vertical_) p.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), c);
    else p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), c);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    dragging_ = true;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // The point goes to ResizeSplit in the host's coordinates. The handle itself moves during the
    // drag, so its own coordinates would shift with every step.
    if (dragging_) split_->ResizeSplit(path, mapTo(parentWidget(), e->position().toPoint()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    dragging_ = false;
    // The pointer can be off the handle by now, for instance once the ratio has stopped at its
    // limit, so the hover state is taken from the release point.
    hot_ = rect().contains(e->position().toPoint());
    update();
  }
  void enterEvent(QEnterEvent*) override {
    hot_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hot_ = false;
    update();
  }

 private:
  SplitView* split_;
  bool vertical_;
  bool hot_ = false, dragging_ = false;
};

}  // namespace

// ---- layout ---------------------------------------------------------------------------------

void SplitView::Clear() {
  // Headers, frames and handles are hidden at once but deleted later, because one of them may
  // still be in the event handler that led here. A header being dragged is also forgotten, so that
  // dragged_ does not point to a deleted widget.
  for (auto& [id, h] : headers_) {
    if (h == dragged_) dragged_ = nullptr;
    h->hide();
    h->deleteLater();
  }
  for (auto& [id, f] : frames_) {
    f->hide();
    f->deleteLater();
  }
  for (auto* h : handles_) {
    h->hide();
    h->deleteLater();
  }
  headers_.clear();
  frames_.clear();
  handles_.clear();
}

// Rebuilds the header, frame and handle widgets for the tabs in set and leaves their geometry to
// PlacePanes.
void SplitView::LayoutPanes(const std::vector<Tab*>& set) {
  if (!w_) return;
  Clear();
  auto& split = w_->SplitSet;
  // Forgets the broadcast exclusions of tabs that have left the split, so a tab that joins again
  // later takes part.
  for (auto it = excluded_.begin(); it != excluded_.end();)
    it = std::any_of(split.begin(), split.end(), [&](Tab* t) { return t->Id == *it; }) ? std::next(it) : excluded_.erase(it);
  shown_ = set;
  QWidget* host = w_->Panels().ContentHost();
  if (set.size() < 2) {
    // The tree and the exclusions go only when the split itself is below two. Showing one tab
    // while SplitSet holds three keeps both for the next layout of the split.
    if (split.size() < 2) {
      tree_.reset();
      excluded_.clear();
    }
    for (auto* t : w_->Tabs()) {
      w_->FreeContent(t, false);
      if (t->Content) t->Content->setVisible(std::find(set.begin(), set.end(), t) != set.end());
    }
    host->setStyleSheet({});
    return;
  }
  auto [W, H] = AreaSize();
  std::vector<std::string> ids;
  for (auto* t : set) ids.push_back(t->Id);
  tree_ = SplitTree::Prune(tree_, ids, W, H);
  for (auto* t : set) {
    auto* f = new QWidget(host);
    f->setObjectName("PaneFrame");
    // The frame lies above the pane's content, so clicks have to pass through it.
    f->setAttribute(Qt::WA_TransparentForMouseEvents);
    f->setAttribute(Qt::WA_StyledBackground, true);
    frames_[t->Id] = f;
    f->show();
  }
  ColourPaneFrames();
  for (auto* t : set) {
    QWidget* h = BuildPaneHeader(t);
    headers_[t->Id] = h;
    h->show();
  }
  // This pass only creates the handles, one per branch: two panes have one. PlacePanes walks the
  // tree in the same order and matches handles to branches by index.
  SplitTree::LayoutInto(tree_, {0, 0, W, H}, Gap, "", [this, host](const SplitPtr& node, const PaneRect&, const std::string& path) {
    const auto* b = node->AsBranch();
    if (!b) return;
    auto* handle = new SplitHandle(this, b->Vertical, path, host);
    handles_.push_back(handle);
    handle->show();
  });
  host->setAttribute(Qt::WA_StyledBackground, true);
  // The host's background shows through the gaps as the dividing line; the selector keeps the
  // colour off the child widgets.
  host->setStyleSheet(QString("#ContentHost { background: %1; }").arg(Ui::LineTone.Color().name()));
  for (auto* t : w_->Tabs()) {
    bool in = std::find(set.begin(), set.end(), t) != set.end();
    w_->FreeContent(t, in);
    if (t->Content) t->Content->setVisible(in);
  }
  PlacePanes();
}

void SplitView::PlacePanes() {
  if (!w_ || !tree_ || headers_.empty()) return;
  auto [W, H] = AreaSize();
  auto rects = SplitTree::Layout(tree_, {0, 0, W, H}, Gap);
  for (auto* t : w_->Tabs()) {
    auto it = rects.find(t->Id);
    if (it == rects.end()) continue;
    const PaneRect& r = it->second;
    if (t->Content)
      t->Content->setGeometry(QRectF(r.x, r.y + HeaderHeight, std::max(0.0, r.width), std::max(0.0, r.height - HeaderHeight)).toRect());
    if (auto h = headers_.find(t->Id); h != headers_.end())
      h->second->setGeometry(QRectF(r.x, r.y, std::max(0.0, r.width), HeaderHeight).toRect());
    if (auto f = frames_.find(t->Id); f != frames_.end()) {
      f->second->setGeometry(QRectF(r.x - FrameOutset, r.y - FrameOutset, std::max(0.0, r.width + 2 * FrameOutset),
                                    std::max(0.0, r.height + 2 * FrameOutset)).toRect());
      f->second->raise();
    }
  }
  // Counts through handles_ in the order in which LayoutPanes created them.
  size_t next = 0;
  SplitTree::LayoutInto(tree_, {0, 0, W, H}, Gap, "", [&](const SplitPtr& node, const PaneRect& r, const std::string& path) {
    const auto* b = node->AsBranch();
    if (!b || next >= handles_.size()) return;
    auto* handle = static_cast<SplitHandle*>(handles_[next++]);
    handle->path = path;
    // The gap starts after the first side's share. With r.y at 0, 800 px to share and a Ratio of
    // 0.25 it starts at 200, and the handle at 198.
    if (b->Vertical)
      handle->setGeometry(QRectF(r.x, r.y + (r.height - Gap) * b->Ratio - 2, r.width, HandleThickness).toRect());
    else
      handle->setGeometry(QRectF(r.x + (r.width - Gap) * b->Ratio - 2, r.y, HandleThickness, r.height).toRect());
    // Raised after the frames, so that the handle gets the mouse on the gap.
    handle->raise();
  });
  if (broadcastOn_) rdpTimer_.Start(RdpSizeMs, 0, [this] {
      rdpTimer_.Stop();
      ShareRdpSize();
    });
}

// Looks the branch up by laying the tree out again, which gives its direction and its current
// rectangle. A path that leads to no branch changes nothing.
void SplitView::ResizeSplit(const std::string& path, QPointF point) {
  if (!tree_) return;
  auto [W, H] = AreaSize();
  std::optional<std::pair<bool, PaneRect>> found;
  SplitTree::LayoutInto(tree_, {0, 0, W, H}, Gap, "", [&](const SplitPtr& node, const PaneRect& r, const std::string& p) {
    if (p == path && node->AsBranch()) found = std::make_pair(node->AsBranch()->Vertical, r);
  });
  if (!found) return;
  auto [vertical, r] = *found;
  double offset = vertical ? point.y() - r.y : point.x() - r.x;
  double span = vertical ? r.height : r.width;
  // With 1000 px to share, a point 300 px into the branch gives 0.3. The lower bound of 1 avoids
  // dividing by zero or a negative span when the area is no larger than the gap; limiting the
  // ratio is left to SetRatio.
  tree_ = SplitTree::SetRatio(tree_, path, offset / std::max(1.0, span - Gap));
  // Only the geometry is renewed. LayoutPanes would delete the handle that is being dragged.
  PlacePanes();
}

}  // namespace Pylonar::UI
