// What the connection start, the session toolbar and the session windows use of each kind of
// session view. A view offers its kind's controls by implementing the matching interface next
// to ISessionView; the shell finds them with SessionKinds::Of and never names a protocol class.
// Views that the program does not have yet are made by SessionFactory, which says so by
// returning none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/link/peer.h"
#include "main/kit/session_view.h"

class QMenu;
class QWidget;

namespace Pylonar::UI {

// Menus the toolbar opens for a view are filled into the given menu.
class RdpControls {
 public:
  virtual ~RdpControls() = default;
  virtual bool RailSession() const = 0;  // a RemoteApp session
  virtual void SendCtrlAltDel() = 0;
  virtual void FillKeysMenu(QMenu& menu) = 0;
  virtual void FillDesktopKeysMenu(QMenu& menu) = 0;
  virtual void FillZoomMenu(QMenu& menu) = 0;
  virtual int ZoomPercent() const = 0;  // 0: automatic (no fixed zoom)
  // Macros: whether the view has a runner, its state, the tool's click and the panel.
  virtual bool HasMacroRunner() const = 0;
  virtual bool MacroRunning() const = 0;
  virtual bool MacroPaused() const = 0;
  virtual std::string MacroStateLabel() const = 0;
  virtual std::string MacroStatusText() const = 0;
  virtual void MacroToolClick(QMenu& offer) = 0;
  virtual bool HasSurface() const = 0;
  virtual void ShowMacroPanel() = 0;
  virtual bool KeyboardHooked() const = 0;
  virtual void ToggleKeyboardHook() = 0;
  virtual std::optional<Link::Peer> LinkedPc() const = 0;
  virtual void OpenUsb() = 0;
  virtual std::string StatsText() const = 0;
  virtual void ShowInfo(QWidget* owner) = 0;
  // The device record the view was opened with (the link way), or none.
  virtual std::optional<Link::Peer> Device() const = 0;
  // Carried from a view to the one that replaces it on reconnect.
  virtual std::string ReconnectMarker() const = 0;
  virtual void SetReconnectMarker(const std::string& marker) = 0;
  // The monitors the session is to span (pixels, the platform's order), given before it
  // connects.
  struct Monitor {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool Primary = false;
  };
  virtual void SpanMonitors(const std::vector<Monitor>& monitors) = 0;

  // Requests the connection start answers (wired per tab).
  boost::signals2::signal<void()> ReconnectRequested;
  // The tab is to close; full screen is to be left (or entered); the session is to span all
  // screens.
  boost::signals2::signal<void()> CloseRequested;
  boost::signals2::signal<void()> FullScreenRequested;
  boost::signals2::signal<void()> SpanScreensRequested;
  boost::signals2::signal<void(const std::string& password)> NewCredentialsRequested;
  boost::signals2::signal<void()> ScreenWayRequested;
};

class VncControls {
 public:
  virtual ~VncControls() = default;
  virtual void SendCtrlAltDel() = 0;
  virtual void SendClipboard() = 0;
  // The file panel over an SSH host of the same address (none offered: false).
  virtual bool CanShowFiles() const { return false; }
  virtual bool FilesVisible() const { return false; }
  virtual void ToggleFiles(const Hosts::Host& sshHost) { (void)sshHost; }
  virtual void SetQuality(int level) = 0;
  virtual bool CanResizeRemote() const = 0;
  virtual void SetRemoteResize(bool on) = 0;
  virtual bool ViewOnly() const = 0;
  virtual void SetViewOnly(bool on) = 0;
  virtual void Reconnect() = 0;
  virtual void ShowInfo(QWidget* owner) = 0;
};

class SshControls {
 public:
  virtual ~SshControls() = default;
  virtual void FillSnippetsMenu(QMenu& menu) = 0;
  virtual bool CommandsShown() const = 0;
  // The host's system decides the commands tool's tooltip (Windows commands or shell ones).
  virtual void ToggleCommands() = 0;
  virtual bool FilesShown() const = 0;
  virtual void ToggleFiles() = 0;
  virtual bool AiShown() const = 0;
  virtual void ToggleAi() = 0;
  virtual void ShowForwards(QWidget* owner) = 0;
  // A small control for the tool row that sums up the session's forwards (none: no such control).
  virtual QWidget* ForwardChip(QWidget* owner) {
    (void)owner;
    return nullptr;
  }
  virtual bool DoneWatchOn() const = 0;
  virtual void ToggleDoneWatch() = 0;
  virtual void RunPageScript() = 0;
  virtual void Refresh() = 0;  // shown again: the terminal page re-fits and redraws
  virtual void ShowTermSettings(QWidget* owner) = 0;
  virtual void ShowInfo(QWidget* owner) = 0;

  // Raised on the UI thread with what the person typed into the terminal (the split view's
  // broadcast typing sends it on to the other panes).
  boost::signals2::signal<void(const std::string& text)> Typed;
};

// The view kinds the shell tells apart.
enum class SessionKind { Rdp, Vnc, Ssh, Other };

struct SessionKinds {
  static RdpControls* Rdp(ISessionView* v) { return dynamic_cast<RdpControls*>(v); }
  static VncControls* Vnc(ISessionView* v) { return dynamic_cast<VncControls*>(v); }
  static SshControls* Ssh(ISessionView* v) { return dynamic_cast<SshControls*>(v); }
  static SessionKind Of(ISessionView* v) {
    if (Rdp(v)) return SessionKind::Rdp;
    if (Vnc(v)) return SessionKind::Vnc;
    if (Ssh(v)) return SessionKind::Ssh;
    return SessionKind::Other;
  }
};

// The password an SSH view asks for its host and for each jump host, from the view's own
// connection thread; none: cancelled. `stopped` is polled while a prompt is open: once it says
// true (the view is closing) the call returns none at once, and what the prompt gives later is dropped.
using SshPasswords =
    std::function<std::optional<std::string>(const Hosts::Host& asked, const std::function<bool()>& stopped)>;

// Makes the views of each protocol. A kind the program does not have returns none.
class SessionFactory {
 public:
  virtual ~SessionFactory() = default;
  virtual std::unique_ptr<ISessionView> MakeRdp(const Hosts::Host& host, std::optional<std::string> password,
                                                std::optional<Link::Peer> device) = 0;
  // `files` gives the passwords of the SSH host whose files the view shows beside the desktop.
  virtual std::unique_ptr<ISessionView> MakeVnc(const Hosts::Host& host, std::optional<std::string> password,
                                                SshPasswords files) = 0;
  virtual std::unique_ptr<ISessionView> MakeSsh(const Hosts::Host& host, SshPasswords passwords) = 0;
  // The device's screen in a remote-support view, titled with the host's title.
  virtual std::unique_ptr<ISessionView> MakeScreen(const std::string& deviceId, const std::string& title) = 0;
};

}  // namespace Pylonar::UI
