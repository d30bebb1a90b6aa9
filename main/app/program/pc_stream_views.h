// The stream tabs and the manager of the account's other PCs in the main window: opening or
// selecting the tab of one PC, opening its manager, and how both reach that PC (the device
// link to the PC's address).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "main/hosts/host.h"
#include "main/link/link.h"
#include "main/link/peer.h"

namespace Pylonar {
namespace UI {
class MainWindow;
class WindowStart;
}
class ProgramPhone;
struct SessionTabs;
// The device link to the PC: its direct address first when asked for and known, then its
// addresses in order; the handshake proves the account's link key on both sides, and without
// an answer the link `phone` holds carries it. Blocks.
Link::PylonarLink::ChannelPtr DialPc(const ProgramPhone& phone, const Link::Peer& peer, int64_t timeoutMs,
                                     bool directFirst);
// Brings the window of `tabs` to the front and selects the stream tab of that PC, or opens one;
// the view reaches its PC through DialPc over `phone`, and its USB sharing is that of `tabs`.
// Does nothing more while the program is locked (nothing without the window). UI thread.
void OpenPcStream(std::shared_ptr<const SessionTabs> tabs, std::shared_ptr<const ProgramPhone> phone,
                  const Link::Peer& peer, const std::string& name);
// The same for a stream that shows one program of the PC (a pinned app's id, else a process's
// file name, with its label); an open tab of the PC connects again for it.
void OpenPcStreamApp(std::shared_ptr<const SessionTabs> tabs, std::shared_ptr<const ProgramPhone> phone,
                     const Link::Peer& peer, const std::string& name, const std::string& appId,
                     const std::string& process, const std::string& label);
// Opens the manager of that PC over the window of `tabs` (its pages reach the PC through DialPc,
// its streams open in `tabs`) and returns once it closed. Does nothing while the program is
// locked. UI thread.
void OpenPcManager(std::shared_ptr<const SessionTabs> tabs, std::shared_ptr<const ProgramPhone> phone,
                   const Link::Peer& peer, const std::string& name);
// The manager's wake button: sends the host's Wake-on-LAN packet and says through `notify`
// (text, glyph, milliseconds shown) that it went or why it did not.
std::function<void(const Hosts::Host&)> WakeHostWith(
    std::function<void(const QString& text, const QString& glyph, int durationMs)> notify);

}  // namespace Pylonar
