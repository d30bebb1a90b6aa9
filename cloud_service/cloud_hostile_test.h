// What the tests of the service against a client that means harm share: a hub connection
// that reads only when asked, password checks held as they begin, and the fixture, over
// either back end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud_service/cli.h"
#include "cloud_service/log.h"
#include "cloud_service/test_support.h"
#include "cloud_service/wire.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Hostile {

using nlohmann::json;

// A hub connection that reads only when asked, with a small receive buffer: what the
// service sends it waits in the service until it reads.
class SlowHub {
 public:
  SlowHub(uint16_t port, const std::string& caFile, const TestDevice& d) : ctx_(asio::ssl::context::tls_client), ws_(ioc_, ctx_) {
    ctx_.load_verify_file(caFile);
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.next_layer().handshake(asio::ssl::stream_base::client);
    ws_.set_option(beast::websocket::stream_base::decorator([&d](beast::websocket::request_type& r) {
      r.set("Authorization", "Bearer " + d.idToken);
      r.set("X-Pylonar-Device", d.id + ":" + d.secret);
    }));
    ws_.handshake("127.0.0.1", "/v1/hub/" + d.id + "/live");
  }
  // The next message; none when the connection ended or nothing came within the time
  // (`ended` tells which).
  std::optional<std::string> Read(bool* ended, int64_t timeoutMs = 10000) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> done;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) { done = ec; });
    ioc_.restart();
    ioc_.run_for(std::chrono::milliseconds(Scaled(timeoutMs)));
    *ended = done && *done;
    if (!done) {
      beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      ioc_.run();
      return std::nullopt;
    }
    if (*done) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // One frame of a message; `last` ends the message.
  void SayFrame(const std::string& text, bool last) { ws_.write_some(last, asio::buffer(text)); }

 private:
  asio::io_context ioc_;
  asio::ssl::context ctx_;
  beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
};

// The value of one line of /metrics, or -1.
inline int64_t Metric(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 2));
}

// Holds every password check of the service as it begins on its thread, until let go; the
// checks that begin after go on.
class HeldChecks {
 public:
  explicit HeldChecks(CloudService::PasswordChecks& checks) : checks_(checks), state_(std::make_shared<State>()) {
    checks_.OnBegin([state = state_] {
      std::unique_lock lock(state->mu);
      ++state->held;
      state->cv.notify_all();
      state->cv.wait(lock, [&] { return state->free; });
    });
  }
  ~HeldChecks() {
    LetGo();
    checks_.OnBegin(nullptr);
  }
  bool WaitHeld(int n) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::milliseconds(Scaled(WaitLimitMs)), [&] { return state_->held >= n; });
  }
  // The checks that began while held.
  int Held() {
    std::lock_guard lock(state_->mu);
    return state_->held;
  }
  void LetGo() {
    std::lock_guard lock(state_->mu);
    state_->free = true;
    state_->cv.notify_all();
  }
  // What `call` gives, which must come while the checks stay held (within the suite's limit):
  // a failure naming `what` when it does not, and the checks let go so that it ends.
  template <class F>
  auto AnsweredMeanwhile(const std::string& what, F call) -> decltype(call()) {
    auto f = std::async(std::launch::async, std::move(call));
    if (f.wait_for(std::chrono::milliseconds(Scaled(WaitLimitMs))) != std::future_status::ready) {
      ADD_FAILURE() << what << " was not answered while every password check was held";
      LetGo();
    }
    return f.get();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int held = 0;
    bool free = false;
  };
  CloudService::PasswordChecks& checks_;
  std::shared_ptr<State> state_;
};

class CloudHostile : public CloudFixture {
 protected:
  void Restart(std::vector<std::pair<std::string, std::string>> settings) {
    StopService();
    settings_ = std::move(settings);
    StartService();
  }
  // The database server crashes right after the last answers of `d`'s note writes and
  // deletions: every note the service answered for is there after its recovery, and every note
  // it answered deleted stays gone. The log writer is held still from the first note to the
  // crash: a commit answered before its log was written is lost, whatever the machine's load.
  void AnsweredNotesSurviveACrash(const TestDevice& d) {
    std::string why;
    ASSERT_TRUE(pg_.HoldLogWriter(&why)) << why;
    const json note = {{"json", json{{"kind", "line"}, {"targetId", "pc-nobody"}}.dump()}};
    constexpr int Deleted = 20, Kept = 300;
    for (int i = 0; i < Deleted; ++i) ASSERT_EQ(200, As(d, "PUT", "/notes/gone-" + std::to_string(i), note).status);
    std::atomic<int> next{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&] {
        for (int i; (i = next++) < Kept + Deleted;) {
          if (i < Kept)
            EXPECT_EQ(200, As(d, "PUT", "/notes/kept-" + std::to_string(i), note).status);
          else
            EXPECT_EQ(200, As(d, "DELETE", "/notes/gone-" + std::to_string(i - Kept)).status);
        }
      });
    for (auto& w : writers) w.join();
    ASSERT_TRUE(pg_.Crash(&why)) << why;
    auto store = CloudService::OpenStore(database_, 1);
    std::set<std::string> names;
    for (const auto& r : store->Query("SELECT name FROM notes WHERE account_id = ?", {d.account}))
      names.insert(r.Text(0));
    for (int i = 0; i < Kept; ++i)
      EXPECT_TRUE(names.count("kept-" + std::to_string(i))) << "kept-" << i << " was answered and is lost";
    for (int i = 0; i < Deleted; ++i)
      EXPECT_FALSE(names.count("gone-" + std::to_string(i))) << "gone-" << i << " came back";
  }
  std::unique_ptr<SlowHub> Slow(const TestDevice& d) { return std::make_unique<SlowHub>(server_->Port(), ca_.caFile.string(), d); }
  // A device that reads gets a message just under 1 MiB whole; one that reads nothing after its
  // welcome is let go before half of the 40 MiB sent to it have reached it.
  void ANonReaderIsLetGoPastOneMiB(const TestDevice& pc) {
    {
      auto reader = Hub(pc);
      service_->hub().ToDevice(pc.account, pc.id, {{"type", "big"}, {"pad", std::string((1 << 20) - 4096, 'p')}});
      EXPECT_TRUE(reader->Next("big"));
    }
    auto hub = Slow(pc);
    bool ended = false;
    ASSERT_TRUE(hub->Read(&ended));  // the welcome: the connection is in the hub
    constexpr int Sent = 40;
    for (int i = 0; i < Sent; ++i) service_->hub().ToDevice(pc.account, pc.id, {{"type", "big"}, {"pad", std::string(1 << 20, 'p')}});
    size_t got = 0, bytes = 0;
    while (auto text = hub->Read(&ended)) {
      bytes += text->size();
      ++got;
    }
    EXPECT_TRUE(ended) << "the connection stayed open after " << got << " messages";
    EXPECT_LT(bytes, size_t{Sent / 2} << 20);
  }
  // Rate-limit windows the service keeps, in memory or in the database.
  size_t Windows() {
    if (GetParam() == "postgres") return static_cast<size_t>(service_->store().Query("SELECT COUNT(*) FROM rate_windows")[0].Int(0));
    return service_->limits().Windows();
  }
  // With PostgreSQL a second instance on the same database; with SQLite none.
  struct Instance {
    std::unique_ptr<CloudService::Service> service;
    std::unique_ptr<CloudService::Server> server;
  };
  Instance SecondInstance() {
    Instance out;
    if (GetParam() != "postgres") return out;
    out.service = std::make_unique<CloudService::Service>(MakeConfig(), CloudService::OpenStore(database_));
    out.server = std::make_unique<CloudService::Server>(*out.service);
    std::string why;
    EXPECT_TRUE(out.server->Start(&why)) << why;
    return out;
  }
  CloudService::Reply SignInFrom(const std::string& address, const std::string& email, const std::string& password) {
    CloudService::Request req;
    req.method = "POST";
    req.path = "/identity/signin";
    req.body = json{{"email", email}, {"password", password}}.dump();
    req.remote = address;
    return service_->Handle(req);
  }
};

}  // namespace Pylonar::Tests::Hostile
