#include "main/ssh/session/ssh_view_panels.h"

#include <QLayout>
#include <QMenu>
#include <QSplitter>

#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/side_column.h"
#include "main/ssh/session/panel_window.h"
#include "main/ssh/session/ssh_view.h"
#include "main/kit/modal.h"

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

SshViewPanels::SshViewPanels(SshView& view, Parts parts) : v_(view), p_(std::move(parts)) {
  placementsChanged_ = PlacementsChanged().connect([this] { Place(); });
}

boost::signals2::signal<void()>& SshViewPanels::PlacementsChanged() {
  static boost::signals2::signal<void()> changed;
  return changed;
}

std::optional<Kind> SshViewPanels::Shown() const {
  if (p_.side.Shown()) return Kind::Sftp;
  if (v_.CommandsShown()) return Kind::Commands;
  if (v_.AiShown()) return Kind::Ai;
  return std::nullopt;
}

QWidget* SshViewPanels::Widget(Kind kind) const {
  switch (kind) {
    case Kind::Sftp: return p_.side.Panel();
    case Kind::Commands: return AssistPanel(1);
    case Kind::Ai: return AssistPanel(2);
  }
  return nullptr;
}

std::string SshViewPanels::Placement(Kind kind) const {
  std::optional<std::string> over;
  if (auto it = override_.find(kind); it != override_.end()) over = it->second;
  const char* key = SidePanels::PlacementKey(kind);
  std::string stored = key ? Prefs::GetString(key, SidePanels::InView) : std::string(SidePanels::InView);
  bool inMain = p_.mainPlace && p_.mainPlace(v_, false) != nullptr;
  return SidePanels::Placement(kind, over, stored, inMain);
}

void SshViewPanels::SetPlacement(Kind kind, const std::string& placement) {
  if (const char* key = SidePanels::PlacementKey(kind)) {
    std::string stored = Prefs::GetString(key, SidePanels::InView);
    if (placement == SidePanels::OwnWindow && stored != SidePanels::OwnWindow)
      Prefs::SetString(SidePanels::BeforeWindowKey(kind), stored);
    Prefs::SetString(key, placement);
    override_.erase(kind);
  } else {
    override_[kind] = placement;  // the AI panel keeps no setting
  }
  App::Log(std::string("SSH panel placement: ") + KindName(kind) + " " + placement);
  PlacementsChanged()();
}

void SshViewPanels::Return(QWidget* panel) {
  QSplitter* split = p_.side.Split();
  if (!panel || panel->parentWidget() == split) return;
  bool shown = !panel->isHidden();
  split->addWidget(panel);
  split->setStretchFactor(split->indexOf(panel), 0);
  panel->setVisible(shown);
}

void SshViewPanels::Place() {
  std::optional<Kind> kind = Shown();
  QWidget* shown = kind ? Widget(*kind) : nullptr;
  std::string place = shown ? Placement(*kind) : std::string();
  QWidget* mainPlace = nullptr;
  if (SidePanels::IsMainPlacement(place)) mainPlace = p_.mainPlace(v_, place == SidePanels::MainBottom);
  // The own window holds only the shown panel while its placement is the window.
  if (window_ && (place != SidePanels::OwnWindow || window_->Panel() != shown)) {
    PanelWindow* window = window_.data();
    window_.clear();
    Return(window->Release());
    window->close();
    window->deleteLater();
  }
  for (Kind k : Kinds) {
    QWidget* p = Widget(k);
    if (p && (p != shown || place == SidePanels::InView)) Return(p);
  }
  if (shown && place == SidePanels::InView) {
    shown->show();  // a panel back from its window or a place comes back hidden
  } else if (shown && place == SidePanels::OwnWindow && !window_) {
    window_ = new PanelWindow(QString::fromStdString(v_.Host().Title() + " - " + KindTitle(*kind)), shown,
                                   [this] { WindowClosed(); });
    window_->show();
  } else if (shown && mainPlace && shown->parentWidget() != mainPlace) {
    shown->setMaximumWidth(QWIDGETSIZE_MAX);
    mainPlace->layout()->addWidget(shown);
    shown->show();
  }
  FitInView();
  std::string placed = shown ? std::string(KindName(*kind)) + " " + place : std::string();
  if (placed != lastPlaced_ && shown) App::Log("SSH panel placed: " + placed);
  lastPlaced_ = placed;
  if (p_.mainPlacesChanged) {
    int rightWidth = 0, bottomHeight = 0;
    if (mainPlace) {
      QWidget* main = mainPlace->window();
      int stored = SidePanels::WidthKey(*kind) ? Prefs::GetInt(SidePanels::WidthKey(*kind), 0) : 0;
      rightWidth = SidePanels::PanelWidth(*kind, stored, main->width(), true);
      bottomHeight = SidePanels::BottomHeight(main->height());
    }
    p_.mainPlacesChanged(v_, rightWidth, bottomHeight);
  }
}

void SshViewPanels::WindowClosed() {
  std::optional<Kind> kind = Shown();
  PanelWindow* window = window_.data();
  window_.clear();
  if (!window) return;
  QWidget* panel = window->Release();
  Return(panel);
  window->deleteLater();
  // The panel goes back where it was before its window (when that was one of the main
  // window's places), else into the view.
  if (kind && Widget(*kind) == panel) {
    const char* key = SidePanels::BeforeWindowKey(*kind);
    override_[*kind] = SidePanels::AfterWindowClosed(key ? Prefs::GetString(key, SidePanels::InView) : "");
  }
  Place();
}

void SshViewPanels::Gather() {
  placementsChanged_.disconnect();
  if (PanelWindow* window = window_.data()) {
    window_.clear();
    Return(window->Release());
    window->close();
    delete window;
  }
  bool away = false;
  for (Kind k : Kinds) {
    QWidget* p = Widget(k);
    away = away || (p && p->parentWidget() != p_.side.Split());
    Return(p);
  }
  if (away && p_.mainPlacesChanged) p_.mainPlacesChanged(v_, 0, 0);
}

void SshViewPanels::FitInView() {
  std::optional<Kind> kind = Shown();
  QWidget* p = kind ? Widget(*kind) : nullptr;
  if (!p || p->parentWidget() != p_.side.Split()) return;
  if (*kind == Kind::Sftp) p_.side.Fit(v_.width());
  else FitAssist();
}

void SshViewPanels::Menu(QWidget* anchor) {
  std::optional<Kind> kind = Shown();
  QMenu menu(anchor ? anchor : &v_);
  if (kind) {
    std::string current = Placement(*kind);
    bool inMain = p_.mainPlace && p_.mainPlace(v_, false) != nullptr;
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
    if (p_.side.Shown()) v_.ToggleSftpPanel();
    else ShowAssist(0);
  });
  menu.exec(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

}  // namespace Pylonar::Ssh
