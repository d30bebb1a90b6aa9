#include "main/remote/support/helper_peer.h"

#include "main/link/rtc_peer.h"

namespace Pylonar::Companion {

namespace {

class RtcHelperChannel final : public HelperChannel {
 public:
  explicit RtcHelperChannel(Link::RtcPeer::PipePtr pipe) : pipe_(std::move(pipe)) {}
  bool Send(const uint8_t* data, size_t length) override { return pipe_->Send(data, length); }
  int64_t BufferedAmount() override { return pipe_->BufferedAmount(); }
  void SetHandler(std::function<void(std::vector<uint8_t>)> handler) override { pipe_->SetHandler(std::move(handler)); }
  void SetClosed(std::function<void()> closed) override { pipe_->Closed = std::move(closed); }
  void Dispose() override { pipe_->Dispose(); }

 private:
  Link::RtcPeer::PipePtr pipe_;
};

class RtcHelperPeer final : public HelperPeer {
 public:
  explicit RtcHelperPeer(std::shared_ptr<Link::RtcPeer> peer) : peer_(std::move(peer)) {}
  std::string Offer() override { return peer_->Offer(); }
  void SetRemote(const std::string& answer) override { peer_->SetRemote(answer); }
  std::shared_ptr<HelperChannel> AwaitPipe(int64_t timeoutMs) override {
    return std::make_shared<RtcHelperChannel>(peer_->AwaitPipe(timeoutMs));
  }
  bool IsRelayed() override { return peer_->IsRelayed(); }
  std::string SelectedPair() override { return peer_->SelectedPair(); }
  void Dispose() override { peer_->Dispose(); }

 private:
  std::shared_ptr<Link::RtcPeer> peer_;
};

}  // namespace

HelperPeerMaker RtcHelperPeers() {
  return [](const std::vector<std::string>& servers) -> std::shared_ptr<HelperPeer> {
    // The relays' candidates beside the direct ones: whichever path answers first is taken.
    return std::make_shared<RtcHelperPeer>(Link::RtcPeer::Create(servers, false, {}, Link::RtcPeer::Candidates::All));
  };
}

}  // namespace Pylonar::Companion
