// The state of one peer connection and its channels, shared by the layers of the stack
// (ice, dtls, sctp, channels), and the process-wide table of ids.
#pragma once

#include <agent.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/link/rtc/datagram_queue.h"
#include "main/link/rtc/datagram_sender.h"
#include "main/link/rtc/records.h"
#include "main/link/rtc/rtc.h"
#include "main/link/rtc/sdp.h"
#include "main/link/rtc/task_thread.h"

struct socket;

namespace Pylonar::Link::Rtc {

void Log(const std::string& text);

enum class ChanState { Connecting, Open, Closing, Closed };

// A message's bytes in one malloc'd block, the form usrsctp hands messages over in: passed on
// to the user's callback without a copy.
class Bytes {
 public:
  Bytes() = default;
  // Takes a block from malloc.
  Bytes(void* data, size_t size) : data_(static_cast<uint8_t*>(data)), size_(size) {}
  static Bytes Copy(const void* data, size_t size);
  Bytes(Bytes&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  Bytes& operator=(Bytes&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = o.data_;
      size_ = o.size_;
      o.data_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { std::free(data_); }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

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
  std::atomic<IdFn> OnTooLarge{nullptr};
  std::atomic<int64_t> Buffered{0};
  std::atomic<bool> ToldTooLarge{false};  // a send above the peer's largest message was logged
  std::atomic<bool> GotTooLarge{false};   // a message above our largest one came and was logged
};

// One message arriving in pieces: its stream, whether it is unordered, and what tells it from
// the other messages of the stream that may come in pieces at the same time: an ordered
// message's stream sequence number, an unordered message's first TSN (unordered messages
// carry no sequence number; usrsctp repeats the first TSN with every piece).
struct MessageKey {
  uint16_t Sid = 0;
  bool Unordered = false;
  uint32_t Message = 0;
  auto operator<=>(const MessageKey&) const = default;
};

struct Partial {
  std::vector<uint8_t> Data;
  bool Oversized = false;  // grew past the largest message this side accepts: its pieces are dropped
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

  // The selected pair's own UDP socket and remote address while the pair is not relayed:
  // datagrams go out through it in batches (sendmmsg, on Sender's thread) instead of one
  // libnice call and system call each. Null while there is no such pair; libnice sends then.
  std::mutex directM;
  GSocket* DirectSocket = nullptr;
  sockaddr_storage DirectTo{};
  socklen_t DirectToLen = 0;

  std::mutex m;  // role, descriptions, channel table, states
  int Role = 0;  // 0 none, 1 offerer, 2 answerer
  bool RemoteSet = false;
  std::atomic<bool> RemoteReady{false};  // RemoteSet, read without the lock on the receive path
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
  BIO_METHOD* InMethod = nullptr;           // Rbio's: OpenSSL reads InData, the datagram being handled
  const uint8_t* InData = nullptr;
  size_t InSize = 0;
  BIO_METHOD* OutMethod = nullptr;          // Wbio's: records go into Sender's current batch
  size_t SealedMarked = 0;                  // bytes of the current batch already split into datagrams
  // Where OpenSSL's records of the current epoch got to (the next sequence number), read from
  // the records it writes: records sealed outside it go on from there.
  uint16_t WriteEpoch = 0;
  uint64_t WriteNext = 0;
  // Application-data records are opened outside OpenSSL from the end of the handshake (on
  // the reading thread, and on the network thread for what reached it before), and sealed on
  // the way out (the sending thread) once the peer's first record showed that it finished its
  // handshake too, so OpenSSL will write no further record of the epoch. Both are made at the
  // hand-over from the handshake's keys; OpenSSL keeps its own copy of them for the records
  // it still reads (docs/webrtc.md, "Where the record keys live").
  std::unique_ptr<RecordOpener> OpenerOwned;    // under dtlsM
  std::atomic<RecordOpener*> Opener{nullptr};   // read by the reading thread
  std::unique_ptr<RecordSealer> WaitingSealer;  // under dtlsM, until sealing starts
  std::unique_ptr<RecordSealer> Sealer;         // under dtlsM; outlives the sender's thread
  std::atomic<bool> SealingOwned{false};       // Sealer is set
  std::atomic<bool> PlainInput{false};         // opened packets may go to SCTP (not after the shutdown)
  bool ToldDropped = false;                    // OpenSSL wrote a record after the hand-over (logged once)
  DatagramSender Sender;                    // filled under dtlsM

  // The context the component's sockets are polled in, owned by the reading thread.
  GMainContext* Context = nullptr;
  // Datagrams the reading thread got, waiting for the network thread.
  DatagramQueue Incoming;
  // Reading thread only: the SCTP packets a datagram opened to (their ends in ReaderEnds),
  // and the records of it that are OpenSSL's.
  std::vector<uint8_t> ReaderPlain;
  std::vector<size_t> ReaderEnds;
  std::vector<uint8_t> ReaderRest;
  // Network thread only: the datagrams of its current turn, and the SCTP packets a received
  // datagram decrypted to (one buffer, their ends in PlainEnds).
  DatagramRun Received;
  std::vector<uint8_t> Plain;
  std::vector<size_t> PlainEnds;
  // Network thread, under dtlsM: what of a datagram OpenSSL reads, and the application data
  // held back from it during the handshake.
  std::vector<uint8_t> ForOpenSsl;
  std::vector<uint8_t> Held;
  // Every SCTP packet the connection's DTLS let through, before usrsctp takes it (network
  // thread): a seam for tests of what a peer accepts; none in the program.
  std::atomic<void (*)(int pc, const uint8_t* packet, size_t size)> PacketSeen{nullptr};
  // Every datagram the reading thread got, after it was queued (the same kind of seam).
  std::atomic<void (*)(int pc, const uint8_t* datagram, size_t size)> DatagramSeen{nullptr};

  struct socket* Sock = nullptr;  // touched on the net thread (and at deletion)
  std::mutex sendM;
  std::deque<Out> SendQ;

  TaskThread Net;
  TaskThread Events;
  TaskThread Reader;  // polls Context: libnice reads the sockets and answers STUN there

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
