/*
 * Sends https requests through libcurl and returns the status, headers and body, or throws an
 * HttpError whose kind tells the failure. Each request gets its own easy handle and a Transfer on
 * the stack, which curl's callbacks fill, while connections and TLS sessions are kept in a share
 * owned by the client. An optional handler supplies addresses, judges each new socket and hears of
 * its close. Send tries the handler's addresses first and, when they do not connect, may make a
 * second try with ordinary name resolution. The handler has to outlive the share, since pooled
 * connections call it when they close.
 */
#include "main/network/http_client.h"

#include "platform/net_socket/net_socket.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include "platform/text.h"

namespace Pylonar::Network {
namespace {

// curl_global_init runs once for the process, however many clients make their first request at the
// same time.
std::once_flag g_curlInit;

// State of one SendOnce call, reached by the callbacks through their user pointer. The two flags
// keep the reason for a stop that curl itself reports only as a general write or connect error.
struct Transfer {
  HttpHandler* handler = nullptr;
  HttpResponse* response = nullptr;
  size_t maxBody = 0;
  bool tooLarge = false;
  bool refused = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The limit is inclusive and a chunk over it is dropped whole: with maxBody 10 and 8 bytes held,
  // a chunk of 2 is kept and a chunk of 3 ends the transfer. Returning fewer bytes than were
  // offered is what makes curl stop.
  if (t->response->body.size() + n > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->response->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) t->response->headers.clear();  // a new answer (redirect, 100)
  // Split at the first colon only, so a value with colons of its own stays whole. Lines without a
  // colon, such as the status line, are not stored. Repeated headers are kept as separate entries
  // in the order received.
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    auto trim = [](const std::string& s) { return std::string(Sys::TrimAscii(s)); };
    t->response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return n;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(user);
  // Only sockets for outgoing connections are made here; any other purpose is turned down.
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  std::array<char, INET6_ADDRSTRLEN> text{};
  uint16_t port = 0;
  if (addr->family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&addr->addr);
    ::inet_ntop(AF_INET, &sa->sin_addr, text.data(), text.size());
    port = ntohs(sa->sin_port);
  } else if (addr->family == AF_INET6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&addr->addr);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, text.data(), text.size());
    port = ntohs(sa->sin6_port);
  }
  // The handler judges the address curl is about to connect to, after name resolution and before
  // connect. For a family other than IPv4 and IPv6 it gets an empty text and port 0.
  if (t->handler) {
    bool ok = false;
    try {
      ok = t->handler->Opened(fd, text.data(), port);
    } catch (...) {
      // An exception must not travel through curl's C frames, so a handler that throws counts as
      // one that said no.
      ok = false;
    }
    if (!ok) {
      t->refused = true;
      // Closed follows Opened even on a refusal, so the handler can drop whatever it noted for
      // this descriptor. It comes before close, while the number cannot yet be given to another
      // socket.
      t->handler->Closed(fd);
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
  }
  return fd;
}

// Pooled connections outlive the transfer that opened them, so their close callback gets the
// handler itself rather than the transfer.
int OnCloseSocket(void* user, curl_socket_t fd) {
  auto* handler = static_cast<HttpHandler*>(user);
  if (handler) {
    try {
      // Told before the descriptor is closed: afterwards another thread could get the same number
      // and the handler would confuse the two.
      handler->Closed(fd);
    } catch (...) {
    }
  }
  return ::close(fd);
}


// Progress callback of a request that can be cancelled: non-zero ends the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Takes host and port from a URL with curl's own parser, so they agree with what the transfer will
// use. A URL that does not parse gives an empty host and port 0.
HostPort SplitUrl(const std::string& url) {
  HostPort hp;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) hp.host = host;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none: 443 for https.
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) hp.port = static_cast<uint16_t>(std::atoi(port));
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return hp;
}

}  // namespace

// Connections and TLS sessions shared by all requests of one client. `share` stays null until the
// first request, which the client's destructor checks.
struct HttpClient::Pool {
  std::once_flag made;
  CURLSH* share = nullptr;
  // The library and the share are set up at the first request, not when the client is made:
  // the program makes its clients at start, and most starts send nothing for a while.
  CURLSH* Share() {
    std::call_once(made, [this] {
      std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
      share = curl_share_init();
      // The lock functions are set before any data is shared, because requests on several threads
      // use the share at once.
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::LockAny);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::UnlockAny);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return share;
  }
  std::mutex connLock, sslLock;
  // TLS sessions have a mutex of their own and every other kind of data uses connLock. The access
  // mode is ignored, so readers exclude each other too. UnlockAny must choose the mutex by the
  // same test.
  static void LockAny(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* p = static_cast<Pool*>(user);
    (data == CURL_LOCK_DATA_SSL_SESSION ? p->sslLock : p->connLock).lock();
  }
  static void UnlockAny(CURL*, curl_lock_data data, void* user) {
    auto* p = static_cast<Pool*>(user);
    (data == CURL_LOCK_DATA_SSL_SESSION ? p->sslLock : p->connLock).unlock();
  }
};

HttpClient::HttpClient(std::shared_ptr<HttpHandler> handler, HttpOptions options)
    : handler_(std::move(handler)), options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() {
  // The pooled connections close here, through the handler's close callback.
  if (pool_->share) curl_share_cleanup(pool_->share);
}

HttpResponse HttpClient::Get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return Send(r);
}

HttpResponse HttpClient::Send(const HttpRequest& request) {
  bool usedAddresses = false;
  try {
    // Set by SendOnce only when the handler gave addresses, so the fallback below can rely on
    // handler_ not being null.
    return SendOnce(request, true, &usedAddresses);
  } catch (const HttpError& e) {
    // The handler's own addresses did not connect: it may let the ordinary path try.
    if (!usedAddresses || e.kind() != HttpError::Kind::Connect) throw;
    HostPort hp = SplitUrl(request.url);
    bool again = false;
    try {
      again = handler_->FallBack(hp.host, hp.port);
    } catch (...) {
      again = false;
    }
    if (!again) throw;
    try {
      return SendOnce(request, false, &usedAddresses);
    } catch (const HttpError& plain) {
      // A timeout or TLS error of the second try is passed on as it is, since that try got further
      // than a failed connect; other kinds give way to the first error.
      if (plain.kind() == HttpError::Kind::Timeout || plain.kind() == HttpError::Kind::Tls) throw;
      throw e;  // the error of the handler's own addresses says more
    }
  }
}

HttpResponse HttpClient::SendOnce(const HttpRequest& request, bool askAddresses, bool* usedAddresses) {
  // Only https: a plain http address (a setting, a document) is refused before any socket.
  {
    std::string_view url = request.url;
    size_t colon = url.find(':');
    // The scheme is compared without regard to case. A URL with no colon yields an empty scheme
    // and is refused as well.
    if (!Sys::AsciiIEquals(url.substr(0, colon == std::string_view::npos ? 0 : colon), "https")) {
      throw HttpError(HttpError::Kind::Refused, "HTTP: only https addresses are allowed: " +
                                                    std::string(url.substr(0, std::min<size_t>(url.size(), 200))));
    }
  }
  HttpResponse response;
  Transfer t;
  t.handler = handler_.get();
  t.response = &response;
  t.maxBody = options_.maxBodyBytes;

  CURLSH* share = pool_->Share();
  // Declared after `response` and `t`, so the handle is destroyed before the objects its callbacks
  // point to.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) throw HttpError(HttpError::Kind::Other, "HTTP: no transfer handle");
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  // Verification is never switched off: the peer's chain against the CA store and the
  // certificate's names against the host of the URL (sent as SNI).
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!options_.caFile.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options_.caFile.c_str());
    // Clearing the directory leaves the given file as the only CA source; otherwise curl's
    // built-in directory would still be consulted.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeoutMs));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(options_.connectTimeoutMs, options_.timeoutMs)));
  int64_t lifetime = handler_ ? handler_->PooledLifetimeMs() : 120000;
  // curl counts this in whole seconds and takes 0 as no age limit, hence the floor of 1: 120000 ms
  // gives 120, and 500 ms gives 1 rather than 0.
  curl_easy_setopt(e, CURLOPT_MAXLIFETIME_CONN, static_cast<long>(std::max<int64_t>(1, lifetime / 1000)));
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, handler_.get());

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  // Appending returns the head of the list, so ownership is released for the call and taken back
  // after it; a reset without the release would free the list still in use.
  for (const auto& [k, v] : request.headers) headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // curl does not copy the body, so the request must stay unchanged until the transfer ends. The
    // explicit size lets the body hold zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, &curl_slist_free_all);
  if (handler_ && askAddresses) {
    HostPort hp = SplitUrl(request.url);
    std::vector<std::string> list = handler_->Addresses(hp.host, hp.port);
    if (!list.empty() && !hp.host.empty()) {
      // Builds curl's host:port:addresses form, with IPv6 in brackets: addresses a and b, b being
      // IPv6, for port 443 give "+host:443:a,[b]". The plus sign lets the entry expire like an
      // ordinary DNS answer. The URL keeps its host name, so SNI and certificate checks are
      // unaffected.
      std::string entry = "+" + hp.host + ":" + std::to_string(hp.port) + ":";
      for (size_t i = 0; i < list.size(); ++i)
        entry += (i ? "," : "") + (list[i].find(':') != std::string::npos ? "[" + list[i] + "]" : list[i]);
      resolve.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
      *usedAddresses = true;
    }
  }

  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  if (request.cancelled) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &request.cancelled);
    // curl calls the progress function only when NOPROGRESS is switched off.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc;
  {
    Sys::ScopedNoSigpipe noSigpipe;  // curl leaves SIGPIPE alone when told to use no signals
    rc = curl_easy_perform(e);
  }
  if (rc != CURLE_OK) {
    std::string what = std::string("HTTP: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    HttpError::Kind kind = HttpError::Kind::Other;
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
        kind = HttpError::Kind::Resolve;
        break;
      case CURLE_COULDNT_CONNECT:
        // A socket the handler refused also surfaces as a failed connect. Reporting it as Refused
        // keeps Send from trying the ordinary path, which it does only for Connect.
        kind = t.refused ? HttpError::Kind::Refused : HttpError::Kind::Connect;
        break;
      case CURLE_OPERATION_TIMEDOUT:
        kind = HttpError::Kind::Timeout;
        break;
      case CURLE_ABORTED_BY_CALLBACK:
        kind = HttpError::Kind::Cancelled;
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CACERT_BADFILE:
        kind = HttpError::Kind::Tls;
        break;
      default:
        break;
    }
    // Only the text changes here; the kind stays Other, as a write error has no case above.
    if (t.tooLarge) what = "HTTP: answer too large";
    throw HttpError(kind, what);
  }
  // An HTTP error status is not an exception: a 404 returns normally and the caller reads it from
  // `status`.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace Pylonar::Network
