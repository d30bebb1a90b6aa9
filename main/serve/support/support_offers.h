// The helper's offers to the helped PC's support object, each in its steps on a thread of its
// own, one at a time: the person's decision (once per helper), the helper's relay, a new peer
// with its answer sent to the room; then the serving waits for the channel. An offer that a
// later one or the room's end made stale goes no further.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/support/support_peer.h"
#include "platform/cancel.h"

namespace Pylonar::Companion {

class Support;

class SupportOffers {
 public:
  // The person's answer to a helper's coming in: a decision, and after a '|' its scope.
  using AskAcceptFn = std::function<std::future<std::string>(const std::string& name, const std::string& label)>;

  explicit SupportOffers(Support& support) : support_(support) {}
  void SetAskAccept(AskAcceptFn fn);
  // Offer `offer` of room serial `serial`.
  void OnOffer(std::string offer, uint32_t serial, Sys::CancelSource cancel);
  // The room's relay reply, none when the service refused it; throws when the call fails.
  std::optional<nlohmann::json> RelayServers(const Sys::CancelSource& cancel, const std::string& id,
                                             const std::string& token) const;

 private:
  // The helper's relay for an offer: its ICE servers (none: direct paths only) and the end of
  // their lifetime (tick ms, 0: none).
  struct Relay {
    std::optional<std::vector<std::string>> ice;
    int64_t expiry = 0;
  };
  // Asks the person whether the helper may come in and sends the decision to the room: false
  // when the offer goes no further (cancelled, refused, the room gone).
  bool Decide(const std::string& id, const std::string& token, uint32_t serial, const Sys::CancelSource& cancel);
  // Whether offer `serial` is still the room's latest (under the state's lock).
  std::function<bool()> LiveSerial(uint32_t serial) const;
  // The person's answer, the refusal without a question; none when cancelled meanwhile.
  std::optional<std::string> Ask(const Sys::CancelSource& cancel);
  Relay TakeRelay(const std::string& id, const std::string& token, const Sys::CancelSource& cancel);
  // A new peer for the offer in place of the last one, its answer sent to the room: the peer,
  // or none when the offer goes no further (cancelled, the room gone).
  std::shared_ptr<SupportPeer> AnswerOffer(const std::string& offer, const Relay& relay, const std::string& id,
                                           const std::string& token, const Sys::CancelSource& cancel);

  Support& support_;
  AskAcceptFn askAccept_;  // under the state's lock
  std::mutex gate_;        // one offer at a time
};

}  // namespace Pylonar::Companion
