// The byte streams a device session reads and writes: a TLS connection accepted by the host's
// listener, or a device-link channel carrying raw frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "main/link/link.h"

struct ssl_st;

namespace Pylonar::Companion {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to n bytes; 0 at the end of the stream. Throws on I/O errors and time-outs.
  virtual size_t Read(uint8_t* into, size_t n) = 0;
  // Writes all bytes; throws on failure.
  virtual void Write(const uint8_t* data, size_t n) = 0;
  // Sets a read time-out where the stream has one (a channel has none).
  virtual void SetReadTimeoutMs(int) {}
  // Releases the stream and what is under it; idempotent.
  virtual void Close() = 0;
  // Makes a read or handshake blocked on the stream (on another thread) fail soon; the stream
  // is released later by Close. Any thread.
  virtual void Interrupt() { Close(); }
};

// A server-side TLS connection over a connected socket (owned).
class TlsStream final : public ByteStream {
 public:
  TlsStream(ssl_st* ssl, int fd);
  ~TlsStream() override;
  size_t Read(uint8_t* into, size_t n) override;
  void Write(const uint8_t* data, size_t n) override;
  void SetReadTimeoutMs(int ms) override;
  void Close() override;
  // Shuts the socket down without closing it, so the descriptor cannot be reused meanwhile.
  void Interrupt() override;

 private:
  std::mutex writeLock_;
  std::mutex fdLock_;  // Close and Interrupt
  ssl_st* ssl_;
  std::atomic<int> fd_;
  bool closed_ = false;  // under fdLock_
};

// Raw frames of one device-link channel as a byte stream. Anything other than a raw frame
// (or a failed receive) ends it for good.
class ChannelStream final : public ByteStream {
 public:
  static constexpr size_t MaxPiece = 262'144;
  static constexpr const char* ClosingType = "companion-close";

  explicit ChannelStream(Link::PylonarLink::ChannelPtr channel) : channel_(std::move(channel)) {}
  ~ChannelStream() override { Close(); }
  size_t Read(uint8_t* into, size_t n) override;
  void Write(const uint8_t* data, size_t n) override;
  // Sends the closing message and closes the channel.
  void Close() override;

 private:
  Link::PylonarLink::ChannelPtr channel_;
  Link::PylonarLink::Bytes frame_;
  size_t position_ = 0;
  bool ended_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace Pylonar::Companion
