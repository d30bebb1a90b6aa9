// The program's phone link: the one PhoneService over the program's account, made by boot's
// `phone` maker. It follows the account (signed in it listens for the account's phones and
// PCs, serves them and announces this PC's link), and the stream views reach the account's
// other PCs through its channels when no direct connection answers.
#pragma once

#include <memory>

#include "main/link/link.h"
#include "main/phone/link/phone_service.h"

namespace Pylonar {

struct Neighbours;

namespace Cloud {
class CloudSync;
}
namespace UI {
struct SettingsServices;
}

// A test build of the program defines it: its phone link neither broadcasts LAN discovery nor
// keeps relay servers, so it stays off the network it runs on. Undefined in the program.
bool TestPhoneLinkQuiet() __attribute__((weak));

// Sets boot's `phone` maker.
void AddPhoneLink(Neighbours& n);

// The phone link over the account (null without an account of the program's own kind).
std::shared_ptr<Link::PhoneService> MakeProgramPhoneLink(Cloud::CloudSync* cloud);

// The phone link boot made, none before.
std::shared_ptr<Link::PhoneService> ProgramPhoneLink();

// What the phone page of the settings window uses of the program: the phone link, the local
// companion host, the virtual display, the service, the checks of the person and a folder picker.
void AddPhonePageServices(UI::SettingsServices& s);

// The account's device-link secret as the link id both ends prove.
std::optional<std::string> ProgramLinkId(Cloud::CloudSync* cloud);

}  // namespace Pylonar
