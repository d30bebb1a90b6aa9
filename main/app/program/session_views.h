// The session views of the program that live above the connection start: the start asks for
// them through these makers (none made: the kind is not part of the program yet).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/macros/session/rdp_macro_view.h"
#include "main/rdp/session/macro_run.h"
#include "main/rdp/session/rdp_view.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ui/start/window_start.h"
#include "main/vnc/ui/vnc_view.h"

namespace Pylonar {
namespace UI {
class MainWindow;
struct SettingsServices;
}  // namespace UI
namespace Hosts {
class ForwardStore;
class Vault;
}
namespace Ssh {
class AiKeys;
}
class SessionUsb;

// The account's usage counters: (kind, success, milliseconds, way, failure); any thread.
using AccountUse = std::function<void(const std::string& kind, bool success, int64_t ms, const std::string& way,
                                      const std::string& failure)>;
// Whether the network is metered, as the desktop's network manager says: one watch over one
// source, which lives as long as the watch; the application makes one for all its RDP views.
std::shared_ptr<Rdp::MeteredNet> ProgramMeteredNet();
// What the program's RDP views use of it: the phone link's relays `relay`, the account's usage
// counters `countUse`, the macro windows of `macros`, for their macro runners, `runs`, for
// the wait on a woken host the checks' neighbours `reach`, and whether the network is metered
// `metered` (none: it never is).
Rdp::RdpView::Neighbours ProgramRdpNeighbours(const MacroUi::RdpMacros& macros, Rdp::MacroRun::Neighbours runs,
                                              AccountUse countUse, Rdp::PhoneRelay relay,
                                              Network::Reachability::Neighbours reach = {},
                                              std::shared_ptr<Rdp::MeteredNet> metered = {});
// The program's RDP views over those neighbours, with the host's pinned macros in the keys menu;
// a session of one of the account's PCs among `usbPcs` has the USB devices button, and its USB
// sharing is that of `usb` (none: the session's sharing follows nothing and the button opens
// nothing).
decltype(UI::WindowStart::Neighbours::makeRdp) ProgramRdpViews(MacroUi::RdpMacros macros, Rdp::MacroRun::Neighbours runs,
                                                           AccountUse countUse, Rdp::PhoneRelay relay,
                                                           std::function<std::vector<Link::Peer>()> usbPcs,
                                                           std::shared_ptr<SessionUsb> usb,
                                                           Network::Reachability::Neighbours reach = {},
                                                           std::shared_ptr<Rdp::MeteredNet> metered = {});
// The picture of a connected remote desktop in the window's current tab becomes its host's
// home card snapshot (the main window's snapshot timer calls it); false when none was taken.
bool SnapRdpTab(UI::MainWindow* window);
// What the program gives its SSH views.
struct SshViewWiring {
  // The host's saved forward rules (none: hand-added ones only).
  Hosts::ForwardStore* forwards = nullptr;
  // The window whose places at the right and at the bottom take a current view's side panels
  // (after each of its tab changes the views' panels go to or from its places).
  UI::MainWindow* window = nullptr;
  // A program shortcut pressed in a terminal, by its command id.
  std::function<void(const std::string& id)> command;
  // The tray toast of a finished command; its click brings the view.
  std::function<void(const std::string& title, const std::string& text, std::function<void()> click)> doneToast;
  // Where the forward dialog opens a saved host's editor (none: it does not).
  std::function<void(const Hosts::Host& host)> openHostEditor;
  // Opens the settings window at a page (the terminal settings' link to the full page).
  std::function<void(const std::string& pageId)> openSettings;
  // The settings pages' services, whose terminal page the open views follow (none: they follow
  // shortcut changes alone).
  std::shared_ptr<UI::SettingsServices> settings;
  // The relays through the account's other PCs (none: hosts are reached directly).
  Rdp::PhoneRelay relay;
};
decltype(UI::WindowStart::Neighbours::makeSsh) ProgramSshViews(SshViewWiring wiring);
// How a saved host is reached, for the SSH, VNC and file views: the remote-desktop views' route
// resolution (the alternative address, a relay of `relay` through a linked PC), remembered in
// `vault`.
Sftp::FileHost::Route ProgramRoute(const Rdp::PhoneRelay& relay, Hosts::Vault* vault, const Hosts::Host& host);
// What the VNC views use of the program: its routes over `relay`, remembered in `vault`.
Vnc::VncView::Neighbours ProgramVncViews(Hosts::Vault* vault, Rdp::PhoneRelay relay);
// What the SSH views need before the application object is made.
void PrepareSshViews();
// The program's one AI key store of the vault (none without a vault); a received change of a
// key's address is asked of the person over `owner`'s window.
std::shared_ptr<Ssh::AiKeys> ProgramAiKeys(Hosts::Vault* vault, std::function<QWidget*()> owner);

}  // namespace Pylonar
