#include "main/link/rtc/channels.h"

#include <sys/socket.h>

#include <usrsctp.h>

#include "main/link/rtc/rtc.h"
#include "main/link/rtc/sctp.h"

namespace Pylonar::Link::Rtc {
namespace {

constexpr uint8_t DcepOpen = 0x03;
constexpr uint8_t DcepAck = 0x02;

std::vector<uint8_t> OpenMessage(const Chan& c) {
  uint8_t type = 0x00;
  if (c.Rel.Unreliable) type = 0x01;
  if (c.Rel.Unordered) type |= 0x80;
  uint32_t param = c.Rel.Unreliable ? static_cast<uint32_t>(c.Rel.MaxRetransmits) : 0;
  std::vector<uint8_t> m = {DcepOpen, type, 0, 0,
                            static_cast<uint8_t>(param >> 24), static_cast<uint8_t>(param >> 16),
                            static_cast<uint8_t>(param >> 8), static_cast<uint8_t>(param),
                            static_cast<uint8_t>(c.Label.size() >> 8), static_cast<uint8_t>(c.Label.size()), 0, 0};
  m.insert(m.end(), c.Label.begin(), c.Label.end());
  return m;
}

// An OPEN on a stream that already carries a channel is refused by resetting the stream,
// which closes the channel on it; nothing new is made. True when the stream was in use.
bool RefuseOpenInUse(Peer& p, uint16_t sid) {
  bool reset = false;
  {
    std::lock_guard lock(p.m);
    auto it = p.SidToChan.find(sid);
    if (it == p.SidToChan.end()) return false;
    auto c = FindChan(it->second);
    if (c && (c->State == ChanState::Connecting || c->State == ChanState::Open)) {
      c->State = ChanState::Closing;
      reset = true;
    }
  }
  if (reset) {
    Log("a channel was opened again on stream " + std::to_string(sid) + ", which is in use: the stream is reset");
    Out o;
    o.Sid = sid;
    o.Reset = true;
    Enqueue(p, std::move(o));
  }
  return true;
}

}  // namespace

void EmitChannel(Peer& p, int dc, int kind) {  // 0 open, 1 closed
  p.Events.Post([dc, kind] {
    auto c = FindChan(dc);
    if (!c) return;
    IdFn fn = kind == 0 ? c->OnOpen.load() : c->OnClosed.load();
    if (fn) fn(dc, c->User.load());
  });
}

void EmitMessage(Peer& p, int dc, Bytes data, bool text) {
  p.Events.Post([dc, data = std::move(data), text] {
    auto c = FindChan(dc);
    if (!c) return;
    MessageFn fn = c->OnMessage.load();
    const char* bytes = data.empty() ? "" : reinterpret_cast<const char*>(data.data());
    if (fn) fn(dc, bytes, data.size(), text, c->User.load());
  });
}

void CloseAllChannels(Peer& p) {
  std::vector<int> ids = ChannelsOf(p.Id);
  std::lock_guard lock(p.m);
  for (int id : ids) {
    auto c = FindChan(id);
    if (!c || c->State == ChanState::Closed) continue;
    bool wasOpen = c->State == ChanState::Open || c->State == ChanState::Closing;
    c->State = ChanState::Closed;
    if (wasOpen || c->Local) EmitChannel(p, id, 1);
  }
}

// Gives the channel a stream id of this side's parity and sends its open message. A stream
// the peer opened on this side's parity (against the protocol) is passed over, so that no
// stream ever carries two channels.
void StartChannel(Peer& p, Chan& c) {
  {
    std::lock_guard lock(p.m);
    while (p.SidToChan.count(static_cast<uint16_t>(p.NextSid))) p.NextSid += 2;
    c.Sid = p.NextSid;
    p.NextSid += 2;
    p.SidToChan[static_cast<uint16_t>(c.Sid)] = c.Id;
  }
  Out o;
  o.ChanId = c.Id;
  o.Sid = static_cast<uint16_t>(c.Sid);
  o.Ppid = PpidControl;
  o.Data = OpenMessage(c);
  Enqueue(p, std::move(o));
}

void OnAssociationUp(Peer& p) {
  std::vector<int> pending;
  {
    std::lock_guard lock(p.m);
    if (p.SctpUp) return;
    p.SctpUp = true;
    pending.swap(p.Pending);
  }
  for (int id : pending)
    if (auto c = FindChan(id)) StartChannel(p, *c);
}

void HandleControl(Peer& p, uint16_t sid, std::span<const uint8_t> m) {
  if (m.empty()) return;
  if (m[0] == DcepOpen && m.size() >= 12) {
    size_t labelLen = static_cast<size_t>(m[8]) << 8 | m[9];
    size_t protoLen = static_cast<size_t>(m[10]) << 8 | m[11];
    if (12 + labelLen + protoLen > m.size()) return;
    if (RefuseOpenInUse(p, sid)) return;
    auto c = std::make_shared<Chan>();
    c->Id = NextId();
    c->Pc = p.Id;
    c->Label.assign(m.begin() + 12, m.begin() + 12 + static_cast<long>(labelLen));
    c->Rel.Unordered = (m[1] & 0x80) != 0;
    c->Rel.Unreliable = (m[1] & 0x7f) != 0;
    c->Rel.MaxRetransmits = static_cast<int>(static_cast<uint32_t>(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7]);
    c->Sid = sid;
    c->State = ChanState::Open;
    AddChan(c);
    {
      std::lock_guard lock(p.m);
      p.SidToChan[sid] = c->Id;
    }
    Out ack;
    ack.Sid = sid;
    ack.Ppid = PpidControl;
    ack.Data = {DcepAck};
    Enqueue(p, std::move(ack));
    int pc = p.Id, dc = c->Id;
    p.Events.Post([pc, dc] {
      auto peer = FindPeer(pc);
      if (!peer) return;
      if (DataChannelFn fn = peer->OnDataChannel.load()) fn(pc, dc, peer->User.load());
    });
    EmitChannel(p, dc, 0);
  } else if (m[0] == DcepAck) {
    std::shared_ptr<Chan> c;
    {
      std::lock_guard lock(p.m);
      auto it = p.SidToChan.find(sid);
      if (it == p.SidToChan.end()) return;
      c = FindChan(it->second);
      if (!c || c->State != ChanState::Connecting) return;
      c->State = ChanState::Open;
    }
    EmitChannel(p, c->Id, 0);
  }
}

void HandleData(Peer& p, uint16_t sid, uint32_t ppid, Bytes m) {
  std::shared_ptr<Chan> c;
  bool opened = false;
  {
    std::lock_guard lock(p.m);
    auto it = p.SidToChan.find(sid);
    if (it == p.SidToChan.end()) return;
    c = FindChan(it->second);
    // After a message too large to take, the channel is closing and what follows it lies past
    // a gap: none of it is handed on.
    if (!c || c->State == ChanState::Closed || c->GotTooLarge) return;
    if (c->State == ChanState::Connecting) {  // data before the ack stands for the ack
      c->State = ChanState::Open;
      opened = true;
    }
  }
  if (opened) EmitChannel(p, c->Id, 0);
  // An empty message travels as one byte with a PPID of its own.
  if (ppid == PpidBinaryEmpty || ppid == PpidStringEmpty) m = Bytes();
  EmitMessage(p, c->Id, std::move(m), ppid == PpidString || ppid == PpidStringEmpty);
}

void RefuseTooLarge(Peer& p, uint16_t sid) {
  std::shared_ptr<Chan> c;
  {
    std::lock_guard lock(p.m);
    auto it = p.SidToChan.find(sid);
    if (it != p.SidToChan.end()) c = FindChan(it->second);
  }
  if (!c) return;
  if (c->GotTooLarge.exchange(true)) return;
  Log("a message larger than the " + std::to_string(p.Config.MaxMessageSize) + " bytes this side accepts came on stream " +
      std::to_string(sid) + " and was dropped: the channel is closed");
  // The owner hears it after the messages before it and may still answer; the close's reset
  // goes out after that answer.
  p.Events.Post([dc = c->Id] {
    if (auto chan = FindChan(dc))
      if (IdFn fn = chan->OnTooLarge.load()) fn(dc, chan->User.load());
    Close(dc);
  });
}

void HandleStreamReset(Peer& p, const sctp_stream_reset_event& ev) {
  if (!(ev.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) return;
  size_t count = (ev.strreset_length - sizeof(sctp_stream_reset_event)) / sizeof(uint16_t);
  for (size_t i = 0; i < count; ++i) {
    uint16_t sid = ev.strreset_stream_list[i];
    std::shared_ptr<Chan> c;
    bool answer = false;
    {
      std::lock_guard lock(p.m);
      auto it = p.SidToChan.find(sid);
      if (it == p.SidToChan.end()) continue;
      c = FindChan(it->second);
      p.SidToChan.erase(it);
      std::erase_if(p.Reassembly, [sid](const auto& e) { return e.first.Sid == sid; });
      if (!c || c->State == ChanState::Closed) continue;
      answer = c->State != ChanState::Closing;
      c->State = ChanState::Closed;
    }
    if (answer) {
      Out o;
      o.Sid = sid;
      o.Reset = true;
      Enqueue(p, std::move(o));
    }
    EmitChannel(p, c->Id, 1);
  }
}

void FailConnection(Peer& p, const std::string& why) {
  Log(why);
  CloseAllChannels(p);
}

}  // namespace Pylonar::Link::Rtc
