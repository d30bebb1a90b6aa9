/*
 * Runs one RFB connection from TCP connect to its end. Run connects and hands the descriptor to
 * RunOnSocket, which does the handshake under a receive time-out and then loops over server
 * messages without one, both on the calling thread. Reads here pass through the buffer in
 * ReadFully and writes through Send, so the protocol code is the same over plain TCP and TLS.
 * Close may come from another thread: it sets closing_ first, then abandons key work and shuts the
 * socket down, and the error this causes in the reader is swallowed because closing_ is set. Code
 * that publishes something Close must reach checks closing_ again afterwards.
 */
#include "main/vnc/rfb_client.h"

#include "main/vnc/rfb_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nettle/des.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/net_socket/net_socket.h"
#include "platform/text.h"
#include "platform/utf.h"
#include "platform/write_all.h"

namespace Pylonar::Vnc {

namespace {

constexpr int64_t ConnectMs = 15000;
// A limit on each wait for data, not on the handshake as a whole; RunOnSocket lifts it before the
// message loop, where a quiet desktop may send nothing for long.
constexpr int HandshakeReadMs = 30000;

const char* const DefaultRefusal = "The server refused the connection.";
const char* const DefaultAuthFailure = "Authentication failed.";


// True for an empty string too, so callers fall back to a default text for both a missing and a
// whitespace-only reason. The unsigned char keeps bytes above 127 from comparing as negative.
bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); });
}


// Reports the oldest queued error and clears the rest of this thread's queue, so that a later
// failure is not described by a leftover.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}


// The numbers of one Apple Diffie-Hellman exchange. It is shared with the thread that does the
// key work, which may outlive the connection.
struct DhWork {
  int generator = 0;
  std::vector<uint8_t> prime, serverPub;
  std::vector<uint8_t> pub, secret;  // each exactly as long as the prime
  // Written by the worker thread; AppleDh reads it, and the vectors above, only after
  // RunUnlessClosed has returned true.
  bool ok = false;
  // Runs when the last holder lets go, which is the worker thread if the connection was closed
  // first.
  ~DhWork() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

// `v` as exactly `length` unsigned big-endian bytes: left-padded with zeros, or its last bytes.
std::vector<uint8_t> FixedBytes(const BIGNUM* v, size_t length) {
  // A zero value has no bytes at all, which leaves `all` empty and the result all zeros.
  std::vector<uint8_t> all(size_t(BN_num_bytes(v)));
  BN_bn2bin(v, all.data());
  std::vector<uint8_t> out(length, 0);
  // The value 0x0102 becomes 00 00 01 02 at length 4 and just 02 at length 1.
  if (all.size() >= length) {
    std::copy(all.end() - long(length), all.end(), out.begin());
  } else {
    std::copy(all.begin(), all.end(), out.begin() + long(length - all.size()));
  }
  OPENSSL_cleanse(all.data(), all.size());
  return out;
}

// A private key of the prime's length with its top bit clear; fills in the public key and
// the shared secret.
void DhKeys(DhWork& w) {
  int L = int(w.prime.size());
  BN_CTX* bctx = BN_CTX_new();
  BIGNUM *p = BN_bin2bn(w.prime.data(), L, nullptr), *gen = BN_new(), *priv = BN_new(), *pub = BN_new(),
         *spub = BN_bin2bn(w.serverPub.data(), L, nullptr), *shared = BN_new();
  std::vector<uint8_t> privBytes(static_cast<size_t>(L));
  // The chain stops at the first failed allocation or call; a zero prime is refused because
  // nothing can be reduced modulo zero.
  bool ok = bctx && p && gen && priv && pub && spub && shared && !BN_is_zero(p) &&
            BN_set_word(gen, static_cast<BN_ULONG>(w.generator)) && RAND_bytes(privBytes.data(), L) == 1;
  if (ok) {
    privBytes[0] &= 0x7F;
    // Public key = generator^priv mod p; shared secret = serverPub^priv mod p. The server reaches
    // the same secret from the public key sent to it.
    ok = BN_bin2bn(privBytes.data(), L, priv) && BN_mod_exp(pub, gen, priv, p, bctx) &&
         BN_mod_exp(shared, spub, priv, p, bctx);
  }
  OPENSSL_cleanse(privBytes.data(), privBytes.size());
  if (ok) {
    // Leading zeros must be kept: AppleDh hashes the whole secret, and the public key has to fill
    // exactly L bytes of the message.
    w.secret = FixedBytes(shared, size_t(L));
    w.pub = FixedBytes(pub, size_t(L));
  }
  w.ok = ok;
  // These calls accept null, so this also cleans up after a failed allocation; the clearing
  // variants wipe the private key and the secret.
  BN_free(p), BN_free(gen), BN_clear_free(priv), BN_free(pub), BN_free(spub), BN_clear_free(shared);
  BN_CTX_free(bctx);
}

}  // namespace

// Only stores its arguments; no connection is made before Run or RunOnSocket. The listener is not
// owned and must stay alive while the connection runs.
RfbClient::RfbClient(std::string host, int port, std::string userName, std::string password, IListener* listener,
                     CertificateCheck certificateCheck, Options options)
    : impl_(std::make_unique<Impl>()),
      host_(std::move(host)),
      port_(port),
      userName_(std::move(userName)),
      password_(std::move(password)),
      listener_(listener),
      certificateCheck_(std::move(certificateCheck)),
      options_(std::move(options)) {}

RfbClient::~RfbClient() {
  OPENSSL_cleanse(password_.data(), password_.size());
}

// Locked because the statistics may be asked for from another thread; an encoding not seen yet
// gives 0 without adding an entry to the map.
int64_t RfbClient::RectCount(int32_t encoding) const {
  std::lock_guard<std::mutex> g(statsLock_);
  auto it = rectCounts_.find(encoding);
  return it == rectCounts_.end() ? 0 : it->second;
}

// RFB servers read the list as an order of preference: 16 leads here, 7 leads in JpegEncodings.
// The hexadecimal entry does not fit a positive int32_t, so it is held as a negative number and
// goes out with the same 32 bits.
std::vector<int32_t> RfbClient::LosslessEncodings() {
  return {16, 1, 5, 7, 0, -223, -308, -239, -224, int32_t(0xC0A1E5CEu), -250};
}
// Expects 0 to 9, which SetQuality ensures for quality_: level 0 announces -32, level 6 announces
// -26 and level 9 announces -23.
std::vector<int32_t> RfbClient::JpegEncodings(int quality) {
  return {7, 16, 1, 5, 0, -223, -308, -239, -224, int32_t(0xC0A1E5CEu), -32 + quality, -250};
}

// ---- connection ----

void RfbClient::Close() {
  // Must be set before the locks are taken: a thread that registers its work or socket after Close
  // has looked then sees the flag and stops by itself.
  closing_ = true;
  {
    std::lock_guard<std::mutex> g(impl_->workLock);
    if (impl_->work) impl_->work->Abandon();
  }
  std::lock_guard<std::mutex> g(impl_->fdLock);
  // Shut down, not closed: this wakes a blocked read, while the descriptor stays owned by the
  // running thread and its number cannot be reused under it.
  if (impl_->fd) ::shutdown(impl_->fd.get(), SHUT_RDWR);
}

void RfbClient::Run() {
  int fd = -1;
  try {
    Sys::ConnectOptions co;
    co.timeoutMs = ConnectMs;
    co.noDelay = true;
    // Lets Close interrupt the connection attempt, when there is no descriptor in impl_ to shut
    // down yet.
    co.cancel = &closing_;
    int err = 0;
    Sys::Socket s = Sys::ConnectTcpHost(host_, uint16_t(port_), co, &err);
    if (!s.Valid()) {
      if (closing_) return;
      if (err == ETIMEDOUT) {
        throw RfbException("Connecting to " + host_ + ":" + std::to_string(port_) + " timed out.", false,
                           RfbKind::Timeout);
      }
      // A positive err is an errno value; anything else is reported as a host name that gave no
      // address.
      throw IoError(IoError::Cause::Socket, "Cannot connect to " + host_ + ":" + std::to_string(port_) + ": " +
                                                (err > 0 ? std::strerror(err) : "address not found"));
    }
    // Ownership leaves the Socket here; RunOnSocket puts the descriptor into impl_->fd as its
    // first step.
    fd = s.Release();
  } catch (...) {
    if (closing_) return;
    throw;
  }
  RunOnSocket(fd);
}

void RfbClient::RunOnSocket(int fd) {
  Sys::ScopedNoSigpipe noSigpipe;
  try {
    {
      std::lock_guard<std::mutex> g(impl_->fdLock);
      impl_->fd.reset(fd);
    }
    // A Close that came before the descriptor was stored found nothing to shut down, so it is done
    // here; the handshake's first read then fails and the function returns normally.
    if (closing_) ::shutdown(fd, SHUT_RDWR);
    // The first probe goes out after 15 s of silence, then up to 4 at 5 s intervals, so a vanished
    // peer is noticed after about 35 s. The message loop relies on this, having no receive
    // time-out.
    int on = 1, idle = 15, intvl = 5, cnt = 4;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    timeval tv{HandshakeReadMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Handshake();
    // A zero time-out makes reads wait without limit again.
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    MessageLoop();
  } catch (...) {
    impl_->Shutdown();
    impl_->zrle.reset();
    // With closing_ set, the error is taken as the effect of Close and not reported.
    if (closing_) return;
    throw;
  }
  impl_->Shutdown();
  impl_->zrle.reset();
}

bool RfbClient::RunUnlessClosed(std::function<void()> work) {
  // Shared by this thread, the worker and Close, so whichever finishes last can still use it.
  auto w = std::make_shared<BackgroundWork>();
  {
    std::lock_guard<std::mutex> g(impl_->workLock);
    impl_->work = w;
  }
  // Takes the work out of impl_ on every way out, including an exception from starting the thread.
  struct Unregister {
    Impl& impl;
    ~Unregister() {
      std::lock_guard<std::mutex> g(impl.workLock);
      impl.work.reset();
    }
  } unregister{*impl_};
  // Close may have run before the work was registered and so missed it; without this check Wait
  // would sit out the whole computation.
  if (closing_) w->Abandon();
  // Detached because Wait may return while the work is still running; the lambda owns copies of
  // all it needs and does not touch the client.
  std::thread([w, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // The work reports its failure in what it shares; nothing may leave the thread.
    }
    // Reached after an exception too, as otherwise Wait would block until Close.
    w->Finish();
  }).detach();
  return w->Wait();
}

// Blocks until exactly `count` bytes are delivered or throws. The buffer is refilled only once it
// is empty: with 3 bytes left and 8 wanted, it copies 3, reads from the connection again and
// copies 5. Bytes beyond the request stay for the next call.
void RfbClient::ReadFully(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  Impl& m = *impl_;
  while (count > 0) {
    if (m.pos == m.len) {
      long n;
      if (m.ssl) {
        n = SSL_read(m.ssl, m.buf.data(), int(m.buf.size()));
        if (n <= 0) {
          int e = SSL_get_error(m.ssl, int(n));
          if (e == SSL_ERROR_ZERO_RETURN) throw IoError(IoError::Cause::EndOfStream, "The server closed the connection.");
          // An expired SO_RCVTIMEO reaches OpenSSL as EAGAIN from the socket, so it is reported as
          // a time-out, as on the plain path.
          if ((e == SSL_ERROR_SYSCALL || e == SSL_ERROR_WANT_READ) && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            throw IoError(IoError::Cause::Timeout, "The server did not answer in time.");
          }
          // The peer dropped the TCP connection without the TLS closing message.
          if (e == SSL_ERROR_SYSCALL && errno == 0) throw IoError(IoError::Cause::EndOfStream, "The server closed the connection.");
          throw IoError(IoError::Cause::Other, "TLS read failed: " + OpenSslError());
        }
      } else {
        do {
          // A signal can interrupt the wait without anything being wrong with the connection, so
          // the read is repeated.
          n = ::recv(m.fd.get(), m.buf.data(), m.buf.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n == 0) throw IoError(IoError::Cause::EndOfStream, "The server closed the connection.");
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) throw IoError(IoError::Cause::Timeout, "The server did not answer in time.");
          throw IoError(IoError::Cause::Socket, std::string("Read failed: ") + std::strerror(errno));
        }
      }
      m.pos = 0;
      m.len = size_t(n);
      // Under TLS this counts decrypted bytes, not those on the wire.
      bytesReceived_ += n;
    }
    size_t take = std::min(count, m.len - m.pos);
    std::memcpy(out, m.buf.data() + m.pos, take);
    m.pos += take;
    out += take;
    count -= take;
  }
}

uint8_t RfbClient::ReadU8() {
  uint8_t b;
  ReadFully(&b, 1);
  return b;
}
uint16_t RfbClient::ReadU16() {
  uint8_t b[2];
  ReadFully(b, 2);
  return uint16_t(b[0] << 8 | b[1]);
}
// Big-endian like ReadU16, but signed: FF FF FF FF gives -1. Callers that expect a length or a
// count cast it back to uint32_t or treat a negative value themselves.
int32_t RfbClient::ReadU32() {
  uint8_t b[4];
  ReadFully(b, 4);
  return int32_t(GetU32(b));
}
void RfbClient::Skip(uint64_t count) {
  uint8_t tmp[4096];
  while (count > 0) {
    size_t n = size_t(std::min<uint64_t>(count, sizeof tmp));
    ReadFully(tmp, n);
    count -= n;
  }
}

// Allocates at most `cap` bytes whatever length is claimed, yet consumes all `length` bytes. A
// length of 100000 with a cap of 65536 keeps 65536 and skips 34464.
std::string RfbClient::ReadBoundedText(uint32_t length, uint32_t cap) {
  uint32_t take = std::min(length, cap);
  std::string s(take, '\0');
  if (take) ReadFully(s.data(), take);
  Skip(length - take);
  return s;
}

std::string RfbClient::ReadReason() {
  int32_t raw = ReadU32();
  // A length of 0x80000000 or more arrives negative and counts as no text, so nothing further is
  // read.
  uint32_t len = raw < 0 ? 0 : uint32_t(raw);
  // A longer reason is read on and dropped beyond the cap, so the stream stays in step.
  std::string s = Sys::CleanUtf8(ReadBoundedText(len, MaxText));
  return s;
}

// The lock keeps each message whole when owner threads and the reader write at the same time.
// Messages after Close are dropped silently, except handshake ones, which are still attempted.
void RfbClient::Send(const std::vector<uint8_t>& message, bool handshake) {
  std::lock_guard<std::mutex> g(writeLock_);
  if (closing_ && !handshake) return;
  Impl& m = *impl_;
  if (!m.fd) return;
  if (!m.ssl) {
    if (!Sys::SendAll(m.fd.get(), message.data(), message.size()))
      throw IoError(IoError::Cause::Socket, std::string("Write failed: ") + std::strerror(errno));
  } else {
    size_t done = 0;
    while (done < message.size()) {
      Sys::ScopedNoSigpipe noSigpipe;
      const int n = SSL_write(m.ssl, message.data() + done, int(message.size() - done));
      if (n <= 0) throw IoError(IoError::Cause::Socket, "TLS write failed: " + OpenSslError());
      done += size_t(n);
    }
  }
  // Counts only messages written in full, by their size before encryption.
  bytesSent_ += int64_t(message.size());
}

// ---- handshake ----

void RfbClient::Handshake() {
  char greet[12];
  ReadFully(greet, 12);
  if (std::memcmp(greet, "RFB ", 4) != 0) throw RfbException("The server did not greet as an RFB server.", false, RfbKind::Handshake);
  // Reads a three-digit field; any other character makes the whole field 0, which leads to version
  // 3.3 unless the other field is high enough.
  auto digits = [&](int at) {
    int v = 0;
    for (int i = at; i < at + 3; ++i) {
      if (greet[i] < '0' || greet[i] > '9') return 0;
      v = v * 10 + (greet[i] - '0');
    }
    return v;
  };
  int major = digits(4), minor = digits(8);
  // The minor version to speak: 003.889 and 004.001 give 8, 003.007 gives 7, and 003.005 falls
  // back to 3.
  int chosen = (major > 3 || minor > 7) ? 8 : minor == 7 ? 7 : 3;
  impl_->version = chosen;
  std::string reply = "RFB 003.00" + std::to_string(chosen) + "\n";
  Send(std::vector<uint8_t>(reply.begin(), reply.end()), true);

  int type;
  if (chosen == 3) {
    // In 3.3 the server alone decides the type and expects no answer; 0 means a refusal, followed
    // by its reason.
    type = ReadU32();
    if (type == 0) {
      std::string r = ReadReason();
      throw RfbException(Blank(r) ? DefaultRefusal : r, false, RfbKind::Handshake);
    }
  } else {
    // From 3.7 on the server sends a list to choose from; an empty list is a refusal with a
    // reason.
    uint8_t count = ReadU8();
    if (count == 0) {
      std::string r = ReadReason();
      throw RfbException(Blank(r) ? DefaultRefusal : r, false, RfbKind::Handshake);
    }
    std::vector<uint8_t> offered(count);
    ReadFully(offered.data(), count);
    type = ChooseSecurity(offered);
    Send({uint8_t(type)}, true);
  }
  RunSecurity(type, chosen);

  Send({1}, true);  // ClientInit: shared
  int w = ReadU16(), h = ReadU16();
  // The server's own pixel format is read only to stay in step; the client sets its own below.
  uint8_t pf[16];
  ReadFully(pf, 16);
  uint32_t nameLen = uint32_t(ReadU32());
  if (nameLen > MaxText) {
    throw Protocol("The server's desktop name of " + std::to_string(nameLen) + " bytes is longer than the " +
                   std::to_string(MaxText) + " bytes allowed.");
  }
  desktopName_ = Sys::CleanUtf8(ReadBoundedText(nameLen, MaxText));
  // The side limit alone is not enough: 16384 x 16384 is 268435456 pixels, four times MaxPixels.
  // The product is taken in 64 bits so that it cannot overflow.
  if (w > MaxSide || h > MaxSide || int64_t(w) * h > MaxPixels) {
    throw Protocol("The server's desktop of " + std::to_string(w) + " x " + std::to_string(h) + " is too large.");
  }
  width_ = w;
  height_ = h;
  framebuffer_.assign(size_t(w) * size_t(h), 0);

  {
    // Sets 32 bits per pixel, depth 24, little-endian true colour, with a maximum of 255 per
    // channel and shifts of 16, 8 and 0 for red, green and blue. That is the layout of the
    // framebuffer's 32-bit words.
    std::vector<uint8_t> m = {0, 0, 0, 0, 32, 24, 0, 1};
    PutU16(m, 255);
    PutU16(m, 255);
    PutU16(m, 255);
    m.insert(m.end(), {16, 8, 0, 0, 0, 0});
    Send(m, true);
  }
  SendEncodings();
  // Until now the owner's send methods return at once, so none of their messages can land inside
  // the handshake. It is set before the callback so that the owner can already send from
  // Connected.
  connected_ = true;
  if (listener_) listener_->Connected(desktopName_, w, h);
  SendUpdateRequest(false);
}

// Picks by a fixed preference, whatever the server's order. An offer of 2 and 30 gives 30 when a
// user name is set and 2 when it is blank.
uint8_t RfbClient::ChooseSecurity(const std::vector<uint8_t>& offered) {
  auto has = [&](int t) { return std::find(offered.begin(), offered.end(), uint8_t(t)) != offered.end(); };
  std::string user = userName_;
  if (has(30) && !Blank(user)) return 30;
  if (has(19)) return 19;
  if (has(2)) return 2;
  if (has(1)) return 1;
  // Reached only when nothing else usable is offered; the authentication flag tells the owner that
  // other credentials could help.
  if (has(30)) throw RfbException("The server needs a user name.", true, RfbKind::Auth);
  for (uint8_t t : offered) {
    if (t == 5 || t == 6 || (t >= 13 && t <= 16)) {
      throw RfbException("The server offers only encryption this client does not support.", false, RfbKind::Encryption);
    }
  }
  std::string list;
  for (uint8_t t : offered) list += (list.empty() ? "" : ", ") + std::to_string(t);
  throw RfbException("No supported security type (server offers " + list + ").", false, RfbKind::Security);
}

// `minor` is the version chosen in Handshake. A session without authentication gets a result
// message only in 3.8, and a failure reason follows a result only there. VeNCrypt reads its own
// result.
void RfbClient::RunSecurity(int type, int minor) {
  switch (type) {
    case 1:
      if (minor == 8) ReadSecurityResult(true);
      return;
    case 2:
      VncAuth();
      ReadSecurityResult(minor == 8);
      return;
    case 19:
      VeNCrypt();
      return;
    case 30:
      AppleDh();
      ReadSecurityResult(minor == 8);
      return;
    default:
      throw RfbException("Unsupported security type " + std::to_string(type) + ".", false, RfbKind::Security);
  }
}

// Returns only on success. Without the 3.8 form no reason is on the wire, and trying to read one
// would block.
void RfbClient::ReadSecurityResult(bool asV38) {
  int32_t r = ReadU32();
  if (r == 0) return;
  std::string msg = asV38 ? ReadReason() : std::string();
  throw RfbException(Blank(msg) ? DefaultAuthFailure : msg, true, RfbKind::Auth);
}

std::vector<uint8_t> RfbClient::VncAuthResponse(const std::string& password, const uint8_t challenge[16]) {
  uint8_t key[8] = {};
  // Counts characters, not UTF-8 bytes: the first 8 form the key, one above 255 becomes '?', and a
  // shorter password leaves zero bytes at the end.
  std::u32string cps = Sys::Utf8ToU32(password);
  for (size_t i = 0; i < 8 && i < cps.size(); ++i) {
    uint8_t b = cps[i] < 256 ? uint8_t(cps[i]) : uint8_t('?');
    uint8_t rev = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // VNC authentication uses each key byte with its bits mirrored: 'A', 0x41, becomes 0x82.
      if (b & (1 << bit)) rev |= uint8_t(0x80 >> bit);
    }
    key[i] = rev;
  }
  des_ctx ctx;
  des_set_key(&ctx, key);  // weak keys are still usable here; the check result is of no concern
  std::vector<uint8_t> out(16);
  // The 16 bytes are two DES blocks, each encrypted on its own with the same key.
  des_encrypt(&ctx, 16, out.data(), challenge);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

void RfbClient::VncAuth() {
  // Has its own kind, so that the owner can tell a missing password from a wrong one.
  if (password_.empty()) throw RfbException("The server needs a password.", true, RfbKind::NeedPassword);
  uint8_t challenge[16];
  ReadFully(challenge, 16);
  Send(VncAuthResponse(password_, challenge), true);
}

void RfbClient::AppleDh() {
  auto work = std::make_shared<DhWork>();
  // On the wire: generator and key length as 16-bit numbers, then the prime and the server's
  // public key, each of that length. The length is checked before anything is allocated for it.
  work->generator = ReadU16();
  int L = ReadU16();
  if (L == 0) throw Protocol("The server sent an empty Diffie-Hellman key.");
  if (L > MaxDhKeyBytes) {
    throw Protocol("The server's Diffie-Hellman key of " + std::to_string(L) + " bytes is longer than the " +
                   std::to_string(MaxDhKeyBytes) + " bytes allowed.");
  }
  work->prime.resize(size_t(L));
  work->serverPub.resize(size_t(L));
  ReadFully(work->prime.data(), size_t(L));
  ReadFully(work->serverPub.data(), size_t(L));
  // The key work takes a while for long keys; a close ends the connection without waiting.
  if (!RunUnlessClosed([work] { DhKeys(*work); })) throw IoError(IoError::Cause::Other, "The connection was closed.");
  if (!work->ok) throw Protocol("The Diffie-Hellman exchange failed.");
  const std::vector<uint8_t>& secret = work->secret;
  const std::vector<uint8_t>& pubBytes = work->pub;

  uint8_t key[16];
  unsigned keyLen = 0;
  // The 16-byte MD5 digest of the whole secret, leading zeros included, is the AES-128 key.
  EVP_Digest(secret.data(), secret.size(), key, &keyLen, EVP_md5(), nullptr);

  uint8_t cred[128];
  RAND_bytes(cred, sizeof cred);
  auto put = [&](const std::string& s, int at) {
    // Each credential has a 64-byte slot, the name at 0 and the password at 64; at most 63 bytes
    // are copied so that the terminating zero fits.
    size_t n = std::min<size_t>(s.size(), 63);
    std::memcpy(cred + at, s.data(), n);
    cred[at + n] = 0;
  };
  put(userName_, 0);
  put(password_, 64);
  std::vector<uint8_t> msg(128);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int outl = 0;
  // 128 bytes are exactly 8 AES blocks; padding is turned off because it would add a ninth that
  // the message has no room for.
  bool enc = c && EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr) && EVP_CIPHER_CTX_set_padding(c, 0) &&
             EVP_EncryptUpdate(c, msg.data(), &outl, cred, 128) && outl == 128;
  EVP_CIPHER_CTX_free(c);
  OPENSSL_cleanse(cred, sizeof cred);
  OPENSSL_cleanse(key, sizeof key);
  if (!enc) throw Protocol("Encrypting the credentials failed.");
  // The server expects the encrypted credentials first and the client's public key after them.
  msg.insert(msg.end(), pubBytes.begin(), pubBytes.end());
  Send(msg, true);
}

void RfbClient::VeNCrypt() {
  int major = ReadU8(), minor = ReadU8();
  if (major != 0 || minor < 2) {
    throw RfbException("Unsupported VeNCrypt version " + std::to_string(major) + "." + std::to_string(minor) + ".", false,
                       RfbKind::Security);
  }
  Send({0, 2}, true);
  if (ReadU8() != 0) throw RfbException("The server refused VeNCrypt 0.2.", false, RfbKind::Security);
  int count = ReadU8();
  std::vector<uint32_t> subs(count);
  for (auto& s : subs) s = uint32_t(ReadU32());
  auto has = [&](uint32_t t) { return std::find(subs.begin(), subs.end(), t) != subs.end(); };
  // 258 (anonymous TLS, then VNC authentication) is what servers offer by default; it is taken
  // only after plain VNC authentication, which it wraps.
  std::vector<uint32_t> order = {261, 262, 260, 2, 258};
  // Placed after every sub-type that uses TLS or VNC authentication, so even when allowed it is
  // only taken if none of those is offered.
  if (options_.allowPlainCredentials) order.push_back(256);
  order.push_back(1);
  uint32_t pick = 0;
  for (uint32_t t : order) {
    if (has(t)) {
      pick = t;
      break;
    }
  }
  if (pick == 0) {
    if (has(256)) {
      throw RfbException("The server offers only unencrypted password sign-in, which is not allowed for this host.", false,
                         RfbKind::Tls);
    }
    throw RfbException("No common VeNCrypt sub-type.", false, RfbKind::Tls);
  }
  std::vector<uint8_t> m;
  PutU32(m, pick);
  Send(m, true);
  // For these sub-types the server confirms with a 1 before the TLS handshake; everything after
  // StartTls, including the result, travels encrypted.
  if (pick == 260 || pick == 261 || pick == 262 || pick == 258) {
    if (ReadU8() != 1) throw RfbException("The server refused the TLS sub-type.", false, RfbKind::Tls);
    StartTls(pick == 258);
  }
  // The sign-in inside the chosen sub-type: VNC challenge for 2, 261 and 258, name and password
  // for 256 and 262, nothing for 260 and 1.
  if (pick == 2 || pick == 261 || pick == 258) {
    VncAuth();
  } else if (pick == 256 || pick == 262) {
    std::vector<uint8_t> p;
    // Both lengths, in bytes, come before both strings: "bob" and "secret" go out as 3, 6,
    // "bobsecret".
    PutU32(p, uint32_t(userName_.size()));
    PutU32(p, uint32_t(password_.size()));
    p.insert(p.end(), userName_.begin(), userName_.end());
    p.insert(p.end(), password_.begin(), password_.end());
    Send(p, true);
    OPENSSL_cleanse(p.data(), p.size());
  }
  ReadSecurityResult(true);
}

void RfbClient::StartTls(bool anonymous) {
  Impl& m = *impl_;
  // OpenSSL reads straight from the socket, so bytes already taken into the buffer would be
  // missing from its handshake.
  if (m.pos != m.len) throw Protocol("The server sent data before the TLS handshake.");
  m.ctx = SSL_CTX_new(TLS_client_method());
  if (!m.ctx) throw RfbException("TLS set-up failed: " + OpenSslError(), false, RfbKind::Tls);
  if (anonymous) {
    // Anonymous Diffie-Hellman has no certificate to check; VNC authentication follows inside.
    SSL_CTX_set_max_proto_version(m.ctx, TLS1_2_VERSION);
    // TLS 1.3 has no anonymous cipher suites, hence the version cap; OpenSSL also rules them out
    // above security level 0.
    SSL_CTX_set_cipher_list(m.ctx, "aNULL:!eNULL:@SECLEVEL=0");
  } else {
    SSL_CTX_set_default_verify_paths(m.ctx);
  }
  // The handshake itself does not stop at a bad certificate; the decision falls below, once the
  // fingerprint is known.
  SSL_CTX_set_verify(m.ctx, SSL_VERIFY_NONE, nullptr);
  m.ssl = SSL_new(m.ctx);
  if (!m.ssl) throw RfbException("TLS set-up failed: " + OpenSslError(), false, RfbKind::Tls);
  SSL_set_fd(m.ssl, m.fd.get());
  if (!anonymous) {
    SSL_set_tlsext_host_name(m.ssl, host_.c_str());
    // Makes the host name part of the verification result that is read below when the owner gave
    // no check.
    SSL_set1_host(m.ssl, host_.c_str());
  }
  if (SSL_connect(m.ssl) != 1) {
    throw RfbException("The TLS handshake failed: " + OpenSslError(), false, RfbKind::Tls);
  }
  if (anonymous) return;
  X509* cert = SSL_get1_peer_certificate(m.ssl);
  if (!cert) throw RfbException("The server sent no certificate.", false, RfbKind::Tls);
  unsigned char md[32];
  unsigned mdLen = 0;
  X509_digest(cert, EVP_sha256(), md, &mdLen);
  X509_free(cert);
  const std::string fp = Sys::Hex(md, mdLen, true);
  // The owner's check, when there is one, decides alone; otherwise OpenSSL's result for the chain
  // and the host name counts.
  bool accepted = certificateCheck_ ? certificateCheck_(fp) : SSL_get_verify_result(m.ssl) == X509_V_OK;
  if (!accepted) throw RfbException("The server's certificate was refused.", false, RfbKind::Tls);
}

// The owner's fixed list wins over everything; otherwise a quality of 0 or more with JPEG allowed
// selects the JPEG list, and the rest get the lossless one.
void RfbClient::SendEncodings() {
  std::vector<int32_t> list;
  if (options_.encodings) {
    list = *options_.encodings;
  } else if (quality_ >= 0 && options_.offerJpeg) {
    list = JpegEncodings(quality_);
  } else {
    list = LosslessEncodings();
  }
  std::vector<uint8_t> m = {2, 0};
  PutU16(m, uint32_t(list.size()));
  for (int32_t e : list) PutU32(m, uint32_t(e));
  // Before connected_ is set this is part of the handshake, so Send does not drop it after a
  // Close.
  Send(m, !connected_);
}

void RfbClient::SendUpdateRequest(bool incremental) {
  std::vector<uint8_t> m = {3, uint8_t(incremental ? 1 : 0), 0, 0, 0, 0};
  PutU16(m, uint32_t(width_));
  PutU16(m, uint32_t(height_));
  Send(m);
}

void RfbClient::MessageLoop() {
  while (!closing_) {
    uint8_t type = ReadU8();
    switch (type) {
      case 0:
        // The next request goes out only after the update has been decoded, which paces the server
        // to this client. A true result from ReadUpdate asks for the whole screen, false for
        // changes only.
        SendUpdateRequest(!ReadUpdate());
        break;
      case 1: {
        // Colour map entries mean nothing in the true-colour format set in Handshake, but their 6
        // bytes each must be consumed to reach the next message.
        Skip(1);
        ReadU16();
        Skip(uint64_t(ReadU16()) * 6);
        break;
      }
      case 2:
        break;
      case 3:
        ReadServerCutText();
        break;
      case 150:
        break;
      default:
        // The length of an unknown message cannot be told, so there is no way to skip it and stay
        // in step.
        throw Protocol("Unknown server message type " + std::to_string(type) + ".");
    }
  }
}

// ---- client messages ----

void RfbClient::SendFromOwner(const std::vector<uint8_t>& message) {
  // A failed write from the owner is left to the reader, which sees the broken connection.
  try {
    Send(message);
  } catch (const IoError&) {
    std::lock_guard<std::mutex> g(impl_->fdLock);
    // Wakes the reader, whose failing read then ends Run with the error; the owner's call itself
    // returns normally.
    if (impl_->fd) ::shutdown(impl_->fd.get(), SHUT_RDWR);
  }
}

void RfbClient::SetQuality(int level) {
  // -1 selects the lossless list. The level is stored even before the connection is up, and the
  // handshake then announces it.
  quality_ = std::clamp(level, -1, 9);
  if (!connected_) return;
  try {
    SendEncodings();
  } catch (const IoError&) {
  }
}

void RfbClient::SendKey(uint32_t keysym, bool down) {
  if (!connected_) return;
  std::vector<uint8_t> m = {4, uint8_t(down ? 1 : 0), 0, 0};
  PutU32(m, keysym);
  SendFromOwner(m);
}

void RfbClient::SendPointer(int x, int y, int buttonMask) {
  if (!connected_) return;
  // Keeps the position inside the desktop: at a width of 800, x = 900 becomes 799. The inner max
  // keeps the bounds in order when the width is 0.
  x = std::clamp(x, 0, std::max(0, width_ - 1));
  y = std::clamp(y, 0, std::max(0, height_ - 1));
  std::vector<uint8_t> m = {5, uint8_t(buttonMask)};
  PutU16(m, uint32_t(x));
  PutU16(m, uint32_t(y));
  SendFromOwner(m);
}

void RfbClient::SetDesktopSize(int width, int height) {
  // Only asks the server; width_, height_ and the framebuffer are left as they are here.
  if (!canResize_ || width <= 0 || height <= 0 || !connected_) return;
  // The message has 16-bit fields, so a larger value would wrap.
  width = std::min(width, 65535);
  height = std::min(height, 65535);
  std::vector<uint8_t> m = {251, 0};
  PutU16(m, uint32_t(width));
  PutU16(m, uint32_t(height));
  // One screen, then a padding byte; the screen that follows has id 0, starts at 0,0, covers the
  // whole requested size and has no flags.
  m.insert(m.end(), {1, 0});
  PutU32(m, 0);
  PutU16(m, 0);
  PutU16(m, 0);
  PutU16(m, uint32_t(width));
  PutU16(m, uint32_t(height));
  PutU32(m, 0);
  SendFromOwner(m);
}

}  // namespace Pylonar::Vnc
