// Test helpers for WebRTC peers on loopback: no public STUN server, gathering on 127.0.0.1.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "main/app/prefs.h"
#include "main/link/rtc_peer.h"

namespace Pylonar::Link::RtcTest {

inline void UseLoopbackOnly() {
  Core::Prefs::SetString(RtcPeer::StunServer1Setting, "");
  Core::Prefs::SetString(RtcPeer::StunServer2Setting, "");
  RtcRoutes::BindAddress.Set([] { return std::string("127.0.0.1"); });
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
  p.A = RtcPeer::Create(relayA, true);
  p.B = RtcPeer::Create(relayB, true);
  p.Offer = p.A->Offer();
  p.Answer = p.B->Answer(p.Offer);
  p.A->SetRemote(p.Answer);
  auto b = std::async(std::launch::async, [&] { return p.B->AwaitPipe(15000); });
  p.PipeA = p.A->AwaitPipe(15000);
  p.PipeB = b.get();
}

}  // namespace Pylonar::Link::RtcTest
