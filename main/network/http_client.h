// The program's HTTPS client (libcurl over OpenSSL). Every HTTP call of the program goes
// through it: the server certificate and its host name are always verified against the
// system's CA store (TLS with SNI), every request is bounded in time, and connections are
// kept for reuse for at most the handler's pooled lifetime.
//
// A client owns a connection pool shared by all its requests; requests may run from several
// threads at once. The socket side (which addresses to connect to, binding a new socket to an
// interface, noticing its close) belongs to an HttpHandler: route keeping supplies the one the
// cloud calls use (VpnKeep::NewHandler).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Network {

class HttpError : public std::runtime_error {
 public:
  enum class Kind { Resolve, Connect, Tls, Timeout, Refused, Cancelled, Other };
  HttpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The socket side of a client.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // A pooled connection older than this is not reused.
  virtual int64_t PooledLifetimeMs() const { return 120000; }
  // Before a request to host:port: the addresses to connect to, in order; empty lets the
  // system resolver choose. May throw HttpError to fail the request.
  virtual std::vector<std::string> Addresses(const std::string& host, uint16_t port) {
    (void)host, (void)port;
    return {};
  }
  // A new socket for `remote` (an address literal), before it connects. Returning false
  // fails the connection.
  virtual bool Opened(int fd, const std::string& remote, uint16_t port) {
    (void)fd, (void)remote, (void)port;
    return true;
  }
  // None of the addresses from Addresses connected: true lets the request try once more with
  // the system resolver's addresses (the ordinary path).
  virtual bool FallBack(const std::string& host, uint16_t port) {
    (void)host, (void)port;
    return false;
  }
  // The socket is about to be closed.
  virtual void Closed(int fd) { (void)fd; }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Polled while the request runs (about every 100 ms and on every data step); true ends it
  // with HttpError of kind Cancelled. Unset: the request runs to its answer or time-out.
  std::function<bool()> cancelled;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool Success() const { return status >= 200 && status <= 299; }
};

struct HttpOptions {
  // The whole request, connect included.
  int64_t timeoutMs = 100000;
  int64_t connectTimeoutMs = 15000;
  // A CA bundle to trust in place of the system's store (a private CA); empty: the system's.
  std::string caFile;
  // Answers larger than this fail the request.
  size_t maxBodyBytes = 64u << 20;
};

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<HttpHandler> handler = nullptr, HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole answer. Any status is an answer; transport, TLS,
  // verification and time-out failures throw HttpError. An address that is not https
  // (plain http included) throws HttpError of kind Refused without connecting.
  HttpResponse Send(const HttpRequest& request);
  HttpResponse Get(const std::string& url);

  const HttpOptions& Options() const { return options_; }

 private:
  struct Pool;
  HttpResponse SendOnce(const HttpRequest& request, bool askAddresses, bool* usedAddresses);
  std::shared_ptr<HttpHandler> handler_;
  HttpOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace Pylonar::Network
