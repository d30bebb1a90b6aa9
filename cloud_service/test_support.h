// Test support of the service's tests: a throwaway PostgreSQL cluster (initdb and pg_ctl in
// a temporary folder, on a Unix socket; as an unprivileged user when the tests run as root),
// the service on port 0 with a certificate of a CA made for the run, an HTTPS client and a
// hub client that trust that CA.
#pragma once

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud_service/cli.h"
#include "cloud_service/server.h"
#include "cloud_service/service.h"
#include "main/releases/release_check_test_server.h"
#include "testsupport/events.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

namespace beast = boost::beast;
namespace asio = boost::asio;

// A PostgreSQL cluster of the test's own; its database "cloud" is empty at the start. The
// tests' cluster is set for speed, as a server may be: fsync off, and commits that do not wait
// for the log (synchronous_commit off), so that what the service answers is durable only as far
// as its own sessions make it (they wait for the log; with fsync off, for the log to be written
// out of the server's memory). A durable cluster has the settings a person runs (the
// benchmarks').
class PgCluster {
 public:
  bool Start(std::string* why, bool durable = false) {
    // Under /tmp itself: the test root is private to this user, and the cluster's user must
    // reach its folder.
    char pattern[] = "/tmp/pylonar-pg-XXXXXX";
    if (!::mkdtemp(pattern)) return *why = "cannot make a folder for the cluster", false;
    dir_ = pattern;
    std::string bin;
    for (const char* v : {"15", "16", "17", "14", "13"})
      if (std::filesystem::exists(std::string("/usr/lib/postgresql/") + v + "/bin/initdb")) {
        bin = std::string("/usr/lib/postgresql/") + v + "/bin/";
        break;
      }
    if (bin.empty()) return *why = "no PostgreSQL server programs", false;
    bin_ = bin;
    if (::getuid() == 0) {
      // initdb refuses root: the cluster belongs to a user made for the tests.
      if (!getpwnam("pylonar-pgtest")) Sys::RunProcess({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "pylonar-pgtest"});
      if (!getpwnam("pylonar-pgtest")) return *why = "cannot make the user pylonar-pgtest", false;
      as_ = {"runuser", "-u", "pylonar-pgtest", "--"};
      const passwd* pw = getpwnam("pylonar-pgtest");
      if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return *why = "cannot hand the cluster's folder over", false;
    }
    options_ = "-k " + dir_.string() + " -c listen_addresses='' -p 5432" + (durable ? "" : " -c fsync=off -c synchronous_commit=off");
    std::vector<std::string> init = {bin + "initdb", "-D", (dir_ / "data").string(), "-U", "cloud", "-A", "trust", "-E", "UTF8", "--no-instructions"};
    if (!durable) init.push_back("--no-sync");
    auto r = Run(init);
    if (r.exitCode != 0) return *why = "initdb: " + r.err + r.out, false;
    r = Run({bin + "pg_ctl", "-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(), "-w", "-t", "60", "-o", options_, "start"});
    if (r.exitCode != 0) return *why = "pg_ctl: " + r.err + r.out + ReadFile(dir_ / "log"), false;
    started_ = true;
    r = Run({bin + "createdb", "-h", dir_.string(), "-U", "cloud", "cloud"});
    if (r.exitCode != 0) return *why = "createdb: " + r.err, false;
    return true;
  }
  ~PgCluster() {
    if (heldWriter_ > 0) ::kill(heldWriter_, SIGCONT);
    if (started_) Run({bin_ + "pg_ctl", "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"});
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // The state letter of /proc/<pid>/stat; 0 when it is gone.
  static char ProcessState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
  }
  // The server's log writer is held still until the next Crash: a commit that did not wait for
  // the log stays in the server's memory, where a crash loses it, however long the test takes
  // to get there.
  bool HoldLogWriter(std::string* why) {
    const pid_t writer = LogWriter();
    if (writer <= 0) return *why = "no log writer among the server's processes", false;
    if (::kill(writer, SIGSTOP) != 0) return *why = "cannot hold the log writer", false;
    heldWriter_ = writer;
    // Held once the system says it is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(WaitLimitMs));
    while (ProcessState(writer) != 'T')
      if (std::chrono::steady_clock::now() > deadline) return *why = "the log writer did not stop", false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  // The database server crashes (its processes end at once, nothing is checkpointed; a held
  // log writer is killed first, so that nothing it held is written) and starts again,
  // recovering from its log.
  bool Crash(std::string* why) {
    if (heldWriter_ > 0) {
      ::kill(heldWriter_, SIGKILL);
      heldWriter_ = 0;
    }
    auto r = Run({bin_ + "pg_ctl", "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"});
    if (r.exitCode != 0) return *why = "pg_ctl stop: " + r.err + r.out, false;
    r = Run({bin_ + "pg_ctl", "-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(), "-w", "-t", "60", "-o", options_, "start"});
    if (r.exitCode != 0) return *why = "pg_ctl start: " + r.err + r.out + ReadFile(dir_ / "log"), false;
    return true;
  }
  std::string Url() const { return "postgres:host=" + dir_.string() + " port=5432 user=cloud dbname=cloud"; }
  std::string Socket() const { return dir_.string(); }
  std::string Dump() const {
    auto r = Sys::RunProcess({bin_ + "pg_dump", "-h", dir_.string(), "-U", "cloud", "cloud"},
                             {.timeoutMs = Tests::Scaled(60000)});
    return r.out;
  }

 private:
  Sys::ProcessResult Run(std::vector<std::string> argv) {
    argv.insert(argv.begin(), as_.begin(), as_.end());
    return Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(120000)});
  }
  // The log writer: the postmaster's child whose title names it.
  pid_t LogWriter() const {
    const pid_t postmaster = static_cast<pid_t>(std::atol(ReadFile(dir_ / "data" / "postmaster.pid").c_str()));
    if (postmaster <= 0) return 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = ReadFile(entry.path() / "stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || std::atol(stat.c_str() + std::min(stat.size(), close + 4)) != postmaster) continue;
      if (ReadFile(entry.path() / "cmdline").find("walwriter") != std::string::npos) return static_cast<pid_t>(std::atol(name.c_str()));
    }
    return 0;
  }
  std::filesystem::path dir_;
  std::string bin_, options_;
  std::vector<std::string> as_;
  bool started_ = false;
  pid_t heldWriter_ = 0;
};

// The port a started `pylonar-cloud serve` prints ("port N") once it listens; 0 when it
// ended or said something else first.
inline uint16_t ReadServePort(int outFd, int64_t timeoutMs = 60000) {
  std::string line;
  for (char c; line.find('\n') == std::string::npos;) {
    pollfd p{outFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(Scaled(timeoutMs))) != 1) break;
    const ssize_t n = ::read(outFd, &c, 1);
    if (n == 1) line += c;
    else if (n == 0 || errno != EAGAIN) break;
  }
  if (line.rfind("port ", 0) != 0) return 0;
  return static_cast<uint16_t>(std::atoi(line.c_str() + 5));
}

struct HttpResult {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower case
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Where a call comes from: the loopback address it is sent from (any of 127.0.0.0/8; empty:
// the system's choice), and bytes written before TLS (a balancer's PROXY protocol header).
struct CallFrom {
  std::string address;
  std::string prelude;
};

// One command of the service's program, as `pylonar-cloud` runs it, on the settings file
// `config`, with `input` as what is typed: its exit status, and what it wrote in `out`.
// A configuration file in `dir` for the command line: a SQLite database and a state folder
// there, and a quiet log.
inline std::filesystem::path SqliteCommandConfig(const std::filesystem::path& dir) {
  return WriteFile(dir / "config", "database = sqlite:" + (dir / "cloud.db").string() +
                                       "\nstate_dir = " + (dir / "state").string() + "\nlog_level = error\n");
}

inline int RunCloudCommand(const std::filesystem::path& config, std::vector<std::string> words, std::string* out,
                           const std::string& input = "") {
  words.insert(words.begin(), {"--config", config.string()});
  std::istringstream in(input);
  std::ostringstream o, e;
  const int rc = CloudService::RunCommand(words, in, o, e);
  *out = o.str() + e.str();
  return rc;
}

// One HTTPS call to 127.0.0.1:port on a connection of its own, with the TLS context `ctx`.
inline HttpResult CallWith(asio::ssl::context& ctx, uint16_t port, const std::string& method, const std::string& target,
                           const std::string& body = {}, const std::map<std::string, std::string>& headers = {},
                           const CallFrom& from = {}) {
  asio::io_context ioc;
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  beast::get_lowest_layer(stream).expires_after(ScaledLimit(std::chrono::seconds(60)));
  if (!from.address.empty()) {
    auto& socket = beast::get_lowest_layer(stream).socket();
    socket.open(asio::ip::tcp::v4());
    socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(from.address), 0));
  }
  beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  if (!from.prelude.empty()) asio::write(beast::get_lowest_layer(stream).socket(), asio::buffer(from.prelude));
  stream.handshake(asio::ssl::stream_base::client);
  beast::http::request<beast::http::string_body> req{beast::http::string_to_verb(method), target, 11};
  req.set(beast::http::field::host, "127.0.0.1");
  req.set("X-Pylonar-Client", "pylonar-linux/1.0.0");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  if (!body.empty() && headers.count("Content-Type") == 0) req.set(beast::http::field::content_type, "application/json; charset=utf-8");
  req.prepare_payload();
  beast::http::write(stream, req);
  beast::flat_buffer buf;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.body_limit(64 << 20);
  beast::http::read(stream, buf, parser);
  auto& res = parser.get();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  for (const auto& f : res) {
    std::string n(f.name_string());
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[n] = std::string(f.value());
  }
  beast::error_code ec;
  stream.shutdown(ec);
  return out;
}

// One HTTPS call to 127.0.0.1:port, trusting the test CA.
inline HttpResult Call(uint16_t port, const std::string& caFile, const std::string& method, const std::string& target,
                       const std::string& body = {}, const std::map<std::string, std::string>& headers = {},
                       const CallFrom& from = {}) {
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.load_verify_file(caFile);
  ctx.set_verify_mode(asio::ssl::verify_peer);
  return CallWith(ctx, port, method, target, body, headers, from);
}

// One kept-alive HTTPS connection to 127.0.0.1:port, trusting the test CA, sent from
// `address` (any of 127.0.0.0/8; empty: the system's choice); a call whose connection was
// closed opens another. A call's status, 0 when none came; its body in `answer`.
class KeptClient {
 public:
  KeptClient(uint16_t port, std::string caFile, std::string address = {}) : port_(port), caFile_(std::move(caFile)), address_(std::move(address)) {}
  int Call(const std::string& method, const std::string& target, const std::string& body = {},
           const std::map<std::string, std::string>& headers = {}, std::string* answer = nullptr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (!stream_) Open();
        beast::http::request<beast::http::string_body> req{beast::http::string_to_verb(method), target, 11};
        req.set(beast::http::field::host, "127.0.0.1");
        for (const auto& [k, v] : headers) req.set(k, v);
        if (!body.empty()) req.set(beast::http::field::content_type, "application/json; charset=utf-8");
        req.body() = body;
        req.keep_alive(true);
        req.prepare_payload();
        beast::http::write(*stream_, req);
        beast::flat_buffer buf;
        beast::http::response<beast::http::string_body> res;
        beast::http::read(*stream_, buf, res);
        if (!res.keep_alive()) stream_.reset();
        if (answer) *answer = std::move(res.body());
        return static_cast<int>(res.result_int());
      } catch (const std::exception&) {
        stream_.reset();
      }
    }
    return 0;
  }
  // Opens the connection now, ahead of the first call (throws when it cannot).
  void Open() {
    ctx_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    ctx_->load_verify_file(caFile_);
    ctx_->set_verify_mode(asio::ssl::verify_peer);
    stream_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc_, *ctx_);
    if (!address_.empty()) {
      auto& socket = beast::get_lowest_layer(*stream_).socket();
      socket.open(asio::ip::tcp::v4());
      socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(address_), 0));
    }
    beast::get_lowest_layer(*stream_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    stream_->handshake(asio::ssl::stream_base::client);
  }

 private:
  uint16_t port_;
  std::string caFile_, address_;
  asio::io_context ioc_;
  std::unique_ptr<asio::ssl::context> ctx_;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> stream_;
};

// A device of a test account: its bearer and device header.
struct TestDevice {
  std::string account, id, idToken, refreshToken, secret;
  std::map<std::string, std::string> Headers() const {
    std::map<std::string, std::string> h = {{"Authorization", "Bearer " + idToken}};
    if (!secret.empty()) h["X-Pylonar-Device"] = id + ":" + secret;
    return h;
  }
};

// A hub connection that collects the messages it gets. Its reads and writes run on one thread
// of its own, so that a write never meets the reader's answer to the service's close on the
// TLS stream: a write that the close overtakes ends with an error, as it would for the program.
class HubClient {
 public:
  HubClient(uint16_t port, const std::string& caFile, const TestDevice& d, std::string* why)
      : ctx_(asio::ssl::context::tls_client), work_(asio::make_work_guard(ioc_)) {
    try {
      ctx_.load_verify_file(caFile);
      ctx_.set_verify_mode(asio::ssl::verify_peer);
      ws_ = std::make_unique<beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(ioc_, ctx_);
      beast::get_lowest_layer(*ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      ws_->next_layer().handshake(asio::ssl::stream_base::client);
      ws_->set_option(beast::websocket::stream_base::decorator([&d](beast::websocket::request_type& r) {
        r.set("Authorization", "Bearer " + d.idToken);
        r.set("X-Pylonar-Device", d.id + ":" + d.secret);
      }));
      beast::websocket::response_type res;
      ws_->handshake(res, "127.0.0.1", "/v1/hub/" + d.id + "/live");
      Read();
      thread_ = std::thread([this] { ioc_.run(); });
    } catch (const std::exception& e) {
      *why = e.what();
    }
  }
  ~HubClient() {
    if (thread_.joinable()) {
      asio::post(ioc_, [this] {
        beast::error_code ec;
        beast::get_lowest_layer(*ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*ws_).socket().close(ec);
      });
      work_.reset();
      thread_.join();
    }
  }
  // Sends a text message; the write's error, which is the service's close when that comes back
  // before the write has returned (see Closed).
  beast::error_code Say(const std::string& text) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto said = done->get_future();
    auto owned = std::make_shared<std::string>(text);
    asio::post(ioc_, [this, done, owned] {
      ws_->async_write(asio::buffer(*owned), [done, owned](beast::error_code ec, std::size_t) { done->set_value(ec); });
    });
    if (said.wait_for(std::chrono::milliseconds(Scaled(WaitLimitMs))) != std::future_status::ready) return asio::error::timed_out;
    return said.get();
  }
  // Waits for a message of `type` (the first one not taken yet).
  std::optional<nlohmann::json> Next(const std::string& type, int64_t timeoutMs = WaitLimitMs) {
    std::unique_lock lock(mu_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, std::chrono::milliseconds(Scaled(timeoutMs)), [&] {
      for (auto it = got_.begin(); it != got_.end(); ++it)
        if (it->value("type", "") == type) {
          found = *it;
          got_.erase(it);
          return true;
        }
      return closed_;
    });
    return found;
  }
  // Waits for the server to close; its close code.
  int Closed(int64_t timeoutMs = WaitLimitMs) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(Scaled(timeoutMs)), [&] { return closed_; });
    return closed_ ? code_ : -1;
  }
  // The reason the server gave with its close (empty before it closed).
  std::string CloseReason() {
    std::lock_guard lock(mu_);
    return reason_;
  }

 private:
  void Read() {
    ws_->async_read(buf_, [this](beast::error_code ec, std::size_t) {
      {
        std::lock_guard lock(mu_);
        if (ec) {
          closed_ = true;
          code_ = ws_->reason().code;
          reason_ = std::string(ws_->reason().reason.c_str());
        } else {
          got_.push_back(nlohmann::json::parse(beast::buffers_to_string(buf_.data()), nullptr, false));
          buf_.consume(buf_.size());
        }
      }
      cv_.notify_all();
      if (!ec) Read();
    });
  }
  asio::io_context ioc_;
  asio::ssl::context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
  beast::flat_buffer buf_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<nlohmann::json> got_;
  bool closed_ = false;
  int code_ = 0;
  std::string reason_;
};

// The service's settings on 127.0.0.1, port 0, with the test CA's certificate and cheap
// password hashing.
inline CloudService::Config LoopbackConfig(const TestCa& ca, const std::string& database, const std::string& stateDir) {
  CloudService::Config c;
  c.listen = "127.0.0.1";
  c.port = 0;
  c.certFile = ca.certFile.string();
  c.keyFile = ca.keyFile.string();
  c.database = database;
  c.stateDir = stateDir;
  c.passwordCost = "min";
  c.threads = 4;
  return c;
}

// The service on 127.0.0.1, port 0, over the back end the test names.
class CloudFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(ca_.Make(&why)) << why;
    if (GetParam() == "postgres") {
      ASSERT_TRUE(pg_.Start(&why, durablePg_)) << why;
      database_ = pg_.Url();
    } else {
      database_ = "sqlite:" + (MakeTempDir("db") / "cloud.db").string();
    }
    stateDir_ = MakeTempDir("state").string();
    StartService();
  }
  void TearDown() override { StopService(); }

  CloudService::Config MakeConfig() {
    CloudService::Config c = LoopbackConfig(ca_, database_, stateDir_);
    c.rateLimitPerMinute = 1000;
    for (auto& [k, v] : settings_) {
      std::string why;
      EXPECT_TRUE(c.Set(k, v, &why)) << why;
    }
    return c;
  }
  void StartService() {
    auto store = CloudService::OpenStore(database_);
    store->Migrate();
    service_ = std::make_unique<CloudService::Service>(MakeConfig(), std::move(store));
    server_ = std::make_unique<CloudService::Server>(*service_);
    std::string why;
    ASSERT_TRUE(server_->Start(&why)) << why;
  }
  void StopService() {
    server_.reset();
    service_.reset();
  }

  HttpResult Api(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::map<std::string, std::string>& headers = {}) {
    return Call(server_->Port(), ca_.caFile.string(), method, "/v1" + path, body, headers);
  }
  HttpResult As(const TestDevice& d, const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
    return Api(method, path, body.is_null() ? std::string() : body.dump(), d.Headers());
  }

  // A friend's join at the service with an invite's code, as the friend's page sends it: the
  // service's reply, and the join's id and guest token when it took the join.
  struct FriendJoined {
    HttpResult reply;
    std::string id, token;
  };
  FriendJoined FriendJoin(const std::string& code, const std::string& name, const std::string& offer) {
    FriendJoined joined{Api("POST", "/friends/join", nlohmann::json{{"join", code}, {"name", name}, {"offer", offer}}.dump()), {}, {}};
    if (joined.reply.status == 200) {
      joined.id = joined.reply.Json().value("id", "");
      joined.token = joined.reply.Json().value("token", "");
    }
    return joined;
  }
  // The events of a friend's join after `cursor` (the service's long poll, which waits for a
  // change once the cursor is its latest), read with the join's guest token; once the PC has
  // handed the friend over they say the invite ended and why.
  HttpResult FriendEvents(const std::string& id, const std::string& token, int64_t cursor = 0) {
    return Api("GET", "/friends/join/" + id + "/events?cursor=" + std::to_string(cursor), {}, {{"X-Pylonar-Guest", token}});
  }

  // The PC's answer to a friend's join, read from the invite's events as the friend's page reads
  // them; empty, with the failure told (and what `context` says then after it), when a read is
  // refused, the invite ended, or no answer came within the suite's limit.
  std::string FriendAnswer(const std::string& id, const std::string& token,
                           const std::function<std::string()>& context = [] { return std::string(); }) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Tests::Scaled(Tests::WaitLimitMs));
    int64_t cursor = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = FriendEvents(id, token, cursor);
      if (e.status != 200 || e.Json().value("ended", false)) {
        ADD_FAILURE() << "the invite's events: " << e.status << " " << e.body << context();
        return {};
      }
      cursor = e.Json().value("cursor", cursor);
      if (std::string answer = e.Json().value("answer", ""); !answer.empty()) return answer;
    }
    ADD_FAILURE() << "no answer to the friend's join" << context();
    return {};
  }

  // An account with a signed-in device; the first device of an account is let in.
  TestDevice SignIn(const std::string& email, const std::string& deviceId, bool makeAccount = true) {
    if (makeAccount && service_->store().Query("SELECT 1 FROM accounts WHERE email = ?", {email}).empty())
      service_->AddAccount(email, "correct horse battery");
    auto r = Api("POST", "/identity/signin", nlohmann::json{{"email", email}, {"password", "correct horse battery"}}.dump());
    EXPECT_EQ(200, r.status) << r.body;
    auto j = r.Json();
    TestDevice d{j.value("uid", ""), deviceId, j.value("idToken", ""), j.value("refreshToken", ""), ""};
    return d;
  }
  TestDevice Register(const std::string& email, const std::string& deviceId, nlohmann::json extra = nlohmann::json::object()) {
    TestDevice d = SignIn(email, deviceId);
    nlohmann::json body = {{"name", "PC " + deviceId}, {"model", "linux-pc"}, {"features", {"e2e-box", "sas-commit", "link-secret"}}, {"hasKey", false}};
    body.update(extra);
    auto r = As(d, "PUT", "/devices/" + deviceId, body);
    EXPECT_EQ(200, r.status) << r.body;
    d.secret = r.Json().value("deviceSecret", "");
    return d;
  }
  HttpResult Approve(const TestDevice& by, const std::string& id) { return As(by, "POST", "/devices/" + id + "/approve", {{"allow", true}}); }

  std::unique_ptr<HubClient> Hub(const TestDevice& d) {
    std::string why;
    auto h = std::make_unique<HubClient>(server_->Port(), ca_.caFile.string(), d, &why);
    EXPECT_EQ("", why);
    EXPECT_TRUE(h->Next("welcome").has_value());
    return h;
  }

  TestCa ca_;
  PgCluster pg_;
  bool durablePg_ = false;  // the cluster with the settings a person runs (PgCluster::Start)
  std::string database_, stateDir_;
  std::vector<std::pair<std::string, std::string>> settings_;
  std::unique_ptr<CloudService::Service> service_;
  std::unique_ptr<CloudService::Server> server_;
};

}  // namespace Pylonar::Tests
