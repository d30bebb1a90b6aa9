// A thin WebRTC data-channel stack: ICE (libnice), DTLS 1.2 (OpenSSL over memory BIOs, a
// fresh P-256 certificate per connection, the peer's certificate checked against the
// fingerprint of its description), SCTP (usrsctp over AF_CONN) and the data channel
// establishment protocol. Peer connections and data channels are small integer ids; events
// come through plain callbacks with the user pointer set on the id, on a thread of the peer
// connection (never on the caller's). Descriptions are whole texts holding every candidate
// gathered so far: the local offer is made when the first channel is created, the answer when
// a remote offer is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Link::Rtc {

inline constexpr int ErrInvalid = -1;   // bad argument or unknown id
inline constexpr int ErrFailure = -2;   // the operation failed
inline constexpr int ErrNotAvail = -3;  // nothing to give yet (no description, no pair)
inline constexpr int ErrTooLarge = -4;  // the message is larger than the other side accepts

inline constexpr int GatheringNew = 0;
inline constexpr int GatheringInProgress = 1;
inline constexpr int GatheringComplete = 2;

struct Configuration {
  // "stun:host[:port]" and "turn:user:credential@host[:port][?transport=udp|tcp]" (user and
  // credential percent-encoded). Only the first usable STUN server is used.
  std::vector<std::string> IceServers;
  // Gather only on this local address (text form); empty: every interface.
  std::string BindAddress;
  // Use relayed candidates only.
  bool RelayOnly = false;
  // Largest message this side accepts and sends.
  int64_t MaxMessageSize = 262144;
  // The lookup of the servers' host names: their first address in text form (unset: the
  // system's, Rtc::Resolve).
  std::function<std::optional<std::string>(const std::string& host)> Resolve;
};

struct Reliability {
  bool Unordered = false;
  bool Unreliable = false;
  int MaxRetransmits = 0;  // when unreliable
};

using GatheringFn = void (*)(int pc, int state, void* user);
using DataChannelFn = void (*)(int pc, int dc, void* user);
using IdFn = void (*)(int id, void* user);
// One whole message: its bytes (never null, also when empty) and whether the peer sent it as
// text or as binary.
using MessageFn = void (*)(int id, const char* message, size_t size, bool text, void* user);

void Preload();
int CreatePeerConnection(const Configuration& config);
// Ends a connection's transports but keeps its handle (for RtcPeer::CloseAll, a test seam).
int ClosePeerConnection(int pc);
int DeletePeerConnection(int pc);

int SetUserPointer(int id, void* user);
int SetGatheringStateChangeCallback(int pc, GatheringFn fn);
int SetDataChannelCallback(int pc, DataChannelFn fn);
int SetOpenCallback(int dc, IdFn fn);
int SetClosedCallback(int dc, IdFn fn);
int SetMessageCallback(int dc, MessageFn fn);
// Called once when a message above this side's maximum came on the channel (on the channel's
// event thread, after the messages before it): the callback may still send on the channel,
// which closes as soon as it returns.
int SetTooLargeCallback(int dc, IdFn fn);

// type: "offer" or "answer". A description that breaks a rule (a fingerprint algorithm other
// than sha-256/384/512, a missing or unknown setup, a port or size out of range, an oversized line) is
// refused with ErrInvalid, its reason logged and, with `why`, given back.
int SetRemoteDescription(int pc, const std::string& sdp, const std::string& type, std::string* why = nullptr);
// The description's length, or a negative code.
int GetLocalDescription(int pc, std::string& out);
int GetSelectedCandidatePair(int pc, std::string& local, std::string& remote);

// A reliable, ordered channel.
int CreateDataChannel(int pc, const std::string& label);
int CreateDataChannelEx(int pc, const std::string& label, const Reliability& reliability);
int GetDataChannelLabel(int dc, std::string& out);
bool IsOpen(int dc);
// Queues one message, binary unless `text`; ErrInvalid when the channel is not open,
// ErrTooLarge (logged once per channel) when the message is larger than the smaller of both
// sides' maximum. A message from the peer above this side's maximum is dropped and closes its
// channel (logged once per channel; see SetTooLargeCallback).
int SendMessage(int dc, const void* data, size_t size, bool text = false);
// Bytes queued here and not yet taken by the transport.
int64_t GetBufferedAmount(int dc);
int Close(int dc);
int DeleteDataChannel(int dc);

}  // namespace Pylonar::Link::Rtc
