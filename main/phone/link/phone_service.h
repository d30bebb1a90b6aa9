// The phone link: the PC side of the device link with the person's phones and the account's
// other PCs. One service follows the account: signed in (and neither waiting for approval nor
// over the device limit) it runs, signed out it stops, and a new link secret restarts it.
//
// The service is made of parts with one job each, which callers reach directly: the run
// (listener, discovery, dialling, the account's lists; PhoneRun), the devices it knows and the
// link id (PhoneRoster), calls to a device (PhoneCalls) over kept lines with the relay servers
// (PhoneLines), channels to other PCs (PcChannels) and the home tunnel through them
// (HomeTunnels), the note mailbox (PhoneMailbox), sends to phones (PhoneSends, PhoneFileSends),
// the code window's approvals (PhoneApprovals), the public end point of outside access
// (PublicEndpoint), the notes for the person (LinkNotes), the outside addresses shut out
// (OutsideBlocks) and the links held open (OpenLinks).
//
// Every member may be called from any thread. Changed and Noted are raised on the caller's
// or a background thread; windows move to their own thread themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/discovery.h"
#include "main/link/rtc_remote_link.h"
#include "main/phone/link/home_tunnels.h"
#include "main/phone/link/lan_search.h"
#include "main/phone/link/link_notes.h"
#include "main/phone/link/mailbox_takers.h"
#include "main/phone/link/open_links.h"
#include "main/phone/link/outside_blocks.h"
#include "main/phone/link/pc_channels.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_approvals.h"
#include "main/phone/link/phone_calls.h"
#include "main/phone/link/phone_file_sends.h"
#include "main/phone/link/phone_lines.h"
#include "main/phone/link/phone_link_prefs.h"
#include "main/phone/link/phone_mailbox.h"
#include "main/phone/link/phone_roster.h"
#include "main/phone/link/phone_run.h"
#include "main/phone/link/phone_sends.h"
#include "main/phone/link/phone_tasks.h"
#include "main/phone/link/public_endpoint.h"
#include "main/phone/phone_services.h"
#include "main/serve/phone/phone_receiver.h"

namespace Pylonar::Link {

class PhoneService final : public PhoneLinkService {
 public:
  // What the service uses besides the account; every member has a default.
  struct Neighbours {
    std::shared_ptr<PhoneAccount> account;
    // Milliseconds since the person's last input; none: always in use.
    std::function<uint32_t()> idleMs;
    // [0, 1) for the back-off's jitter; none: a random generator.
    std::function<double()> uniform;
    // This PC's IPv4 addresses; none: PylonarLink::LocalAddresses.
    std::function<std::vector<std::string>()> localAddresses;
    // LAN discovery: asking (secret, own id, window, wanted id) and answering (secret, this PC's
    // answer, keep going); none: LanDiscovery's. `discovery` false leaves both out.
    bool discovery = true;
    std::function<std::vector<LanDiscovery::Found>(const std::vector<uint8_t>&, const std::string&, int64_t,
                                                   const std::optional<std::string>&)>
        find;
    std::function<void(const std::vector<uint8_t>&, const std::function<LanDiscovery::Found()>&,
                       const std::function<bool()>&)>
        answer;
    // Whether the run keeps the relay servers fresh (they are still fetched when a call needs them).
    bool keepRelays = true;
    // Router port mappings (port, "TCP" or "UDP") and their removal, and the public address
    // echo; none: Upnp and an HTTPS request to the echo setting's address.
    std::function<std::optional<std::string>(uint16_t, const std::string&)> mapPort;
    std::function<void()> unmap;
    std::function<std::optional<std::string>()> echo;
    // Whether a connection to a home tunnel's loopback port comes from this user (the
    // connecting side's port, the tunnel's port); none: every local connection is taken.
    std::function<bool(uint16_t, uint16_t)> tunnelCaller;
    // The program of the foreground window (lower case); none: no program is checked.
    std::function<std::string()> foregroundProgram;
    // What a receiver asks of the program (clipboard, folders); the note hook is the service's.
    PhoneReceiver::Host receiver;
    // The mailbox's neighbours: a browser's offer and a UI automation request (key, note); an
    // empty hook hands the note to the taker in place in `takers` at the time, if any.
    std::function<void(const std::string&, const nlohmann::json&)> webOffer, uiaRequest;
    std::shared_ptr<MailboxTakers> takers;
    // The WebRTC peers of the remote lines (route keeping around a VPN); none: the program's
    // route keeping (KeptRoutes), which keeps nothing while it is not active.
    RtcRoutes rtcRoutes;
  };

  explicit PhoneService(Neighbours n);
  ~PhoneService() override;
  PhoneService(const PhoneService&) = delete;
  PhoneService& operator=(const PhoneService&) = delete;

  // --- PhoneLinkService.
  void Refresh() override { run_.Start(); }
  bool HasLivePeer() override { return roster_.HasLivePeer(); }

  // --- The parts.
  PhoneRun& Run() { return run_; }
  PhoneRoster& Roster() { return roster_; }
  PhoneCalls& Calls() { return calls_; }
  PhoneLines& Lines() { return lines_; }
  PcChannels& Channels() { return channels_; }
  HomeTunnels& Tunnels() { return tunnels_; }
  PhoneMailbox& Mailbox() { return mailbox_; }
  PhoneSends& Sends() { return sends_; }
  PhoneFileSends& FileSends() { return fileSends_; }
  PhoneApprovals& Approvals() { return approvals_; }
  PublicEndpoint& Endpoint() { return endpoint_; }
  LinkNotes& Notes() { return notes_; }
  OutsideBlocks& Blocks() { return blocks_; }
  OpenLinks& Links() { return links_; }

  // This PC as the account names it (what its links prove).
  std::string OwnId() { return account_ ? account_->DeviceId() : std::string(); }
  std::string OwnName() { return account_ ? account_->DeviceName() : std::string(); }

 private:
  std::shared_ptr<PhoneAccount> account_;
  // Requested when the service ends (the line keepers and the tunnels wait on it).
  Cloud::StopFlag closing_;
  PhoneTasks tasks_;
  PhoneRoster roster_;
  LanSearch search_;
  LinkNotes notes_;
  OutsideBlocks blocks_;
  OpenLinks links_;
  PhoneLines lines_;
  PublicEndpoint endpoint_;
  PhoneCalls calls_;
  PcChannels channels_;
  PhoneMailbox mailbox_;
  PhoneSends sends_;
  PhoneFileSends fileSends_;
  PhoneApprovals approvals_;
  HomeTunnels tunnels_;
  PhoneRun run_;
  std::vector<boost::signals2::scoped_connection> watches_;
};

}  // namespace Pylonar::Link
