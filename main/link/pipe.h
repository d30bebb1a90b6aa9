// The byte pipe a device link runs on. There are two kinds: the TCP socket pipe below and the
// WebRTC data-channel pipe (RtcPeer::MessagePipe, which comes with the WebRTC work). The link
// code asks IsDataChannel() where the two differ (route text, keep-open, send limit).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "main/link/tcp_client.h"

namespace Pylonar::Link {

class RtcPeer;

class IPipe {
 public:
  virtual ~IPipe() = default;
  // The byte stream. Read blocks until data arrives or the pipe closes (0 = end of stream).
  virtual size_t Read(void* buf, size_t n) = 0;
  virtual void Write(const void* buf, size_t n) = 0;
  // Writes the pieces in order as one stretch of the stream; this default writes them one by
  // one.
  virtual void WriteV(const iovec* pieces, size_t count) {
    for (size_t i = 0; i < count; ++i) Write(pieces[i].iov_base, pieces[i].iov_len);
  }
  virtual void Flush() = 0;
  // Switches off idle time-outs for a long-lived exchange.
  virtual void KeepOpen() = 0;
  virtual bool IsClosed() = 0;
  // Closes the pipe; calling it twice is harmless.
  virtual void Dispose() = 0;

  // The data-channel pipe overrides these four.
  virtual bool IsDataChannel() const { return false; }
  // The peer connection's selected candidate pair goes through a relay.
  virtual bool IsRelayed() { return false; }
  // Buffered, unsent bytes above which writes wait.
  virtual void SetSendLimit(int64_t) {}
  virtual RtcPeer* Rtc() { return nullptr; }
};

class SocketPipe final : public IPipe {
 public:
  // The socket buffers each way (TcpClient::SetBufferBytes): sixteen of the largest frames
  // (256 KiB), so that the sender seals the next frames while the peer is still opening the
  // last ones, instead of the two taking turns.
  static constexpr int SocketBufferBytes = 4 << 20;

  // fromOutside: the listener accepted the connection from an address outside the local
  // networks; dialing sides pass false.
  SocketPipe(std::shared_ptr<TcpClient> client, bool fromOutside);
  ~SocketPipe() override;

  size_t Read(void* buf, size_t n) override;
  void Write(const void* buf, size_t n) override;
  // One system call for all the pieces while the socket takes them.
  void WriteV(const iovec* pieces, size_t count) override;
  void Flush() override {}
  // Receive time-out 0 (none) and SO_KEEPALIVE on; the system's keep-alive timing applies.
  void KeepOpen() override { KeepAlive(); }
  void KeepAlive();
  bool IsClosed() override;
  void Dispose() override;

  const std::shared_ptr<TcpClient>& Client() const { return client_; }
  const std::optional<IpAddress>& PeerAddress() const { return peerAddress_; }
  bool FromOutside() const { return fromOutside_; }

 private:
  std::shared_ptr<TcpClient> client_;
  std::optional<IpAddress> peerAddress_;
  bool fromOutside_;
};

}  // namespace Pylonar::Link
