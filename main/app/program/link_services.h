// The program's link services: what the device link hands to the features of this PC. The
// viewer stream of this PC's screen, watching it and the companion host are part of the
// program; the other services answer as features that are not there (the request server then
// tells the device).
//
// Each service keeps to its own group of members, so one that joins the program replaces only
// its group.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/serve/neighbours/serve_services.h"
#include "main/serve/input/link_pads.h"
#include "main/serve/stream/link_stream.h"

namespace Pylonar {

namespace Cloud {
class CloudSync;
}

// What this PC's input gives the viewer stream (the input, windows, capture, watching) and a
// device's gamepad relay.
struct LocalInputNeighbours {
  Companion::StreamNeighbours stream;
  Companion::LinkPads::Neighbours pads;
};

// The local input of the program: the local input's wiring hands its neighbours over at the
// companion host's first refresh (on its thread; none before), and each device's request reads
// them (on the link's threads). The application makes one and hands it to the companion host's
// wiring, the link services and the link viewers' bar.
class ProgramLocalInput {
 public:
  void Use(LocalInputNeighbours neighbours);
  // A viewer's stream request, and the end of streaming at exit.
  bool ServeStream(const Companion::LinkChannel& channel, const nlohmann::json& request);
  void ShutdownStream();
  // A device's gamepad relay.
  bool ServePads(const Companion::LinkChannel& channel, const nlohmann::json& request);

 private:
  std::shared_ptr<const LocalInputNeighbours> Now();
  std::mutex m_;
  std::shared_ptr<const LocalInputNeighbours> neighbours_ = std::make_shared<LocalInputNeighbours>();
};

class ProgramPhone;

class ProgramLinkServices : public Companion::LinkServices {
 public:
  // The companion host as the program runs it (AddCompanionHost): bring it in line with the
  // settings and the account, and disconnect every device. `cloud` is the account of the
  // running program, none before boot made it or without one.
  struct HostNeighbours {
    std::function<void(Cloud::CloudSync*)> refresh;
    std::function<void()> disconnect;
    std::function<Cloud::CloudSync*()> cloud;
    // Serves a viewer's stream request (none: the link stream alone).
    std::function<bool(const Companion::LinkChannel&, const nlohmann::json&)> stream;
    // The phone link whose account's devices the links are taken from (none: no link is).
    std::shared_ptr<const ProgramPhone> phone;
    // Hands a device link's channel that greets the host to it (none: the channel is refused).
    std::function<bool(const Companion::LinkChannel&, const nlohmann::json&)> channel;
    // The local input the stream and the gamepad relay are served with (none: one of their own,
    // which no wiring fills).
    std::shared_ptr<ProgramLocalInput> input;
  };

  explicit ProgramLinkServices(HostNeighbours host);

  // The viewer stream: a viewer's request takes the channel for the session; one viewer at a
  // time; at exit every session ends and later requests are refused.
  bool StreamRequest(const Companion::LinkChannel& link, const nlohmann::json& request) override;
  std::optional<std::string> CurrentStreamPeer() override;
  void ShutdownStreams() override;

  // The gamepad relay of a device link.
  bool PadsRequest(const Companion::LinkChannel& link, const nlohmann::json& request) override;
  void StartPads() override;

  // A second device watching the running viewer session of this PC's screen.
  bool WatchRequest(const Companion::LinkChannel& link, const nlohmann::json& request) override;

  // The companion host. LinkAccepts takes the devices of the account the phone link knows.
  bool HostChannelRequest(const Companion::LinkChannel& link, const nlohmann::json& request) override;
  void RefreshHost() override;
  void SendAll(const std::string& message) override;
  bool LinkAccepts(const std::string& peer, const std::string& address) override;

 private:
  HostNeighbours host_;
};

}  // namespace Pylonar
