// The split view's menus: the pane menu of a header and the split menu of the session toolbar.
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

// ---- menus ----------------------------------------------------------------------------------

QMenu* SplitView::PaneMenu(Tab* tab) {
  if (!w_ || !tab) return nullptr;
  auto* m = new QMenu(w_);
  // Broadcast needs two panes of the same kind. One SSH and one RDP pane bring no entry; two SSH
  // panes bring it on every header of the split, an RDP one included.
  int ssh = 0, rdp = 0;
  for (auto* t : w_->SplitSet) {
    ssh += SessionKinds::Ssh(t->View.get()) != nullptr;
    rdp += SessionKinds::Rdp(t->View.get()) != nullptr;
  }
  if (ssh >= 2 || rdp >= 2) {
    bool out = excluded_.count(tab->Id) > 0;
    m->addAction(Glyph(BroadcastGlyph) + "  " + (out ? Tr("동시 입력에 다시 넣기") : Tr("동시 입력에서 빼기")), this,
                 [this, tab] { ToggleBroadcastPane(tab); });
  }
  QMenu* replace = m->addMenu(Tr("다른 탭으로 바꾸기"));
  bool any = false;
  for (auto* t : w_->Tabs())
    if (!InSplit(t)) {
      any = true;
      replace->addAction(QString::fromStdString(w_->TabTitle(t, true)), this, [this, tab, t] { ReplacePane(tab, t); });
    }
  // With every tab already in the split there is nothing to swap in, and the submenu is greyed
  // out.
  replace->setEnabled(any);
  m->addSeparator();
  m->addAction(Glyph(CloseGlyph) + "  " + Tr("분할에서 빼기"), this, [this, tab] { TogglePane(tab); });
  return m;
}

QMenu* SplitView::BuildSplitMenu() {
  if (!w_) return nullptr;
  auto* m = new QMenu(w_);
  m->setObjectName("SplitMenu");
  std::vector<std::pair<QAction*, Tab*>> entries;
  // Without a split the current tab carries the mark, since it becomes the first pane as soon as
  // another tab is toggled.
  auto mark = [this](Tab* t) { return InSplit(t) || (w_->SplitSet.empty() && t == w_->CurrentTab()); };
  // Reads entries through a pointer to this function's local, so it must run before the function
  // returns. The click handlers outlive it and find their actions by the tabId property instead.
  auto icons = [entries = &entries, mark] {
    for (auto& [a, t] : *entries) a->setCheckable(true), a->setChecked(mark(t));
  };
  for (auto* t : w_->Tabs()) {
    auto* a = m->addAction(QString::fromStdString(w_->TabTitle(t, true)));
    entries.push_back({a, t});
  }
  for (auto& [a, t] : entries) {
    // Qt flips the tick of a clicked entry by itself. Marking all entries again from SplitSet
    // corrects that when TogglePane refuses the tab, and also follows a split that has just ended.
    QObject::connect(a, &QAction::triggered, this, [this, t = t, m, mark] {
      TogglePane(t);
      // The menu stays open: marks follow the new state.
      for (auto* act : m->actions())
        if (act->property("tabId").isValid()) {
          Tab* tt = TabById(act->property("tabId").toString().toStdString());
          if (tt) act->setChecked(mark(tt));
        }
      if (m->isVisible()) m->show();
    });
    // The id is looked up again at each click, so an entry whose tab is no longer found is
    // skipped.
    a->setProperty("tabId", QString::fromStdString(t->Id));
  }
  icons();
  m->addSeparator();
  if (w_->Tabs().size() > 2)
    m->addAction(Glyph(GridGlyph) + "  " + QString::fromStdString(Base::Lang::TrFormat(
                                               "모두 나란히 보기 ({0})", std::min<int>(w_->Tabs().size(), MaxPanes))),
                 this, [this] { ShowAll(); });
  if (w_->SplitSet.size() > 1 && tree_) {
    QMenu* layouts = m->addMenu(Glyph(GridGlyph) + "  " + Tr("배치"));
    layouts->setObjectName("LayoutMenu");
    // The ids follow the order of the leaves, not of SplitSet, so a new arrangement starts from
    // the order the panes have now. Leaves without a tab in SplitSet are left out.
    std::vector<std::string> ids;
    for (const auto& id : SplitNode::Leaves(tree_))
      if (std::any_of(w_->SplitSet.begin(), w_->SplitSet.end(), [&](Tab* t) { return t->Id == id; })) ids.push_back(id);
    auto [W, H] = AreaSize();
    std::vector<std::pair<const char*, SplitPtr>> options = {
        {"자동", SplitTree::Auto(ids, W, H)}, {"가로로 나란히", SplitTree::Row(ids, false)},
        {"세로로 쌓기", SplitTree::Row(ids, true)}};
    // With two panes the rest would be a single pane, which the plain rows already cover.
    if (ids.size() > 2) {
      options.push_back({"왼쪽 크게", SplitTree::MainAndRest(ids, false)});
      options.push_back({"위쪽 크게", SplitTree::MainAndRest(ids, true)});
    }
    for (auto& [label, tree] : options) {
      if (!tree) continue;
      layouts->addAction(Tr(label), this, [this, tree = tree, label = label] {
        // The tree was built along with the menu, for the area of that moment. It has to be in
        // tree_ before LayoutPanes, which prunes from there.
        tree_ = tree;
        Base::App::Log(std::string("Split layout: ") + label);
        if (w_) LayoutPanes(w_->SplitSet);
      });
    }
  }
  if (neighbours_.multiConnect) m->addAction(Tr("여러 컴퓨터 연결…"), this, [this] { neighbours_.multiConnect(); });
  if (w_->SplitSet.size() > 1) {
    if (neighbours_.saveBundle)
      m->addAction(Tr("묶음으로 저장…"), this, [this] {
        // Collected at the click, so changes made while the menu was open count. Several panes of
        // one host give one id: hosts A, A, B become A, B.
        std::vector<std::string> ids;
        for (auto* t : w_->SplitSet)
          if (std::find(ids.begin(), ids.end(), t->View->Host().Id) == ids.end()) ids.push_back(t->View->Host().Id);
        neighbours_.saveBundle(ids);
      });
    m->addAction(Glyph(CloseGlyph) + "  " + Tr("분할 끝내기"), this, [this] { EndSplit(); });
  }
  return m;
}

void SplitView::SplitMenu() {
  QMenu* m = BuildSplitMenu();
  if (!m) return;
  // The menu is a child of the window and would otherwise stay until the window goes, one more for
  // each opening.
  m->setAttribute(Qt::WA_DeleteOnClose);
  if (neighbours_.openMenu) neighbours_.openMenu(m);
  else m->popup(QCursor::pos());
}

}  // namespace Pylonar::UI
