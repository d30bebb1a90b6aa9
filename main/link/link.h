// The encrypted device link: a plain JSON handshake that proves both sides know the account's
// link secret and derives a session key, then AES-256-GCM frames of kind 1 (one JSON message)
// or kind 2 (raw bytes). Every operation blocks on the caller's thread, except that a sealed
// frame is written by the channel's writer thread while the caller seals the next one, and
// that a large frame may be sealed by the channel's sealing thread while the caller seals the
// one after it (the frames still go out in the order they were sent).
//
// PylonarLink is a namespace (not a class) so that the requests, the request server, bridges
// and later transports can add their operations from files of their own.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/base/aes_gcm.h"
#include "main/link/link_errors.h"
#include "main/link/pipe.h"
#include "platform/clock.h"

namespace Pylonar::Link {
namespace PylonarLink {

class FrameRing;

using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t KindJson = 1;
inline constexpr uint8_t KindRaw = 2;
inline constexpr uint32_t MaxHandshakeMessage = 4096;
inline constexpr uint32_t MaxFramePayload = 0x40400;  // 263 168
inline constexpr size_t MaxJsonMessage = 0x40000;     // 262 144
inline constexpr size_t MaxRawPayload = 0x40000;      // what callers put in one raw frame
inline constexpr size_t FrameOverhead = 21;           // length, kind, tag

// The four route texts (shown to the person and written to logs).
inline constexpr const char* RouteLocalTcp = "LAN (TCP)";
inline constexpr const char* RouteOutsideTcp = "Internet (TCP)";
inline constexpr const char* RouteRelayedChannel = "Relayed data channel";
inline constexpr const char* RouteDirectChannel = "Direct data channel";

// Fixed failure texts.
inline constexpr const char* ClientProofMismatch = "The other device does not know this account's link secret.";
inline constexpr const char* ServerProofMismatch = "The connecting device does not know this account's link secret.";
inline constexpr const char* UnsupportedVersion = "The other device speaks an unsupported link version.";
inline constexpr const char* BadHandshakeLength = "Bad handshake message length.";
inline constexpr const char* FrameTooLarge = "Link frame too large.";
inline constexpr const char* MessageTooLarge = "Link message too large.";
inline constexpr const char* JsonExpected = "A JSON message was expected on the link.";
inline constexpr const char* BadMessage = "A link message is not valid JSON.";
inline constexpr const char* RefusedMessage = "A link message was refused: ";
inline constexpr const char* HandshakeTimedOut = "The other device did not finish the link handshake in time.";
inline constexpr const char* BadNonceLength = "The handshake nonce is not 16 bytes.";

// The whole handshake must finish within this time, whatever the pipe's own time-outs; a
// late one disposes the pipe and fails with HandshakeTimedOut.
inline constexpr int64_t HandshakeDeadlineMs = 5000;
// A frame must come whole within this time from its first byte (on the process clock),
// whatever the pipe's own time-outs; a late one fails the receive with FrameTimedOut.
inline constexpr int64_t FrameDeadlineMs = 30'000;
inline constexpr const char* FrameTimedOut = "The other device did not finish a link frame in time.";

// The handshake failed: proofs differ, or the exchange broke off (then Cause holds the
// underlying failure).
class HandshakeFailed : public IoError {
 public:
  explicit HandshakeFailed(const std::string& message, std::exception_ptr cause = nullptr)
      : IoError(message), Cause(std::move(cause)) {}
  std::exception_ptr Cause;
};

// One open device link after the handshake.
class Channel {
 public:
  // The bytes of sealed frames not yet written that senders may run ahead of the writer by
  // (sixty-four frames of 16 KiB, seven of the largest).
  static constexpr size_t SendRingBytes = 2 << 20;
  // The most one write takes from the writer's ring (whole frames, at least one), so that
  // senders get room back while a long stretch of frames is still going out. Two of the
  // largest frames: with one 256 KiB frame a write, the writer (the link's busiest thread, nearly
  // all of it the kernel's send path) moved about a quarter less than with two.
  static constexpr size_t WriteBatchBytes = 2 * (MaxFramePayload + FrameOverhead);
  // How long Dispose and the destructor wait for frames already handed to the writer.
  static constexpr int64_t DrainMs = 1000;
  // A frame of at least this payload is copied into the send ring and sealed there by the
  // sealing thread when that thread has less than SealAsideFrames frames to seal, so that two
  // cores seal a stream of large frames; smaller frames cost less to seal than to hand over.
  // A frame the sealing thread would only come to later is sealed by the sender.
  static constexpr size_t SealAsideBytes = 32 << 10;
  static constexpr size_t SealAsideFrames = 2;

  Channel(std::shared_ptr<IPipe> pipe, const std::array<uint8_t, 32>& key, bool client,
          const std::string& peerName, const std::string& peerId);
  // Writes what was handed to the writer (waiting at most DrainMs), then ends the writer;
  // once the channel has received, also closes the pipe to end its reading thread.
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Lets the writer finish the frames already sent (at most DrainMs), then closes the pipe;
  // idempotent. A blocked reader or sender wakes.
  void Dispose();

  IPipe& Pipe() const { return *pipe_; }
  const std::shared_ptr<IPipe>& PipePtr() const { return pipe_; }
  const std::string& PeerName() const { return peerName_; }
  const std::string& PeerId() const { return peerId_; }
  bool IsClient() const { return sendDir_ == 1; }

 private:
  friend void Send(Channel&, uint8_t, const uint8_t*, size_t);
  friend void Flush(Channel&);
  friend std::pair<Bytes, uint8_t> Receive(Channel&);
  friend std::pair<std::span<const uint8_t>, uint8_t> ReceiveView(Channel&);

  // Reads the next sealed frame into the reader's ring: its body (payload and tag) at
  // `body`, its kind; returns the payload length. FrameTooLarge past the limit.
  size_t ReadSealed(uint8_t*& body, uint8_t& kind);
  // Makes the ring and starts the reading thread, once; gives the last frame back.
  void StartReceive(std::unique_lock<std::mutex>& lock);
  // Until the ring holds `n` bytes; the read's failure, or EndOfStream (the writer's failure
  // when a write closed the pipe), once the pipe has ended. For a frame, the first wait with
  // some of it in the ring starts FrameDeadlineMs; past it, FrameTimedOut.
  void Fill(std::unique_lock<std::mutex>& lock, size_t n, bool frame = false);
  void ReaderLoop();
  // Opens a body read by ReadSealed into `out` (which may be `body` itself).
  // AuthenticationFailed when the tag does not verify.
  void OpenSealed(uint8_t kind, const uint8_t* body, size_t n, uint8_t* out);
  void WriterLoop();
  void SealerLoop();
  // A frame reserved in the send ring as number `seq` is sealed: the frames up to the first
  // one still being sealed go to the writer (writeLock_ held).
  void Sealed(uint64_t seq);
  // Sending failed: keeps the first failure for later sends, gives `lock` (writeLock_) back
  // and closes the pipe.
  void EndSending(std::unique_lock<std::mutex>& lock, std::exception_ptr error);
  // Sealing failed: the link is over as when a write fails (EndSending).
  void SealFailed(std::unique_lock<std::mutex>& lock);
  // Waits (at most DrainMs) until the writer holds no frame; false when it still does.
  bool Drain(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<IPipe> pipe_;
  std::array<uint8_t, 32> key_;
  // One prepared cipher context per direction (the key set once; each frame sets its nonce).
  std::unique_ptr<Base::AesGcm> seal_;  // guarded by sendLock_
  std::unique_ptr<Base::AesGcm> sealAside_;  // the sealing thread's
  std::unique_ptr<Base::AesGcm> open_;  // the one reader's
  // Senders seal in turn (sendLock_) into the free space of the send ring and hand each frame
  // to the writer thread, which writes the frames held there in order, whole frames per call.
  // The ring's free space is the sender's, the bytes held are the writer's; writeLock_ guards
  // the ring's counters and the flags below.
  std::mutex sendLock_;
  std::mutex writeLock_;
  std::condition_variable writeCv_;
  std::unique_ptr<FrameRing> sendRing_;  // made by the first send (writeLock_)
  bool closing_ = false;  // Dispose or the destructor ran (writeLock_)
  std::exception_ptr writeError_;  // the first failed write (writeLock_)
  std::thread writer_;             // started by the first send (writeLock_)
  // The frames reserved in the send ring and not yet handed to the writer, oldest first
  // (number sealBase_ and on): their bytes and whether they are sealed (writeLock_).
  struct Reserved {
    size_t bytes;
    bool sealed;
  };
  std::deque<Reserved> reserved_;
  uint64_t sealBase_ = 0;
  // The frames the sealing thread is to seal in place in the ring, oldest first (writeLock_).
  struct SealJob {
    uint64_t seq;
    uint8_t* frame;
    size_t size;
    uint8_t kind;
    uint8_t nonce[12];
  };
  std::deque<SealJob> sealJobs_;
  bool sealBusy_ = false;  // the sealing thread is sealing a frame (writeLock_)
  std::condition_variable sealCv_;
  std::thread sealer_;  // started by the first frame it takes (writeLock_)
  // Receiving: a reading thread reads the pipe into a ring as far as it has bytes and room
  // (so most frames take no read call of their own) while the receiver opens the last frame
  // in place there. The ring's free space is the reading thread's, the bytes held are the
  // receiver's; readLock_ guards the ring's counters and the flags below.
  std::mutex readLock_;
  std::condition_variable readCv_;
  std::unique_ptr<FrameRing> receiveRing_;
  size_t consumed_ = 0;     // the last frame's bytes, given back to the ring by the next receive
  size_t want_ = 0;          // the bytes a waiting receive needs in the ring (0: none waits)
  bool flowing_ = false;     // the last read brought bytes: read ahead
  bool readEnded_ = false;   // the pipe ended or failed while a receive waited
  bool readStop_ = false;
  std::exception_ptr readError_;
  std::unique_ptr<Sys::Timer> frameTimer_;  // the deadline of the frame being read
  bool frameLate_ = false;
  std::thread reader_;
  std::string peerName_;
  std::string peerId_;
  int64_t sendCounter_ = 0;     // guarded by sendLock_
  int64_t receiveCounter_ = 0;  // the one reader's
  uint8_t sendDir_;
  uint8_t receiveDir_;
};

using ChannelPtr = std::shared_ptr<Channel>;

// Client side: the side that opened the pipe. The pipe is not closed on failure, except when
// the handshake ran past its deadline.
ChannelPtr Connect(std::shared_ptr<IPipe> pipe, const std::string& linkSecret, const std::string& ownId,
                   const std::string& ownName);
// Server side: the side that accepted the pipe. A wrong proof closes the pipe.
ChannelPtr Accept(std::shared_ptr<IPipe> pipe, const std::string& linkSecret, const std::string& ownId,
                  const std::string& ownName);

// Seals one frame (under the channel's send lock) and hands it to the channel's writer, which
// writes it after the frames before it; waits while the frames not yet written leave no room
// for it in the channel's SendRingBytes. A failed write closes the pipe and is thrown by the
// next Send or Flush; a Send after Dispose fails as a write on the closed pipe does. A payload
// over MaxFramePayload, which no peer takes, is refused with InvalidOperation (nothing is sent).
void Send(Channel& channel, uint8_t kind, const uint8_t* data, size_t size);
inline void Send(Channel& channel, uint8_t kind, const Bytes& payload) {
  Send(channel, kind, payload.data(), payload.size());
}
// Waits until every frame sent so far is written; throws the write's failure if one failed.
// A test seam: the program's senders never wait for the writer (Dispose drains it), tests do
// before they look at what went over the pipe.
void Flush(Channel& channel);
// Reads and opens one frame: (payload, kind). One reader at a time. When the pipe ended
// because a write failed, that failure is thrown instead of EndOfStream.
std::pair<Bytes, uint8_t> Receive(Channel& channel);
// The same without a copy: the payload is opened in the channel's own receive buffer and
// stays valid until the next receive on the channel.
std::pair<std::span<const uint8_t>, uint8_t> ReceiveView(Channel& channel);
// Exactly n bytes from the pipe.
void ReadExact(IPipe& pipe, uint8_t* into, size_t n);

// Writes the object compactly (UTF-8 unescaped) as a kind-1 frame; InvalidOperation when
// the text is over 262 144 bytes (nothing is sent then).
void SendJson(Channel& channel, const Json& message);
// One kind-1 frame parsed: an object, or none for the literal null.
std::optional<Json> ReceiveJson(Channel& channel);
// A JSON frame's payload read within the reader's limits (MaxJsonMessage bytes, 64 levels);
// throws IoError with BadMessage, or RefusedMessage and the reason.
Json ParseJsonFrame(std::span<const uint8_t> payload);
// The text SendJson would write.
std::string JsonText(const Json& message);

const char* Route(const Channel& channel);
bool IsDataChannelRoute(const Channel& channel);
RtcPeer* RtcPeerOf(const Channel& channel);
// The remote IP of a local TCP pipe, else none.
std::optional<IpAddress> PeerAddress(const Channel& channel);
void KeepOpen(Channel& channel);
void LowerSendLimit(Channel& channel);
bool IsClosed(const Channel& channel);

// Removes control and format characters (but ZWNJ and ZWJ), cuts to `maximum` UTF-16 units
// without leaving half a surrogate pair, and trims white space.
std::string CleanText(std::string_view text, size_t maximum);

// HMAC-SHA256(key, UTF-8 label).
std::array<uint8_t, 32> Derive(const Bytes& key, std::string_view label);
// The 64 lowercase hex digits of Derive with the account label.
std::string DeriveHex(const Bytes& key);

std::string ToHex(const uint8_t* data, size_t n);
// FormatError on odd length or a non-hex digit.
Bytes FromHex(std::string_view hex);
// Every byte compared; unequal lengths compare unequal.
bool FixedTimeEquals(const Bytes& a, const Bytes& b);

// The handshake's framing, for tests and tools: a 4-byte big-endian length and JSON text.
void WriteHandshakeMessage(IPipe& pipe, const std::string& jsonText);
// The text of one message (its length checked), and the message parsed as a JSON object.
std::string ReadHandshakeText(IPipe& pipe);
Json ReadHandshakeMessage(IPipe& pipe);

}  // namespace PylonarLink
}  // namespace Pylonar::Link
