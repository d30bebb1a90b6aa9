// The TLS handshakes' share of the network threads: a slot is held only while a handshake is
// computed, so that a client that sends part of its ClientHello, or never answers the server's
// flight, keeps nobody else out; the slots go in order and a wait ends at its deadline; the
// ClientHello is known whole from its records as they come.
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "cloud_service/handshake_gate.h"
#include "cloud_service/test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using CloudService::HandshakeGate;

// A ClientHello as a TLS client of this machine sends it (one record).
std::string MakeClientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(n));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// A TCP connection that sends what it is told and answers nothing.
class Staller {
 public:
  explicit Staller(uint16_t port) : socket_(ioc_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Waits for the server's first bytes (its answer to the ClientHello).
  bool Answered() {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(Scaled(WaitLimitMs))) != 1) return false;
    std::array<char, 16384> scratch;
    return ::recv(socket_.native_handle(), scratch.data(), scratch.size(), 0) > 0;
  }
  // Whether the service still holds the connection (nothing more came, and no end).
  bool Open() {
    std::array<char, 16384> scratch;
    const ssize_t n = ::recv(socket_.native_handle(), scratch.data(), scratch.size(), MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  asio::io_context ioc_;
  asio::ip::tcp::socket socket_;
};

// The service with two network threads: one handshake is computed at a time.
class HandshakeShare : public CloudFixture {
 protected:
  void SetUp() override {
    settings_ = {{"threads", "2"}};
    CloudFixture::SetUp();
  }
  // Whether a new connection's request is answered while `stallers` wait.
  void ExpectAnsweredBeside(std::vector<std::unique_ptr<Staller>>& stallers) {
    int status = 0;
    std::string why;
    try {
      status = Call(server_->Port(), ca_.caFile.string(), "GET", "/healthz").status;
    } catch (const std::exception& e) {
      why = e.what();
    }
    EXPECT_EQ(status, 200) << "a new connection was not answered while stalled handshakes waited: " << why;
    for (size_t i = 0; i < stallers.size(); ++i)
      EXPECT_TRUE(stallers[i]->Open()) << "stalled connection " << i << " was closed before the call was answered";
  }
};

TEST_P(HandshakeShare, AClientThatSendsPartOfItsHelloAndStallsHoldsNoSlot) {
  const std::string hello = MakeClientHello();
  ASSERT_GT(hello.size(), 64u);
  std::vector<std::unique_ptr<Staller>> stallers;
  for (int i = 0; i < 2; ++i) {
    stallers.push_back(std::make_unique<Staller>(server_->Port()));
    stallers.back()->Send(hello.substr(0, hello.size() - 1));  // all but its last byte
  }
  ExpectAnsweredBeside(stallers);
}

TEST_P(HandshakeShare, AClientThatNeverAnswersTheServersFlightHoldsNoSlot) {
  const std::string hello = MakeClientHello();
  std::vector<std::unique_ptr<Staller>> stallers;
  for (int i = 0; i < 2; ++i) {
    stallers.push_back(std::make_unique<Staller>(server_->Port()));
    stallers.back()->Send(hello);
    ASSERT_TRUE(stallers.back()->Answered()) << "the service did not answer stalled connection " << i << "'s hello";
  }
  ExpectAnsweredBeside(stallers);
}

INSTANTIATE_TEST_SUITE_P(Backends, HandshakeShare, ::testing::Values("sqlite"),
                         [](const auto& param) { return param.param; });

TEST(HandshakeGate, SlotsGoInTurnEachPassGivesOneBackAndAWaitEndsAtItsDeadline) {
  asio::io_context ioc;
  HandshakeGate gate(1);
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  std::vector<std::string> log;
  // What is ready runs (a context out of work stops until it is restarted).
  const auto run = [&] {
    ioc.restart();
    ioc.poll();
  };
  std::unique_ptr<HandshakeGate::Pass> first, second, third;
  const auto enter = [&](std::unique_ptr<HandshakeGate::Pass>& into, std::string name,
                         std::chrono::steady_clock::time_point deadline) {
    asio::co_spawn(
        ioc,
        [&, name, deadline]() -> asio::awaitable<void> {
          into = co_await gate.Enter(deadline);
          log.push_back(name + (into ? " in" : " gave up"));
        },
        asio::detached);
    run();
  };
  enter(first, "first", far);
  enter(second, "second", far);
  std::unique_ptr<HandshakeGate::Pass> late;
  enter(late, "late", std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
  enter(third, "third", far);
  EXPECT_EQ(log, (std::vector<std::string>{"first in", "late gave up"}));
  EXPECT_EQ(gate.Waiting(), 2);
  first->Release();
  first->Release();  // a pass gives its slot back once
  first.reset();
  run();
  EXPECT_EQ(log, (std::vector<std::string>{"first in", "late gave up", "second in"}));
  EXPECT_EQ(gate.Waiting(), 1) << "one pass gave back more than its slot";
  second.reset();
  run();
  EXPECT_EQ(log.back(), "third in");
  EXPECT_EQ(gate.Waiting(), 0);
}

// A record of `type` holding `payload`.
std::string Record(uint8_t type, const std::string& payload) {
  return std::string{static_cast<char>(type), 3, 3, static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 0xff)} +
         payload;
}
// A ClientHello message whose body is `n` bytes.
std::string HelloMessage(size_t n) {
  return std::string{1, static_cast<char>(n >> 16), static_cast<char>(n >> 8 & 0xff), static_cast<char>(n & 0xff)} +
         std::string(n, 'h');
}

TEST(ClientHelloIn, IsKnownWholeFromItsRecords) {
  const std::string message = HelloMessage(300);
  const std::string one = Record(22, message);
  const std::string two = Record(22, message.substr(0, 100)) + Record(22, message.substr(100));
  struct Case {
    const char* what;
    std::string data;
    bool whole;
  } cases[] = {
      {"one record, whole", one, true},
      {"one record, a byte short", one.substr(0, one.size() - 1), false},
      {"a record header alone", one.substr(0, 5), false},
      {"the message's header a byte short", one.substr(0, 8), false},
      {"two records, whole", two, true},
      {"two records, a byte short", two.substr(0, two.size() - 1), false},
      {"the first of two records alone", two.substr(0, 105), false},
      {"the second record's header a byte short", two.substr(0, 109), false},
      {"no handshake record", Record(23, message), true},
      {"not TLS", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"a handshake message that is no ClientHello", Record(22, "\x02" + message.substr(1)), true},
      {"a record longer than TLS allows", std::string{22, 3, 3, static_cast<char>(0x48), 1}, true},
      {"a record TLS allows at its longest, unfinished", std::string{22, 3, 3, static_cast<char>(0x48), 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CloudService::ClientHelloIn(c.data), c.whole) << c.what;
}

}  // namespace
}  // namespace Pylonar::Tests
