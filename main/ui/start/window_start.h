// The connection start, the session toolbar, the keys and full screen, put together on one main
// window: the toolbar follows the tabs, the keys reach the window before its controls, and the
// neighbours call each other through their neighbours.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "main/ui/start/connection_start.h"
#include "main/ui/start/full_screen.h"
#include "main/ui/start/session_bar.h"
#include "main/ui/start/window_keys.h"
#include "main/vnc/ui/vnc_view.h"

namespace Pylonar::UI {

class WindowStart : public QObject {
 public:
  struct Neighbours {
    std::shared_ptr<SessionFactory> views;
    std::shared_ptr<IdentityCheck> identity;
    ConnectionStart::Neighbours start;
    SessionBar::Neighbours bar;    // the window's own neighbours (close, full screen ...) are filled in here
    WindowKeys::Neighbours keys;   // likewise
    // Views of kinds built above this library, handed in by the program (unset: the kind is
    // not part of the program).
    std::function<std::unique_ptr<ISessionView>(const Hosts::Host&, std::optional<std::string>, std::optional<Link::Peer>)>
        makeRdp;
    std::function<std::unique_ptr<ISessionView>(const Hosts::Host&, SshPasswords)> makeSsh;
    // What the VNC views use of the program.
    Vnc::VncView::Neighbours vnc;
    // The screens (pixels, the platform's order; unset: the application's screens).
    std::function<std::vector<RdpControls::Monitor>()> screens;
  };
  WindowStart(MainWindow* window, Hosts::Vault* vault, Neighbours neighbours);
  // Built over the window and kept by it (it goes before the window does).
  static WindowStart* Install(MainWindow* window, Hosts::Vault* vault, Neighbours neighbours);
  ~WindowStart() override;

  ConnectionStart& Start() { return *start_; }
  SessionBar& Bar() { return *bar_; }
  WindowKeys& Keys() { return *keys_; }
  FullScreen& Full() { return *full_; }
  // Closes a tab wherever it is: its detached window, or the strip (leaving full screen first
  // when it is the current tab).
  void CloseTabAnywhere(MainWindow::Tab* tab);
  // The tab's full-screen window closes; else the main window's full screen is switched.
  void LeaveFullScreen(MainWindow::Tab* tab);
  // An RDP tab spread over every screen: a new view of the host given all monitors, in a
  // window of its own over all of them (one screen: the window's full screen instead).
  void SpanAllScreens(MainWindow::Tab* tab);
  // The program's views: VNC here, RDP and SSH through the makers of `neighbours`.
  static std::shared_ptr<SessionFactory> ProgramViews(const Neighbours& neighbours = {});
  // Gestures of the named commands until the shortcut settings store the person's own.
  static std::vector<ShortcutDef> StandardShortcuts();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QPointer<MainWindow> w_;
  std::unique_ptr<ConnectionStart> start_;
  std::unique_ptr<SessionBar> bar_;
  std::unique_ptr<FullScreen> full_;
  std::unique_ptr<WindowKeys> keys_;
  boost::signals2::scoped_connection tabs_, detachedClosed_;
  std::shared_ptr<SessionFactory> views_;
  std::function<std::vector<RdpControls::Monitor>()> screens_;
};

}  // namespace Pylonar::UI
