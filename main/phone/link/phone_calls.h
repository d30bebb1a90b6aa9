// Calls to a device of the account: directly when it is on the LAN, else over a WebRTC line
// whose offer travels through the mailbox. A refused handshake fetches the link id again (at
// most once a minute) and tries once more. Whoever answers is the device asked for only when
// its handshake names it and it is of the account.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/link/link.h"
#include "main/link/peer.h"
#include "main/link/rtc_remote_link.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_lines.h"
#include "main/phone/link/phone_roster.h"

namespace Pylonar::Link {

class PhoneCalls {
 public:
  static constexpr int64_t DialMs = 2500;
  using Call = std::function<void(const PylonarLink::ChannelPtr&)>;

  PhoneCalls(std::shared_ptr<PhoneAccount> account, PhoneRoster& roster, PhoneLines& lines, RtcRoutes routes);

  // Runs `call` on a link to the peer: directly when it is on the LAN, else (with allowLine)
  // over WebRTC through the mailbox, with the relay servers when useRelays.
  void Reach(const Peer& peer, bool allowLine, const Call& call, bool useRelays);

 private:
  void ReachOnce(const std::string& linkId, const Peer& peer, bool allowLine, const Call& call, bool useRelays);

  std::shared_ptr<PhoneAccount> account_;
  PhoneRoster& roster_;
  PhoneLines& lines_;
  RtcRoutes routes_;
};

}  // namespace Pylonar::Link
