#include "main/link/rtc/ice.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <mutex>
#include <thread>

#include "main/link/rtc/channels.h"
#include "main/link/rtc/dtls.h"
#include "main/link/rtc/ice_servers.h"

namespace Pylonar::Link::Rtc {
namespace {

GMainContext* gContext = nullptr;

// Kernel buffers of the component's sockets. The default receive buffer holds about a hundred
// datagrams: a burst the GLib thread has not drained yet overflows it, and every datagram lost
// there halves the association's congestion window. Raised as far as the system allows.
constexpr int SocketBuffer = 4 * 1024 * 1024;

void SizeSocketBuffers(NiceAgent* agent, guint stream) {
  GPtrArray* sockets = nice_agent_get_sockets(agent, stream, 1);
  if (!sockets) return;
  for (guint i = 0; i < sockets->len; ++i) {
    int fd = g_socket_get_fd(static_cast<GSocket*>(g_ptr_array_index(sockets, i)));
    if (fd < 0) continue;
    int size = SocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  g_ptr_array_unref(sockets);
}

// One turn of the network thread with the datagrams queued so far. A turn that found some
// posts the next one (from the thread itself: no wake-up), so other tasks and the tick run
// between turns; the turn that finds the queue empty ends them until the reader queues more.
void ReceiveTurn(int pc) {
  auto p = FindPeer(pc);
  if (!p || !p->Incoming.Take(p->Received)) return;
  HandleDatagrams(*p, p->Received);
  p->Net.Post([pc] { ReceiveTurn(pc); });
}

// Runs on the connection's reading thread, which owns the context the component's sockets
// are polled in: libnice reads every datagram that is waiting (and answers the peer's checks
// itself) when a socket turns readable, and each one is queued for the network thread. Once
// the handshake is done, datagrams of application data are opened here first and queued as
// the SCTP packets they hold.
void OnRecv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
  auto& p = *static_cast<Peer*>(data);
  const auto* d = reinterpret_cast<const uint8_t*>(buf);
  bool turn = false;
  if (!OpenReceived(p, d, len, turn)) turn = p.Incoming.Push(d, len);
  if (turn) {
    int pc = p.Id;
    p.Net.Post([pc] { ReceiveTurn(pc); });
  }
  if (auto seen = p.DatagramSeen.load(std::memory_order_relaxed)) seen(p.Id, d, len);
}

// Keeps (or drops) the selected pair's socket and remote address for direct sends.
void SetDirect(Peer& p, GSocket* socket, const NiceAddress* to) {
  bool had;
  {
    std::lock_guard lock(p.directM);
    had = p.DirectSocket != nullptr;
    if (p.DirectSocket) g_object_unref(p.DirectSocket);
    p.DirectSocket = socket;
    p.DirectToLen = 0;
    if (socket && to) {
      nice_address_copy_to_sockaddr(to, reinterpret_cast<sockaddr*>(&p.DirectTo));
      p.DirectToLen = p.DirectTo.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }
  }
  // Batches still in flight to the old pair leave before libnice may close its socket.
  if (had) p.Sender.Drain();
}

void OnSelectedPair(NiceAgent* agent, guint stream, guint component, NiceCandidate* local, NiceCandidate* remote,
                    gpointer data) {
  auto p = FindPeer(IdOf(data));
  if (!p || component != 1) return;
  // A relayed pair wraps each datagram for the relay, and TCP pairs frame them: those stay
  // with libnice. libnice gives no socket for a relayed pair either.
  GSocket* socket = nullptr;
  if (local && remote && local->type != NICE_CANDIDATE_TYPE_RELAYED && local->transport == NICE_CANDIDATE_TRANSPORT_UDP &&
      remote->transport == NICE_CANDIDATE_TRANSPORT_UDP)
    socket = nice_agent_get_selected_socket(agent, stream, component);
  if (socket && g_socket_get_family(socket) != G_SOCKET_FAMILY_IPV4 && g_socket_get_family(socket) != G_SOCKET_FAMILY_IPV6) {
    g_object_unref(socket);
    socket = nullptr;
  }
  SetDirect(*p, socket, remote ? &remote->addr : nullptr);
}

void OnGatheringDone(NiceAgent* agent, guint stream, gpointer data) {
  int pc = IdOf(data);
  auto p = FindPeer(pc);
  if (!p) return;
  SizeSocketBuffers(agent, stream);
  p->Events.Post([pc] {
    auto peer = FindPeer(pc);
    if (!peer) return;
    if (GatheringFn fn = peer->OnGathering.load()) fn(pc, GatheringComplete, peer->User.load());
  });
}

void OnComponentState(NiceAgent* agent, guint stream, guint, guint state, gpointer data) {
  int pc = IdOf(data);
  auto p = FindPeer(pc);
  if (!p) return;
  if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
    SizeSocketBuffers(agent, stream);  // a relay's socket may have come after gathering
    p->Net.Post([pc] {
      if (auto peer = FindPeer(pc)) StartDtlsClient(*peer);
    });
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    p->Net.Post([pc] {
      if (auto peer = FindPeer(pc)) FailConnection(*peer, "ICE found no working candidate pair");
    });
  }
}

std::string CandidateText(NiceAgent* agent, NiceCandidate* c) {
  gchar* t = nice_agent_generate_local_candidate_sdp(agent, c);
  std::string s = t ? t : "";
  g_free(t);
  if (s.rfind("a=", 0) == 0) s = s.substr(2);
  return s;
}

void AddServers(Peer& p) {
  std::vector<Server> servers;
  for (const auto& url : p.Config.IceServers) {
    auto s = ParseServer(url);
    if (!s) {
      Log("an ICE server entry is not understood and is left out");
      continue;
    }
    servers.push_back(*s);
  }
  std::vector<std::string> hosts;
  for (const auto& s : servers) hosts.push_back(s.Host);
  const auto addresses = ResolveAll(hosts, p.Config.Resolve);
  bool haveStun = false;
  for (size_t i = 0; i < servers.size(); ++i) {
    const Server* s = &servers[i];
    if (!s->Turn && haveStun) continue;
    const auto& ip = addresses[i];
    if (!ip) {
      Log("the ICE server " + Masked(*s) + " does not resolve (within " + std::to_string(ResolveWaitMs) + " ms)");
      continue;
    }
    if (!s->Turn) {
      g_object_set(p.Agent, "stun-server", ip->c_str(), "stun-server-port", static_cast<guint>(s->Port), nullptr);
      haveStun = true;
    } else {
      NiceRelayType type = s->Tls ? NICE_RELAY_TYPE_TURN_TLS : s->Tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP;
      if (!nice_agent_set_relay_info(p.Agent, p.Stream, 1, ip->c_str(), static_cast<guint>(s->Port), s->User.c_str(),
                                     s->Credential.c_str(), type))
        Log("the relay server " + Masked(*s) + " was refused");
    }
  }
}

}  // namespace

void IceInit() {
  gContext = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(gContext, FALSE);
  std::thread ice([loop] { g_main_loop_run(loop); });
  pthread_setname_np(ice.native_handle(), "rtc-ice");
  ice.detach();
}

int CreateAgent(Peer& p) {
  const Configuration& config = p.Config;
  p.Agent = nice_agent_new_full(gContext, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  if (!p.Agent) return ErrFailure;
  g_object_set(p.Agent, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
  if (config.RelayOnly) g_object_set(p.Agent, "force-relay", TRUE, nullptr);
  if (!config.BindAddress.empty()) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (!nice_address_set_from_string(&addr, config.BindAddress.c_str())) {
      g_object_unref(p.Agent);
      p.Agent = nullptr;
      Log("the bind address is not an address");
      return ErrInvalid;
    }
    nice_agent_add_local_address(p.Agent, &addr);
  }
  p.Stream = nice_agent_add_stream(p.Agent, 1);
  if (!p.Stream) {
    g_object_unref(p.Agent);
    p.Agent = nullptr;
    return ErrFailure;
  }
  AddServers(p);
  return 0;
}

void AttachAgent(Peer& p) {
  int id = p.Id;
  g_signal_connect(p.Agent, "candidate-gathering-done", G_CALLBACK(OnGatheringDone), AddrOf(id));
  g_signal_connect(p.Agent, "component-state-changed", G_CALLBACK(OnComponentState), AddrOf(id));
  g_signal_connect(p.Agent, "new-selected-pair-full", G_CALLBACK(OnSelectedPair), AddrOf(id));
  // The peer outlives every call: the reading thread that dispatches them is stopped before
  // the peer goes.
  nice_agent_attach_recv(p.Agent, p.Stream, 1, p.Context, OnRecv, &p);
}

void ReleaseAgent(Peer& p) {
  nice_agent_attach_recv(p.Agent, p.Stream, 1, gContext, nullptr, nullptr);
  g_signal_handlers_disconnect_matched(p.Agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, AddrOf(p.Id));
  SetDirect(p, nullptr, nullptr);
  nice_agent_close_async(p.Agent, nullptr, nullptr);
  g_object_unref(p.Agent);
  p.Agent = nullptr;
}

void StartGathering(Peer& p, bool controlling) {
  g_object_set(p.Agent, "controlling-mode", controlling ? TRUE : FALSE, nullptr);
  p.GatheringStarted = true;
  if (!nice_agent_gather_candidates(p.Agent, p.Stream)) Log("candidate gathering could not start");
}

int ApplyRemote(Peer& p, const Description& d) {
  if (!nice_agent_set_remote_credentials(p.Agent, p.Stream, d.IceUfrag.c_str(), d.IcePwd.c_str())) return ErrFailure;
  GSList* list = nullptr;
  for (const auto& line : d.Candidates) {
    std::string full = "a=" + line;
    // Only UDP candidates with plain addresses: multicast-DNS names cannot be reached here.
    if (line.find(" UDP ") == std::string::npos && line.find(" udp ") == std::string::npos) continue;
    if (line.find(".local ") != std::string::npos) continue;
    if (NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(p.Agent, p.Stream, full.c_str())) {
      if (c->component_id == 1) list = g_slist_append(list, c);
      else nice_candidate_free(c);
    }
  }
  if (list) nice_agent_set_remote_candidates(p.Agent, p.Stream, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return 0;
}

bool TakeDirect(Peer& p, SealedBatch& batch) {
  std::lock_guard lock(p.directM);
  if (!p.DirectSocket || p.DirectToLen == 0) return false;
  batch.Socket = static_cast<GSocket*>(g_object_ref(p.DirectSocket));
  batch.To = p.DirectTo;
  batch.ToLen = p.DirectToLen;
  return true;
}

void SendDatagrams(Peer& p, const uint8_t* data, const size_t* ends, size_t count) {
  constexpr size_t Chunk = 64;
  GOutputVector vectors[Chunk];
  NiceOutputMessage messages[Chunk];
  size_t begin = 0;
  for (size_t done = 0; done < count;) {
    size_t n = std::min(Chunk, count - done);
    for (size_t i = 0; i < n; ++i) {
      size_t end = ends[done + i];
      vectors[i].buffer = data + begin;
      vectors[i].size = end - begin;
      messages[i].buffers = &vectors[i];
      messages[i].n_buffers = 1;
      begin = end;
    }
    // Datagrams the socket does not take are lost as on the network; SCTP sends them again.
    nice_agent_send_messages_nonblocking(p.Agent, p.Stream, 1, messages, static_cast<guint>(n), nullptr, nullptr);
    done += n;
  }
}

bool LocalIce(Peer& p, Description& d) {
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(p.Agent, p.Stream, &ufrag, &pwd)) return false;
  d.IceUfrag = ufrag;
  d.IcePwd = pwd;
  g_free(ufrag);
  g_free(pwd);
  GSList* cands = nice_agent_get_local_candidates(p.Agent, p.Stream, 1);
  for (GSList* i = cands; i; i = i->next) {
    auto* c = static_cast<NiceCandidate*>(i->data);
    if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
    d.Candidates.push_back(CandidateText(p.Agent, c));
  }
  g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return true;
}

int SelectedPair(Peer& p, std::string& local, std::string& remote) {
  NiceCandidate* l = nullptr;
  NiceCandidate* r = nullptr;
  if (!nice_agent_get_selected_pair(p.Agent, p.Stream, 1, &l, &r) || !l || !r) return ErrNotAvail;
  local = CandidateText(p.Agent, l);
  remote = CandidateText(p.Agent, r);
  return static_cast<int>(local.size() + 1);
}

}  // namespace Pylonar::Link::Rtc
