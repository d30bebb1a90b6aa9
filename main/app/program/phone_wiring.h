// The program's phone link: the one PhoneService over the program's account, made by boot's
// `phone` maker. It follows the account (signed in it listens for the account's phones and
// PCs, serves them and announces this PC's link), and the stream views reach the account's
// other PCs through its channels when no direct connection answers.
#pragma once

#include <memory>
#include <vector>

#include <optional>

#include <nlohmann/json.hpp>

#include "main/cloud/services/account_notes.h"
#include "main/link/link.h"
#include "main/phone/link/phone_service.h"
#include "main/rdp/session/routes.h"

namespace Pylonar {

struct Neighbours;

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

// A test build of the program defines it: its phone link neither broadcasts LAN discovery nor
// keeps relay servers, so it stays off the network it runs on. Undefined in the program.
bool TestPhoneLinkQuiet() __attribute__((weak));

// Sets boot's `phone` maker; the phone link's mailbox hands notes to the takers in `mailbox`.
void AddPhoneLink(Neighbours& n, std::shared_ptr<Link::MailboxTakers> mailbox);

// The phone link over the account (null without an account of the program's own kind).
std::shared_ptr<Link::PhoneService> MakeProgramPhoneLink(Cloud::CloudSync* cloud,
                                                         std::shared_ptr<Link::MailboxTakers> mailbox);

// The same over the given neighbours, with the program's raw UDP tunnel's rule; it becomes the
// link of ProgramPhoneRelay's relays.
std::shared_ptr<Link::PhoneService> MakeProgramPhoneLinkOver(Link::PhoneService::Neighbours n);

// The remote-desktop, SSH and VNC views' relays through the program's phone link (asked at each
// use: while there is none, the link counts as not running).
Rdp::PhoneRelay ProgramPhoneRelay();

// The saved hosts on private addresses (their own and alternative address and port) are the
// hosts of this PC's networks that the account's other PCs may reach through it; the list
// replaces the one given before.
void AllowSavedHostsThrough(const std::vector<Hosts::Host>& hosts);

// The phone link boot made, none before.
std::shared_ptr<Link::PhoneService> ProgramPhoneLink();

// The program's raw UDP tunnel (made at the first call): another PC of the account reaches the
// same targets through it as through a UDP data channel, while the phone link runs. The video
// path lends it the link port.
const std::shared_ptr<Link::TunnelRawUdp>& ProgramRawTunnel();

// What the phone page of the settings window uses of the program: the phone link, the local
// companion host, the virtual display, the service, the checks of the person and a folder picker.
void AddPhonePageServices(UI::SettingsServices& s);

// A mailbox note as the phone link reads it from the account's listing: the note's JSON, with
// the writer the service recorded in place of any the note names itself; none when it is no
// note of the link.
std::optional<nlohmann::json> MailboxNote(const Cloud::AccountNotes::NoteFields& fields);

// Opens the files window of a linked phone (the devices menu's entry of a phone), over the
// phone link's file calls. UI thread.
void OpenPhoneFiles(const Link::Peer& phone);

// The folder a phone file is saved into before it is opened here: this user's own, private
// folder under the temporary folder; empty when it cannot be made safely.
std::string PhoneOpenFolder();

// The account's device-link secret as the link id both ends prove.
std::optional<std::string> ProgramLinkId(Cloud::CloudSync* cloud);

}  // namespace Pylonar
