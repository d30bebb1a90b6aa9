#include "main/ui/shell/main_window_detached.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include <algorithm>

#include "main/base/app.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

void MainWindowDetached::DeleteWindows() {
  for (auto* t : tabs_)
    if (auto it = windows_.find(t); it != windows_.end() && it->second) {
      it->second->closing = nullptr;
      delete it->second.data();
    }
}

SessionWindow* MainWindowDetached::WindowOf(const SessionTab* tab) const {
  auto it = windows_.find(tab);
  return it == windows_.end() ? nullptr : it->second.data();
}

void MainWindowDetached::Detach(SessionTab* tab, bool pictureInPicture, SessionWindow::Placement placement) {
  MainWindow& w = w_;
  auto it = std::find(w.tabs_.begin(), w.tabs_.end(), tab);
  if (it == w.tabs_.end()) return;
  int index = static_cast<int>(it - w.tabs_.begin());
  bool wasCurrent = tab == w.current_;
  if (auto s = std::find(w.SplitSet.begin(), w.SplitSet.end(), tab); s != w.SplitSet.end()) w.SplitSet.erase(s);
  if (w.SplitSet.size() < 2) w.SplitSet.clear();
  w.tabs_.erase(it);
  if (tab->Content) w.Panels().Grid()->removeWidget(tab->Content);
  tab->Face->hide();
  w.Title().TabRowLayout()->removeWidget(tab->Face);
  tabs_.push_back(tab);
  if (wasCurrent) {
    w.current_ = nullptr;
    int count = static_cast<int>(w.tabs_.size());
    w.SelectTab(count ? w.tabs_[std::min(index, count - 1)] : nullptr);
  } else {
    w.Faces().RenderAll();
  }
  auto* window = new SessionWindow(QString::fromStdString(w.TabTitle(tab, true)), tab->Content, pictureInPicture, placement);
  windows_[tab] = window;
  if (w.neighbours_.sessionTools) window->SetTools(w.neighbours_.sessionTools(*tab, window));
  Base::App::Log("Tab detached: " + w.TabTitle(tab, true) + (placement.FullScreen ? " (full screen)" : ""));
  QPointer<MainWindow> self(&w);
  QPointer<SessionWindow> own(window);
  window->closing = [self, tab, own] {
    if (!self || (self->neighbours_.quitting && self->neighbours_.quitting())) return;
    const bool full = own && own->FullScreen(), byProgram = own && own->ClosedByProgram;
    self->Detached().Reattach(tab);
    self->Detached().Closed(tab, full, byProgram);
  };
  window->show();
}

void MainWindowDetached::Reattach(SessionTab* tab) {
  auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  if (it == tabs_.end()) return;
  tabs_.erase(it);
  if (auto window = windows_.find(tab); window != windows_.end()) {
    if (window->second) {
      window->second->closing = nullptr;
      window->second->Release();
      window->second->deleteLater();
    }
    windows_.erase(window);
  }
  MainWindow& w = w_;
  w.tabs_.push_back(tab);
  if (tab->Content) {
    tab->Content->setParent(w.Panels().ContentHost());
    tab->Content->setVisible(false);
    w.Panels().Grid()->addWidget(tab->Content, 0, 0);
  }
  QHBoxLayout* row = w.Title().TabRowLayout();
  row->insertWidget(row->count() - 1, tab->Face, 0, Qt::AlignBottom);
  tab->Face->show();
  Base::App::Log("Tab reattached: " + w.TabTitle(tab, true));
  w.SelectTab(tab);
  w.BringToFront();
}

}  // namespace Pylonar::UI
