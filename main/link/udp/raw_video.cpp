/*
 * Carries sealed video, control messages and stream lanes between a host and a viewer over UDP,
 * and learns each side's public endpoint through STUN. The viewer sends Hello to its candidates;
 * the host takes the sender's address from the first one that opens and replies with Answer, which
 * brings the path up on the viewer's side, and Pings then keep it alive. Both ends share one
 * receive loop, which tries STUN, then the lane, then the endpoint's own handler. Each datagram's
 * nonce comes from a prefix and a sequence number, so the counters must not repeat under one key.
 * Closing sends Bye first, then sets the disposed flag, wakes the waiting threads and closes the
 * socket.
 */
#include "main/link/udp/raw_video.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "main/base/prefs.h"
#include "main/link/net.h"
#include "main/link/udp/stream_lane.h"
#include "main/link/udp/tunnel_raw_udp.h"
#include "main/link/udp/watch_queue.h"
#include "platform/clock.h"
#include "platform/netif/net_interfaces.h"

namespace Pylonar::Link {
namespace {

constexpr uint32_t StunCookie = 0x2112A442;

// Fills from the last byte backwards, so the most significant byte comes first on the wire: 0x0102
// ends in the bytes 01 02 after six zeros.
void PutBe64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint64_t GetBe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Four bytes of prefix, then the eight sequence bytes as they stand in the datagram. Two senders
// that share a key need different prefixes, and each must not use a sequence twice, or a nonce
// would repeat.
void MakeNonce(uint8_t nonce[12], uint32_t prefix, const uint8_t seq[8]) {
  nonce[0] = static_cast<uint8_t>(prefix >> 24);
  nonce[1] = static_cast<uint8_t>(prefix >> 16);
  nonce[2] = static_cast<uint8_t>(prefix >> 8);
  nonce[3] = static_cast<uint8_t>(prefix);
  std::memcpy(nonce + 4, seq, 8);
}

// "host" or "host:port" of a STUN setting.
std::optional<StunServer> StunSetting(const std::string& text, uint16_t defaultPort) {
  if (text.empty()) return std::nullopt;
  StunServer s{text, defaultPort};
  const auto colon = text.rfind(':');
  // Only a single colon separates a port. Text with two or more, such as an IPv6 address, stays
  // whole as the host with the default port. A port that is not a number or lies outside 1 to
  // 65535 discards the setting.
  if (colon != std::string::npos && text.find(':') == colon) {
    try {
      const int p = std::stoi(text.substr(colon + 1));
      if (p < 1 || p > 65535) return std::nullopt;
      s.Host = text.substr(0, colon);
      s.Port = static_cast<uint16_t>(p);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return s;
}

std::optional<Endpoint4> ResolveV4(const StunServer& s) {
  // A literal address needs no lookup, which could block this thread for a while.
  if (auto a = ParseIpv4(s.Host)) return Endpoint4{*a, s.Port};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // No service name is passed, so the results carry no useful port; it is taken from the setting
  // instead.
  if (::getaddrinfo(s.Host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::optional<Endpoint4> out;
  for (auto* r = res; r; r = r->ai_next) {
    if (r->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
      out = Endpoint4{ntohl(sin->sin_addr.s_addr), s.Port};
      break;
    }
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace

// ---- QosFlow ----

QosFlow::QosFlow(std::shared_ptr<UdpSocket> socket) : socket_(std::move(socket)) {
  // The marking works when the socket lets its type-of-service byte be read and set.
  handle_ = socket_ && socket_->Tos() >= 0;
}

// Returns a line for the caller to log, or nothing when marking is unavailable or the destination
// has not changed. An old mark is cleared before the new one is set.
std::optional<std::string> QosFlow::Apply(const Endpoint4& destination) {
  std::lock_guard l(lock_);
  if (!handle_ || destination_ == destination) return std::nullopt;
  if (flowId_ != 0) {
    socket_->SetTos(0);
    flowId_ = 0;
  }
  // Stored before the attempt, so a failure is reported once per destination and not again on each
  // call with the same one.
  destination_ = destination;
  if (!socket_->SetTos(AudioVideoTos)) {
    return "UDP video: marking the flow to " + destination.ToString() + " failed (error " + std::to_string(errno) + ")";
  }
  flowId_ = 1;
  return "UDP video: flow to " + destination.ToString() + " marked for audio and video (DSCP 40)";
}

// Must run before the socket is closed, or the type-of-service byte is not put back. Clearing
// handle_ turns a later Apply into a no-op.
void QosFlow::Dispose() {
  std::lock_guard l(lock_);
  if (!handle_) return;
  if (flowId_ != 0 && !socket_->Closed()) socket_->SetTos(0);
  flowId_ = 0;
  handle_ = false;
}

uint32_t QosFlow::FlowId() const {
  std::lock_guard l(lock_);
  return flowId_;
}

// ---- AtomicEndpoint ----

std::optional<Endpoint4> AtomicEndpoint::Load() const {
  const uint64_t v = v_.load();
  if (!(v >> 63)) return std::nullopt;
  return Endpoint4{static_cast<uint32_t>(v >> 16), static_cast<uint16_t>(v)};
}

void AtomicEndpoint::Store(std::optional<Endpoint4> e) {
  v_.store(e ? (uint64_t{1} << 63) | (uint64_t{e->address} << 16) | e->port : 0);
}

// ---- shared endpoint machinery ----

FlowEndpointBase::~FlowEndpointBase() { JoinAll(); }

// Sleeps for up to ms but ends early on disposal. False means the endpoint is closing, and the
// loops that call this return on it.
bool FlowEndpointBase::Pause(int64_t ms) {
  std::unique_lock l(waitLock_);
  wake_.wait_for(l, std::chrono::milliseconds(ms), [&] { return disposed_.load(); });
  return !disposed_.load();
}

void FlowEndpointBase::Start(std::function<void()> fn) {
  std::lock_guard l(threadsLock_);
  // Checked under threadsLock_, which JoinAll also takes after disposed_ is set. A thread is
  // therefore either in the list before JoinAll empties it or not started.
  if (disposed_.load()) return;
  threads_.emplace_back([fn = std::move(fn)] {
    // An exception that left the thread function would terminate the whole process.
    try {
      fn();
    } catch (const std::exception&) {
      // A background step of a closing endpoint; nothing is left to report it to.
    }
  });
}

// Set disposed_ before calling this. Taking waitLock_ for a moment closes the gap in which Pause
// has read the flag as false but does not wait yet; without it the notification could be lost and
// the pause would run its full time.
void FlowEndpointBase::WakeAll() {
  { std::lock_guard l(waitLock_); }
  wake_.notify_all();
}

// Moves the list out first, so threadsLock_ is free during the joins and a thread that calls Start
// meanwhile cannot deadlock. Derived classes call this from their own destructors, because the
// base destructor runs only after their members are gone.
void FlowEndpointBase::JoinAll() {
  std::vector<std::thread> ts;
  {
    std::lock_guard l(threadsLock_);
    ts.swap(threads_);
  }
  for (auto& t : ts) {
    // A thread cannot join itself, which happens when the endpoint is closed from one of its own
    // callbacks.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  }
}

void FlowEndpointBase::Log(const std::string& line) const {
  if (log_) {
    try {
      log_(line);
    } catch (const std::exception&) {
    }
  }
}

void FlowEndpointBase::RunStun(const std::array<uint8_t, 12>& transaction) {
  const auto request = RawVideo::StunRequest(transaction);
  {
    std::lock_guard l(stunLock_);
    // Stored before the first request goes out, so that even the quickest reply finds its
    // transaction.
    stunPending_ = transaction;
  }
  std::vector<Endpoint4> servers;
  for (const auto& s : RawVideo::StunServers()) {
    // Checked before each server because a name lookup may take long, and closing has to wait for
    // this thread.
    if (disposed_.load()) return;
    if (auto e = ResolveV4(s)) servers.push_back(*e);
  }
  if (servers.empty()) return;
  // Up to five rounds to every resolved server, with pauses of 300, 600, 900, 1200 and 1500 ms, so
  // it gives up after about 4.5 s. ReceiveLoop handles the reply and fills stunEndpoint_, which
  // ends the rounds early.
  for (int r = 0; r < 5; ++r) {
    if (stunEndpoint_.Load() || disposed_.load()) return;
    for (const auto& e : servers) socket_->SendTo(e, request.data(), request.size());
    if (!Pause(300 * (r + 1))) return;
  }
  if (!stunEndpoint_.Load() && !disposed_.load()) Log("UDP video: no STUN server answered");
}

// True means the datagram is used up. While a request is open that holds for one that starts with
// byte 1 and has at least 20 bytes, even if it does not parse. Once the endpoint is known, such
// datagrams pass on to the other handlers.
bool FlowEndpointBase::MaybeStunReply(const uint8_t* d, size_t n) {
  if (n < 20 || d[0] != 1) return false;
  std::optional<std::array<uint8_t, 12>> pending;
  {
    std::lock_guard l(stunLock_);
    pending = stunPending_;
  }
  if (!pending || stunEndpoint_.Load()) return false;
  if (auto e = RawVideo::ParseStun(d, n, *pending)) {
    stunEndpoint_.Store(*e);
    Log("UDP video: public endpoint " + e->ToString());
    StunFound(*e);
  }
  return true;
}

// A null lane also clears the cipher, which stops lane traffic both ways. A thread still using the
// old lane or cipher holds its own shared pointer, so the swap does not pull it away.
void FlowEndpointBase::SetLane(std::shared_ptr<StreamLane> lane, uint32_t id, const std::array<uint8_t, 32>& key) {
  auto cipher = lane ? std::make_shared<FlowCipher>(key) : nullptr;
  std::lock_guard l(laneLock_);
  lane_ = std::move(lane);
  // Keeps 24 bits, which leaves the top byte to the lane prefix that is OR-ed in later: 0x12345678
  // becomes 0x345678.
  laneId_ = id & 0xFFFFFF;
  laneCipher_ = std::move(cipher);
}

// Both callers hold sendLock_, since `out` is a buffer they reuse. The lane supplies the sequence
// and must not repeat one under the same key. Without a remote endpoint or a lane cipher the
// datagram is silently dropped.
void FlowEndpointBase::SendLaneDatagram(uint32_t prefix, uint64_t sequence, const uint8_t* payload, size_t n,
                                        uint8_t* out, size_t outCap) {
  auto r = remote_.Load();
  if (!r) return;
  std::shared_ptr<FlowCipher> cipher;
  uint32_t id;
  {
    std::lock_guard l(laneLock_);
    cipher = laneCipher_;
    id = laneId_;
  }
  if (!cipher) return;
  try {
    const size_t len = RawVideo::Seal(*cipher, prefix | id, Sealed::Lane, sequence, payload, n, out, outCap);
    socket_->SendTo(*r, out, len);
  } catch (const std::exception&) {
  }
}

void FlowEndpointBase::ReceiveLoop(uint32_t lanePrefix, const DatagramHandler& other) {
  std::array<uint8_t, 2048> buf{}, plain{};
  while (!disposed_.load()) {
    Endpoint4 from;
    const int n = socket_->Receive(buf.data(), buf.size(), &from, 100);
    // -2 ends the loop. -3 is retried after 5 ms, so a lasting error does not spin the thread, and
    // other negative results simply go round again.
    if (n == -2) return;
    if (n == -3 && !Pause(5)) return;
    if (n < 0) continue;
    try {
      const auto len = static_cast<size_t>(n);
      if (MaybeStunReply(buf.data(), len)) continue;
      // The kind byte is readable before opening, so it can pick the lane's cipher here. It is
      // also covered by the seal, so a changed kind makes Open fail.
      if (len >= 2 && buf[1] == Sealed::Lane) {
        std::shared_ptr<StreamLane> lane;
        std::shared_ptr<FlowCipher> cipher;
        uint32_t id;
        {
          std::lock_guard l(laneLock_);
          lane = lane_;
          cipher = laneCipher_;
          id = laneId_;
        }
        if (!lane || !cipher) continue;
        const int m = RawVideo::Open(*cipher, lanePrefix | id, buf.data(), len, plain.data());
        // Bytes 2 to 9 are the sequence. It is not checked for repeats or order here; the lane
        // receives it with the payload.
        if (m >= 0) lane->Receive(GetBe64(buf.data() + 2), plain.data(), static_cast<size_t>(m));
        continue;
      }
      other(buf.data(), len, from, plain.data());
    } catch (const std::exception&) {
      // One datagram that makes a handler throw must not end reception for the rest.
      if (disposed_.load()) return;
    }
  }
}

// ---- RawVideo: static helpers ----

size_t RawVideo::Seal(FlowCipher& cipher, uint32_t prefix, uint8_t kind, uint64_t sequence, const uint8_t* payload,
                      size_t n, uint8_t* out, size_t outCap) {
  return Seal(cipher, prefix, kind, sequence, nullptr, 0, payload, n, out, outCap);
}

size_t RawVideo::Seal(FlowCipher& cipher, uint32_t prefix, uint8_t kind, uint64_t sequence, const uint8_t* head,
                      size_t headLen, const uint8_t* payload, size_t n, uint8_t* out, size_t outCap) {
  auto sealing = cipher.BeginSealing();
  return Seal(sealing, prefix, kind, sequence, head, headLen, payload, n, out, outCap);
}

// Layout: magic, kind, 8-byte sequence, ciphertext, 16-byte tag, so 100 bytes of content take 126.
// Head and payload are sealed as one run without being joined first. Throws when the output is too
// small or sealing fails.
size_t RawVideo::Seal(FlowCipher::Sealing& sealing, uint32_t prefix, uint8_t kind, uint64_t sequence,
                      const uint8_t* head, size_t headLen, const uint8_t* payload, size_t n, uint8_t* out,
                      size_t outCap) {
  const size_t total = headLen + n;
  if (outCap < total + Sealed::Overhead) throw std::invalid_argument("sealed datagram does not fit the output");
  out[0] = Sealed::Magic;
  out[1] = kind;
  PutBe64(out + 2, sequence);
  uint8_t nonce[12];
  MakeNonce(nonce, prefix, out + 2);
  // The first 10 bytes go in as authenticated data: they stay readable, but a changed kind or
  // sequence no longer opens.
  if (!sealing.Seal(nonce, out, 10, head, headLen, payload, n, out + 10, out + 10 + total))
    throw std::runtime_error("sealing failed");
  return total + Sealed::Overhead;
}

static_assert(Sealed::Overhead + FrameWire::HeaderSize + FrameWire::MaxChunk <= DatagramBatch::SlotBytes,
              "a frame's sealed datagram fits a batch slot");

// WatchQueue::SendFrame cuts the frame and calls back per chunk; each chunk is sealed straight
// into a batch slot, and a full batch goes to `flush`. `takeSequences` must reserve enough numbers
// for a full batch, because it is asked only once for each.
int64_t RawVideo::SealFrame(FlowCipher& cipher, uint32_t prefix, const TakeSequencesFn& takeSequences,
                            DatagramBatch& batch, const uint8_t* frame, size_t length, bool key, uint8_t tag,
                            uint32_t frameId, uint64_t stamp, int percent, uint8_t flags, const BatchFn& flush,
                            const PaceFn& pace) {
  batch.Clear();
  std::optional<FlowCipher::Sealing> sealing;
  uint64_t sequence = 0;
  int64_t before = 0;
  // The cipher is free again before the batch goes on, so a control datagram sealed by
  // another thread waits for one batch's sealing at most, never for its sending (nor for a
  // pacer's wait).
  const std::function<void()> handOn = [&] {
    sealing.reset();
    if (batch.Empty()) return;
    flush(batch);
    batch.Clear();
  };
  try {
    const int64_t total = WatchQueue::SendFrame(
        frame, length, key, tag, frameId, stamp, percent,
        [&](const uint8_t* header, const uint8_t* chunk, size_t n) {
          // The pacer gets the bytes of the chunks before this one, headers included but not the
          // seal's overhead. It also gets handOn, so it can release what is already sealed before
          // it waits.
          if (pace) pace(before, handOn);
          before += static_cast<int64_t>(FrameWire::HeaderSize + n);
          if (batch.Empty()) {
            // The numbers first: their owner takes a lock of its own, which is never taken
            // while the cipher is held.
            sequence = takeSequences();
            sealing.emplace(cipher.BeginSealing());
          }
          batch.Commit(Seal(*sealing, prefix, Sealed::Data, sequence++, header, FrameWire::HeaderSize, chunk, n,
                            batch.Next(), DatagramBatch::SlotBytes));
          if (batch.Full()) handOn();
        },
        flags);
    // Sends the last batch, which is usually not full.
    handOn();
    return total;
  } catch (...) {
    // Unsent datagrams are dropped and the cipher is released before the error goes on, so control
    // datagrams can still be sealed.
    sealing.reset();
    batch.Clear();
    throw;
  }
}

// Returns the length of the content, or -1 when the datagram is too short, has another magic or
// fails authentication. Zero is a valid result, as control datagrams carry no content, so callers
// must test for less than zero.
int RawVideo::Open(FlowCipher& cipher, uint32_t prefix, const uint8_t* d, size_t n, uint8_t* out) {
  if (n < Sealed::Overhead || d[0] != Sealed::Magic) return -1;
  uint8_t nonce[12];
  MakeNonce(nonce, prefix, d + 2);
  const size_t len = n - Sealed::Overhead;
  if (!cipher.Decrypt(nonce, d, 10, d + 10, len, out, d + n - 16)) return -1;
  return static_cast<int>(len);
}

std::array<uint8_t, 20> RawVideo::StunRequest(const std::array<uint8_t, 12>& id) {
  // A binding request without attributes, hence the zero length in bytes 2 and 3, followed by the
  // cookie and the transaction id.
  std::array<uint8_t, 20> r{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), r.begin() + 8);
  return r;
}

std::optional<Endpoint4> RawVideo::ParseStun(const uint8_t* d, size_t n, const std::array<uint8_t, 12>& id) {
  if (n < 20 || d[0] != 0x01 || d[1] != 0x01) return std::nullopt;
  const uint32_t cookie = (uint32_t{d[4]} << 24) | (uint32_t{d[5]} << 16) | (uint32_t{d[6]} << 8) | d[7];
  // The transaction id ties the reply to our own request; other success replies are refused.
  if (cookie != StunCookie || !std::equal(id.begin(), id.end(), d + 8)) return std::nullopt;
  // Bounded by both the declared length and the bytes received, so a header that claims too much
  // cannot lead the reads past the datagram.
  const size_t end = std::min(n, size_t{20} + ((size_t{d[2]} << 8) | d[3]));
  std::optional<Endpoint4> mapped;
  size_t at = 20;
  while (at + 4 <= end) {
    const uint16_t type = static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
    size_t len = (size_t{d[at + 2]} << 8) | d[at + 3];
    const size_t value = at + 4;
    len = std::min(len, end - value);
    if ((type == 0x0020 || type == 0x0001) && len >= 8 && d[value + 1] == 1) {
      uint16_t port = static_cast<uint16_t>((d[value + 2] << 8) | d[value + 3]);
      uint32_t addr = (uint32_t{d[value + 4]} << 24) | (uint32_t{d[value + 5]} << 16) | (uint32_t{d[value + 6]} << 8) |
                      d[value + 7];
      // The XOR-ed form wins at once, while the plain form is only remembered in case an XOR-ed
      // one follows. A port field of 0x3662 gives 0x3662 ^ 0x2112 = 0x1770, which is 6000.
      if (type == 0x0020) {
        port ^= 0x2112;
        addr ^= StunCookie;
        return Endpoint4{addr, port};
      }
      mapped = Endpoint4{addr, port};
    }
    // Attributes are padded to four bytes, so a length of 5 advances by 8.
    at = value + ((len + 3) & ~size_t{3});
  }
  return mapped;
}

std::vector<std::string> RawVideo::Candidates(const std::vector<std::string>& local,
                                              const std::vector<NetInterfaceView>& interfaces) {
  std::vector<std::string> out = local;
  for (const auto& i : interfaces) {
    if (!i.Up) continue;
    for (const auto& text : i.Ipv4) {
      auto a = ParseIpv4(text);
      if (!a) continue;
      const uint32_t b0 = *a >> 24, b1 = (*a >> 16) & 0xFF;
      if (b0 == 100 && b1 >= 64 && b1 <= 127 && std::find(out.begin(), out.end(), text) == out.end())
        out.push_back(text);
    }
  }
  return out;
}

std::vector<std::string> RawVideo::Candidates() {
  std::vector<NetInterfaceView> views;
  for (const auto& i : Sys::ListNetInterfaces()) {
    NetInterfaceView v;
    v.Up = i.up;
    for (const auto& a : i.addresses)
      if (!a.v6) v.Ipv4.push_back(a.text);
    views.push_back(std::move(v));
  }
  return Candidates(PylonarLink::LocalAddresses(), views);
}

std::vector<StunServer> RawVideo::StunServers() {
  std::vector<StunServer> out;
  // A setting that reads as empty or malformed leaves its server out, so the list can be empty;
  // RunStun then returns without sending.
  if (auto s = StunSetting(Base::Prefs::GetString("udpStunServer1", "stun.l.google.com"), 19302)) out.push_back(*s);
  if (auto s = StunSetting(Base::Prefs::GetString("udpStunServer2", "stun.cloudflare.com"), 3478)) out.push_back(*s);
  return out;
}

// ---- RawVideo: the host ----

RawVideo::RawVideo(LogSink logSink, bool allowLinkPort, UdpNeighbours neighbours)
    : neighbours_(std::move(neighbours)) {
  log_ = std::move(logSink);
  // A fresh key for each host endpoint, so its sequence numbers cannot collide with those of an
  // earlier one.
  RandomBytes(key_.data(), key_.size());
  cipher_ = std::make_unique<FlowCipher>(key_);
  socket_ = std::make_shared<UdpSocket>();
  try {
    socket_->SetSendBuffer(0x100000);
    neighbours_.BypassVpn(socket_->Fd());
    routeKeep_ = neighbours_.KeepRoutes(
        [this]() -> std::vector<std::string> {
          if (auto r = remote_.Load()) return {r->AddressText()};
          return {};
        },
        false);
    uint16_t wanted = 0;
    if (allowLinkPort && neighbours_.IsPhoneLinkEnabled()) {
      const int32_t p = Base::Prefs::LinkPort();
      if (p >= 1 && p <= 65535) wanted = static_cast<uint16_t>(p);
      // The tunnel has to let go of the link port before Bind can take it. If the bind fails, any
      // free port is used and the tunnel gets Restore; if it succeeds, the socket is lent to the
      // tunnel through Borrow.
      if (wanted && neighbours_.Tunnel) neighbours_.Tunnel->Yield();
    }
    if (!socket_->Bind(wanted)) {
      if (wanted == 0) throw std::system_error(errno, std::generic_category(), "UDP bind");
      Log("UDP video: port " + std::to_string(wanted) + " is taken; using any port");
      if (!socket_->Bind(0)) throw std::system_error(errno, std::generic_category(), "UDP bind");
    }
    localPort_ = socket_->LocalPort();
    sharesLinkPort_ = wanted != 0 && localPort_ == wanted;
    if (neighbours_.Tunnel) {
      if (sharesLinkPort_) neighbours_.Tunnel->Borrow(socket_);
      else if (wanted != 0) neighbours_.Tunnel->Restore();
    }
    qos_ = std::make_unique<QosFlow>(socket_);
    // The threads start last because Handle uses the socket, qos_ and the port-sharing flag set
    // above.
    Start([this] {
      ReceiveLoop(Sealed::ViewerLanePrefix, [this](const uint8_t* d, size_t n, const Endpoint4& from, uint8_t* plain) {
        Handle(d, n, from, plain);
      });
    });
    Start([this] { AskStun(); });
  } catch (...) {
    // The destructor does not run when a constructor throws, so threads already started must be
    // stopped and joined here, while the members they use still exist.
    disposed_.store(true);
    WakeAll();
    socket_->Close();
    JoinAll();
    if (sharesLinkPort_ && neighbours_.Tunnel) neighbours_.Tunnel->Return(socket_);
    cipher_->Dispose();
    throw;
  }
}

RawVideo::~RawVideo() {
  Dispose();
  JoinAll();
}

bool RawVideo::SendRaw(const Endpoint4& to, uint8_t kind, const uint8_t* payload, size_t n) {
  return SendSealed(to, kind, nullptr, 0, payload, n);
}

bool RawVideo::SendSealed(const Endpoint4& to, uint8_t kind, const uint8_t* head, size_t headLen,
                          const uint8_t* payload, size_t n) {
  // Subtracts instead of adding, so a huge n cannot wrap around and pass the check.
  if (headLen > MaxPayload || n > MaxPayload - headLen) return false;
  std::lock_guard l(sendLock_);
  // Bye is let through even after disposal has begun; other kinds are refused.
  if (disposed_.load() && kind != Sealed::Bye) return false;
  try {
    const size_t len = Seal(*cipher_, Sealed::HostPrefix, kind, sendCounter_ + 1, head, headLen, payload, n,
                            sendBuffer_.data(), sendBuffer_.size());
    // The number counts as used only once sealing has succeeded. sendLock_ is held throughout, so
    // two senders cannot take the same one.
    ++sendCounter_;
    return socket_->SendTo(to, sendBuffer_.data(), len);
  } catch (const std::exception&) {
    return false;
  }
}

bool RawVideo::Send(const uint8_t* payload, size_t n) { return Send(nullptr, 0, payload, n); }

bool RawVideo::Send(const uint8_t* head, size_t headLen, const uint8_t* payload, size_t n) {
  if (!IsAlive()) return false;
  auto r = remote_.Load();
  return r && SendSealed(*r, Sealed::Data, head, headLen, payload, n);
}

int64_t RawVideo::SendFrame(const uint8_t* frame, size_t length, bool key, uint8_t tag, uint32_t frameId,
                            uint64_t stamp, int percent, uint8_t flags, const PaceFn& pace) {
  if (!IsAlive()) return 0;
  // Read once, so the whole frame goes to one address even if the viewer moves meanwhile.
  // frameLock_ then keeps two frames from sharing frameBatch_.
  const auto to = remote_.Load();
  if (!to) return 0;
  std::lock_guard hold(frameLock_);
  try {
    return SealFrame(
        *cipher_, Sealed::HostPrefix,
        [this] {
          // A run of numbers for one batch; what the frame's last batch leaves unused is
          // skipped (the viewer only needs them to grow).
          std::lock_guard l(sendLock_);
          // Ends the frame midway when the endpoint closes; the catch below turns it into a result
          // of 0.
          if (disposed_.load()) throw std::runtime_error("the flow is closed");
          const uint64_t first = sendCounter_ + 1;
          // With the counter at 100, the batch starts at 101 and the counter moves to 100 +
          // Capacity. A control datagram sealed meanwhile gets 101 + Capacity and so cannot reuse
          // a number of the batch.
          sendCounter_ += DatagramBatch::Capacity;
          return first;
        },
        frameBatch_, frame, length, key, tag, frameId, stamp, percent, flags,
        [&](DatagramBatch& batch) { socket_->SendBatch(*to, batch); }, pace);
  } catch (const std::exception&) {
    return 0;
  }
}

// Each attached lane gets its own random key, which the caller has to pass to the viewer. A null
// lane detaches the current one.
std::array<uint8_t, 32> RawVideo::AttachLane(std::shared_ptr<StreamLane> lane, uint32_t id) {
  std::array<uint8_t, 32> key{};
  if (lane) RandomBytes(key.data(), key.size());
  SetLane(std::move(lane), id, key);
  return key;
}

void RawVideo::SendLane(uint64_t sequence, const uint8_t* payload, size_t n) {
  if (n > MaxPayload || disposed_.load()) return;
  std::lock_guard l(sendLock_);
  SendLaneDatagram(Sealed::HostLanePrefix, sequence, payload, n, sendBuffer_.data(), sendBuffer_.size());
}

bool RawVideo::IsAlive() const {
  return remote_.Load() && !disposed_.load() && Sys::TickMs() - lastReceive_.load() < Sealed::AliveMs;
}

void RawVideo::AskStun() {
  std::array<uint8_t, 12> id{};
  RandomBytes(id.data(), id.size());
  RunStun(id);
}

// Outgoing datagrams open the way through a NAT on the host's side for the viewer's Hellos. Up to
// 30 rounds, 200 ms apart, make about 6 s, and they stop once the viewer is heard. An Answer that
// arrives can itself bring up the viewer's path.
void RawVideo::Punch(const std::vector<Endpoint4>& endpoints) {
  if (endpoints.empty()) return;
  Start([this, list = endpoints] {
    for (int round = 0; round < 30; ++round) {
      if (disposed_.load() || IsAlive()) return;
      for (const auto& e : list) SendRaw(e, Sealed::Answer, nullptr, 0);
      if (!Pause(200)) return;
    }
  });
}

void RawVideo::Handle(const uint8_t* d, size_t len, const Endpoint4& from, uint8_t* plain) {
  if (Open(*cipher_, Sealed::ViewerPrefix, d, len, plain) < 0) {
    // On a shared link port, datagrams that do not open may belong to the tunnel, so they are
    // handed to it instead of being dropped.
    if (sharesLinkPort_ && neighbours_.Tunnel) neighbours_.Tunnel->Foreign(d, len, from);
    return;
  }
  const uint64_t seq = GetBe64(d + 2);
  // Only growing numbers count, which discards replays and late arrivals that could otherwise set
  // remote_ back to an old address.
  if (seq <= highestSeen_) return;
  highestSeen_ = seq;
  const uint8_t kind = d[1];
  if (kind == Sealed::Hello || kind == Sealed::Ping) {
    lastReceive_.store(Sys::TickMs());
    const auto r = remote_.Load();
    // A Hello or Ping from a new address moves the path there, so a viewer that changes networks
    // is followed without a new set-up.
    if (!r || !(*r == from)) {
      remote_.Store(from);
      neighbours_.RefreshRoutes();
      Log("UDP video: viewer at " + from.ToString());
      if (qos_)
        if (auto line = qos_->Apply(from)) Log(*line);
    }
    // The viewer needs this reply to bring its path up, to measure the round trip and to keep the
    // path from timing out.
    SendRaw(from, Sealed::Answer, nullptr, 0);
  } else if (kind == Sealed::Bye) {
    remote_.Store(std::nullopt);
    Log("UDP video: the viewer closed the path");
  }
}

void RawVideo::Dispose() {
  std::call_once(disposeOnce_, [this] {
    // Bye goes out while the socket is open and the viewer's address is still known.
    if (auto r = remote_.Load()) SendRaw(*r, Sealed::Bye, nullptr, 0);
    disposed_.store(true);
    WakeAll();
    routeKeep_.reset();
    if (qos_) qos_->Dispose();
    socket_->Close();
    // The port is free only once no thread waits on the socket any more.
    JoinAll();
    if (sharesLinkPort_ && neighbours_.Tunnel) neighbours_.Tunnel->Return(socket_);
    // Waits for a sender that is still sealing before the cipher goes. sendLock_ comes before
    // laneLock_, the same order as in SendLane.
    std::lock_guard l(sendLock_);
    cipher_->Dispose();
    std::lock_guard lanes(laneLock_);
    if (laneCipher_) laneCipher_->Dispose();
  });
}

// ---- RawVideoClient: the viewer ----

RawVideoClient::RawVideoClient(const std::vector<std::string>& candidateTexts, int port,
                               const std::array<uint8_t, 32>& key, DataCallback data, LogSink logSink)
    : data_(std::move(data)) {
  log_ = std::move(logSink);
  RandomBytes(transaction_.data(), transaction_.size());
  // The host accepts only growing numbers, and the key comes from outside, so a viewer started
  // again with the same key must begin above its earlier numbers. One second later the start is
  // 1000 * 65536 = 65,536,000 higher.
  sendCounter_ = static_cast<uint64_t>(Sys::UnixMs()) << 16;
  firstSequence_ = sendCounter_ + 1;
  cipher_ = std::make_unique<FlowCipher>(key);
  socket_ = std::make_shared<UdpSocket>();
  socket_->SetReceiveBuffer(0x400000);
  if (!socket_->Bind(0)) throw std::system_error(errno, std::generic_category(), "UDP bind");
  localPort_ = socket_->LocalPort();
  // Texts that do not parse as an endpoint are skipped, so the list may start empty and be filled
  // later through AddCandidate.
  for (const auto& t : candidateTexts)
    if (auto e = Endpoint4::Parse(t, port)) candidates_.push_back(*e);
  // Set before the threads start, as KeepAliveLoop compares against it from its first round.
  helloDeadline_.store(Sys::TickMs() + Sealed::HelloWindowMs);
  Start([this] {
    ReceiveLoop(Sealed::HostLanePrefix, [this](const uint8_t* d, size_t n, const Endpoint4& from, uint8_t* plain) {
      Handle(d, n, from, plain);
    });
  });
  Start([this] { KeepAliveLoop(); });
  Start([this] { AskStun(); });
}

RawVideoClient::~RawVideoClient() {
  Dispose();
  JoinAll();
}

void RawVideoClient::SendControl(const Endpoint4& to, uint8_t kind) {
  std::lock_guard l(sendLock_);
  if (disposed_.load() && kind != Sealed::Bye) return;
  try {
    const size_t len =
        RawVideo::Seal(*cipher_, Sealed::ViewerPrefix, kind, sendCounter_ + 1, nullptr, 0, control_.data(), control_.size());
    ++sendCounter_;
    socket_->SendTo(to, control_.data(), len);
  } catch (const std::exception&) {
  }
}

void RawVideoClient::AttachLane(std::shared_ptr<StreamLane> lane, uint32_t id, const std::array<uint8_t, 32>& key) {
  SetLane(std::move(lane), id, key);
}

void RawVideoClient::SendLane(uint64_t sequence, const uint8_t* payload, size_t n) {
  if (n > MaxLanePayload || disposed_.load()) return;
  std::lock_guard l(sendLock_);
  SendLaneDatagram(Sealed::ViewerLanePrefix, sequence, payload, n, laneBuf_.data(), laneBuf_.size());
}

bool RawVideoClient::IsAlive() const {
  return remote_.Load() && !disposed_.load() && Sys::TickMs() - lastReceive_.load() < Sealed::AliveMs;
}

// A new candidate reopens the Hello window and lets a later failure be logged again. KeepAliveLoop
// picks it up on its next round, within about 200 ms if no path is up. A known candidate changes
// nothing, not even the deadline.
void RawVideoClient::AddCandidate(const Endpoint4& e) {
  {
    std::lock_guard l(candidatesLock_);
    if (disposed_.load() || std::find(candidates_.begin(), candidates_.end(), e) != candidates_.end()) return;
    candidates_.push_back(e);
    const int64_t at = Sys::TickMs() + Sealed::HelloWindowMs;
    if (helloDeadline_.load() < at) helloDeadline_.store(at);
    failureLogged_ = false;
  }
  Log("UDP video: new host candidate " + e.ToString());
}

std::vector<Endpoint4> RawVideoClient::CandidateList() const {
  std::lock_guard l(candidatesLock_);
  return candidates_;
}

void RawVideoClient::AskStun() { RunStun(transaction_); }

void RawVideoClient::Handle(const uint8_t* d, size_t len, const Endpoint4& from, uint8_t* plain) {
  const int m = RawVideo::Open(*cipher_, Sealed::HostPrefix, d, len, plain);
  if (m < 0) return;
  const uint8_t kind = d[1];
  const uint64_t seq = GetBe64(d + 2);
  // Only control datagrams are checked for order. Data does not raise highestSeen_, because a
  // frame reserves its numbers in runs and an Answer may arrive after data with higher numbers.
  if (kind == Sealed::Answer || kind == Sealed::Bye) {
    if (seq <= highestSeen_) return;
    highestSeen_ = seq;
    lastReceive_.store(Sys::TickMs());
    if (kind == Sealed::Bye) {
      Log("UDP video: the host closed the path");
      remote_.Store(std::nullopt);
      return;
    }
    // Taking the start time and clearing it in one step lets a ping be measured only once; zero
    // means that no ping is open.
    const int64_t started = pingStart_.exchange(0);
    if (started != 0) {
      const int64_t ms = Sys::TickMs() - started;
      rtt_.store(static_cast<int32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int32_t>::max())));
    }
    const auto r = remote_.Load();
    if (!r || !(*r == from)) {
      remote_.Store(from);
      Log("UDP video: path up through " + from.ToString());
    }
  } else if (kind == Sealed::Data) {
    // Data counts only after an Answer has brought the path up.
    if (!remote_.Load()) return;
    lastReceive_.store(Sys::TickMs());
    if (data_) data_(std::vector<uint8_t>(plain, plain + m));
  }
}

// With a path it pings every 500 ms and watches for silence; without one it sends Hello to the
// candidates every 200 ms while the window is open. The loop keeps running after the window
// closes, so AddCandidate can revive it.
void RawVideoClient::KeepAliveLoop() {
  while (!disposed_.load()) {
    if (auto r = remote_.Load()) {
      if (Sys::TickMs() - lastReceive_.load() > Sealed::AliveMs) {
        Log("UDP video: path through " + r->ToString() + " lost");
        remote_.Store(std::nullopt);
        // A lost path gets a full new window, and the Hellos resume at once.
        helloDeadline_.store(Sys::TickMs() + Sealed::HelloWindowMs);
        continue;
      }
      // At least 1, because zero stands for no open ping.
      pingStart_.store(std::max<int64_t>(Sys::TickMs(), 1));
      SendControl(*r, Sealed::Ping);
      if (!Pause(500)) return;
      continue;
    }
    std::vector<Endpoint4> snapshot;
    bool logNow = false;
    {
      std::lock_guard l(candidatesLock_);
      if (Sys::TickMs() >= helloDeadline_.load()) {
        if (!failureLogged_) failureLogged_ = logNow = true;
      } else {
        snapshot = candidates_;
      }
    }
    // Logged after candidatesLock_ is released, since CandidateList takes that lock itself.
    if (logNow) {
      std::string names;
      for (const auto& c : CandidateList()) names += (names.empty() ? "" : ", ") + c.ToString();
      Log("UDP video: no path to the host through " + (names.empty() ? std::string("no candidates") : names));
    }
    for (const auto& c : snapshot) SendControl(c, Sealed::Hello);
    if (!Pause(200)) return;
  }
}

// Unlike the host's version this does not join the threads; the destructor does that afterwards.
void RawVideoClient::Dispose() {
  std::call_once(disposeOnce_, [this] {
    if (auto r = remote_.Load()) SendControl(*r, Sealed::Bye);
    disposed_.store(true);
    WakeAll();
    socket_->Close();
    std::lock_guard l(sendLock_);
    cipher_->Dispose();
    std::lock_guard lanes(laneLock_);
    if (laneCipher_) laneCipher_->Dispose();
  });
}

}  // namespace Pylonar::Link
