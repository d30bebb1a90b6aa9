#include "main/link/rtc/sctp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <usrsctp.h>
#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <future>

#include "main/link/rtc/channels.h"
#include "main/link/rtc/dtls.h"

namespace Pylonar::Link::Rtc {
namespace {

constexpr int SctpMtu = 1200;
constexpr int SctpBuffer = 4 * 1024 * 1024;

// Large enough for messages of the largest size both ways, with half of it above that size.
int ReceiveBuffer(int64_t maxMessage) {
  int64_t want = std::clamp<int64_t>(2 * (maxMessage + 1), SctpBuffer, int64_t{256} * 1024 * 1024);
  return static_cast<int>(want);
}

// The SCTP common header's checksum field.
constexpr size_t ChecksumAt = 8;
constexpr size_t CommonHeader = 12;

// usrsctp leaves the checksum to us (its own is a table walk; the processor's instruction is
// several times faster): written into every packet it sends, checked on every packet it gets.
uint32_t PacketChecksum(uint8_t* packet, size_t length) {
  uint8_t saved[4];
  std::memcpy(saved, packet + ChecksumAt, 4);
  std::memset(packet + ChecksumAt, 0, 4);
  uint32_t sum = Crc32c(packet, length);
  std::memcpy(packet + ChecksumAt, saved, 4);
  return sum;
}

int ConnOutput(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  auto p = FindPeer(IdOf(addr));
  if (!p) return -1;
  return SealAndSend(*p, static_cast<uint8_t*>(buffer), length) ? 0 : -1;
}

void HandleSctp(Peer& p, Bytes data, const MessageKey& key, uint32_t ppid, int flags) {
  if (flags & MSG_NOTIFICATION) {
    if (data.size() < sizeof(sctp_notification::sn_header)) return;
    auto* n = reinterpret_cast<const sctp_notification*>(data.data());
    if (n->sn_header.sn_type == SCTP_ASSOC_CHANGE) {
      auto st = n->sn_assoc_change.sac_state;
      if (st == SCTP_COMM_UP) OnAssociationUp(p);
      else if (st == SCTP_COMM_LOST || st == SCTP_SHUTDOWN_COMP || st == SCTP_CANT_STR_ASSOC) CloseAllChannels(p);
    } else if (n->sn_header.sn_type == SCTP_STREAM_RESET_EVENT) {
      HandleStreamReset(p, n->sn_strreset_event);
    }
    return;
  }
  // Pieces are joined per stream and message: usrsctp may hand over another message of the
  // same stream, or pieces of it, between the pieces of a large one.
  Bytes whole;
  bool deliver = false, tooLarge = false;
  {
    std::lock_guard lock(p.m);
    auto it = p.Reassembly.find(key);
    if (it == p.Reassembly.end() && (flags & MSG_EOR)) {
      tooLarge = static_cast<int64_t>(data.size()) > p.Config.MaxMessageSize;
      deliver = !tooLarge;
      if (deliver) whole = std::move(data);  // the usual case: the message came whole
    } else {
      if (it == p.Reassembly.end()) it = p.Reassembly.emplace(key, Partial{}).first;
      Partial& part = it->second;
      if (!part.Oversized) {
        if (static_cast<int64_t>(part.Data.size() + data.size()) > p.Config.MaxMessageSize) {
          part.Oversized = tooLarge = true;
          part.Data = {};
        } else {
          part.Data.insert(part.Data.end(), data.data(), data.data() + data.size());
        }
      }
      if (flags & MSG_EOR) {
        deliver = !part.Oversized;
        if (deliver) whole = Bytes::Copy(part.Data.data(), part.Data.size());
        p.Reassembly.erase(it);
      }
    }
  }
  if (tooLarge) RefuseTooLarge(p, key.Sid);
  if (!deliver) return;
  if (ppid == PpidControl) HandleControl(p, key.Sid, std::span<const uint8_t>(whole.data(), whole.size()));
  else HandleData(p, key.Sid, ppid, std::move(whole));
}

int SctpReceive(struct socket*, union sctp_sockstore, void* data, size_t len, struct sctp_rcvinfo rcv, int flags, void* ulp) {
  if (!data) return 1;
  Bytes bytes(data, len);  // usrsctp's block, passed on as it is
  auto p = FindPeer(IdOf(ulp));
  if (!p) return 1;
  MessageKey key;
  key.Sid = rcv.rcv_sid;
  key.Unordered = (rcv.rcv_flags & SCTP_UNORDERED) != 0;
  key.Message = key.Unordered ? rcv.rcv_tsn : rcv.rcv_ssn;
  uint32_t ppid = ntohl(rcv.rcv_ppid);
  Peer* raw = p.get();
  int pc = p->Id;
  raw->Net.Post([pc, bytes = std::move(bytes), key, ppid, flags]() mutable {
    if (auto peer = FindPeer(pc)) HandleSctp(*peer, std::move(bytes), key, ppid, flags);
  });
  return 1;
}

int SctpWritable(struct socket*, uint32_t, void* ulp) {
  int pc = IdOf(ulp);
  if (auto p = FindPeer(pc)) p->Net.Post([pc] {
      if (auto peer = FindPeer(pc)) Flush(*peer);
    });
  return 0;
}

// Hands one message to usrsctp; false when it has no room for it now (a message it refuses
// for another reason is dropped).
bool SendNow(Peer& p, const Out& o, const void* data, size_t size) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = o.Sid;
  spa.sendv_sndinfo.snd_ppid = htonl(o.Ppid);
  spa.sendv_sndinfo.snd_flags = o.Unordered ? SCTP_UNORDERED : 0;
  if (o.Unreliable) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = static_cast<uint32_t>(o.MaxRetransmits);
  }
  SendBatch batch(p);  // the packets of the message leave together
  ssize_t r = usrsctp_sendv(p.Sock, data, size, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
  return !(r < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == ENOBUFS));
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32cInstruction(const uint8_t* data, size_t size) {
  uint64_t crc = 0xffffffffu;
  for (; size >= 8; data += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    crc = _mm_crc32_u64(crc, word);
  }
  auto crc32 = static_cast<uint32_t>(crc);
  for (; size > 0; ++data, --size) crc32 = _mm_crc32_u8(crc32, *data);
  return ~crc32;
}
#endif

}  // namespace

uint32_t Crc32c(const void* data, size_t size) {
#if defined(__x86_64__)
  static const bool instruction = __builtin_cpu_supports("sse4.2");
  if (instruction) return Crc32cInstruction(static_cast<const uint8_t*>(data), size);
#endif
  return usrsctp_crc32c(const_cast<void*>(data), size);
}

void SctpInit() {
  usrsctp_init(0, ConnOutput, nullptr);
  usrsctp_enable_crc32c_offload();
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  // An acknowledgement for every second packet, or 20 ms after a packet that has none yet.
  usrsctp_sysctl_set_sctp_sack_freq_default(2);
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
}

void SctpRegister(Peer& p) { usrsctp_register_address(AddrOf(p.Id)); }
void SctpDeregister(int pc) { usrsctp_deregister_address(AddrOf(pc)); }

void WriteChecksum(uint8_t* packet, size_t length) {
  if (length < CommonHeader) return;
  uint32_t sum = PacketChecksum(packet, length);
  std::memcpy(packet + ChecksumAt, &sum, 4);
}

bool ChecksumMatches(uint8_t* packet, size_t length) {
  if (length < CommonHeader) return true;
  uint32_t sum;
  std::memcpy(&sum, packet + ChecksumAt, 4);
  return sum == PacketChecksum(packet, length);
}

void SctpInput(Peer& p, uint8_t* packet, size_t length) {
  if (!ChecksumMatches(packet, length)) return;  // dropped, as usrsctp drops it
  usrsctp_conninput(AddrOf(p.Id), packet, length, 0);
}

void SctpInputChecked(Peer& p, const uint8_t* packet, size_t length) {
  usrsctp_conninput(AddrOf(p.Id), packet, length, 0);
}

void Enqueue(Peer& p, Out out) {
  {
    std::lock_guard lock(p.sendM);
    p.SendQ.push_back(std::move(out));
  }
  Flush(p);
}

void Flush(Peer& p) {
  std::lock_guard lock(p.sendM);
  if (!p.Sock) return;
  while (!p.SendQ.empty()) {
    Out& o = p.SendQ.front();
    if (o.Reset) {
      std::vector<uint8_t> buf(sizeof(sctp_reset_streams) + sizeof(uint16_t));
      auto* srs = reinterpret_cast<sctp_reset_streams*>(buf.data());
      srs->srs_assoc_id = SCTP_ALL_ASSOC;
      srs->srs_flags = SCTP_STREAM_RESET_OUTGOING;
      srs->srs_number_streams = 1;
      srs->srs_stream_list[0] = o.Sid;
      if (usrsctp_setsockopt(p.Sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, srs, static_cast<socklen_t>(buf.size())) < 0 &&
          (errno == EAGAIN || errno == EALREADY || errno == EBUSY))
        return;  // a reset is under way; try again later
      p.SendQ.pop_front();
      continue;
    }
    if (!SendNow(p, o, o.Data.data(), o.Data.size())) return;
    if (auto c = o.Counted ? FindChan(o.ChanId) : nullptr) c->Buffered -= static_cast<int64_t>(o.Counted);
    p.SendQ.pop_front();
  }
}

bool SendUnqueued(Peer& p, const Out& o, const void* data, size_t size) {
  std::lock_guard lock(p.sendM);
  if (!p.Sock || !p.SendQ.empty()) return false;
  return SendNow(p, o, data, size);
}

bool HasQueued(Peer& p) {
  std::lock_guard lock(p.sendM);
  return !p.SendQ.empty();
}

void StartSctp(Peer& p) {
  struct socket* s = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, SctpReceive, SctpWritable, 262144, AddrOf(p.Id));
  if (!s) {
    Log("the SCTP socket could not be made");
    return;
  }
  usrsctp_set_non_blocking(s, 1);
  linger lg{1, 0};
  usrsctp_setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  int buf = ReceiveBuffer(p.Config.MaxMessageSize);
  usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  // usrsctp hands a message over in pieces once it reaches the partial-delivery point (64 KiB
  // unless set, and at most half the receive buffer): above the largest message we accept,
  // every message we take comes whole.
  uint32_t pdPoint = static_cast<uint32_t>(buf);
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_PARTIAL_DELIVERY_POINT, &pdPoint, sizeof pdPoint);
  int on = 1;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  sctp_assoc_value av{};
  av.assoc_id = SCTP_ALL_ASSOC;
  av.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &av, sizeof av);
  for (uint16_t t : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT}) {
    sctp_event ev{};
    ev.se_assoc_id = SCTP_ALL_ASSOC;
    ev.se_type = t;
    ev.se_on = 1;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev);
  }
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  sctp_paddrparams pp{};
  pp.spp_address.ss_family = AF_CONN;
  pp.spp_flags = SPP_PMTUD_DISABLE;
  pp.spp_pathmtu = SctpMtu;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &pp, sizeof pp);

  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(5000);
  local.sconn_addr = AddrOf(p.Id);
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    Log("the SCTP socket could not be bound");
    usrsctp_close(s);
    return;
  }
  {
    std::lock_guard lock(p.sendM);
    p.Sock = s;
  }
  sockaddr_conn remote = local;
  int remotePort;
  {
    std::lock_guard lock(p.m);
    remotePort = p.Remote.SctpPort;
    p.NextSid = p.DtlsClient ? 0 : 1;
  }
  remote.sconn_port = htons(static_cast<uint16_t>(remotePort));
  int r = usrsctp_connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  if (r < 0 && errno != EINPROGRESS) Log("the SCTP association could not be started");
}

void CloseSctp(Peer& p) {
  struct socket* s;
  {
    std::lock_guard lock(p.sendM);
    s = p.Sock;
    p.Sock = nullptr;
    p.SendQ.clear();
  }
  // Lingering 0: the association is aborted. The close runs on the network thread, which is
  // the one that feeds the socket its input: usrsctp frees a socket during input processing
  // once it is closed, so a close racing with input would free it twice.
  if (!s) return;
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  if (p.Net.OnThread()) {
    usrsctp_close(s);
  } else if (!p.Net.Post([s, closed] {
               usrsctp_close(s);
               closed->set_value();
             })) {
    usrsctp_close(s);  // the network thread has stopped: nothing feeds the socket any more
  } else if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    Log("the SCTP socket did not close in time");
  }
}

}  // namespace Pylonar::Link::Rtc
