// The program's phone link: the one PhoneService over the program's account, made by boot's
// `phone` maker. It follows the account (signed in it listens for the account's phones and
// PCs, serves them and announces this PC's link), and the stream views reach the account's
// other PCs through its channels when no direct connection answers.
#pragma once

#include <functional>
#include <memory>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <optional>

#include <boost/signals2/connection.hpp>

#include <nlohmann/json.hpp>

#include "main/cloud/services/account_notes.h"
#include "main/link/link.h"
#include "main/link/request_table.h"
#include "main/phone/link/phone_service.h"
#include "main/rdp/session/routes.h"
#include "main/ui/phone/phone_files_window.h"

namespace Pylonar {

struct Neighbours;
class ProgramHost;

namespace Cloud {
class CloudSync;
}
namespace UI {
struct SettingsServices;
}
namespace Hosts {
class Host;
}
namespace Link {
class TunnelRawUdp;
}

// The phone link as the program holds it: the link boot made (boot owns it; held here weakly),
// the raw UDP tunnel another PC of the account reaches through it, and what the phone files
// windows use of it. The application makes one and hands it to the wiring that uses the link.
class ProgramPhone {
 public:
  // Without the link this PC dials another by `ownId` (the companion host's identity; none: it
  // has no id).
  explicit ProgramPhone(std::function<std::string()> ownId = {});
  ProgramPhone(const ProgramPhone&) = delete;
  ProgramPhone& operator=(const ProgramPhone&) = delete;

  // The phone link boot made, none before (or once boot dropped it). Any thread.
  std::shared_ptr<Link::PhoneService> Current() const;
  // The running link tells the account this PC's end point again at once (nothing while no
  // link runs). Any thread.
  void AnnounceAgain() const;
  // The link made now replaces the one before.
  void Hold(const std::shared_ptr<Link::PhoneService>& link);
  // The id this PC proves itself by to another PC while the link does not run. Any thread.
  std::string OwnIdWithoutLink() const { return ownId_ ? ownId_() : std::string(); }
  // Another PC of the account reaches the same targets through it as through a UDP data channel,
  // while the phone link runs. The video path lends it the link port.
  const std::shared_ptr<Link::TunnelRawUdp>& RawTunnel() const { return tunnel_; }
  // What the phone files windows use, made at the first window over the link then. Its file
  // calls keep that link alive for as long as a window's worker holds them. UI thread.
  const UI::PhoneFilesWindow::Services& FilesServices();
  // The saved hosts' change watch of the link made last (the one before is dropped).
  void KeepVaultWatch(boost::signals2::connection watch);
  // The saved hosts on private addresses (their own and alternative address and port) are the
  // hosts of this PC's networks that the account's other PCs may reach through it; the list
  // replaces the one given before (the link's bridge targets this object added). Any thread.
  void AllowSavedHostsThrough(const std::vector<Hosts::Host>& hosts);

 private:
  struct Slot {
    mutable std::mutex mu;
    std::weak_ptr<Link::PhoneService> link;
  };
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  std::function<std::string()> ownId_;
  std::shared_ptr<Link::TunnelRawUdp> tunnel_;
  std::optional<UI::PhoneFilesWindow::Services> files_;
  boost::signals2::scoped_connection vaultWatch_;
  // The bridge targets added for the saved hosts, as address and port.
  std::mutex bridgeMu_;
  std::set<std::pair<std::string, uint16_t>> bridged_;
};

// A test build of the program defines it: its phone link neither broadcasts LAN discovery nor
// keeps relay servers, so it stays off the network it runs on. Undefined in the program.
bool TestPhoneLinkQuiet() __attribute__((weak));

// Sets boot's `phone` maker; the phone link's mailbox hands notes to the takers in `mailbox`,
// `phone` holds the link made, and the link serves the device link's requests of `n.requests`
// (the phone drive's and the raw UDP tunnel's go there too) and the named data channels of
// `n.channels`.
void AddPhoneLink(Neighbours& n, std::shared_ptr<Link::MailboxTakers> mailbox, std::shared_ptr<ProgramPhone> phone);

// The phone link over the account (null without an account of the program's own kind); its
// receiver serves the named data channels of `channels`.
std::shared_ptr<Link::PhoneService> MakeProgramPhoneLink(ProgramPhone& phone, Cloud::CloudSync* cloud,
                                                         std::shared_ptr<Link::MailboxTakers> mailbox,
                                                         std::shared_ptr<Link::PylonarLink::RequestTable> requests,
                                                         std::shared_ptr<const Link::PylonarLink::NamedChannels> channels);

// The same over the given neighbours, serving the requests of `requests`, among them the raw UDP
// tunnel's of `phone`, which holds the link.
std::shared_ptr<Link::PhoneService> MakeProgramPhoneLinkOver(ProgramPhone& phone, Link::PhoneService::Neighbours n,
                                                             std::shared_ptr<Link::PylonarLink::RequestTable> requests);

// The remote-desktop, SSH and VNC views' relays through the phone link `phone` holds (asked at
// each use: while there is none, the link counts as not running).
Rdp::PhoneRelay ProgramPhoneRelay(std::shared_ptr<const ProgramPhone> phone);

// What the phone page of the settings window uses of the program: the phone link of `phone`, the
// local companion host of `host`, the virtual display, the service, the checks of the person and
// a folder picker.
void AddPhonePageServices(UI::SettingsServices& s, std::shared_ptr<const ProgramPhone> phone,
                          std::shared_ptr<const ProgramHost> host);

// A mailbox note as the phone link reads it from the account's listing: the note's JSON, with
// the writer the service recorded in place of any the note names itself; none when it is no
// note of the link.
std::optional<nlohmann::json> MailboxNote(const Cloud::AccountNotes::NoteFields& fields);

// Opens the files window of a linked phone (the devices menu's entry of a phone), over the file
// calls of the link `link` holds. UI thread.
void OpenPhoneFiles(ProgramPhone& link, const Link::Peer& phone);

// The folder a phone file is saved into before it is opened here: this user's own, private
// folder under the temporary folder; empty when it cannot be made safely.
std::string PhoneOpenFolder();

// The account's device-link secret as the link id both ends prove.
std::optional<std::string> ProgramLinkId(Cloud::CloudSync* cloud);

}  // namespace Pylonar
