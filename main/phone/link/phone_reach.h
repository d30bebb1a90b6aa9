// What the reachability checks of saved hosts use of the phone link: the linked PC that lives
// in the network of a host this PC cannot reach, and that PC's answer to which targets it
// reaches (a probe request over the device link).
#pragma once

#include <functional>
#include <memory>

#include "main/network/reachability.h"
#include "main/phone/link/phone_service.h"

namespace Pylonar::Link {

class PhoneReach : public Network::ReachabilityLink {
 public:
  // `current`: the program's phone link of the moment (null while there is none).
  explicit PhoneReach(std::function<std::shared_ptr<PhoneService>()> current) : current_(std::move(current)) {}

  std::optional<Peer> PeerOnNetwork(const std::string& address) override;
  std::optional<std::map<std::string, bool>> ProbeThrough(const Peer& peer, const std::vector<std::string>& targets) override;

 private:
  std::function<std::shared_ptr<PhoneService>()> current_;
};

}  // namespace Pylonar::Link
