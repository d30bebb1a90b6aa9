/*
 * Adapts the link's RtcPeer to the SupportPeer interface, so that the room code can work with any
 * peer behind that interface. UseRtcPeers puts the adapter's factory and the relay entry reader
 * into the neighbours and leaves their other members as they were.
 */
#include "main/serve/support/support_peer.h"

#include "main/link/rtc_peer.h"

namespace Pylonar::Companion {

namespace {

class RtcSupportPeer final : public SupportPeer {
 public:
  explicit RtcSupportPeer(std::shared_ptr<Link::RtcPeer> peer) : peer_(std::move(peer)) {}
  std::string Answer(const std::string& offer) override { return peer_->Answer(offer); }
  std::shared_ptr<Link::IPipe> AwaitPipe(int64_t timeoutMs) override { return peer_->AwaitPipe(timeoutMs); }
  void Dispose() override { peer_->Dispose(); }
  // Overrides the base's null result, giving the serving session shared ownership of the same peer
  // that this adapter forwards to.
  std::shared_ptr<Link::RtcPeer> Rtc() override { return peer_; }

 private:
  std::shared_ptr<Link::RtcPeer> peer_;
};

}  // namespace

void UseRtcPeers(SupportServing::Neighbours& n) {
  n.newPeer = [](const std::optional<std::vector<std::string>>& servers) -> std::shared_ptr<SupportPeer> {
    // Both support sides keep routes as they are.
    return std::make_shared<RtcSupportPeer>(Link::RtcPeer::Create(servers.value_or(std::vector<std::string>{}), false));
  };
  n.readIceServers = [](const nlohmann::json& reply) { return Link::RtcPeer::ReadIceServers(reply); };
}

}  // namespace Pylonar::Companion
