/*
 * Implements the id-based calls on connections and data channels: most look an id up in a shared
 * table, hold the object by shared pointer, and change its state under the connection's lock.
 * Creating the first channel makes a connection the offerer (Role 1), while a remote offer makes
 * it the answerer (Role 2); the role is never changed after that. Work for the network thread is
 * posted with ids instead of pointers, so a task that runs after a deletion finds nothing and does
 * nothing. Messages go straight to the transport when it takes them and into a queue otherwise.
 */
#include "main/link/rtc/rtc.h"

#include <algorithm>
#include <mutex>

#include "main/link/rtc/channels.h"
#include "main/link/rtc/connection.h"
#include "main/link/rtc/dtls.h"
#include "main/link/rtc/ice.h"
#include "main/link/rtc/sctp.h"

namespace Pylonar::Link::Rtc {
namespace {

std::once_flag gOnce;

// Safe to call from several threads at once: late callers wait until the first has finished, and
// later calls cost almost nothing.
void GlobalInit() {
  std::call_once(gOnce, [] {
    IceInit();
    SctpInit();
  });
}

// The network thread's 50 ms tick: DTLS retransmissions and a send queue usrsctp refused.
void Tick(Peer& p) {
  DtlsTimeout(p);
  if (HasQueued(p)) Flush(p);
}

// Closed is tested and set under the lock, so the teardown runs once even when ClosePeerConnection
// is followed by DeletePeerConnection. The lock is released before the layers are closed, from the
// top one down: channels, SCTP, then DTLS.
void ShutDown(Peer& p) {
  {
    std::lock_guard lock(p.m);
    if (p.Closed) return;
    p.Closed = true;
  }
  CloseAllChannels(p);
  CloseSctp(p);
  ShutDownDtls(p);
}

}  // namespace

void Preload() { GlobalInit(); }

int CreatePeerConnection(const Configuration& config) {
  GlobalInit();
  auto p = std::make_shared<Peer>();
  p->Id = NextId();
  p->Config = config;
  // The failures here and in CreateAgent return before AddPeer, so an id that was not handed out
  // can't be found either.
  if (!MakeCertificate(*p) || !MakeSsl(*p)) {
    Log("the DTLS certificate could not be made");
    return ErrFailure;
  }
  if (int r = CreateAgent(*p); r < 0) return r;
  AddPeer(p);
  SctpRegister(*p);
  // The thread callbacks capture a raw pointer, which holds because DeletePeerConnection stops the
  // threads while its own shared pointer keeps the object alive.
  Peer* raw = p.get();
  p->Context = g_main_context_new();
  // The reading thread polls the connection's sockets and queues the datagrams; the network
  // thread takes them a run at a time, and what one run sends leaves in batches.
  p->Net.Start("rtc-net", [raw] { Tick(*raw); });
  p->Reader.StartPolling("rtc-recv", nullptr, p->Context,
                         [raw](bool block) { g_main_context_iteration(raw->Context, block ? TRUE : FALSE); });
  p->Events.Start("rtc-events", nullptr);
  p->Sender.Start("rtc-send");
  AttachAgent(*p);
  return p->Id;
}

int ClosePeerConnection(int pc) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  ShutDown(*p);
  return 0;
}

int DeletePeerConnection(int pc) {
  std::shared_ptr<Peer> p = FindPeer(pc);
  if (!p) return ErrInvalid;
  ShutDown(*p);
  // From here tasks still waiting on the network thread no longer find the id; the local shared
  // pointer keeps the object for the steps below. The threads must have stopped before
  // ReleaseAgent takes away what they use.
  RemovePeer(pc);
  p->Incoming.Close();
  p->Reader.Stop();
  p->Net.Stop();
  p->Events.Stop();
  p->Sender.Stop();  // what was sealed leaves before the agent closes its sockets
  SctpDeregister(pc);
  ReleaseAgent(*p);
  return 0;
}

int SetUserPointer(int id, void* user) {
  // Connections and channels draw their ids from the same NextId, so one id can't name both and
  // the order of the two lookups doesn't matter.
  if (auto p = FindPeer(id)) {
    p->User = user;
    return 0;
  }
  if (auto c = FindChan(id)) {
    c->User = user;
    return 0;
  }
  return ErrInvalid;
}

int SetGatheringStateChangeCallback(int pc, GatheringFn fn) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  p->OnGathering = fn;
  return 0;
}
int SetDataChannelCallback(int pc, DataChannelFn fn) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  p->OnDataChannel = fn;
  return 0;
}
int SetOpenCallback(int dc, IdFn fn) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  c->OnOpen = fn;
  return 0;
}
int SetClosedCallback(int dc, IdFn fn) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  c->OnClosed = fn;
  return 0;
}
int SetMessageCallback(int dc, MessageFn fn) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  c->OnMessage = fn;
  return 0;
}
int SetTooLargeCallback(int dc, IdFn fn) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  c->OnTooLarge = fn;
  return 0;
}

int SetRemoteDescription(int pc, const std::string& sdp, const std::string& type, std::string* why) {
  auto refuse = [&](std::string reason) {
    Log("the remote description is refused: " + reason);
    if (why) *why = std::move(reason);
    return ErrInvalid;
  };
  auto p = FindPeer(pc);
  if (!p) return refuse("there is no such connection");
  Description d = ParseDescription(sdp);
  // Parsing and checking come before the lock and before any change, so a refused text leaves the
  // connection as it was.
  if (std::string bad = CheckDescription(d, type); !bad.empty()) return refuse(bad);
  bool offer = type == "offer";
  std::lock_guard lock(p->m);
  if (p->Closed) return refuse("the connection is closed");
  if (p->RemoteSet) return refuse("the connection has its remote description already");
  if (offer) {
    if (p->Role != 0) return refuse("an offer came to a connection that made its own");
    p->Role = 2;
    // The answerer takes the DTLS role the offer leaves open: "actpass" and "passive" make this
    // side the client, "active" makes it the server.
    p->DtlsClient = d.Setup != "active";
  } else {
    if (p->Role != 1) return refuse("an answer came to a connection that made no offer");
    p->DtlsClient = d.Setup == "passive";
  }
  p->Remote = d;
  p->RemoteSet = true;
  // The release order lets a thread that reads the flag with acquire also see the description and
  // role written above.
  p->RemoteReady.store(true, std::memory_order_release);
  SetDtlsRole(*p);
  if (offer) StartGathering(*p, false);
  std::vector<std::vector<uint8_t>> early;
  {
    // Taken while p->m is held, so code that needs both locks must take p->m first.
    std::lock_guard dl(p->dtlsM);
    early.swap(p->Early);
  }
  for (auto& e : early)
    p->Net.Post([pc, e = std::move(e)] {
      if (auto peer = FindPeer(pc)) HandleDatagram(*peer, e.data(), e.size());
    });
  return ApplyRemote(*p, d);
}

int GetLocalDescription(int pc, std::string& out) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  Description d;
  {
    std::lock_guard lock(p->m);
    if (p->Role == 0) return ErrNotAvail;
    d.Type = p->Role == 1 ? "offer" : "answer";
    // An offer leaves the DTLS role to the other side; an answer must name the one
    // SetRemoteDescription chose.
    d.Setup = p->Role == 1 ? "actpass" : (p->DtlsClient ? "active" : "passive");
    d.Mid = p->Role == 2 ? p->Remote.Mid : "0";
    d.Legacy = p->Role == 2 && p->Remote.Legacy;  // an answer keeps the offer's form
  }
  if (!LocalIce(*p, d)) return ErrFailure;
  d.FingerprintAlgorithm = "sha-256";
  d.Fingerprint = p->Fingerprint;
  d.MaxMessageSize = p->Config.MaxMessageSize;
  // The number stays the same for every description of one connection and differs between
  // connections: id 3 gives 24757. The result below is one more than the text's length, so 900
  // characters return 901.
  out = WriteDescription(d, static_cast<uint64_t>(p->Id) * 7919 + 1000);
  return static_cast<int>(out.size() + 1);
}

int GetSelectedCandidatePair(int pc, std::string& local, std::string& remote) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  return SelectedPair(*p, local, remote);
}

int CreateDataChannelEx(int pc, const std::string& label, const Reliability& reliability) {
  auto p = FindPeer(pc);
  // The channel establishment message carries the label's length in 16 bits, hence the limit.
  if (!p || label.size() > 65535) return ErrInvalid;
  auto c = std::make_shared<Chan>();
  c->Id = NextId();
  c->Pc = pc;
  c->Label = label;
  c->Rel = reliability;
  c->Local = true;
  bool startNow = false;
  AddChan(c);
  {
    std::lock_guard lock(p->m);
    if (p->Closed) {
      RemoveChan(c->Id);
      return ErrFailure;
    }
    if (p->Role == 0) {
      p->Role = 1;
      StartGathering(*p, true);
    }
    // Decided under the lock, so the channel takes exactly one path: started now, or parked in
    // Pending until SCTP is up.
    if (p->SctpUp) startNow = true;
    else p->Pending.push_back(c->Id);
  }
  if (startNow) {
    int id = c->Id;
    p->Net.Post([pc, id] {
      auto peer = FindPeer(pc);
      auto ch = FindChan(id);
      if (peer && ch) StartChannel(*peer, *ch);
    });
  }
  return c->Id;
}

int CreateDataChannel(int pc, const std::string& label) { return CreateDataChannelEx(pc, label, Reliability{}); }

int GetDataChannelLabel(int dc, std::string& out) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  out = c->Label;
  return static_cast<int>(out.size() + 1);
}

bool IsOpen(int dc) {
  auto c = FindChan(dc);
  if (!c) return false;
  auto p = FindPeer(c->Pc);
  if (!p) return false;
  std::lock_guard lock(p->m);
  return c->State == ChanState::Open;
}

int SendMessage(int dc, const void* data, size_t size, bool text) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  auto p = FindPeer(c->Pc);
  if (!p) return ErrInvalid;
  Out o;
  {
    std::lock_guard lock(p->m);
    if (c->State != ChanState::Open) return ErrInvalid;
    // The other side's maximum counts only when above zero. With 262144 here and 65536 there the
    // limit is 65536; with 0 there it stays 262144.
    int64_t limit = std::min(p->Config.MaxMessageSize, p->Remote.MaxMessageSize > 0 ? p->Remote.MaxMessageSize : p->Config.MaxMessageSize);
    if (static_cast<int64_t>(size) > limit) {
      if (!c->ToldTooLarge.exchange(true))
        Log("a message of " + std::to_string(size) + " bytes is larger than the connection carries (" +
            std::to_string(limit) + " bytes) and is not sent");
      return ErrTooLarge;
    }
    o.Sid = static_cast<uint16_t>(c->Sid);
  }
  o.ChanId = dc;
  o.Unordered = c->Rel.Unordered;
  o.Unreliable = c->Rel.Unreliable;
  o.MaxRetransmits = c->Rel.MaxRetransmits;
  // An empty message goes as one zero byte with its own PPID.
  static const uint8_t zero = 0;
  const auto* bytes = size == 0 ? &zero : static_cast<const uint8_t*>(data);
  const size_t length = size == 0 ? 1 : size;
  o.Ppid = text ? (size == 0 ? PpidStringEmpty : PpidString) : (size == 0 ? PpidBinaryEmpty : PpidBinary);
  // Tried first with the caller's own buffer; the bytes are copied only when the message has to be
  // queued.
  if (SendUnqueued(*p, o, bytes, length)) return 0;
  o.Data.assign(bytes, bytes + length);
  // Holds the caller's size, not the length sent, so an empty message counts as 0 although one
  // byte travels. Buffered grows before Enqueue, so whoever takes the message finds it already
  // counted.
  o.Counted = size;
  c->Buffered += static_cast<int64_t>(size);
  Enqueue(*p, std::move(o));
  return 0;
}

int64_t GetBufferedAmount(int dc) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  return c->Buffered.load();
}

// A channel with a stream on a running connection goes to Closing and queues a stream reset; any
// other is Closed at once and leaves Pending. Both follow-ups run after the lock is released, and
// a repeated call returns 0 without a second reset or event.
int Close(int dc) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  auto p = FindPeer(c->Pc);
  if (!p) return ErrInvalid;
  bool reset = false, closedNow = false;
  {
    std::lock_guard lock(p->m);
    if (c->State == ChanState::Closed || c->State == ChanState::Closing) return 0;
    if (p->SctpUp && c->Sid >= 0 && !p->Closed) {
      c->State = ChanState::Closing;
      reset = true;
    } else {
      c->State = ChanState::Closed;
      closedNow = true;
      std::erase(p->Pending, dc);
    }
  }
  if (reset) {
    Out o;
    o.Sid = static_cast<uint16_t>(c->Sid);
    o.Reset = true;
    Enqueue(*p, std::move(o));
  }
  if (closedNow) EmitChannel(*p, dc, 1);
  return 0;
}

int DeleteDataChannel(int dc) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  // Close finds the channel by its id, so it must run before RemoveChan. Its result is ignored:
  // the channel is removed even when its connection is already gone.
  Close(dc);
  c->OnOpen = nullptr;
  c->OnClosed = nullptr;
  c->OnMessage = nullptr;
  c->User = nullptr;
  RemoveChan(dc);
  return 0;
}

}  // namespace Pylonar::Link::Rtc
