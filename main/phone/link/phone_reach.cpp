/*
 * Answers the reachability checks from the roster and channels of the phone link current at each
 * call; no service or no matching PC gives nullopt.
 */
#include "main/phone/link/phone_reach.h"

namespace Pylonar::Link {

std::optional<PhoneReach::Peer> PhoneReach::PeerOnNetwork(const std::string& address) {
  auto service = current_ ? current_() : nullptr;
  if (!service) return std::nullopt;
  auto pc = service->Roster().PeerOnNetwork(address);
  if (!pc) return std::nullopt;
  return Peer{pc->Id, pc->Name};
}

std::optional<std::map<std::string, bool>> PhoneReach::ProbeThrough(const Peer& peer,
                                                                    const std::vector<std::string>& targets) {
  auto service = current_ ? current_() : nullptr;
  if (!service) return std::nullopt;
  // The key is looked up again because the roster may have changed since PeerOnNetwork returned
  // it.
  auto pc = service->Roster().PcById(peer.Key);
  if (!pc) return std::nullopt;
  return service->Channels().ReachVia(*pc, targets);
}

}  // namespace Pylonar::Link
