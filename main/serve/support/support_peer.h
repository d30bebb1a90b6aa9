// What the helped PC's room calls need of the WebRTC peer and of the web remote session that
// serves an opened support channel. The program fills the two slots at start-up (the peer
// from the link's RtcPeer, the serving from the web remote); a test fills them with its own.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/base/hook_slot.h"
#include "main/link/pipe.h"

namespace Pylonar::Link {
class RtcPeer;
}

namespace Pylonar::Companion {

// One WebRTC peer connection of a support room.
class SupportPeer {
 public:
  virtual ~SupportPeer() = default;
  // The local answer to a remote offer, once gathering is done; throws on failure.
  virtual std::string Answer(const std::string& offer) = 0;
  // Waits until the helper opens a data channel; throws on time-out.
  virtual std::shared_ptr<Link::IPipe> AwaitPipe(int64_t timeoutMs) = 0;
  // Closes the connection once; later calls do nothing.
  virtual void Dispose() = 0;
  // The WebRTC peer underneath, when there is one (the serving session needs it).
  virtual std::shared_ptr<Link::RtcPeer> Rtc() { return nullptr; }
};

struct SupportServing {
  using Ended = std::function<void(const std::string& reason, bool notify)>;
  using RelayRefresh = std::function<std::future<std::optional<nlohmann::json>>()>;
  using FileAsk = std::function<std::future<std::string>(const std::string& name, int64_t size, std::function<bool()> cancelled)>;
  // The helper's request for control: asks this PC's person and gives whether the session may
  // now take the helper's input (the session answers the helper yes or no with it).
  using ControlAsk = std::function<std::future<bool>(std::function<bool()> cancelled)>;
  // The serving session's stop action, taking an end reason.
  using Stop = std::function<void(const std::string& reason)>;
  struct Request {
    std::shared_ptr<SupportPeer> peer;  // the session owns it from now on
    std::shared_ptr<Link::IPipe> pipe;
    std::string helperName;
    bool viewOnly = false;
    int64_t relayExpiry = 0;  // tick ms, 0 when no relay servers came
    Ended ended;
    RelayRefresh relayRefresh;
    FileAsk fileAsk;
    ControlAsk controlAsk;
    std::string scope;
  };

  // A new peer with the relay server entries (none: the default servers).
  inline static Base::HookSlot<std::shared_ptr<SupportPeer>(const std::optional<std::vector<std::string>>&)> NewPeer;
  // The relay server entries of a room service's relay reply.
  inline static Base::HookSlot<std::vector<std::string>(const nlohmann::json&)> ReadIceServers;
  // Starts the web remote session in support mode over the pipe; returns its stop action.
  inline static Base::HookSlot<Stop(Request)> ServeSupport;
  // Completes when the last web remote session has been torn down.
  inline static Base::HookSlot<std::shared_future<void>()> LastTeardown;
};

// The slots' filling from the link's RtcPeer (NewPeer and ReadIceServers).
void UseRtcPeers();

}  // namespace Pylonar::Companion
