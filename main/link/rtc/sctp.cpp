#include "main/link/rtc/sctp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

int ConnOutput(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  auto p = FindPeer(IdOf(addr));
  if (!p) return -1;
  return SealAndSend(*p, buffer, length) ? 0 : -1;
}

void HandleSctp(Peer& p, std::vector<uint8_t> data, const MessageKey& key, uint32_t ppid, int flags) {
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
  // same stream between the pieces of a large one.
  std::vector<uint8_t> whole;
  {
    std::lock_guard lock(p.m);
    auto it = p.Reassembly.find(key);
    if (it == p.Reassembly.end() && (flags & MSG_EOR)) {
      if (static_cast<int64_t>(data.size()) > p.Config.MaxMessageSize) return;
      whole = std::move(data);  // the usual case: the message came whole
    } else {
      if (it == p.Reassembly.end()) it = p.Reassembly.emplace(key, Partial{}).first;
      Partial& part = it->second;
      if (!part.Oversized) {
        if (static_cast<int64_t>(part.Data.size() + data.size()) > p.Config.MaxMessageSize) {
          part.Oversized = true;
          part.Data = {};
        } else {
          part.Data.insert(part.Data.end(), data.begin(), data.end());
        }
      }
      if (!(flags & MSG_EOR)) return;
      bool drop = part.Oversized;
      whole.swap(part.Data);
      p.Reassembly.erase(it);
      if (drop) return;
    }
  }
  if (ppid == PpidControl) HandleControl(p, key.Sid, whole);
  else HandleData(p, key.Sid, ppid, std::move(whole));
}

int SctpReceive(struct socket*, union sctp_sockstore, void* data, size_t len, struct sctp_rcvinfo rcv, int flags, void* ulp) {
  if (!data) return 1;
  std::vector<uint8_t> copy(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  free(data);
  auto p = FindPeer(IdOf(ulp));
  if (!p) return 1;
  MessageKey key;
  key.Sid = rcv.rcv_sid;
  key.Unordered = (rcv.rcv_flags & SCTP_UNORDERED) != 0;
  key.Ssn = key.Unordered ? 0 : rcv.rcv_ssn;
  uint32_t ppid = ntohl(rcv.rcv_ppid);
  Peer* raw = p.get();
  int pc = p->Id;
  raw->Net.Post([pc, copy = std::move(copy), key, ppid, flags]() mutable {
    if (auto peer = FindPeer(pc)) HandleSctp(*peer, std::move(copy), key, ppid, flags);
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

}  // namespace

void SctpInit() {
  usrsctp_init(0, ConnOutput, nullptr);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
}

void SctpRegister(Peer& p) { usrsctp_register_address(AddrOf(p.Id)); }
void SctpDeregister(int pc) { usrsctp_deregister_address(AddrOf(pc)); }

void SctpInput(Peer& p, const void* packet, size_t length) { usrsctp_conninput(AddrOf(p.Id), packet, length, 0); }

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
    ssize_t r = usrsctp_sendv(p.Sock, o.Data.data(), o.Data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (r < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == ENOBUFS)) return;
    if (auto c = o.Counted ? FindChan(o.ChanId) : nullptr) c->Buffered -= static_cast<int64_t>(o.Counted);
    p.SendQ.pop_front();
  }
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
