/*
 * Streams encoded screen packets to one device over TLS. Open starts the listener, the encoder
 * session, a timer and a detached serving thread. The encoder's callback passes packets through
 * Admit into a bounded queue, and the serving thread drains that queue into the connection once
 * the device has shown its token; until then OnPacket drops what the encoder delivers. Dispose is
 * the common end: it marks the stream closed, wakes blocked socket calls, stops the encoder and
 * completes the queue. It shuts sockets down but leaves closing them to the serving thread or the
 * destructor.
 */
#include "main/serve/watch/screen_stream_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "main/base/app.h"
#include "main/serve/listener/host_crypto.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {

namespace {

using N = ScreenStreamNative;

void Log(const std::string& line) { Base::App::Log("Screen stream: " + line); }

// Takes the earliest queued OpenSSL error and clears the rest of this thread's queue, so that a
// later failure does not report leftovers.
std::string SslError(const char* what) {
  const unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + (code != 0 ? std::string(": ") + text : std::string());
}

// A TCP listener on every IPv4 address, on a port the system picks.
int Listen(uint16_t& port) {
  Sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), INT_MAX) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // errno is copied before the descriptor is closed, since close may change it.
    const std::string why = std::strerror(errno);
    fd.reset();
    throw std::runtime_error("listen: " + why);
  }
  port = ntohs(a.sin_port);
  return fd.release();
}

}  // namespace

bool PacketQueue::TryAdd(std::vector<uint8_t> packet) {
  {
    std::lock_guard hold(m_);
    if (completed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(packet));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::vector<uint8_t>> PacketQueue::Take() {
  std::unique_lock hold(m_);
  cv_.wait(hold, [&] { return completed_ || !items_.empty(); });
  // Completion alone does not end the reading: packets still queued are handed out first.
  if (items_.empty()) return std::nullopt;
  auto p = std::move(items_.front());
  items_.pop_front();
  return p;
}

void PacketQueue::Complete() {
  {
    std::lock_guard hold(m_);
    completed_ = true;
  }
  cv_.notify_all();
}

size_t PacketQueue::Count() {
  std::lock_guard hold(m_);
  return items_.size();
}

ScreenStreamServer::ScreenStreamServer() {
  // Serve compares TokenLength characters of this string, so it must hold at least 32.
  token_ = HostCrypto::RandomHex(16);
  listenFd_ = Listen(port_);
}

ScreenStreamServer::~ScreenStreamServer() {
  if (acceptTimer_) acceptTimer_->Cancel();
  // The exchange leaves -1 behind, so a descriptor already closed by CloseFd is skipped. This also
  // closes the listener when Open fails before a serving thread exists.
  for (auto* fd : {&listenFd_, &viewerFd_})
    if (const int f = fd->exchange(-1); f >= 0) ::close(f);
}

std::shared_ptr<ScreenStreamServer> ScreenStreamServer::Open(std::shared_ptr<Certificate> certificate,
                                                             int32_t monitor, int32_t width, int32_t height,
                                                             int32_t fps, int32_t kbps, std::string& error) {
  std::shared_ptr<ScreenStreamServer> self;
  try {
    self.reset(new ScreenStreamServer());
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  std::string why;
  void* s = nullptr;
  try {
    // The library gets a plain pointer, so the object must outlive the session. Frames may arrive
    // before session_ is set; OnPacket drops them because authenticated_ is still false.
    s = N::Start(monitor, width, height, fps, kbps, 0, 0, &OnFrameFn, self.get(), &why);
    if (s != nullptr) {
      self->width_ = N::qvs_width(s);
      self->height_ = N::qvs_height(s);
      self->hardware_ = N::qvs_hardware(s) != 0;
      self->rect_ = N::qvs_rect(s);
    }
  } catch (const std::exception& e) {
    // A failure after the start, while the properties are read, must still stop the session, or it
    // would run on with no owner.
    why = e.what();
    if (s != nullptr) {
      try {
        N::Stop(s);
      } catch (...) {
      }
      s = nullptr;
    }
  }
  if (s == nullptr) {
    error = why.empty() ? std::string("the stream did not start") : why;
    self->Dispose();
    return nullptr;
  }
  self->session_ = s;
  ++active_;
  error = N::NoDiag;
  std::weak_ptr<ScreenStreamServer> weak = self;
  // The device has this long to connect and prove itself; a silent connection is no longer.
  self->acceptTimer_ = Sys::GetClock().Schedule(AcceptWaitMs, 0, [weak] {
    auto me = weak.lock();
    if (me && !me->authenticated_) me->StopSockets();
  });
  // The thread owns a reference, so the object lives until Serve returns even if the caller lets
  // go of it.
  std::thread([self, certificate] { self->Serve(certificate); }).detach();
  return self;
}

// An exception must not unwind into the library that calls this, so it ends here.
void ScreenStreamServer::OnFrameFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  try {
    static_cast<ScreenStreamServer*>(user)->OnPacket(data, length, flags, stamp);
  } catch (...) {
  }
}

// The header is 4 + 1 + 8 = 13 bytes. A length of 300 is written as 0, 0, 1, 44, and a stamp of
// 10000000 becomes 1000000 microseconds.
std::vector<uint8_t> ScreenStreamServer::Packet(const uint8_t* data, uint32_t length, bool key, int64_t stamp100ns) {
  std::vector<uint8_t> p(HeaderBytes + length);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  p[4] = key ? 1 : 0;
  const auto us = static_cast<uint64_t>(stamp100ns / 10);
  for (int i = 0; i < 8; ++i) p[5 + i] = static_cast<uint8_t>(us >> (56 - 8 * i));
  if (length > 0) std::memcpy(p.data() + HeaderBytes, data, length);
  return p;
}

// With 6 packets waiting a unit still passes. With 7, the first non-key unit is dropped and sets
// askKey, the next is dropped without a second request, and a key frame is queued and clears
// askedKey. The caller keeps both flags between calls.
ScreenStreamServer::Admission ScreenStreamServer::Admit(bool key, size_t waiting, bool& gotKey, bool& askedKey) {
  Admission a;
  if (!gotKey) {
    if (!key) return a;
    gotKey = true;
  }
  if (waiting > BacklogLimit) {
    if (!askedKey) a.askKey = askedKey = true;
    if (!key) return a;
  }
  if (key) askedKey = false;
  a.queue = true;
  return a;
}

void ScreenStreamServer::OnPacket(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  if (closed_ || !authenticated_) return;
  const bool key = flags != 0;
  Admission a;
  {
    std::lock_guard hold(gateLock_);
    a = Admit(key, queue_.Count(), gotKey_, askedKey_);
  }
  // The library is called after gateLock_ is released. TryAdd does not wait for room, so a slow
  // device cannot hold up the encoder.
  if (a.askKey) RequestKeyframe();
  if (a.queue) queue_.TryAdd(Packet(data, length, key, stamp));
}

void ScreenStreamServer::RequestKeyframe() {
  if (void* s = session_.load()) {
    try {
      N::qvs_keyframe(s);
    } catch (const std::exception& e) {
      Log(e.what());
    }
  }
}

void ScreenStreamServer::SetBitrate(int kbps) {
  if (void* s = session_.load()) {
    try {
      N::qvs_bitrate(s, std::clamp(kbps, MinKbps, MaxKbps));
    } catch (const std::exception& e) {
      Log(e.what());
    }
  }
}

// Shutting down wakes a blocked call but keeps the descriptor number taken. Closing here could let
// the system reuse the number while the serving thread still works with it.
void ScreenStreamServer::StopSockets() {
  std::lock_guard hold(fdLock_);
  for (auto* fd : {&listenFd_, &viewerFd_})
    if (const int f = fd->load(); f >= 0) ::shutdown(f, SHUT_RDWR);
}

void ScreenStreamServer::Serve(std::shared_ptr<Certificate> certificate) {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  try {
    const int conn = ::accept4(listenFd_.load(), nullptr, nullptr, SOCK_CLOEXEC);
    // No second connection, whatever happens to this one.
    CloseFd(listenFd_);
    if (conn < 0) throw std::runtime_error(closed_ ? "closed" : "no connection within 15 s");
    {
      std::lock_guard hold(fdLock_);
      viewerFd_ = conn;
    }
    // Dispose sets closed_ before it shuts the sockets down. If it ran before viewerFd_ was set,
    // it missed this connection, and this test catches that.
    if (closed_) throw std::runtime_error("closed");
    const int one = 1, buffer = SendBufferBytes;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(conn, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);

    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || !certificate || SSL_CTX_use_certificate(ctx, certificate->X509()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, certificate->PrivateKey()) != 1)
      throw std::runtime_error(SslError("the certificate is not usable"));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    ssl = SSL_new(ctx);
    if (ssl == nullptr || SSL_set_fd(ssl, conn) != 1) throw std::runtime_error(SslError("TLS"));
    if (SSL_accept(ssl) != 1) throw std::runtime_error(SslError("TLS handshake failed"));

    char token[TokenLength];
    size_t got = 0;
    // TLS may deliver the token in several pieces, so reading goes on until all 32 characters are
    // there.
    while (got < TokenLength) {
      const int n = SSL_read(ssl, token + got, static_cast<int>(TokenLength - got));
      if (n <= 0) throw std::runtime_error("the device sent fewer than 32 bytes");
      got += static_cast<size_t>(n);
    }
    if (CRYPTO_memcmp(token, token_.data(), TokenLength) != 0) {
      Log("wrong access token; the stream ends");
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      CloseFd(viewerFd_);
      Dispose();
      return;
    }
    authenticated_ = true;
    Log("streaming " + std::to_string(width_) + "x" + std::to_string(height_) + " with " +
        (hardware_ ? "a hardware" : "the software") + " encoder");
    // Admit drops everything before the first key frame, so one is asked for now instead of
    // waiting for the encoder's next.
    RequestKeyframe();
    while (auto packet = queue_.Take()) {
      if (closed_) break;
      size_t off = 0;
      while (off < packet->size()) {
        size_t wrote = 0;
        if (SSL_write_ex(ssl, packet->data() + off, packet->size() - off, &wrote) != 1 || wrote == 0)
          throw std::runtime_error(closed_ ? "closed" : SslError("write failed"));
        off += wrote;
      }
      // Header bytes count too: a unit of 1000 bytes adds 1013.
      sent_ += packet->size();
    }
  } catch (const std::exception& e) {
    if (!closed_) Log(e.what());
  }
  // SSL_free does not close a descriptor set with SSL_set_fd, so the socket is closed separately,
  // after it.
  if (ssl != nullptr) SSL_free(ssl);
  if (ctx != nullptr) SSL_CTX_free(ctx);
  CloseFd(viewerFd_);
  Dispose();
}

void ScreenStreamServer::CloseFd(std::atomic<int>& fd) {
  std::lock_guard hold(fdLock_);
  if (const int f = fd.exchange(-1); f >= 0) ::close(f);
}

void ScreenStreamServer::Dispose() {
  // The first caller does the work and later ones return at once. Setting the flag first lets the
  // threads woken below see why they were woken.
  if (closed_.exchange(true)) return;
  StopSockets();
  // Taking the session out by exchange means it is stopped and subtracted from active_ once. The
  // stopping thread holds a reference because the library still has the plain pointer until Stop
  // returns.
  if (void* s = session_.exchange(nullptr)) {
    --active_;
    // The library's thread may be inside the packet handler: stop it elsewhere.
    std::thread([self = shared_from_this(), s] {
      try {
        N::Stop(s);
      } catch (...) {
      }
      self->queue_.Complete();
    }).detach();
  } else {
    queue_.Complete();
  }
  {
    std::lock_guard hold(disposeLock_);
    if (acceptTimer_) acceptTimer_->Cancel();
  }
  // Raised with no lock of this class held by this call, possibly before the stopping thread has
  // finished.
  Closed();
}

}  // namespace Pylonar::Companion
