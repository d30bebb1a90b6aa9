// Test support for the release and flag tests: a private CA and a server certificate for
// 127.0.0.1 made with the openssl command, a small HTTPS server on loopback that answers
// through a handler and records what it was asked, and the release publisher's signing
// with the test key pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/releases/release_trust.h"
#include "main/base/sealing.h"
#include "platform/process.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

// Both halves of the test key pair are read from this directory: PublisherSign takes the private
// one and TestPublicKey the public one.
inline std::filesystem::path ReleaseFixtures() {
  return std::filesystem::path(PYLONAR_SOURCE_DIR) / "main" / "releases" / "testdata" / "release";
}

// True only for exit code 0. `err` is overwritten on every run, a successful one included, so
// after a chain of calls it holds the text of the last command that ran.
inline bool RunOpenssl(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(30000)});
  if (err) *err = r.err;
  return r.exitCode == 0;
}

// A CA made for this test and a server certificate it signed for 127.0.0.1.
struct TestCa {
  // A client needs caFile to accept the server, which itself loads certFile and keyFile in Start.
  // Make sets the paths before it runs any command, so a filled path does not prove that the file
  // exists.
  std::filesystem::path caFile, certFile, keyFile;

  // False (with the reason) when openssl cannot make them. `names` is the certificate's
  // subjectAltName list.
  bool Make(std::string* why, const std::string& names = "IP:127.0.0.1") {
    auto dir = MakeTempDir("ca");
    caFile = dir / "ca.pem";
    certFile = dir / "server.pem";
    keyFile = dir / "server.key";
    auto caKey = dir / "ca.key", csr = dir / "server.csr", ext = dir / "ext.cnf";
    WriteFile(ext, "subjectAltName=" + names + "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    // The order matters: the self-signed CA, then the server's key and request, then the CA's
    // signature on that request, which needs the files of both earlier steps. The && chain stops
    // at the first failure, so `why` keeps that command's text.
    return RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       caKey.string(), "-out", caFile.string(), "-subj", "/CN=Pylonar Test CA", "-days", "2", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                      why) &&
           RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       keyFile.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"},
                      why) &&
           RunOpenssl({"x509", "-req", "-in", csr.string(), "-CA", caFile.string(), "-CAkey", caKey.string(),
                       "-CAcreateserial", "-out", certFile.string(), "-days", "2", "-extfile", ext.string()},
                      why);
  }
};

struct HttpExchange {
  // The path is the request target as sent, with any query string still attached.
  std::string method, path, body;
  // A repeated header keeps its last value only.
  std::map<std::string, std::string> headers;  // names in lower case
};

// Exchange adds Connection and Content-Length by itself, so a handler that set them here would
// send them twice.
struct HttpAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An HTTPS server on 127.0.0.1 with one connection at a time and "Connection: close".
class TestHttpsServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpExchange&)>;

  // Destroying a std::thread that is still joinable ends the process, so the join in Stop has to
  // happen first.
  ~TestHttpsServer() { Stop(); }

  // On false, whatever was already created stays in the members, and Stop releases it.
  bool Start(const TestCa& ca, Handler handler) {
    handler_ = std::move(handler);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, ca.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, ca.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      return false;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still zero, so bind picks a free one and getsockname writes it back into
    // `a`. Servers running side by side therefore do not compete for a fixed port.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    // Started last, because Serve reads handler_, ctx_ and fd_ without a lock.
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  // The thread is joined before the socket and the context are released, since Serve uses both. An
  // idle loop sees the flag within about 50 ms; an exchange in progress is finished first. A
  // second call does nothing, as each resource is checked and then reset.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }

  // Zero until Start has succeeded, so Url is useful only after that too.
  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // Returns a copy, because the server thread may append while the caller looks through the list.
  std::vector<HttpExchange> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

  // A handler answer for a file that honours "Range: bytes=a-b" (206) and else sends all of it.
  static HttpAnswer ServeBytes(const HttpExchange& ex, const std::string& bytes) {
    auto it = ex.headers.find("range");
    if (it == ex.headers.end()) return {200, bytes, {}};
    unsigned long long first = 0, last = 0;
    // A start at or past the end cannot be met and gets 416 with the full size; for an empty file
    // that is every range.
    if (std::sscanf(it->second.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first >= bytes.size()) {
      return {416, "", {{"Content-Range", "bytes */" + std::to_string(bytes.size())}}};
    }
    // The end is inclusive and is cut to the last byte. For 10 bytes and "bytes=4-99", last
    // becomes 9, six bytes are sent, and Content-Range reads "bytes 4-9/10".
    if (last >= bytes.size()) last = bytes.size() - 1;
    return {206, bytes.substr(first, last - first + 1),
            {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                   std::to_string(bytes.size())}}};
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout brings the loop back to check stop_ even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Limits each wait for the client to five seconds, so a peer that connects and stays silent
      // cannot block the thread, and with it the join in Stop, for ever.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A client that breaks off the handshake, for instance because it does not accept the
      // certificate, leaves no entry in requests_.
      if (SSL_accept(ssl) == 1) Exchange(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(c);
    }
  }

  // Returns without recording or answering when the connection ends before the headers and the
  // announced body are complete.
  void Exchange(SSL* ssl) {
    std::string in;
    char buf[16384];
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      headerEnd = in.find("\r\n\r\n");
    }
    HttpExchange ex;
    std::string head = in.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // The target lies between the first and the last space. In "GET /a?b=1 HTTP/1.1" these are at
    // 3 and 10, which gives the six characters "/a?b=1".
    size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
    ex.method = requestLine.substr(0, s1);
    ex.path = requestLine.substr(s1 + 1, s2 - s1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive in HTTP; lower case lets handlers look them up with a
        // plain find.
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        ex.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = e + 2;
    }
    size_t want = ex.headers.count("content-length") ? std::stoul(ex.headers["content-length"]) : 0;
    // The reads above may already have taken in part of the body, so it starts with what follows
    // the blank line.
    ex.body = in.substr(headerEnd + 4);
    while (ex.body.size() < want) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      ex.body.append(buf, static_cast<size_t>(n));
    }
    {
      // Recorded before the handler runs, so Count already includes the current request there. The
      // lock ends with this block; a handler calling Count or Requests would otherwise deadlock.
      std::lock_guard lock(mu_);
      requests_.push_back(ex);
    }
    HttpAnswer a = handler_(ex);
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    // HTTP does not allow Content-Length on a 204 answer.
    if (a.status != 204) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += "\r\n" + a.body;
    size_t off = 0;
    while (off < out.size()) {
      // SSL_write takes an int length, so large bodies go out in pieces of at most 1 MiB.
      int n = SSL_write(ssl, out.data() + off, static_cast<int>(std::min<size_t>(out.size() - off, 1 << 20)));
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which the server thread fills while the test reads it.
  std::mutex mu_;
  std::vector<HttpExchange> requests_;
};

// The release publisher's signature with the test key pair, made by the openssl command.
inline std::string PublisherSign(const std::string& version, const std::string& sha256) {
  auto dir = MakeTempDir("sign");
  // The text comes from the same function the verifier uses, so both sides work on identical
  // bytes.
  auto msg = WriteFile(dir / "message", Releases::ReleaseTrust::SignedMessage(version, sha256));
  auto sigFile = dir / "signature";
  EXPECT_TRUE(RunOpenssl({"dgst", "-sha256", "-sign", (ReleaseFixtures() / "test_release_key.pem").string(), "-out",
                          sigFile.string(), msg.string()}));
  std::string der = ReadFile(sigFile);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // The openssl command writes a DER sequence, while VerifySignature expects r and s as two fixed
  // 32-byte fields.
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) return {};
  std::string fixed(64, '\0');
  // Pads with leading zeros: a 31-byte r still fills 32 bytes, so s starts at offset 32 whatever
  // the values are.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(fixed.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(fixed.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return Base::Sealing::Base64Encode(fixed);
}

inline std::string TestPublicKey() {
  std::string k = ReadFile(ReleaseFixtures() / "test_release_key.pub.b64");
  while (!k.empty() && (k.back() == '\n' || k.back() == '\r')) k.pop_back();
  return k;
}

}  // namespace Pylonar::Tests
