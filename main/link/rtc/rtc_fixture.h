// Test helpers for WebRTC peers on loopback: no public STUN server, gathering on 127.0.0.1.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "main/link/rtc_services.h"
#include "main/link/server.h"

namespace Pylonar::Link::RtcTest {

// A request receiver that takes nothing but the UDP targets a test allows (none unless
// UdpTargets is set before the first channel), the requests its table has handlers for and the
// data channels its named channels' table has handlers for.
class NullReceiver final : public IReceiver {
 public:
  std::function<std::shared_ptr<UdpSocket>(const std::string&, int)> UdpTargets;
  std::shared_ptr<UdpSocket> OpenUdp(const std::string& host, int port) override {
    return UdpTargets ? UdpTargets(host, port) : nullptr;
  }
  void OnText(const std::string&, const std::string&) override {}
  void OnClip(const std::string&, const std::string&) override {}
  void OnPicture(const std::vector<uint8_t>&, const std::string&, const std::string&) override {}
  std::unique_ptr<TcpClient> OpenTcp(const std::string&, int) override { return nullptr; }
  bool WakeDevice(const std::string&, int, const std::vector<std::string>&) override { return false; }
  int64_t ResumeOffset(const std::string&, const std::string&, int64_t) override { return 0; }
  std::unique_ptr<IWriteStream> OpenFile(const std::string&, int64_t, const std::string&, const std::string&, int64_t) override {
    return nullptr;
  }
  void CloseFile(const std::string&, bool) override {}
  void Progress(const std::string&, int64_t, int64_t, const std::string&) override {}
  void BatchReceived(const std::vector<std::string>&, const std::string&) override {}
  std::string DownloadFolder() override { return "/nonexistent"; }
  // Handlers a test registers for the features' requests.
  std::shared_ptr<PylonarLink::RequestTable> requests = std::make_shared<PylonarLink::RequestTable>();
  const PylonarLink::RequestTable* Requests() override { return requests.get(); }
  // The features a test registers for the peer's data channels by key.
  std::shared_ptr<PylonarLink::NamedChannels> channels = std::make_shared<PylonarLink::NamedChannels>();
  const PylonarLink::NamedChannels* Channels() override { return channels.get(); }
};

inline void UseLoopbackOnly() {
  Base::Prefs::SetString(RtcPeer::StunServer1Setting, "");
  Base::Prefs::SetString(RtcPeer::StunServer2Setting, "");
}

// Peers that gather their candidates on the loopback interface only.
inline RtcRoutes LoopbackRoutes() {
  RtcRoutes routes;
  routes.bindAddress = [] { return std::string("127.0.0.1"); };
  return routes;
}

struct PeerPair {
  std::shared_ptr<RtcPeer> A, B;
  RtcPeer::PipePtr PipeA, PipeB;
  std::string Offer, Answer;
  ~PeerPair() {
    if (A) A->Dispose();
    if (B) B->Dispose();
  }
};

// Offer on A, answer on B, first pipes of both.
inline void Connect(PeerPair& p, const std::vector<std::string>& relayA = {}, const std::vector<std::string>& relayB = {}) {
  p.A = RtcPeer::Create(relayA, true, LoopbackRoutes());
  p.B = RtcPeer::Create(relayB, true, LoopbackRoutes());
  p.Offer = p.A->Offer();
  p.Answer = p.B->Answer(p.Offer);
  p.A->SetRemote(p.Answer);
  auto b = std::async(std::launch::async, [&] { return p.B->AwaitPipe(15000); });
  p.PipeA = p.A->AwaitPipe(15000);
  p.PipeB = b.get();
}

}  // namespace Pylonar::Link::RtcTest
