// Channels to the account's other PCs: to a PC's public end point (skipped for ten minutes
// after it failed), else a data channel on the kept line; for a stream, the PC found on the
// LAN first. The device that answers must be the PC asked for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/link/link.h"
#include "main/link/peer.h"
#include "main/phone/link/lan_search.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_lines.h"
#include "main/phone/link/phone_roster.h"

namespace Pylonar::Link {

class PcChannels {
 public:
  static constexpr int64_t EndpointSkipMs = 600'000, EndpointDialMs = 3000, OpenPipeMs = 10'000;

  PcChannels(std::shared_ptr<PhoneAccount> account, PhoneRoster& roster, PhoneLines& lines, LanSearch& search);

  // A channel with the current link id; on failure one more with a fresh link id and line.
  PylonarLink::ChannelPtr ChannelToPc(const Peer& pc);
  // One attempt: the PC's public end point unless it failed within ten minutes, else a new data
  // channel on the line.
  PylonarLink::ChannelPtr ChannelHome(const Peer& pc, bool freshLine);
  // For a PC stream: with preferLan, the PC found by discovery first.
  PylonarLink::ChannelPtr StreamChannelToPc(const Peer& pc, bool preferLan);
  // A link to the PC's public end point; none when it fails or another device answers there.
  PylonarLink::ChannelPtr DirectChannel(const Peer& pc, const std::string& linkId);
  // Which of the targets ("host:port") the home PC reaches; none on any failure.
  std::optional<std::map<std::string, bool>> ReachVia(const Peer& home, const std::vector<std::string>& targets);

 private:
  std::shared_ptr<PhoneAccount> account_;
  PhoneRoster& roster_;
  PhoneLines& lines_;
  LanSearch& search_;
  std::mutex endpointMu_;
  std::map<std::string, int64_t> endpointFailures_;
};

}  // namespace Pylonar::Link
