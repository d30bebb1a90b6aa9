// Where the SSH view's side panels go: the view's own column, the main window's places at the
// right of and below the session, or a window of the panel's own. A panel is one widget that
// moves between these; whatever is not shown waits in the view's column, so it goes with the view.
#include <QLayout>
#include <QMenu>
#include <QSplitter>

#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/sftp/ui/sftp_panel.h"
#include "main/sftp/ui/side_column.h"
#include "main/ssh/session/panel_window.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ui/kit/modal.h"

namespace Pylonar::Ssh {

using Base::App;
using Base::Lang;
using Base::Prefs;
using Kind = SidePanels::Kind;

namespace {

constexpr Kind Kinds[] = {Kind::Sftp, Kind::Commands, Kind::Ai};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Sftp: return "files";
    case Kind::Commands: return "commands";
    case Kind::Ai: return "assistant";
  }
  return "";
}

std::string KindTitle(Kind kind) {
  switch (kind) {
    case Kind::Sftp: return Lang::Tr("파일");
    case Kind::Commands: return Lang::Tr("명령");
    case Kind::Ai: return Lang::Tr("AI 도우미");
  }
  return {};
}

}  // namespace

boost::signals2::signal<void()>& SshView::PlacementsChanged() {
  static boost::signals2::signal<void()> changed;
  return changed;
}

std::optional<Kind> SshView::ShownPanel() const {
  if (side_->Shown()) return Kind::Sftp;
  if (CommandsShown()) return Kind::Commands;
  if (AiShown()) return Kind::Ai;
  return std::nullopt;
}

QWidget* SshView::PanelWidget(Kind kind) const {
  switch (kind) {
    case Kind::Sftp: return side_->Panel();
    case Kind::Commands: return AssistPanel(1);
    case Kind::Ai: return AssistPanel(2);
  }
  return nullptr;
}

QWidget* SshView::PanelWindowWidget() const { return panelWindow_.data(); }

std::string SshView::PanelPlacement(Kind kind) const {
  std::optional<std::string> over;
  if (auto it = placementOverride_.find(kind); it != placementOverride_.end()) over = it->second;
  const char* key = SidePanels::PlacementKey(kind);
  std::string stored = key ? Prefs::GetString(key, SidePanels::InView) : std::string(SidePanels::InView);
  bool inMain = MainPlace && MainPlace(*this, false) != nullptr;
  return SidePanels::Placement(kind, over, stored, inMain);
}

void SshView::SetPlacement(Kind kind, const std::string& placement) {
  if (const char* key = SidePanels::PlacementKey(kind)) {
    std::string stored = Prefs::GetString(key, SidePanels::InView);
    if (placement == SidePanels::OwnWindow && stored != SidePanels::OwnWindow)
      Prefs::SetString(SidePanels::BeforeWindowKey(kind), stored);
    Prefs::SetString(key, placement);
    placementOverride_.erase(kind);
  } else {
    placementOverride_[kind] = placement;  // the AI panel keeps no setting
  }
  App::Log(std::string("SSH panel placement: ") + KindName(kind) + " " + placement);
  PlacementsChanged()();
}

void SshView::ReturnPanel(QWidget* panel) {
  QSplitter* split = side_->Split();
  if (!panel || panel->parentWidget() == split) return;
  bool shown = !panel->isHidden();
  split->addWidget(panel);
  split->setStretchFactor(split->indexOf(panel), 0);
  panel->setVisible(shown);
}

void SshView::PlacePanels() {
  std::optional<Kind> kind = ShownPanel();
  QWidget* shown = kind ? PanelWidget(*kind) : nullptr;
  std::string place = shown ? PanelPlacement(*kind) : std::string();
  QWidget* mainPlace = nullptr;
  if (SidePanels::IsMainPlacement(place)) mainPlace = MainPlace(*this, place == SidePanels::MainBottom);
  // The own window holds only the shown panel while its placement is the window.
  if (panelWindow_ && (place != SidePanels::OwnWindow || panelWindow_->Panel() != shown)) {
    PanelWindow* window = panelWindow_.data();
    panelWindow_.clear();
    ReturnPanel(window->Release());
    window->close();
    window->deleteLater();
  }
  for (Kind k : Kinds) {
    QWidget* p = PanelWidget(k);
    if (p && (p != shown || place == SidePanels::InView)) ReturnPanel(p);
  }
  if (shown && place == SidePanels::InView) {
    shown->show();  // a panel back from its window or a place comes back hidden
  } else if (shown && place == SidePanels::OwnWindow && !panelWindow_) {
    panelWindow_ = new PanelWindow(QString::fromStdString(host_.Title() + " - " + KindTitle(*kind)), shown,
                                   [this] { PanelWindowClosed(); });
    panelWindow_->show();
  } else if (shown && mainPlace && shown->parentWidget() != mainPlace) {
    shown->setMaximumWidth(QWIDGETSIZE_MAX);
    mainPlace->layout()->addWidget(shown);
    shown->show();
  }
  FitViewPanel();
  std::string placed = shown ? std::string(KindName(*kind)) + " " + place : std::string();
  if (placed != lastPlaced_ && shown) App::Log("SSH panel placed: " + placed);
  lastPlaced_ = placed;
  if (MainPlacesChanged) {
    int rightWidth = 0, bottomHeight = 0;
    if (mainPlace) {
      QWidget* main = mainPlace->window();
      int stored = SidePanels::WidthKey(*kind) ? Prefs::GetInt(SidePanels::WidthKey(*kind), 0) : 0;
      rightWidth = SidePanels::PanelWidth(*kind, stored, main->width(), true);
      bottomHeight = SidePanels::BottomHeight(main->height());
    }
    MainPlacesChanged(*this, rightWidth, bottomHeight);
  }
}

void SshView::PanelWindowClosed() {
  std::optional<Kind> kind = ShownPanel();
  PanelWindow* window = panelWindow_.data();
  panelWindow_.clear();
  if (!window) return;
  QWidget* panel = window->Release();
  ReturnPanel(panel);
  window->deleteLater();
  // The panel goes back where it was before its window (when that was one of the main
  // window's places), else into the view.
  if (kind && PanelWidget(*kind) == panel) {
    const char* key = SidePanels::BeforeWindowKey(*kind);
    placementOverride_[*kind] = SidePanels::AfterWindowClosed(key ? Prefs::GetString(key, SidePanels::InView) : "");
  }
  PlacePanels();
}

void SshView::GatherPanels() {
  placementsChanged_.disconnect();
  if (PanelWindow* window = panelWindow_.data()) {
    panelWindow_.clear();
    ReturnPanel(window->Release());
    window->close();
    delete window;
  }
  bool away = false;
  for (Kind k : Kinds) {
    QWidget* p = PanelWidget(k);
    away = away || (p && p->parentWidget() != side_->Split());
    ReturnPanel(p);
  }
  if (away && MainPlacesChanged) MainPlacesChanged(*this, 0, 0);
}

void SshView::FitViewPanel() {
  std::optional<Kind> kind = ShownPanel();
  QWidget* p = kind ? PanelWidget(*kind) : nullptr;
  if (!p || p->parentWidget() != side_->Split()) return;
  if (*kind == Kind::Sftp) side_->Fit(width());
  else FitAssist();
}

void SshView::PanelMenu(QWidget* anchor) {
  std::optional<Kind> kind = ShownPanel();
  QMenu menu(anchor ? anchor : this);
  if (kind) {
    std::string current = PanelPlacement(*kind);
    bool inMain = MainPlace && MainPlace(*this, false) != nullptr;
    struct Choice {
      const char* placement;
      std::string label;
      bool enabled;
    } choices[] = {{SidePanels::InView, Lang::Tr("터미널 옆에"), true},
                   {SidePanels::MainRight, Lang::Tr("창의 오른쪽에"), inMain},
                   {SidePanels::MainBottom, Lang::Tr("창의 아래쪽에"), inMain},
                   {SidePanels::OwnWindow, Lang::Tr("별도 창으로"), true}};
    for (const auto& c : choices) {
      QAction* a = menu.addAction(QString::fromStdString(c.label), [this, k = *kind, p = std::string(c.placement)] {
        SetPlacement(k, p);
      });
      a->setCheckable(true);
      a->setChecked(current == c.placement);
      a->setEnabled(c.enabled);
    }
    menu.addSeparator();
  }
  menu.addAction(UI::Tr("패널 숨기기"), [this] {
    if (side_->Shown()) ToggleSftpPanel();
    else ShowAssist(0);
  });
  menu.exec(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

}  // namespace Pylonar::Ssh
