/*
 * Runs the cloud double: two TLS listeners in this process, an accept thread for each and a thread
 * per connection, and holds the endpoints that the account under test reads. Start makes the
 * certificates, binds both ports, starts the threads and last points the account at them. A
 * connection thread reads a request, has Dispatch record it, check its headers and run its route,
 * then counts it in answered and writes the answer. State shared by these threads and the test
 * sits in Impl under one mutex, which is let go before a route runs. Stop wakes the blocked
 * threads and joins them.
 */
#include <ctime>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <list>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/endpoints.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {
namespace {
EndpointSet g_endpoints;
bool g_pointed = false;
}  // namespace

// The test program's endpoints: the double's once it started.
const EndpointSet* TestEndpoints() { return g_pointed ? &g_endpoints : nullptr; }

}  // namespace Pylonar::Cloud

namespace Pylonar::Tests {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The acceptors are set by Start before its threads exist and stay in place until the end, which
// is why ApiBase and IdentityBase read them without the lock.
struct CloudDouble::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::unique_ptr<tcp::acceptor> api, identity;
  std::thread apiThread, identityThread;
  std::mutex mu;
  std::condition_variable hangCv;
  bool stopping = false;
  // A count and not a flag: a hanging call waits for a value other than the one it found, so one
  // release frees the calls waiting now and a later hang needs a new one.
  uint64_t hangRelease = 0;
  std::map<std::pair<std::string, std::string>, Route> apiRoutes, identityRoutes, apiPrefixes, openPrefixes;
  std::map<std::string, std::string> accounts;                 // bearer -> account
  std::map<std::string, std::map<std::string, std::string>> devices;  // account -> id -> secret
  int64_t skewMs = 0;
  std::string apiKey, projectId;
  std::vector<Request> requests;
  // Kept so that Stop can shut a connection whose thread is blocked in a read; entries stay until
  // the double is destroyed.
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::list<std::thread> connections;
};

CloudDouble::CloudDouble() : impl_(std::make_unique<Impl>()) {}
CloudDouble::~CloudDouble() { Stop(); }

// Whole seconds only: 1999 ms gives the text for second 1, "Thu, 01 Jan 1970 00:00:01 GMT".
std::string CloudDouble::HttpDate(int64_t unixMs) {
  time_t t = static_cast<time_t>(unixMs / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool CloudDouble::Start(std::string* why) {
  if (!ca_.Make(why, "IP:127.0.0.1,IP:127.0.0.2")) return false;
  beast::error_code ec;
  impl_->tls.use_certificate_chain_file(ca_.certFile.string(), ec);
  if (!ec) impl_->tls.use_private_key_file(ca_.keyFile.string(), asio::ssl::context::pem, ec);
  if (ec) {
    *why = "certificate: " + ec.message();
    return false;
  }
  // Port 0 lets the system pick a free port, which ApiBase and IdentityBase read back, so test
  // programs can run side by side. Each step runs only while ec is clear, so the text names the
  // first failure.
  auto listen = [&](const char* address) -> std::unique_ptr<tcp::acceptor> {
    auto a = std::make_unique<tcp::acceptor>(impl_->io);
    tcp::endpoint at(asio::ip::make_address(address), 0);
    a->open(at.protocol(), ec);
    if (!ec) a->bind(at, ec);
    if (!ec) a->listen(16, ec);
    if (ec) {
      *why = std::string("listen on ") + address + ": " + ec.message();
      return nullptr;
    }
    return a;
  };
  impl_->api = listen("127.0.0.1");
  if (!impl_->api) return false;
  impl_->identity = listen("127.0.0.2");
  if (!impl_->identity) return false;

  auto serve = [this](tcp::acceptor* acceptor, std::string host) {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(impl_->io);
      beast::error_code aec;
      acceptor->accept(*socket, aec);
      // The lock is held to the end of the pass. stopping is looked at before the error, since
      // Stop sets it and then shuts the listener: the failed accept must end the loop and not be
      // retried.
      std::lock_guard guard(impl_->mu);
      if (impl_->stopping) return;
      if (aec) continue;
      impl_->sockets.push_back(socket);
      impl_->connections.emplace_back([this, socket, host] {
        beast::error_code cec;
        beast::ssl_stream<tcp::socket&> stream(*socket, impl_->tls);
        stream.handshake(asio::ssl::stream_base::server, cec);
        // Lives across requests: a read may take in bytes of the next request, which the following
        // pass needs.
        beast::flat_buffer buffer;
        while (!cec) {
          http::request<http::string_body> in;
          http::read(stream, buffer, in, cec);
          if (cec) break;
          Request r;
          r.host = host;
          r.method = std::string(in.method_string());
          r.target = std::string(in.target());
          r.body = in.body();
          for (const auto& field : in) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = std::string(field.value());
          }
          Answer a = Dispatch(r);
          // Raised before the answer goes out, so the client may not have it yet when a waiting
          // test wakes.
          answered.Add();
          if (a.hang) {
            std::unique_lock lock(impl_->mu);
            uint64_t seen = impl_->hangRelease;
            impl_->hangCv.wait(lock, [&] { return impl_->stopping || impl_->hangRelease != seen; });
            // Stop ends a held call without an answer: the client sees the connection close.
            if (impl_->stopping) break;
          }
          http::response<http::string_body> out{static_cast<http::status>(a.status), in.version()};
          out.keep_alive(in.keep_alive());
          out.set(http::field::content_type, "application/json");
          if (!a.noDate) {
            int64_t skew;
            {
              std::lock_guard lock(impl_->mu);
              skew = impl_->skewMs;
            }
            out.set(http::field::date, HttpDate(Sys::UnixMs() + skew));
          }
          // Set after the defaults, so a route's own Date or Content-Type replaces them.
          for (const auto& [k, v] : a.headers) out.set(k, v);
          out.body() = a.body;
          out.prepare_payload();
          http::write(stream, out, cec);
          if (!in.keep_alive()) break;
        }
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
  };
  impl_->apiThread = std::thread(serve, impl_->api.get(), "127.0.0.1");
  impl_->identityThread = std::thread(serve, impl_->identity.get(), "127.0.0.2");

  // The API key and project id are copied here, which is why Configure has to come before Start.
  Cloud::g_endpoints = {ApiBase(), IdentityBase(), ca_.caFile.string(), impl_->apiKey, impl_->projectId};
  Cloud::g_pointed = true;
  return true;
}

void CloudDouble::PointAt(const Cloud::EndpointSet& endpoints) {
  Cloud::g_endpoints = endpoints;
  Cloud::g_pointed = true;
}

// The text carries no API key or project id: these stay empty, and ConfigFile::Load then reads the
// embedded resource.
void CloudDouble::PointAt(const std::string& peerText) {
  std::istringstream lines(peerText);
  Cloud::EndpointSet endpoints;
  std::getline(lines, endpoints.apiBase);
  std::getline(lines, endpoints.identityBase);
  std::getline(lines, endpoints.caFile);
  PointAt(endpoints);
}

std::string CloudDouble::PeerText() const { return ApiBase() + "\n" + IdentityBase() + "\n" + ca_.caFile.string(); }

// The order matters: mark, wake the hanging calls, end the accept threads, then shut and join the
// connections. With the accept threads gone, no connection can be added behind the swap. Only the
// first call does the work, and nothing clears stopping afterwards. A route must not call it, as
// it would join its own thread.
void CloudDouble::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    impl_->hangCv.notify_all();
  }
  Cloud::g_pointed = false;
  beast::error_code ec;
  for (auto* a : {impl_->api.get(), impl_->identity.get()}) {
    if (!a) continue;
    // A blocked accept returns once the listener is shut.
    ::shutdown(a->native_handle(), SHUT_RDWR);
  }
  if (impl_->apiThread.joinable()) impl_->apiThread.join();
  if (impl_->identityThread.joinable()) impl_->identityThread.join();
  std::list<std::thread> connections;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    connections.swap(impl_->connections);
  }
  // Joined without the lock, which a connection thread may still need in Dispatch.
  for (auto& t : connections) t.join();
}

// Replaces an earlier route of the same method and path, also while the double runs. Routes run on
// connection threads, perhaps two at once, and must not throw: nothing there catches, so the
// program would end.
void CloudDouble::On(const std::string& method, const std::string& path, Route route) {
  std::lock_guard lock(impl_->mu);
  impl_->apiRoutes[{method, path}] = std::move(route);
}

void CloudDouble::OnPrefix(const std::string& method, const std::string& prefix, Route route) {
  std::lock_guard lock(impl_->mu);
  impl_->apiPrefixes[{method, prefix}] = std::move(route);
}

void CloudDouble::OnIdentity(const std::string& method, const std::string& path, Route route) {
  std::lock_guard lock(impl_->mu);
  impl_->identityRoutes[{method, path}] = std::move(route);
}

void CloudDouble::AddAccount(const std::string& bearer, const std::string& accountId) {
  std::lock_guard lock(impl_->mu);
  impl_->accounts[bearer] = accountId;
}

void CloudDouble::AddDevice(const std::string& accountId, const std::string& deviceId, const std::string& secret) {
  std::lock_guard lock(impl_->mu);
  impl_->devices[accountId][deviceId] = secret;
}

void CloudDouble::SetSkewMs(int64_t skewMs) {
  std::lock_guard lock(impl_->mu);
  impl_->skewMs = skewMs;
}

void CloudDouble::ReleaseHangs() {
  std::lock_guard lock(impl_->mu);
  ++impl_->hangRelease;
  impl_->hangCv.notify_all();
}

void CloudDouble::Configure(const std::string& apiKey, const std::string& projectId) {
  std::lock_guard lock(impl_->mu);
  impl_->apiKey = apiKey;
  impl_->projectId = projectId;
}

void CloudDouble::OnOpen(const std::string& method, const std::string& prefix, Route route) {
  std::lock_guard lock(impl_->mu);
  impl_->openPrefixes[{method, prefix}] = std::move(route);
}

std::vector<CloudDouble::Request> CloudDouble::Requests() {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Compares the path below the base on either host and counts refused calls too, as Dispatch
// records before it checks.
size_t CloudDouble::Count(const std::string& method, const std::string& path) {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (const auto& r : impl_->requests) n += r.method == method && r.path == path;
  return n;
}

std::string CloudDouble::ApiBase() const {
  return "https://127.0.0.1:" + std::to_string(impl_->api->local_endpoint().port()) + "/v1";
}

std::string CloudDouble::IdentityBase() const {
  return "https://127.0.0.2:" + std::to_string(impl_->identity->local_endpoint().port());
}

CloudDouble::Answer CloudDouble::Dispatch(Request& r) {
  auto json = [](int status, const std::string& message) {
    return Answer{status, nlohmann::json{{"error", message}}.dump()};
  };
  Route route;
  {
    std::lock_guard lock(impl_->mu);
    bool api = r.host == "127.0.0.1";
    std::string target = r.target.substr(0, r.target.find('?'));
    // "/v1/devices?all=1" becomes "/devices"; the query stays in target.
    r.path = api && target.rfind("/v1", 0) == 0 ? target.substr(3) : target;
    impl_->requests.push_back(r);
    auto client = r.headers.find("x-pylonar-client");
    if (!api) {
      if (client != r.headers.end()) return json(400, "client header on an identity call");
      auto it = impl_->identityRoutes.find({r.method, r.path});
      if (it == impl_->identityRoutes.end()) return json(404, "no such identity route");
      route = it->second;
    } else {
      if (client == r.headers.end() || client->second != Cloud::Endpoints::ClientValue()) {
        return json(400, "missing or wrong client header");
      }
      auto auth = r.headers.find("authorization");
      // An exact route of the API takes its path out of the open prefixes.
      if (!impl_->apiRoutes.count({r.method, r.path}))
        for (const auto& [key, open] : impl_->openPrefixes) {
          // No break: the keys are sorted, so of two matching prefixes the longer comes later and
          // wins; "/pair/new" takes "/pair/new/1" from "/pair/".
          if (key.first == r.method && r.path.rfind(key.second, 0) == 0) route = open;
        }
      if (route) {
        if (auth != r.headers.end()) return json(400, "bearer on an open call");
        if (r.headers.count("x-pylonar-device")) return json(400, "device header on an open call");
      } else {
        if (auth == r.headers.end() || auth->second.rfind("Bearer ", 0) != 0) return json(401, "no bearer");
        auto account = impl_->accounts.find(auth->second.substr(7));
        if (account == impl_->accounts.end()) return json(401, "unknown bearer");
        r.account = account->second;
        // The copy recorded above is still the last one, as the lock has not been let go.
        impl_->requests.back().account = r.account;
        if (auto device = r.headers.find("x-pylonar-device"); device != r.headers.end()) {
          size_t colon = device->second.find(':');
          auto& known = impl_->devices[r.account];
          // Split at the first colon: "dev-1:a:b" is the id "dev-1" with the secret "a:b". A
          // header without a colon counts as an unknown device.
          auto d = colon == std::string::npos ? known.end() : known.find(device->second.substr(0, colon));
          if (d == known.end() || d->second != device->second.substr(colon + 1)) return json(401, "unknown device");
        }
        auto it = impl_->apiRoutes.find({r.method, r.path});
        if (it != impl_->apiRoutes.end()) {
          route = it->second;
        } else {
          for (const auto& [key, prefixed] : impl_->apiPrefixes) {
            if (key.first == r.method && r.path.rfind(key.second, 0) == 0) route = prefixed;
          }
          if (!route) return json(404, "not found");
        }
      }
    }
  }
  // Called without the lock, so that a route may itself use On, AddDevice or Requests; the mutex
  // is not recursive.
  return route(r);
}

}  // namespace Pylonar::Tests
