// The main window's tabs that live in windows of their own: a docked tab goes into a session
// window (normal, picture-in-picture or full screen) and comes back into the strip when its
// window closes or the program asks. UI thread only.
#pragma once

#include <map>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <QPointer>

#include "main/ui/shell/session_window.h"

namespace Pylonar::UI {

class MainWindow;
struct SessionTab;

class MainWindowDetached {
 public:
  explicit MainWindowDetached(MainWindow& window) : w_(window) {}
  MainWindowDetached(const MainWindowDetached&) = delete;
  MainWindowDetached& operator=(const MainWindowDetached&) = delete;

  // Deletes the windows that are still open, their tabs stay where they are (the main window
  // goes).
  void DeleteWindows();

  // The detached tabs, in the order they left the strip.
  const std::vector<SessionTab*>& Tabs() const { return tabs_; }
  // The window of a detached tab, or null.
  SessionWindow* WindowOf(const SessionTab* tab) const;
  // Takes a docked tab out of the strip into a window of its own.
  void Detach(SessionTab* tab, bool pictureInPicture, SessionWindow::Placement placement = {});
  // Puts a detached tab back into the strip and selects it.
  void Reattach(SessionTab* tab);
  // Raised when a detached tab's window closed and the tab is back in the strip: whether the
  // window was full screen, and whether the program closed it through the tab's close command.
  boost::signals2::signal<void(SessionTab*, bool fullScreen, bool byProgram)> Closed;

 private:
  MainWindow& w_;
  std::vector<SessionTab*> tabs_;
  std::map<const SessionTab*, QPointer<SessionWindow>> windows_;
};

}  // namespace Pylonar::UI
