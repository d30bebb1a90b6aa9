#include "cloud_service/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>

#include "cloud_service/hub_connection.h"
#include "cloud_service/log.h"
#include "cloud_service/handshake_gate.h"
#include "cloud_service/server_admission.h"
#include "cloud_service/server_answer.h"
#include "cloud_service/server_metrics.h"
#include "cloud_service/server_session.h"
#include "cloud_service/server_sweeps.h"
#include "cloud_service/server_work.h"
#include "cloud_service/service.h"
#include "cloud_service/store_maintenance.h"

namespace Pylonar::CloudService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// The TLS context of the configuration's certificate and key.
bool LoadTls(ssl::context& tls, const Config& c, std::string* why) {
  beast::error_code ec;
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  // TLS 1.2 with AEAD suites only (1.3 has no others), as the program speaks.
  if (SSL_CTX_set_cipher_list(tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20") != 1)
    return *why = "no TLS 1.2 suite to offer", false;
  // The chain sent is the certificate file's, as the context holds no store to build one
  // from: without a search for one at every handshake.
  SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_NO_AUTO_CHAIN);
  HandshakeGate::WatchContext(tls.native_handle());
  tls.use_certificate_chain_file(c.certFile, ec);
  if (ec)
    return *why = "the TLS certificate " + c.certFile + " is not a PEM certificate chain this service can use (" +
                  ec.message() + ")",
           false;
  tls.use_private_key_file(c.keyFile, ssl::context::pem, ec);
  if (ec)
    return *why = "the TLS private key " + c.keyFile + " is not a PEM private key, or not the one of " + c.certFile +
                  " (" + ec.message() + ")",
           false;
  return true;
}

}  // namespace

struct Server::Impl {
  // The database work runs on as many workers as statements may run at once (or on the
  // network threads but one); each worker may have 64 jobs waiting for it, unless `db_queue`
  // bounds them all.
  explicit Impl(Service& s)
      : service(s),
        ioc(s.config().threads),
        tls(ssl::context::tls_server),
        budget(std::make_shared<QueueBudget>()),
        work(std::max(2, s.store().Parallel()),
             s.config().dbQueue > 0 ? s.config().dbQueue : 64LL * std::max(2, s.store().Parallel()),
             s.config().threads - 1, [&store = s.store()](int64_t waiting) { return store.AnswersAtOnce(waiting); }),
        hubs(s, work, budget),
        idle(s.config().maxIdleConnections),
        admission(s.config().threads / 2),
        answers(s, work, s.passwords(), [this] { return ServerMetricsText(Counts()); }),
        sessions(s, tls, admission, idle, answers, hubs) {
    budget->perConnection = s.config().hubQueueBytes;
    budget->total = s.config().hubQueueTotalBytes;
  }

  Service& service;
  asio::io_context ioc;
  ssl::context tls;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  uint16_t port = 0;
  std::shared_ptr<QueueBudget> budget;
  WorkQueue work;
  HubConnections hubs;
  std::unique_ptr<ConnectionLimits> limits;
  IdleConnections idle;
  std::atomic<int64_t> idleRefused{0}, idleRefusing{0};
  Admission admission;
  Answers answers;
  Sessions sessions;

  ServerCounts Counts() const {
    using V = ConnectionLimits::Verdict;
    ServerCounts c;
    if (limits) {
      c.open = limits->Open();
      c.refusedAddress = limits->Refused(V::OverAddress);
      c.refusedTotal = limits->Refused(V::OverTotal);
      c.refusedDropped = limits->Refused(V::Dropped);
    }
    c.refusedIdle = idleRefused.load();
    c.waiting = idle.Waiting();
    c.displaced = idle.Taken();
    c.readBuffers = sessions.ReadBuffers();
    c.readBufferPeak = sessions.ReadBufferPeak();
    c.dbQueue = work.Waiting();
    c.dbQueueFull = work.Refused();
    c.passwordQueue = service.passwords().Waiting();
    c.passwordQueueFull = service.passwords().Refused();
    c.rested = sessions.Rested();
    c.handshakesWaiting = admission.HandshakesWaiting();
    c.handshakesWaited = admission.HandshakesWaited();
    return c;
  }

  bool outOfDescriptors = false;  // the accept loop's own
  // With SQLite: the database file, held with a shared lock while the server runs, so that
  // a restore (which takes it whole) is refused under a running service.
  DatabaseHold servingLock;
  awaitable<void> Accept() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor->async_accept(asio::make_strand(ioc), asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        // The connection stays waiting in the backlog and every accept would fail again at
        // once: wait for held connections to end instead of spinning.
        if (!outOfDescriptors) Log::Warn("cannot take connections: " + ec.message());
        outOfDescriptors = true;
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      if (ec) continue;
      if (outOfDescriptors) Log::Info("taking connections again");
      outOfDescriptors = false;
      // One address holds at most so many connections, and the service so many in all; one
      // more is told so and closed, and the others' connections go on being served.
      const std::string address = socket.remote_endpoint(ec).address().to_string();
      if (ec) continue;
      // A listed balancer carries many clients: its connections count against the total alone.
      const bool trusted = admission.Trusted(address);
      if (!trusted) admission.NoteAddress(address);
      // Small answers go out at once: with Nagle's wait a new TLS 1.3 connection's first answer
      // waited for the client's delayed acknowledgement of the session tickets before it.
      socket.set_option(tcp::no_delay(true), ec);
      const auto verdict = limits->Admit(address, !trusted);
      if (verdict != ConnectionLimits::Verdict::Admitted) {
        if (auto line = limits->LogLine(verdict, service.Now())) Log::Warn(*line);
        if (verdict == ConnectionLimits::Verdict::Dropped) {
          socket.close(ec);
          continue;
        }
        auto exec = socket.get_executor();
        const char* limit = verdict == ConnectionLimits::Verdict::OverAddress ? "address" : "total";
        asio::co_spawn(exec, sessions.Refuse(std::move(socket), limit, address, trusted),
                       [this, address, verdict](std::exception_ptr) { limits->Release(address, verdict); });
        continue;
      }
      // The connection waits for its first request; past the bound of waiting connections it
      // takes the place of another address's, or is told why (at most so many at once).
      auto slot = std::make_shared<IdleConnections::Slot>(address);
      if (!idle.Wait(slot)) {
        ++idleRefused;
        if (idleRefusing.fetch_add(1) >= ConnectionLimits::MaxRefusing) {
          --idleRefusing;
          socket.close(ec);
          limits->Release(address, ConnectionLimits::Verdict::Admitted);
          continue;
        }
        auto exec = socket.get_executor();
        asio::co_spawn(exec, sessions.Refuse(std::move(socket), "idle", address, trusted),
                       [this, address](std::exception_ptr) {
                         --idleRefusing;
                         limits->Release(address, ConnectionLimits::Verdict::Admitted);
                       });
        continue;
      }
      auto exec = socket.get_executor();
      asio::co_spawn(exec, sessions.Session(std::move(socket), address, trusted, slot),
                     [this, address, slot](std::exception_ptr e) {
                       idle.End(slot);
                       limits->Release(address, ConnectionLimits::Verdict::Admitted);
                       if (!e) return;
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         Log::Debug(std::string("connection ended: ") + ex.what());
                       }
                     });
    }
  }
};

Server::Server(Service& service) : impl_(std::make_unique<Impl>(service)) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* why) {
  const Config& c = impl_->service.config();
  // Every connection holds a descriptor: the soft limit goes as far as the hard one (often
  // 1024 against hundreds of thousands), so that the per-address limit, not the process's,
  // bounds what connections take.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) Log::Warn("the open-file limit stays as it is");
  }
  // The service takes connections up to its open-file limit (or its own total when lower),
  // less what the database, the refusals being answered and its files need, so that it
  // answers the next one with 503 instead of failing to accept it. With very few descriptors
  // half of them go to connections.
  int64_t total = c.maxConnections;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const auto limit = static_cast<int64_t>(files.rlim_cur);
    const int64_t fits = std::max(limit / 2, limit - 2 * impl_->service.store().Parallel() - ConnectionLimits::MaxRefusing - 64);
    total = total > 0 ? std::min(total, fits) : fits;
  }
  impl_->limits = std::make_unique<ConnectionLimits>(c.maxConnectionsPerAddress, total);
  if (!MaintenanceStore(impl_->service.store()).HoldForServing(impl_->servingLock, why)) return false;
  impl_->admission.Trust(c.trustedProxies);
  if (!impl_->service.JoinInstances(why)) return false;
  if (!LoadTls(impl_->tls, c, why)) return false;
  beast::error_code ec;
  auto address = asio::ip::make_address(c.listen, ec);
  if (ec) return *why = "listen address " + c.listen + ": " + ec.message(), false;
  impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
  tcp::endpoint ep(address, static_cast<uint16_t>(c.port));
  impl_->acceptor->open(ep.protocol(), ec);
  if (!ec) impl_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor->bind(ep, ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return *why = "listen on " + c.listen + ":" + std::to_string(c.port) + ": " + ec.message(), false;
  impl_->port = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->Accept(), asio::detached);
  asio::co_spawn(asio::make_strand(impl_->ioc), Sweep(impl_->service, impl_->work), asio::detached);
  asio::co_spawn(asio::make_strand(impl_->ioc), DropGoneHubPeers(impl_->service, impl_->work), asio::detached);
  for (int i = 0; i < c.threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  return true;
}

uint16_t Server::Port() const { return impl_->port; }

void Server::Stop() {
  if (impl_->threads.empty()) return;
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor->close(ec);
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  // The password threads are the service's and outlive the server: the checks it queued tell
  // their coroutines before its executor goes.
  impl_->service.passwords().SettleAwaited();
  impl_->work.Stop();
}

void Server::RunUntilSignal() {
  asio::io_context waiter;
  asio::signal_set signals(waiter, SIGINT, SIGTERM);
  signals.async_wait([&](const beast::error_code&, int sig) { Log::Info("stopping on signal " + std::to_string(sig)); });
  waiter.run();
  Stop();
}

}  // namespace Pylonar::CloudService
