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

SplitView* SplitView::Install(MainWindow* window, Neighbours neighbours) {
  return window->Keep(std::make_unique<SplitView>(window, std::move(neighbours)));
}

SplitView::SplitView(MainWindow* window, Neighbours neighbours) : w_(window), neighbours_(std::move(neighbours)) {
  if (!neighbours_.sendText)
    neighbours_.sendText = [](ISessionView* v, const std::string& text) {
      if (auto* ssh = dynamic_cast<Ssh::SshView*>(v)) ssh->SendText(text);
    };
  window->SetPaneLayout([this](const std::vector<Tab*>& shown) { LayoutPanes(shown); },
                        [this] { PlacePanes(); });
  MainWindow::GroupFace group;
  group.broadcastOn = [this] { return broadcastOn_; };
  group.endSplit = [this] { EndSplit(); };
  group.fillMenu = [this](QMenu& m) {
    if (!w_) return;
    m.addAction(Glyph(GridGlyph) + "  " + Tr("분할 끝내기"), this, [this] { EndSplit(); });
    if (neighbours_.saveBundle)
      m.addAction(Glyph(GridGlyph) + "  " + Tr("묶음으로 저장…"), this, [this] {
        if (!w_) return;
        std::vector<std::string> ids;
        for (auto* t : w_->SplitSet)
          if (std::find(ids.begin(), ids.end(), t->View->Host().Id) == ids.end()) ids.push_back(t->View->Host().Id);
        neighbours_.saveBundle(ids);
      });
    m.addSeparator();
    for (auto* t : w_->SplitSet)
      m.addAction(Glyph(CloseGlyph) + "  " +
                      QString::fromStdString(Base::Lang::TrFormat("{0} 분할에서 빼기", w_->TabTitle(t, true))),
                  this, [this, id = t->Id] {
                    if (Tab* tab = TabById(id)) TogglePane(tab);
                  });
  };
  window->Faces().SetGroup(std::move(group));
  tabs_ = window->TabsChanged.connect([this] {
    if (!w_) return;
    // Closing or detaching may have ended the split: broadcast goes with it.
    if (w_->SplitSet.size() < 2 && broadcastOn_) SetBroadcast(false);
    for (auto* t : w_->Tabs()) WireTyped(t);
  });
}

SplitView::~SplitView() {
  tabs_.disconnect();
  typed_.clear();
  delete hint_;
}

bool SplitView::InSplit(const Tab* tab) const {
  return w_ && std::find(w_->SplitSet.begin(), w_->SplitSet.end(), tab) != w_->SplitSet.end();
}

Tab* SplitView::TabById(const std::string& id) const {
  if (!w_) return nullptr;
  for (auto* t : w_->Tabs())
    if (t->Id == id) return t;
  return nullptr;
}

int SplitView::PanesShown() const { return shown_.size() >= 2 ? static_cast<int>(shown_.size()) : 0; }

void SplitView::WireTyped(Tab* tab) {
  ISessionView* v = tab->View.get();
  if (typed_.count(v)) return;
  if (auto* ssh = SessionKinds::Ssh(v))
    typed_[v] = ssh->Typed.connect([self = QPointer<SplitView>(this), v](const std::string& text) {
      if (self) self->OnTyped(v, text);
    });
}

std::pair<double, double> SplitView::AreaSize() const {
  QWidget* host = w_ ? w_->Panels().ContentHost() : nullptr;
  if (!host || host->width() <= 50) return {1000, 700};
  return {double(host->width()), double(host->height())};
}

// ---- the split ------------------------------------------------------------------------------

void SplitView::ActivatePane(Tab* tab) {
  if (!w_ || tab == w_->CurrentTab()) return;
  w_->SelectTab(tab);  // the same set: lays out the same panes again with the new active one
}

void SplitView::TogglePane(Tab* tab) {
  if (!w_ || !tab) return;
  auto& split = w_->SplitSet;
  if (auto it = std::find(split.begin(), split.end(), tab); it != split.end()) {
    split.erase(it);
  } else {
    if (split.empty()) {
      Tab* other = w_->CurrentTab() && w_->CurrentTab() != tab ? w_->CurrentTab() : nullptr;
      if (!other)
        for (auto* t : w_->Tabs())
          if (t != tab) {
            other = t;
            break;
          }
      if (other) split.push_back(other);
    }
    if (static_cast<int>(split.size()) >= MaxPanes) {
      w_->Notify(QString::fromStdString(Base::Lang::TrFormat("한 번에 {0}개까지 나란히 볼 수 있습니다", MaxPanes)),
                 Glyph(GridGlyph), std::nullopt, 4500);
      if (split.size() == 1) split.clear();
      return;
    }
    split.push_back(tab);
  }
  if (split.size() < 2) {
    split.clear();
    SetBroadcast(false);
  }
  w_->SelectTab(InSplit(tab) ? tab : w_->CurrentTab());
}

void SplitView::EndSplit() {
  if (!w_) return;
  w_->SplitSet.clear();
  SetBroadcast(false);
  w_->SelectTab(w_->CurrentTab());
}

void SplitView::ShowAll() {
  if (!w_) return;
  auto& split = w_->SplitSet;
  split.clear();
  for (auto* t : w_->Tabs())
    if (static_cast<int>(split.size()) < MaxPanes) split.push_back(t);
  w_->SelectTab(InSplit(w_->CurrentTab()) ? w_->CurrentTab() : split.front());
}

void SplitView::ReplacePane(Tab* pane, Tab* other) {
  if (!w_) return;
  auto& split = w_->SplitSet;
  auto it = std::find(split.begin(), split.end(), pane);
  if (it == split.end() || InSplit(other)) return;
  const auto& tabs = w_->Tabs();
  if (std::find(tabs.begin(), tabs.end(), other) == tabs.end()) return;
  *it = other;
  if (tree_) tree_ = SplitTree::SwapIds(tree_, pane->Id, other->Id);
  excluded_.erase(pane->Id);
  if (auto* r = dynamic_cast<RdpPaneSize*>(pane->View.get()); r && r->HasSurface()) r->SetFixedSize(std::nullopt);
  Base::App::Log("Split pane replaced: " + w_->TabTitle(pane, true) + " -> " + w_->TabTitle(other, true));
  w_->SelectTab(other);
  if (broadcastOn_) UiTimer::Post([s = QPointer<SplitView>(this)] {
      if (s) s->ShareRdpSize();
    });
}

void SplitView::JoinGroup(Tab* tab) {
  if (!w_ || !tab || InSplit(tab)) return;
  auto& split = w_->SplitSet;
  if (split.empty()) {
    // The first tab of the group waits for the second; the group starts with both.
    for (auto* t : w_->Tabs())
      if (t != tab && t->View->Host().Id != tab->View->Host().Id && grouped_.count(t->Id)) {
        split.push_back(t);
        break;
      }
    if (split.empty()) {
      grouped_.insert(tab->Id);
      return;
    }
  }
  if (static_cast<int>(split.size()) >= MaxPanes) return;
  split.push_back(tab);
  w_->SelectTab(tab);
}

}  // namespace Pylonar::UI
