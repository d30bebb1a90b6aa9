// Test code: a loopback HTTPS server (Boost.Beast) with a certificate for localhost and
// 127.0.0.1 from a CA made here, answering through a handler the test sets and recording
// every request.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::Games::Testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

// What a test can check of a request; the authorization is empty when the header was not sent.
struct Seen {
  std::string target;
  std::string authorization;
};

// One thread accepts connections and each connection gets a thread of its own with blocking calls.
// The handler runs on those connection threads, not on the test's thread.
class CoverService {
 public:
  using Handler = std::function<Reply(const std::string& target)>;

  // Makes the CA and the server certificate, writes the CA to `caFile` and starts listening.
  explicit CoverService(const std::filesystem::path& caFile) : ssl_(asio::ssl::context::tls_server) {
    EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // The CA is signed with its own key and has no issuer; the server certificate below is signed
    // with the CA's key, so a client that trusts the written file accepts it.
    X509* ca = MakeCert(caKey, caKey, nullptr, "Pylonar Cover Test CA", 1, true);
    X509* leaf = MakeCert(key, caKey, ca, "localhost", 2, false);
    FILE* f = std::fopen(caFile.c_str(), "w");
    PEM_write_X509(f, ca);
    std::fclose(f);
    // The context takes its own references to certificate and key, which is why both can be freed
    // here.
    SSL_CTX_use_certificate(ssl_.native_handle(), leaf);
    SSL_CTX_use_PrivateKey(ssl_.native_handle(), key);
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(key);
    acceptor_.open(asio::ip::tcp::v4());
    // Port 0 lets the system choose a free port, read back below for Base and Port.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last, when the acceptor is listening and the port is known.
    thread_ = std::thread([this] { Accept(); });
  }
  ~CoverService() {
    // Set before the wake-up, so that the loops see it when they next test their condition.
    stop_ = true;
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the accepting thread
    thread_.join();
    acceptor_.close(ec);
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }

  uint16_t Port() const { return port_; }
  std::string Base(const std::string& host = "localhost") const { return "https://" + host + ":" + std::to_string(port_); }
  void SetHandler(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // Returns a copy, so the test can go through it while further requests arrive.
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void ClearRequests() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  static X509* MakeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial, bool isCa) {
    X509* c = X509_new();
    // The stored number counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Valid from an hour ago, so a small clock difference does no harm, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer the certificate names itself, as a self-signed CA does.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(c, e, -1);
      X509_EXTENSION_free(e);
    };
    if (isCa) {
      add(NID_basic_constraints, "critical,CA:TRUE");
      add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      // Clients match the host against these names, so Base works with either "localhost" or the
      // loopback address.
      add(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    X509_sign(c, signer, EVP_sha256());
    return c;
  }

  void Accept() {
    while (!stop_) {
      boost::system::error_code ec;
      asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      std::lock_guard lock(mu_);
      // The socket is moved into the thread's function, which is mutable so that it can move it on
      // to Serve.
      conns_.emplace_back([this, sock = std::move(s)]() mutable { Serve(std::move(sock)); });
    }
  }

  void Serve(asio::ip::tcp::socket sock) {
    boost::system::error_code ec;
    boost::beast::ssl_stream<asio::ip::tcp::socket&> stream(sock, ssl_);
    stream.handshake(asio::ssl::stream_base::server, ec);
    // A client that refuses the certificate ends here, and no request is recorded for it.
    if (ec) return;
    // Lives across the loop because a read may already take in bytes of the next request on the
    // same connection.
    boost::beast::flat_buffer buffer;
    while (!stop_) {
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) break;
      Handler h;
      {
        // The handler is copied under the lock and called after its release, so it may itself call
        // Requests or SetHandler.
        std::lock_guard lock(mu_);
        seen_.push_back({std::string(req.target()), std::string(req[http::field::authorization])});
        h = handler_;
      }
      // Until a handler is set, each request is answered with 404 and an empty JSON object.
      Reply r = h ? h(std::string(req.target())) : Reply{404, "{}"};
      http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
      res.set(http::field::content_type, r.type);
      res.body() = r.body;
      res.keep_alive(req.keep_alive());
      // Derives the content length from the body, so it must follow the assignment of the body.
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    stream.shutdown(ec);
  }

  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io_;
  asio::ssl::context ssl_;
  asio::ip::tcp::acceptor acceptor_{io_};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards the connection list, the handler and the recorded requests.
  std::mutex mu_;
  std::vector<std::thread> conns_;
  Handler handler_;
  std::vector<Seen> seen_;
};

}  // namespace Pylonar::Games::Testing
