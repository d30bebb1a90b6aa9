// LAN discovery for the phone link: asking who is on the local network with the account's
// link secret, and answering for this PC.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/link/discovery.h"
#include "main/link/peer.h"
#include "main/phone/link/phone_account.h"

namespace Pylonar::Link {

class LanSearch {
 public:
  // Asking (secret, own id, window, wanted id) and answering (secret, this PC's answer, keep going).
  using Find = std::function<std::vector<LanDiscovery::Found>(const std::vector<uint8_t>&, const std::string&, int64_t,
                                                              const std::optional<std::string>&)>;
  using Answer = std::function<void(const std::vector<uint8_t>&, const std::function<LanDiscovery::Found()>&,
                                    const std::function<bool()>&)>;

  // Off: nothing is asked or answered. Empty hooks: LanDiscovery's.
  LanSearch(bool on, std::shared_ptr<PhoneAccount> account, Find find, Answer answer);

  bool On() const { return on_; }
  // The devices that answer within the window (the one wanted alone when named); none on failure.
  std::vector<Peer> Discover(const std::vector<uint8_t>& secret, const std::string& wanted, int64_t windowMs);
  // Answers for this PC until keepGoing says no; a failure is logged.
  void AnswerFor(const std::vector<uint8_t>& secret, const std::function<LanDiscovery::Found()>& self,
                 const std::function<bool()>& keepGoing);

 private:
  bool on_;
  std::shared_ptr<PhoneAccount> account_;
  Find find_;
  Answer answer_;
};

}  // namespace Pylonar::Link
