// The state of one peer connection and its channels, shared by the layers of the stack
// (ice, dtls, sctp, channels), and the process-wide table of ids.
#pragma once

#include <agent.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/link/rtc/rtc.h"
#include "main/link/rtc/sdp.h"
#include "main/link/rtc/task_thread.h"

struct socket;

namespace Pylonar::Link::Rtc {

void Log(const std::string& text);

enum class ChanState { Connecting, Open, Closing, Closed };

struct Chan {
  int Id = 0;
  int Pc = 0;
  std::string Label;
  Reliability Rel;
  int Sid = -1;
  bool Local = false;
  ChanState State = ChanState::Connecting;  // guarded by the peer's m
  std::atomic<void*> User{nullptr};
  std::atomic<IdFn> OnOpen{nullptr};
  std::atomic<IdFn> OnClosed{nullptr};
  std::atomic<MessageFn> OnMessage{nullptr};
  std::atomic<int64_t> Buffered{0};
  std::atomic<bool> ToldTooLarge{false};  // a send above the peer's largest message was logged
};

// One message arriving in pieces: its stream, whether it is unordered, and (ordered) its
// stream sequence number.
struct MessageKey {
  uint16_t Sid = 0;
  bool Unordered = false;
  uint16_t Ssn = 0;
  auto operator<=>(const MessageKey&) const = default;
};

struct Partial {
  std::vector<uint8_t> Data;
  bool Oversized = false;  // grew past the largest message this side accepts: dropped at its end
};

// One message (or stream reset) waiting for usrsctp to take it.
struct Out {
  int ChanId = 0;
  uint16_t Sid = 0;
  uint32_t Ppid = 0;
  bool Unordered = false;
  bool Unreliable = false;
  int MaxRetransmits = 0;
  bool Reset = false;  // reset the outgoing stream instead of sending
  std::vector<uint8_t> Data;
  size_t Counted = 0;  // bytes counted in the channel's buffered amount
};

struct Peer {
  int Id = 0;
  Configuration Config;
  std::atomic<void*> User{nullptr};
  std::atomic<GatheringFn> OnGathering{nullptr};
  std::atomic<DataChannelFn> OnDataChannel{nullptr};

  NiceAgent* Agent = nullptr;
  guint Stream = 0;

  std::mutex m;  // role, descriptions, channel table, states
  int Role = 0;  // 0 none, 1 offerer, 2 answerer
  bool RemoteSet = false;
  Description Remote;
  bool GatheringStarted = false;
  bool Closed = false;
  bool SctpUp = false;
  int NextSid = -1;
  std::map<uint16_t, int> SidToChan;
  std::vector<int> Pending;  // local channels waiting for the association
  // Messages usrsctp hands over in pieces, by stream and message (network thread).
  std::map<MessageKey, Partial> Reassembly;

  std::recursive_mutex dtlsM;
  EVP_PKEY* Key = nullptr;
  X509* Cert = nullptr;
  std::string Fingerprint;
  SSL_CTX* Ctx = nullptr;
  SSL* Ssl = nullptr;
  BIO* Rbio = nullptr;
  BIO* Wbio = nullptr;
  bool DtlsClient = false;
  bool DtlsStarted = false;
  bool DtlsDone = false;
  bool DtlsFailed = false;
  std::vector<std::vector<uint8_t>> Early;  // DTLS datagrams that came before the remote description

  struct socket* Sock = nullptr;  // touched on the net thread (and at deletion)
  std::mutex sendM;
  std::deque<Out> SendQ;

  TaskThread Net;
  TaskThread Events;

  ~Peer();
};

// ---- the id table --------------------------------------------------------------------------

int NextId();
std::shared_ptr<Peer> FindPeer(int id);
std::shared_ptr<Chan> FindChan(int id);
void AddPeer(const std::shared_ptr<Peer>& p);
void AddChan(const std::shared_ptr<Chan>& c);
void RemoveChan(int id);
// Removes the peer connection and every channel of it.
void RemovePeer(int pc);
std::vector<int> ChannelsOf(int pc);

// Ids travel through the C libraries as the pointer-sized user values.
inline void* AddrOf(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
inline int IdOf(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

}  // namespace Pylonar::Link::Rtc
