// The data-channel establishment protocol and stream resets, as a peer drives them: a script
// of OPEN and ACK messages, data and stream resets on streams of the peer's choice, mixed with
// channels this side opens. Whatever the peer sends, a stream carries at most one live
// channel, every live channel is reachable from its stream, and the channel table does not
// grow past the streams in use.
#include <usrsctp.h>

#include <map>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/link/rtc/channels.h"
#include "main/link/rtc/connection.h"

using namespace Pylonar;
using namespace Pylonar::Link::Rtc;

namespace {

bool Live(const Chan& c) { return c.State == ChanState::Connecting || c.State == ChanState::Open; }

void CheckTables(Peer& p) {
  std::map<int, int> liveOnStream;
  size_t live = 0;
  for (int id : ChannelsOf(p.Id)) {
    auto c = FindChan(id);
    if (!c || !Live(*c)) continue;
    ++live;
    FUZZ_CHECK(++liveOnStream[c->Sid] == 1);
  }
  std::lock_guard lock(p.m);
  FUZZ_CHECK(live <= p.SidToChan.size());
  for (auto [sid, id] : p.SidToChan) {
    auto c = FindChan(id);
    if (c) FUZZ_CHECK(c->Sid == sid);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader in{data, size};
  auto peer = std::make_shared<Peer>();
  peer->Id = NextId();
  peer->NextSid = (in.Byte() & 1) ? 1 : 0;
  AddPeer(peer);
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    const uint16_t sid = static_cast<uint16_t>(in.Byte() % 32);  // few streams, so they collide
    switch (op % 5) {
      case 0: {  // a control message (OPEN, ACK or anything else) from the peer
        auto m = in.Bytes(in.Byte());
        HandleControl(*peer, sid, m);
        break;
      }
      case 1: {  // a data message
        static constexpr uint32_t ppids[] = {PpidString, PpidBinary, PpidStringEmpty, PpidBinaryEmpty, 52, 0};
        uint32_t ppid = ppids[in.Byte() % 6];
        auto m = in.Bytes(in.Byte());
        HandleData(*peer, sid, ppid, Bytes::Copy(m.data(), m.size()));
        break;
      }
      case 2: {  // the peer resets streams (incoming), or answers a reset of ours (outgoing)
        const size_t count = 1 + in.Byte() % 4;
        std::vector<uint8_t> buf(sizeof(sctp_stream_reset_event) + count * sizeof(uint16_t));
        auto* ev = reinterpret_cast<sctp_stream_reset_event*>(buf.data());
        ev->strreset_type = SCTP_STREAM_RESET_EVENT;
        ev->strreset_flags = (op & 0x80) ? SCTP_STREAM_RESET_OUTGOING_SSN : SCTP_STREAM_RESET_INCOMING_SSN;
        ev->strreset_length = static_cast<uint32_t>(buf.size());
        ev->strreset_stream_list[0] = sid;
        for (size_t i = 1; i < count; ++i) ev->strreset_stream_list[i] = static_cast<uint16_t>(in.Byte() % 32);
        HandleStreamReset(*peer, *ev);
        break;
      }
      case 3: {  // this side opens a channel (among the first streams, where the peer's land too)
        {
          std::lock_guard lock(peer->m);
          if (peer->NextSid >= 32) break;
        }
        auto c = std::make_shared<Chan>();
        c->Id = NextId();
        c->Pc = peer->Id;
        c->Local = true;
        c->Label = "local";
        AddChan(c);
        StartChannel(*peer, *c);
        break;
      }
      default:
        if (op & 0x40) CloseAllChannels(*peer);
        break;
    }
    CheckTables(*peer);
  }
  RemovePeer(peer->Id);
  return 0;
}
