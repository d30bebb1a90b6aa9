// The low-latency UDP flow between the PC that serves its screen (RawVideo, the host) and the
// device that watches it (RawVideoClient, the viewer): sealed datagrams, replay rejection,
// hello and keep-alive, round trip, DSCP marking of the host's socket, STUN and punching.
//
// Sealed datagram: 0xD6, kind, 64-bit big-endian sequence, AES-256-GCM ciphertext, 16-byte
// tag; the 10-byte header is the associated data and the nonce is a 4-byte direction prefix
// followed by the sequence.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/link/udp/flow_cipher.h"
#include "main/link/udp/udp_neighbours.h"
#include "main/link/udp/udp_socket.h"

namespace Pylonar::Link {

class StreamLane;

using LogSink = std::function<void(const std::string&)>;

namespace Sealed {
inline constexpr uint8_t Magic = 0xD6;
inline constexpr size_t Overhead = 26;
inline constexpr uint8_t Hello = 1;
inline constexpr uint8_t Answer = 2;
inline constexpr uint8_t Ping = 3;
inline constexpr uint8_t Data = 4;
inline constexpr uint8_t Bye = 5;
inline constexpr uint8_t Lane = 6;
inline constexpr uint8_t TunnelData = 8;
inline constexpr uint32_t ViewerPrefix = 0x01000000;
inline constexpr uint32_t HostPrefix = 0x02000000;
inline constexpr uint32_t ViewerLanePrefix = 0x03000000;
inline constexpr uint32_t HostLanePrefix = 0x04000000;
inline constexpr int64_t AliveMs = 3000;
inline constexpr int64_t HelloWindowMs = 6000;
}  // namespace Sealed

// The marking of the host's socket for audio and video traffic: DSCP CS5 through IP_TOS.
// One per host socket; it follows the destination the flow is bound to.
class QosFlow {
 public:
  static constexpr int AudioVideoTos = 0xA0;  // DSCP 40 (CS5) in the upper six bits
  explicit QosFlow(std::shared_ptr<UdpSocket> socket);
  // A line for the log, or none when nothing changed.
  std::optional<std::string> Apply(const Endpoint4& destination);
  void Dispose();
  uint32_t FlowId() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<UdpSocket> socket_;
  bool handle_ = false;
  std::optional<Endpoint4> destination_;
  uint32_t flowId_ = 0;
};

// A STUN server by host name (or address text) and port.
struct StunServer {
  std::string Host;
  uint16_t Port = 0;
};

// A remote endpoint shared between threads without a lock (0 = none).
class AtomicEndpoint {
 public:
  std::optional<Endpoint4> Load() const;
  void Store(std::optional<Endpoint4> e);

 private:
  std::atomic<uint64_t> v_{0};
};

// Shared machinery of both endpoints: the socket, the background threads and their waits.
class FlowEndpointBase {
 public:
  virtual ~FlowEndpointBase();
  uint16_t LocalPort() const { return localPort_; }
  std::optional<Endpoint4> StunEndpoint() const { return stunEndpoint_.Load(); }
  // Raised with the public endpoint once a STUN server told it.
  boost::signals2::signal<void(const Endpoint4&)> StunFound;
  bool Disposed() const { return disposed_.load(); }

 protected:
  // Waits up to ms of real time; false when the endpoint was disposed meanwhile.
  bool Pause(int64_t ms);
  void Start(std::function<void()> fn);
  void WakeAll();
  void JoinAll();
  void Log(const std::string& line) const;
  // The STUN rounds against the server list with the given transaction id.
  void RunStun(const std::array<uint8_t, 12>& transaction);
  // A STUN reply while one is pending; true when the datagram was one.
  bool MaybeStunReply(const uint8_t* d, size_t n);
  // Attaches the lane under the low 24 bits of id with its own key (none detaches).
  void SetLane(std::shared_ptr<StreamLane> lane, uint32_t id, const std::array<uint8_t, 32>& key);
  // Seals one lane datagram with `prefix` OR the lane id into out and sends it to the remote
  // endpoint; nothing without a lane or a remote endpoint.
  void SendLaneDatagram(uint32_t prefix, uint64_t sequence, const uint8_t* payload, size_t n, uint8_t* out,
                        size_t outCap);
  // Datagram handed to an endpoint's own handling: (datagram, length, sender, room for the
  // plaintext).
  using DatagramHandler = std::function<void(const uint8_t*, size_t, const Endpoint4&, uint8_t*)>;
  // The receive thread of either endpoint: STUN replies, then lane datagrams opened with the
  // lane's key and `lanePrefix` OR the lane id, and every other datagram to `other`.
  void ReceiveLoop(uint32_t lanePrefix, const DatagramHandler& other);

  LogSink log_;
  std::shared_ptr<UdpSocket> socket_;
  uint16_t localPort_ = 0;
  std::atomic<bool> disposed_{false};
  AtomicEndpoint remote_;
  std::atomic<int64_t> lastReceive_{0};
  uint64_t highestSeen_ = 0;  // the receive thread's
  std::mutex stunLock_;
  std::optional<std::array<uint8_t, 12>> stunPending_;  // guarded by stunLock_
  AtomicEndpoint stunEndpoint_;
  std::shared_ptr<StreamLane> lane_;  // guarded by laneLock_
  uint32_t laneId_ = 0;                // guarded by laneLock_
  // The attached lane's own cipher: every attach brings a fresh key, so a lane that starts
  // its packet numbers again never repeats a nonce under a key. Guarded by laneLock_.
  std::shared_ptr<FlowCipher> laneCipher_;
  mutable std::mutex laneLock_;

 private:
  std::mutex waitLock_;
  std::condition_variable wake_;
  std::mutex threadsLock_;
  std::vector<std::thread> threads_;
};

// An interface as the candidate scan sees it.
struct NetInterfaceView {
  bool Up = false;
  std::vector<std::string> Ipv4;
};

class RawVideo : public FlowEndpointBase {
 public:
  static constexpr size_t MaxPayload = 2022;

  // Builds the socket (on the link port when allowLinkPort and the phone link is on), the
  // key, the receive thread, and starts asking the STUN servers. `neighbours` are the route
  // keeping and phone link this endpoint uses (empty ones: none).
  RawVideo(LogSink logSink, bool allowLinkPort, UdpNeighbours neighbours);
  ~RawVideo() override;

  // Seals payload as `kind` with `sequence`; returns the sealed length (payload + 26).
  // std::invalid_argument when out cannot hold it.
  static size_t Seal(FlowCipher& cipher, uint32_t prefix, uint8_t kind, uint64_t sequence, const uint8_t* payload,
                     size_t n, uint8_t* out, size_t outCap);
  // The same for a payload in two pieces (`head`, then `payload`), sealed as one.
  static size_t Seal(FlowCipher& cipher, uint32_t prefix, uint8_t kind, uint64_t sequence, const uint8_t* head,
                     size_t headLen, const uint8_t* payload, size_t n, uint8_t* out, size_t outCap);
  // The same with the sealing context already held (a run of datagrams under one lock).
  static size_t Seal(FlowCipher::Sealing& sealing, uint32_t prefix, uint8_t kind, uint64_t sequence,
                     const uint8_t* head, size_t headLen, const uint8_t* payload, size_t n, uint8_t* out,
                     size_t outCap);
  // Gives the first of DatagramBatch::Capacity sequence numbers that are the caller's alone.
  using TakeSequencesFn = std::function<uint64_t()>;
  // Hands a filled batch on (to the socket); SealFrame empties it afterwards.
  using BatchFn = std::function<void(DatagramBatch&)>;
  // The pacing of a frame's datagrams: asked before each with the bytes of the datagrams
  // before it (unsealed, as WatchQueue::SendFrame counts them). A pacer that holds the
  // datagram back calls `handOn` first, which hands what is sealed so far on, and returns
  // once the datagram may go; so a paced frame goes out as one batch per burst.
  using PaceFn = std::function<void(int64_t before, const std::function<void()>& handOn)>;
  // The datagrams of WatchQueue::SendFrame's cut of the frame, each sealed as data straight
  // into the next slot of `batch`: one sealing context and one run of sequence numbers per
  // batch, every full batch, each batch a pacer hands on and the last handed to `flush` with
  // the cipher free again. Returns what WatchQueue::SendFrame does (the bytes of the unsealed
  // datagrams).
  static int64_t SealFrame(FlowCipher& cipher, uint32_t prefix, const TakeSequencesFn& takeSequences,
                           DatagramBatch& batch, const uint8_t* frame, size_t length, bool key, uint8_t tag,
                           uint32_t frameId, uint64_t stamp, int percent, uint8_t flags, const BatchFn& flush,
                           const PaceFn& pace = {});
  // The payload length, or -1 (short, wrong magic, failed authentication). `out` holds
  // n - 26 bytes.
  static int Open(FlowCipher& cipher, uint32_t prefix, const uint8_t* datagram, size_t n, uint8_t* out);

  // STUN Binding request with the transaction id (20 bytes).
  static std::array<uint8_t, 20> StunRequest(const std::array<uint8_t, 12>& transactionId);
  // The mapped endpoint of a Binding success response for that transaction, or none.
  static std::optional<Endpoint4> ParseStun(const uint8_t* d, size_t n, const std::array<uint8_t, 12>& transactionId);
  // This PC's addresses to offer to the other side.
  static std::vector<std::string> Candidates();
  static std::vector<std::string> Candidates(const std::vector<std::string>& localAddresses,
                                             const std::vector<NetInterfaceView>& interfaces);
  // The two STUN servers, from the settings "udpStunServer1" and "udpStunServer2" ("host" or
  // "host:port"; empty leaves one out). Every endpoint asks them at construction, so tests
  // must point both at a local server or at nothing (see udp_test_util.h).
  static std::vector<StunServer> StunServers();

  bool Send(const uint8_t* payload, size_t n);
  // One data datagram whose payload is `head` followed by `payload` (as WatchQueue::SendFrame
  // hands them over), sealed without copying the two together.
  bool Send(const uint8_t* head, size_t headLen, const uint8_t* payload, size_t n);
  // The frame as WatchQueue::SendFrame cuts it (chunks and parity), sealed in batches and
  // handed to the socket a batch at a time (UdpSocket::SendBatch), paced by `pace` when
  // given (see PaceFn; the cipher is free while it waits); the bytes WatchQueue::SendFrame
  // counts, or 0 when the flow is not alive or closed meanwhile. For one sending thread at a
  // time (another waits until the frame before its own is out).
  int64_t SendFrame(const uint8_t* frame, size_t length, bool key, uint8_t tag, uint32_t frameId, uint64_t stamp,
                    int percent, uint8_t flags = 0, const PaceFn& pace = {});
  bool SendRaw(const Endpoint4& to, uint8_t kind, const uint8_t* payload, size_t n);
  // Attaches the lane under the id with a fresh random key, which it returns: the viewer
  // attaches its lane with the same id and this key (none detaches).
  std::array<uint8_t, 32> AttachLane(std::shared_ptr<StreamLane> lane, uint32_t id);
  void SendLane(uint64_t sequence, const uint8_t* payload, size_t n);
  bool IsAlive() const;
  void AskStun();
  void Punch(const std::vector<Endpoint4>& endpoints);
  void Dispose();

  const std::array<uint8_t, 32>& Key() const { return key_; }
  bool SharesLinkPort() const { return sharesLinkPort_; }
  std::optional<Endpoint4> Remote() const { return remote_.Load(); }
  const std::shared_ptr<UdpSocket>& Socket() const { return socket_; }
  QosFlow* Qos() const { return qos_.get(); }

 private:
  void Handle(const uint8_t* d, size_t n, const Endpoint4& from, uint8_t* plain);
  bool SendSealed(const Endpoint4& to, uint8_t kind, const uint8_t* head, size_t headLen, const uint8_t* payload,
                  size_t n);

  std::array<uint8_t, 32> key_{};
  std::unique_ptr<FlowCipher> cipher_;
  std::mutex sendLock_;
  std::array<uint8_t, 2048> sendBuffer_{};  // guarded by sendLock_
  uint64_t sendCounter_ = 0;                // guarded by sendLock_
  std::mutex frameLock_;
  DatagramBatch frameBatch_;  // guarded by frameLock_
  std::unique_ptr<QosFlow> qos_;
  const UdpNeighbours neighbours_;
  std::unique_ptr<RouteKeepHandle> routeKeep_;
  bool sharesLinkPort_ = false;
  std::once_flag disposeOnce_;
};

class RawVideoClient : public FlowEndpointBase {
 public:
  static constexpr size_t MaxLanePayload = 1264;
  using DataCallback = std::function<void(std::vector<uint8_t>)>;

  RawVideoClient(const std::vector<std::string>& candidateTexts, int port, const std::array<uint8_t, 32>& key,
                 DataCallback data, LogSink logSink);
  ~RawVideoClient() override;

  void SendControl(const Endpoint4& to, uint8_t kind);
  // Attaches the lane under the id with the key the host's AttachLane gave it.
  void AttachLane(std::shared_ptr<StreamLane> lane, uint32_t id, const std::array<uint8_t, 32>& key);
  void SendLane(uint64_t sequence, const uint8_t* payload, size_t n);
  bool IsAlive() const;
  int32_t RoundTripMs() const { return rtt_.load(); }
  void AddCandidate(const Endpoint4& e);
  void AskStun();
  void Dispose();

  std::vector<Endpoint4> CandidateList() const;
  std::optional<Endpoint4> Remote() const { return remote_.Load(); }
  // The first sequence number this endpoint will use.
  uint64_t FirstSequence() const { return firstSequence_; }

 private:
  void Handle(const uint8_t* d, size_t n, const Endpoint4& from, uint8_t* plain);
  void KeepAliveLoop();

  std::unique_ptr<FlowCipher> cipher_;
  DataCallback data_;
  mutable std::mutex candidatesLock_;
  std::vector<Endpoint4> candidates_;  // guarded by candidatesLock_
  bool failureLogged_ = false;         // guarded by candidatesLock_
  std::mutex sendLock_;
  std::array<uint8_t, 64> control_{};     // guarded by sendLock_
  std::array<uint8_t, 1290> laneBuf_{};   // guarded by sendLock_
  uint64_t sendCounter_ = 0;              // guarded by sendLock_
  uint64_t firstSequence_ = 0;
  std::atomic<int64_t> pingStart_{0};
  std::atomic<int64_t> helloDeadline_{0};
  std::atomic<int32_t> rtt_{-1};
  std::array<uint8_t, 12> transaction_{};
  std::once_flag disposeOnce_;
};

}  // namespace Pylonar::Link
