// For tests of a peer that misbehaves: one message put on a channel's stream underneath the
// send call (no size check), with the PPID given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "main/link/rtc/channels.h"
#include "main/link/rtc/connection.h"
#include "main/link/rtc/sctp.h"

namespace Pylonar::Link::Rtc {

inline void SendRaw(int dc, uint32_t ppid, const std::vector<uint8_t>& data) {
  auto chan = FindChan(dc);
  auto peer = chan ? FindPeer(chan->Pc) : nullptr;
  ASSERT_TRUE(peer);
  Out o;
  o.Sid = static_cast<uint16_t>(chan->Sid);
  o.Ppid = ppid;
  o.Unordered = chan->Rel.Unordered;
  o.Data = data;
  Enqueue(*peer, std::move(o));
}

}  // namespace Pylonar::Link::Rtc
