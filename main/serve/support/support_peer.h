// What the helped PC's room calls need of the WebRTC peer and of the web remote session that
// serves an opened support channel. The program makes the room's neighbours (the peers from
// the link's RtcPeer, the serving from the web remote); a test makes its own.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/pipe.h"

namespace Pylonar::Link {
class RtcPeer;
}

namespace Pylonar::Companion {

// One WebRTC peer connection of a support room.
class SupportGuard;
enum class SupportPhase : int32_t;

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

  // What a room uses of the program around it. An empty member: no peer can be made, no
  // relay entries are read, no session serves the channel, no teardown is waited for, no
  // helper gets control.
  struct Neighbours {
    // A new peer with the relay server entries (none: the default servers).
    std::function<std::shared_ptr<SupportPeer>(const std::optional<std::vector<std::string>>&)> newPeer;
    // The relay server entries of a room service's relay reply.
    std::function<std::vector<std::string>(const nlohmann::json&)> readIceServers;
    // Starts the web remote session in support mode over the pipe; returns its stop action.
    std::function<Stop(Request)> serve;
    // Completes when the last web remote session has been torn down.
    std::function<std::shared_future<void>()> lastTeardown;
    // The take-over guard: the helper gets control only while its hooks work.
    std::shared_ptr<SupportGuard> guard;
    // Tests only, unset in the program: called on the thread about to show a phase of the
    // room's set-up, before it checks that the room's work is still live.
    std::function<void(SupportPhase)> beforePhase;
  };
};

// The peers of `n` over the link's RtcPeer (newPeer and readIceServers).
void UseRtcPeers(SupportServing::Neighbours& n);

}  // namespace Pylonar::Companion
