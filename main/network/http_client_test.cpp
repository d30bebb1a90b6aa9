// The HTTPS client against a loopback TLS server whose certificates come from a CA that the
// test makes with the openssl tool.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <thread>

#include "main/network/http_client.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace Pylonar::Network {
namespace {
namespace fs = std::filesystem;

// A test CA and two server certificates signed by it: one for localhost and 127.0.0.1, one for
// another name.
struct TestCa {
  fs::path dir;
  bool Make(std::string& why) {
    dir = Tests::MakeTempDir("ca");
    auto run = [&](std::vector<std::string> argv) {
      auto r = Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(30000)});
      if (r.exitCode != 0) why = "openssl failed: " + r.err;
      return r.exitCode == 0;
    };
    auto p = [&](const char* name) { return (dir / name).string(); };
    Tests::WriteFile(dir / "good.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    Tests::WriteFile(dir / "wrong.ext", "subjectAltName=DNS:wrong.example\n");
    if (!run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              p("ca.key"), "-out", p("ca.crt"), "-days", "2", "-subj", "/CN=Pylonar Test CA"}))
      return false;
    for (const char* leaf : {"good", "wrong"}) {
      std::string cn = std::string(leaf) == "good" ? "/CN=localhost" : "/CN=wrong.example";
      if (!run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                p((std::string(leaf) + ".key").c_str()), "-out", p((std::string(leaf) + ".csr").c_str()), "-subj", cn}))
        return false;
      if (!run({"openssl", "x509", "-req", "-in", p((std::string(leaf) + ".csr").c_str()), "-CA", p("ca.crt"), "-CAkey",
                p("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", p((std::string(leaf) + ".ext").c_str()),
                "-out", p((std::string(leaf) + ".crt").c_str())}))
        return false;
    }
    return true;
  }
};

// A loopback HTTPS server: answers every request on a connection with 200 "ok" (keep-alive),
// or, when `silent`, completes the handshake and never answers.
class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key, bool silent = false) : silent_(silent) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that drops the handshake must not end the test
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    fd_ = Tests::ListenOnLoopback(port_, 8);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TlsServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  uint16_t Port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  void Loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      conns_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    {
      timeval tv{0, 200000};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      int accepted;
      while ((accepted = SSL_accept(ssl)) != 1 && SSL_get_error(ssl, accepted) == SSL_ERROR_WANT_READ && !stop_) {
      }
      if (accepted == 1) {
        std::string buf;
        char chunk[4096];
        while (!stop_) {
          int n = SSL_read(ssl, chunk, sizeof chunk);
          if (n <= 0) {
            int e = SSL_get_error(ssl, n);
            if ((e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && errno == EAGAIN)) && !stop_) continue;
            break;
          }
          buf.append(chunk, static_cast<size_t>(n));
          size_t end;
          while ((end = buf.find("\r\n\r\n")) != std::string::npos) {
            buf.erase(0, end + 4);
            if (silent_) continue;
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
          }
        }
      }
      ERR_clear_error();
      SSL_free(ssl);
      ::close(c);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool silent_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> conns_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("openssl");
    std::string why;
    ASSERT_TRUE(ca_.Make(why)) << why;
  }
  TestCa ca_;
};

TEST_F(HttpClientTest, CertificateOfTheTestCaForTheRightNameIsAcceptedAndConnectionsAreReused) {
  TlsServer server(ca_.dir / "good.crt", ca_.dir / "good.key");
  HttpClient client(nullptr, {.timeoutMs = Tests::Scaled(10000), .caFile = (ca_.dir / "ca.crt").string()});
  for (const char* host : {"localhost", "localhost", "127.0.0.1"}) {
    auto r = client.Get("https://" + std::string(host) + ":" + std::to_string(server.Port()) + "/x");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Success());
    EXPECT_EQ(r.body, "ok");
  }
  // The two requests to localhost share one connection; 127.0.0.1 is another host.
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(HttpClientTest, WrongNameUnknownCaAndPlainTimeoutsFail) {
  struct Case {
    const char* what;
    const char* cert;
    bool trustTestCa;
    bool silent;
    HttpError::Kind kind;
  };
  for (const Case& c : {Case{"certificate for another name", "wrong", true, false, HttpError::Kind::Tls},
                        Case{"test CA not in the system's store", "good", false, false, HttpError::Kind::Tls},
                        Case{"server that never answers", "good", true, true, HttpError::Kind::Timeout}}) {
    SCOPED_TRACE(c.what);
    TlsServer server(ca_.dir / (std::string(c.cert) + ".crt"), ca_.dir / (std::string(c.cert) + ".key"), c.silent);
    HttpOptions options{.timeoutMs = 1500};
    if (c.trustTestCa) options.caFile = (ca_.dir / "ca.crt").string();
    HttpClient client(nullptr, options);
    try {
      client.Get("https://localhost:" + std::to_string(server.Port()) + "/");
      ADD_FAILURE() << "the request succeeded";
    } catch (const HttpError& e) {
      EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(c.kind)) << e.what();
    }
  }
}

// Only https: a plain http address (a release service setting, a document) is refused before
// any connection, even to a server that would answer.
TEST_F(HttpClientTest, PlainHttpIsRefusedWithoutConnecting) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  });
  const std::string port = std::to_string(ntohs(a.sin_port));
  HttpClient client(nullptr, HttpOptions{.timeoutMs = 3000});
  for (const std::string& url : {"http://127.0.0.1:" + port + "/release.json", "HTTP://127.0.0.1:" + port + "/",
                                 "ftp://127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/"}) {
    SCOPED_TRACE(url);
    try {
      client.Get(url);
      ADD_FAILURE() << "the request was sent";
    } catch (const HttpError& e) {
      EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(HttpError::Kind::Refused)) << e.what();
    }
  }
  stop = true;
  serve.join();
  ::close(fd);
  EXPECT_EQ(accepted, 0);
}

// A handler sees each new socket and its close, and can refuse it.
class CountingHandler final : public HttpHandler {
 public:
  bool Opened(int, const std::string& remote, uint16_t) override {
    last = remote;
    ++opened;
    return !refuse;
  }
  void Closed(int) override { ++closed; }
  std::atomic<int> opened{0}, closed{0};
  std::string last;
  bool refuse = false;
};

TEST_F(HttpClientTest, HandlerSeesSocketsAndMayRefuseThem) {
  TlsServer server(ca_.dir / "good.crt", ca_.dir / "good.key");
  auto handler = std::make_shared<CountingHandler>();
  {
    HttpClient client(handler, {.timeoutMs = Tests::Scaled(10000), .caFile = (ca_.dir / "ca.crt").string()});
    std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
    EXPECT_EQ(client.Get(url).status, 200);
    EXPECT_EQ(client.Get(url).status, 200);
    EXPECT_EQ(handler->opened, 1);
    EXPECT_EQ(handler->last, "127.0.0.1");
    EXPECT_EQ(handler->closed, 0);  // pooled
  }
  EXPECT_EQ(handler->closed, 1);
  handler->refuse = true;
  HttpClient client(handler, {.timeoutMs = Tests::Scaled(5000), .caFile = (ca_.dir / "ca.crt").string()});
  EXPECT_THROW(client.Get("https://127.0.0.1:" + std::to_string(server.Port()) + "/"), HttpError);
}

// A handler whose own addresses do not connect; it decides whether the ordinary path may try.
class DetourHandler final : public HttpHandler {
 public:
  std::vector<std::string> Addresses(const std::string&, uint16_t) override { return {"127.0.0.2"}; }
  bool FallBack(const std::string&, uint16_t) override { return ++asked, allow; }
  bool allow = false;
  std::atomic<int> asked{0};
};

TEST_F(HttpClientTest, HandlerAddressesThatFailMayFallBackToTheResolver) {
  TlsServer server(ca_.dir / "good.crt", ca_.dir / "good.key");
  auto handler = std::make_shared<DetourHandler>();
  HttpClient client(handler, {.timeoutMs = Tests::Scaled(5000), .caFile = (ca_.dir / "ca.crt").string()});
  const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/";
  try {
    client.Get(url);
    ADD_FAILURE() << "connected although the handler's address refuses";
  } catch (const HttpError& e) {
    EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(HttpError::Kind::Connect)) << e.what();
  }
  EXPECT_EQ(handler->asked, 1);
  handler->allow = true;
  EXPECT_EQ(client.Get(url).body, "ok");
  EXPECT_EQ(handler->asked, 2);
}

}  // namespace
}  // namespace Pylonar::Network
