// Where an SSH view's side panels go: the view's own column, the main window's places at the
// right of and below the session, or a window of the panel's own. A panel is one widget that
// moves between these; whatever is not shown waits in the view's column, so it goes with the
// view. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <QPointer>

#include "main/ssh/session/panel_window.h"
#include "main/ssh/session/side_panels.h"

class QWidget;

namespace Pylonar::Sftp {
class SideColumn;
}

namespace Pylonar::Ssh {

class SshView;

class SshViewPanels {
 public:
  // What the panels use of the view beyond its public face: its own column (with the SFTP
  // panel), the main window's places (SshView::Neighbours' members of the same names), and
  // whether the view closed.
  struct Parts {
    Sftp::SideColumn& side;
    std::function<QWidget*(const SshView& view, bool bottom)> mainPlace;
    std::function<void(const SshView& view, int rightWidth, int bottomHeight)> mainPlacesChanged;
    std::function<bool()> closed;
  };

  // The panels of `view`; every placement change places them again.
  SshViewPanels(SshView& view, Parts parts);
  ~SshViewPanels();
  SshViewPanels(const SshViewPanels&) = delete;
  SshViewPanels& operator=(const SshViewPanels&) = delete;

  // The shown side panel's kind (none while no panel shows), and a panel's widget (none before
  // its first use).
  std::optional<SidePanels::Kind> Shown() const;
  QWidget* Widget(SidePanels::Kind kind) const;
  // The placement in force for a kind (SidePanels' texts).
  std::string Placement(SidePanels::Kind kind) const;
  // From the panel menu: keeps the kind's placement and places the panels of every view again.
  void SetPlacement(SidePanels::Kind kind, const std::string& placement);
  // Puts the shown panel where its placement says and gives every other panel back to the view.
  void Place();
  // The shown panel's own window (none).
  QWidget* WindowWidget() const { return window_.data(); }
  // The side-panel menu at `anchor`.
  void Menu(QWidget* anchor);
  // Gives the shown panel of the view's own column its width.
  void FitInView();
  // Every panel back in the view, the own window closed (the view closes).
  void Gather();

  // The shown SFTP, commands and AI panels (none while hidden; the commands and AI panels are
  // made when first shown).
  QWidget* SftpSide() const;
  QWidget* CommandsSide() const;
  QWidget* AiSide() const;
  // Which of the commands (1) and AI (2) panels shows, 0: neither (ssh_view_assist.cpp).
  int AssistShown() const;
  void ShowAssist(int which);
  // Gathers the panels and ends the commands and AI panels (the view closes).
  void CloseAssist();

  // Raised when a placement setting changes: every view places its panels again.
  static boost::signals2::signal<void()>& PlacementsChanged();

 private:
  class Assist;  // ssh_view_assist.cpp
  void Return(QWidget* panel);
  void WindowClosed();
  QWidget* AssistPanel(int which) const;
  void FitAssist();

  SshView& v_;
  Parts p_;
  Assist* assist_ = nullptr;  // owned; CloseAssist deletes it
  std::map<SidePanels::Kind, std::string> override_;
  QPointer<PanelWindow> window_;
  std::string lastPlaced_;  // the kind and placement of the shown panel as last logged
  boost::signals2::scoped_connection placementsChanged_;
};

}  // namespace Pylonar::Ssh
