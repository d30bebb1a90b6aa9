#include "main/serve/listener/byte_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Pylonar::Companion {

TlsStream::TlsStream(ssl_st* ssl, int fd) : ssl_(ssl), fd_(fd) {}

TlsStream::~TlsStream() {
  Close();
  SSL_free(ssl_);
  // Only now is the number given back: no reader or writer of this stream is left to use it.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

size_t TlsStream::Read(uint8_t* into, size_t n) {
  size_t got = 0;
  const int r = SSL_read_ex(ssl_, into, n, &got);
  if (r == 1) return got;
  const int e = SSL_get_error(ssl_, r);
  ERR_clear_error();
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
  throw Link::IoError(errno == EAGAIN || errno == EWOULDBLOCK ? "The device was silent too long." : "The TLS connection broke.");
}

void TlsStream::Write(const uint8_t* data, size_t n) {
  std::lock_guard lock(writeLock_);
  while (n > 0) {
    size_t done = 0;
    if (SSL_write_ex(ssl_, data, n, &done) != 1) {
      ERR_clear_error();
      throw Link::IoError("The TLS connection broke.");
    }
    data += done;
    n -= done;
  }
}

void TlsStream::SetReadTimeoutMs(int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd_.load(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void TlsStream::Interrupt() {
  std::lock_guard lock(fdLock_);
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TlsStream::Close() {
  std::lock_guard lock(fdLock_);
  if (closed_) return;
  closed_ = true;
  // Wakes a reader or writer on the socket and ends the connection. The descriptor stays open
  // until the stream is freed: a thread still inside a TLS call would otherwise read or write
  // through a number the next accepted device may already have.
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

size_t ChannelStream::Read(uint8_t* into, size_t n) {
  while (position_ >= frame_.size()) {
    if (ended_) return 0;
    try {
      auto [payload, kind] = Link::PylonarLink::Receive(*channel_);
      if (kind != Link::PylonarLink::KindRaw) {
        ended_ = true;
        return 0;
      }
      frame_ = std::move(payload);
      position_ = 0;
    } catch (...) {
      ended_ = true;
      return 0;
    }
  }
  const size_t k = std::min(n, frame_.size() - position_);
  std::memcpy(into, frame_.data() + position_, k);
  position_ += k;
  return k;
}

void ChannelStream::Write(const uint8_t* data, size_t n) {
  for (size_t at = 0; at < n; at += MaxPiece)
    Link::PylonarLink::Send(*channel_, Link::PylonarLink::KindRaw, data + at, std::min(MaxPiece, n - at));
}

void ChannelStream::Close() {
  if (closed_.exchange(true)) return;
  try {
    Link::PylonarLink::SendJson(*channel_, {{"type", ClosingType}});
  } catch (...) {
  }
  channel_->Dispose();
}

}  // namespace Pylonar::Companion
